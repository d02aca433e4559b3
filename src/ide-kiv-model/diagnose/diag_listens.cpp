// Listen slots registered in several files or taken from the framework, cancels that
// undo nothing, window hooks the framework does not open, UI listens that outlive their
// window, and red-dot conditions the framework drops.

#include <array>
#include <map>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "ide-kiv-model/diagnose/diagnose_impl.hpp"
#include "ide-kiv-model/fill.hpp"
#include "ide-kiv-model/vars.hpp"

namespace ide_kiv_model {

// The order of the arguments matters: `r` must be a registration, and a cancel passed there gives
// false. `c` is not checked to be a cancel. A tag missing on either side fits any tag.
bool diagnose::listen_matches(const ListenSite& r, const ListenSite& c) {
    if (r.family != c.family || r.cancel) return false;
    bool tags = !r.tag || !c.tag || *r.tag == *c.tag;
    // Without a raw key the cancel is judged on family and tag alone; its `key` is not compared.
    if (!c.raw_key) return tags;
    auto a = vars::strip_cache_prefix(r.key);
    auto b = vars::strip_cache_prefix(*c.raw_key);
    // For a dynamic registration `key` is only the known start of the real key, so an empty one
    // fits every cancel. Start "hp_" undoes with "int_hp_3": the raw text does not begin with it,
    // but the text without its cache prefix, "hp_3", does. Two full keys are compared without
    // their prefixes, so "int_hp" and "hp" pair up.
    bool keys =
        r.dynamic ? r.key.empty() || c.raw_key->starts_with(r.key) || b.starts_with(a) : a == b;
    return keys && tags;
}

namespace diagnose {

namespace {

using ide_kiv_model::vars::strip_cache_prefix;

// Plain pointers into the file models, which own the path and the site; an entry is cheap to copy
// but is valid only while the models stay in place.
struct Entry {
    const std::string* path;
    const FileModel* file;
    const ListenSite* site;
};

// The tags seen on one side of a pairing; a side without a tag matches any tag.
struct TagSet {
    // Tells a side with no site at all from one whose sites have no tag. Without it, a cancel
    // without a tag would be accepted by an empty set.
    bool any = false;
    bool tagless = false;
    // Views of the tags held by the listen sites, which must outlive the set.
    std::unordered_set<std::string_view> tags;

    void add(const std::optional<std::string>& tag) {
        any = true;
        if (tag)
            tags.insert(*tag);
        else
            tagless = true;
    }
    // With only tag "a" added, "a" and a missing tag are accepted and "b" is not. Once a site
    // without a tag is added, "b" is accepted too.
    bool accepts(const std::optional<std::string>& tag) const {
        if (!any) return false;
        return !tag || tagless || tags.contains(*tag);
    }
};

// Must be taken from the family with the highest value, since `fam` indexes arrays of this size
// without a check.
constexpr std::size_t FAMILIES = static_cast<std::size_t>(ListenFamily::Sl) + 1;

std::size_t fam(const ListenSite& s) {
    return static_cast<std::size_t>(s.family);
}

// Registrations by family and key without cache prefix, so a cancel finds its match
// without scanning them all; dynamic ones are few and tried one by one.
struct Registrations {
    // `all` holds the tags of static and dynamic registrations together, for cancels that carry no
    // raw key. `by_key` holds static keys only.
    struct Family {
        TagSet all;
        std::unordered_map<std::string_view, TagSet> by_key;
        std::vector<const ListenSite*> dynamic;
    };
    std::array<Family, FAMILIES> families;

    // Keeps the address of a dynamic site and views of the keys and tags, so `r` must stay where
    // it is for as long as the lookup is used. The caller has to keep cancels out.
    void add(const ListenSite& r) {
        auto& f = families[fam(r)];
        f.all.add(r.tag);
        if (r.dynamic)
            f.dynamic.push_back(&r);
        else
            f.by_key[strip_cache_prefix(r.key)].add(r.tag);
    }
    // Gives the same answer as trying `listen_matches` on every registration, so a change to the
    // pairing rule there has to be made here and in `Cancels::match` as well.
    bool match(const ListenSite& c) const {
        const auto& f = families[fam(c)];
        if (!c.raw_key) return f.all.accepts(c.tag);
        // A key that is found with the wrong tag does not end the search. A cancel of "int_hp"
        // with tag "b" misses a static registration with tag "a", but can still be the undoing of
        // a dynamic one whose key starts with "int_".
        if (auto it = f.by_key.find(strip_cache_prefix(*c.raw_key));
            it != f.by_key.end() && it->second.accepts(c.tag))
            return true;
        for (const auto* r : f.dynamic) {
            if (listen_matches(*r, c)) return true;
        }
        return false;
    }
};

// Cancels by family: those without a raw key match on tags alone.
struct Cancels {
    struct Family {
        TagSet no_raw;
        std::unordered_map<std::string_view, TagSet> by_raw;
    };
    std::array<Family, FAMILIES> families;

    // Stores views into `c`, like the registrations, under the raw key without its cache prefix,
    // so that both sides are looked up in the same form.
    void add(const ListenSite& c) {
        auto& f = families[fam(c)];
        if (c.raw_key)
            f.by_raw[strip_cache_prefix(*c.raw_key)].add(c.tag);
        else
            f.no_raw.add(c.tag);
    }
    // `r` is a registration that is not dynamic.
    bool match(const ListenSite& r) const {
        // One cancel without a raw key and with a fitting tag is enough, whatever the
        // registration's key. After that only an exact key lookup is made, which is why a dynamic
        // registration, of which just the start is known, must not be passed in.
        const auto& f = families[fam(r)];
        if (f.no_raw.accepts(r.tag)) return true;
        auto it = f.by_raw.find(strip_cache_prefix(r.key));
        return it != f.by_raw.end() && it->second.accepts(r.tag);
    }
};

// The text returned is the reason shown in the finding. An empty result means the tag is free, and
// callers test for just that.
std::string_view framework_tag(std::string_view key) {
    if (key == "red") return "红点系统每秒评估所有红点（red.lua）";
    if (key == "taskListen") return "任务扫描（taskGuide.lua）";
    if (key == "GCCall") return "formPost 池每 60 秒回收（listen.lua）";
    if (key == "minVersionCheck") return "微端版本心跳（webload.lua）";
    return {};
}

// Serves both as the list of accepted names and, joined, as the text of the finding that rejects
// others.
constexpr std::string_view SL_WINDOWS[] = {
    "OpenPlayerEquipUI", "OpenPlayerBaseAttrUI",   "OpenPlayerExtraAttrUI", "OpenPlayerSkillUI",
    "OpenPlayerTitleUI", "OpenPlayerSuperEquipUI", "OpenPlayerBuffUI",      "PlayerFrameUI",
};

std::string_view or_text(const std::optional<std::string>& tag, std::string_view none) {
    return tag ? std::string_view(*tag) : none;
}

} // namespace

// Works in two stages: first the listens of every file are gathered, as a registration and its
// cancel may be in different files, then findings are made on the kept files. The lookups must be
// complete before the first match, or a cancel could be reported because its registration had not
// been read yet.
void d_listens(const KivModel&, const Kept& kept, Out& out) {
    std::vector<Entry> all;
    Registrations regs;
    Cancels cancels;
    // The first Cache registration of each key without its cache prefix.
    std::unordered_map<std::string_view, std::string_view> cache_key_of_base;
    for (const auto& [path, file] : kept.every()) {
        for (const auto& s : file->extra.listens) {
            all.push_back({path, file, &s});
            if (s.cancel) {
                cancels.add(s);
            } else {
                regs.add(s);
                // Used only to name the right key in a finding: after "int_hp" is registered, a
                // cancel of bare "hp" is found here and can be told the key to write.
                // `try_emplace` keeps the first form if "str_hp" follows.
                if (s.family == ListenFamily::Cache)
                    cache_key_of_base.try_emplace(strip_cache_prefix(s.key), s.key);
            }
        }
    }

    // The sites of the kept files: those the findings below are made on.
    std::vector<Entry> own;
    // When the whole project is kept, `own` stays empty and the span below covers `all` without a
    // copy.
    if (!kept.whole()) {
        for (const auto& e : all) {
            if (kept.has(*e.path)) own.push_back(e);
        }
    }
    // The span points into `all` or `own`, so neither vector may grow from here on.
    const std::span<const Entry> reported = kept.whole() ? std::span<const Entry>(all) : own;

    // Slots registered in several files.
    std::map<std::tuple<ListenFamily, std::string_view, std::string_view>,
             std::map<std::string_view, Range>>
        slots;
    for (const auto& e : all) {
        const auto& s = *e.site;
        // A dynamic registration has no full key to name a slot with, and handle listens take no
        // part in this check.
        if (s.cancel || s.dynamic || s.family == ListenFamily::Handle) continue;
        std::string_view tag;
        // For tag and NPC-click listens the key alone names the slot, and `tag` stays empty. For
        // the other families the slot needs both, so a registration without a known tag is passed
        // over rather than guessed at.
        if (s.family != ListenFamily::Tag && s.family != ListenFamily::NpcClick) {
            if (!s.tag) continue;
            tag = *s.tag;
        }
        // The first range in a file stands, and a file that registers the same slot twice counts
        // once, so only different files can conflict. The key keeps its cache prefix here:
        // "int_hp" and "str_hp" are separate slots.
        slots[{s.family, s.key, tag}].try_emplace(*e.path, s.range);
    }
    // Both maps are ordered, which fixes the order of the findings and makes `users.begin()` the
    // file with the smallest path. A slot gives one finding, so when only some files are kept it
    // is made only if that first file is among them.
    for (const auto& [slot, users] : slots) {
        // Reported on the first file by path.
        if (users.size() < 2 || !kept.has(users.begin()->first)) continue;
        auto [family, key, tag] = slot;
        auto label = listen_family_label(family);
        std::string what;
        switch (family) {
        case ListenFamily::Cache:
            what = fill("监听 `{}` 的 tag `{}`", {key, tag});
            break;
        case ListenFamily::Tag:
        case ListenFamily::NpcClick:
            what = fill("{} tag `{}`", {label, key});
            break;
        default:
            what = fill("{} `{}` 的 tag `{}`", {label, key, tag});
            break;
        }
        auto paths = join_keys(users, "、");
        const auto& [first, range] = *users.begin();
        out.push_back(diag(
            first, range, "listen.tag-conflict",
            fill("{} 在 {} 个文件里重复：同一个槽只留一个，后注册的覆盖（或先停掉）先注册的（{}）",
                 {what, num(users.size()), paths}),
            "每个界面用自己独有的 tag（例如 包名_序号）"));
    }

    // Slots the framework registers itself.
    for (const auto& e : reported) {
        const auto& s = *e.site;
        if (s.cancel || s.dynamic) continue;
        std::string_view why;
        // A tag listen is reserved by its name alone. A cache listen is reserved only as the exact
        // pair of key and tag: the same key under another tag passes.
        if (s.family == ListenFamily::Tag)
            why = framework_tag(s.key);
        else if (s.family == ListenFamily::Cache && s.tag && s.key == "tab_task_info" &&
                 *s.tag == "taskListen")
            why = "任务数据变化重新初始化任务框架（taskGuide.lua）";
        if (why.empty()) continue;
        out.push_back(diag(*e.path, s.range, "listen.reserved-tag",
                           fill("{} `{}` 是框架自己注册的：{}。业务再注册会把框架的顶掉",
                                {listen_family_label(s.family), s.key, why}),
                           "换一个业务自己的 tag；要看这些数据请读缓存，不要占框架的监听槽"));
    }

    // Cancels.
    for (const auto& e : reported) {
        const auto& s = *e.site;
        if (!s.cancel || s.dynamic) continue;
        auto label = listen_family_label(s.family);
        switch (s.family) {
        case ListenFamily::Cache: {
            // The key as written in the cancel call is preferred, because the missing prefix is to
            // be judged on that text.
            std::string_view key = s.raw_key ? *s.raw_key : s.key;
            // The missing prefix is tested first and excludes the check for a matching
            // registration. `regs.match` ignores prefixes and would accept "hp" for a registered
            // "int_hp".
            if (!vars::has_cache_prefix(key)) {
                std::string suffix;
                if (auto it = cache_key_of_base.find(key); it != cache_key_of_base.end())
                    suffix = fill("；注册时用的键是 `{}`", {it->second});
                out.push_back(diag(
                    *e.path, s.range, "listen.cancel-no-prefix",
                    fill("kiv:cancellistencache(\"{}\", …)：注销要带缓存前缀（int_ / str_ / tab_ "
                         "…），不带前缀永远注销不掉{}",
                         {key, suffix}),
                    "registerListenIntVarCache 内部拼了 int_ "
                    "前缀，但框架没有对称的注销封装：注销时自己写 "
                    "\"int_\" .. key"));
            } else if (!regs.match(s)) {
                out.push_back(
                    diag(*e.path, s.range, "listen.cancel-unmatched",
                         fill("注销缓存监听 `{}`（tag `{}`），但工程里没有注册过这个 key + tag",
                              {key, or_text(s.tag, "?")}),
                         "核对 key 与 tag 是否和注册处逐字一致（key 带缓存前缀）"));
            }
            break;
        }
        case ListenFamily::Tag:
        case ListenFamily::NpcClick:
            // These tags are registered by the framework, so a project that cancels one need not
            // contain its registration.
            if (s.family == ListenFamily::Tag && !framework_tag(s.key).empty()) break;
            if (!regs.match(s)) {
                out.push_back(diag(*e.path, s.range, "listen.cancel-unmatched",
                                   fill("注销{} `{}`，但工程里没有注册过这个 tag", {label, s.key}),
                                   "核对 tag 是否和注册处逐字一致"));
            }
            break;
        case ListenFamily::Task:
        case ListenFamily::Sl:
            if (!regs.match(s)) {
                out.push_back(diag(*e.path, s.range, "listen.cancel-unmatched",
                                   fill("注销{} `{}`（tag `{}`），但工程里没有注册过",
                                        {label, s.key, or_text(s.tag, "?")}),
                                   "核对名称与 tag 是否和注册处逐字一致"));
            }
            break;
        // Cancels by handle are not paired with registrations, so none of them is reported.
        case ListenFamily::Handle:
            break;
        }
    }

    // Window hooks on windows the framework does not open for them.
    const auto windows = join(SL_WINDOWS, " / ");
    // Cancels are checked here as well as registrations, so a cancel that names an unlisted window
    // can get this finding in addition to the unmatched one above.
    for (const auto& e : reported) {
        const auto& s = *e.site;
        if (s.family != ListenFamily::Sl || s.dynamic) continue;
        if (std::find(std::begin(SL_WINDOWS), std::end(SL_WINDOWS), s.key) != std::end(SL_WINDOWS))
            continue;
        out.push_back(
            diag(*e.path, s.range, "listen.sl-name",
                 fill("kiv:listensl 不认 `{}`：框架只开放 {}", {s.key, windows}),
                 "要挂别的官方界面，用 ex/ 目录接管（需自行维护），或在自己的界面里处理"));
    }

    // Cache listens of UI packages bound to no window and never cancelled.
    for (const auto& e : reported) {
        const auto& s = *e.site;
        // `cancels.match` comes last because it must not see a dynamic registration; the tests
        // before it rule that out. A cancel in any file of the project counts, not just one in the
        // same file.
        if (e.file->kind.tag != FileKindTag::ClientUi || s.family != ListenFamily::Cache ||
            s.cancel || s.dynamic || s.bound || cancels.match(s))
            continue;
        out.push_back(diag(*e.path, s.range, "listen.unbound",
                           fill("监听 `{}`（tag `{}`）没绑窗口（第 4 "
                                "参）也没有注销：界面每打开一次就多一次回调，关掉后仍在跑",
                                {s.key, or_text(s.tag, "")}),
                           "第 4 参传 _parent，控件销毁时框架自动注销；常驻监听要自己防重"));
    }

    // Red-dot conditions.
    for (const FileModel* file : kept.files()) {
        const std::string& path = *file->path;
        for (const auto& red : file->extra.reds) {
            if (red.cancel) continue;
            // A literal condition is marked at its own range when there is one, otherwise at the
            // widget argument.
            if (red.cond_literal) {
                out.push_back(diag(
                    path, red.cond_range.value_or(red.widget_range), "red.condition",
                    fill("registerred 的条件（第 2 参）不是函数：框架直接忽略这次注册（控件 {}）",
                         {red.widget}),
                    "第 2 参传 function(handle, serverTime) … end，返回 1 显示 / 2 隐藏"));
            }
            // Each bad return value gets a finding at its own place, so one condition function can
            // give several.
            for (const auto& [range, value] : red.bad_returns) {
                out.push_back(diag(path, range, "red.condition",
                                   fill("红点条件函数返回 {}：框架只认 0 停止 / 1 显示 / 2 "
                                        "隐藏，其他值会让这个红点监听被移除（控件 {}）",
                                        {value, red.widget}),
                                   "显示返回 1，不显示返回 2；返回 0 是终态，之后不再评估"));
            }
        }
    }
}

} // namespace diagnose

} // namespace ide_kiv_model
