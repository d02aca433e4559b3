// The candidate lists the string-argument stage hands over to: variable keys, client cache
// keys and sync keys, callback strings, trigger names and official-table rows. None scores
// its candidates: a byte-prefix filter, a fixed order and a cap.
#include <algorithm>
#include <set>

#include "ide-core/unicode.hpp"
#include "ide-kiv-model/fill.hpp"
#include "kiv-ls/lua/complete.hpp"
#include "kiv-ls/lua/config_fields.hpp"
#include "kiv-ls/lua/signature.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::complete {

namespace {

using ide_kiv_model::fill;
using ide_kiv_model::num;

// Indexed by a sync key summary's status, which sync_key_items clamps to 2, so the order of the
// three texts must follow the status values.
constexpr std::string_view SYNC_STATUS_LABELS[] = {"两端齐全", "只有服务端写", "只有客户端读"};
// Indexed by the origin that trigger_items works out: 0 for a catalog entry without the framework
// mark, 1 for one with it, 2 for a name the catalog lacks.
constexpr std::string_view TRIGGER_ORIGIN_LABELS[] = {"引擎", "框架", "自定义"};

// Yields one part more than there are colons, empty parts included: "a:b:" gives "a", "b" and "",
// and an empty text gives one empty part. callback_items picks its stage by this count, so a
// trailing colon must open a new part. The parts are views into the caller's text and hold only as
// long as it does.
std::vector<std::string_view> split_colons(std::string_view typed) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto colon = typed.find(':');
        parts.push_back(typed.substr(0, colon));
        if (colon == std::string_view::npos) return parts;
        typed.remove_prefix(colon + 1);
    }
}

// The set sorts the names and drops repeats, so callers get a stable order and offer each global
// function once. The tag test runs on what the symbol search returns for an empty query, which
// holds symbols of other kinds too.
std::set<std::string> global_function_names(const ide_kiv_model::KivModel& model) {
    std::set<std::string> names;
    for (auto& s : model.workspace_symbols("", 5000)) {
        if (s.tag == static_cast<std::uint8_t>(ide_kiv_model::KeyTag::GlobalFn))
            names.insert(std::move(s.name));
    }
    return names;
}

} // namespace

// The label is picked by the enum's numeric value with no range check, so the array has to keep
// the enum's order, and a kind past the last label must not be passed.
std::string_view ref_kind_label(ide_kiv_api::model::ApiRefKind kind) {
    static constexpr std::string_view LABELS[] = {"物品", "怪物", "地图", "技能",
                                                  "BUFF", "NPC",  "称号", "货币"};
    return LABELS[static_cast<std::size_t>(kind)];
}

Items var_key_items(const state::Loaded& loaded, const ide_kiv_model::vars::VarFn& accessor,
                    std::string_view typed, std::uint32_t line, std::uint32_t character) {
    Items out;
    for (const auto& key : loaded.model.var_keys(accessor.scope, accessor.vtype)) {
        // The cap counts accepted items, not keys looked at, so keys that fail the prefix test do
        // not use it up.
        if (out.size() >= CAP) break;
        if (!std::string_view(key.key).starts_with(typed)) continue;
        out.push_back(item(key.key, VARIABLE,
                           fill("{}变量 {} · 写 {} 处 · 读 {} 处{}",
                                {ide_kiv_model::vars::scope_label(accessor.scope),
                                 ide_kiv_model::vars::type_label(accessor.vtype), num(key.writes),
                                 num(key.reads), key.pushed ? " · 同步到客户端" : ""}),
                           edit(typed, line, character, key.key)));
    }
    return out;
}

// None means the call takes no cache key at this argument and lets open_string_items go on to
// callbacks. A call that does take one returns a list even when no key matches, and that empty
// list ends the search.
std::optional<Items> client_key_items(const state::Loaded& loaded, std::string_view name,
                                      std::uint32_t index, std::string_view typed,
                                      std::uint32_t line, std::uint32_t character) {
    if (index != 0 || !name.starts_with("kiv:")) return std::nullopt;
    std::string_view rest = name.substr(4);
    // Two families match by the start of the name and three names must match whole, all
    // case-sensitive and with "kiv:" already cut off.
    if (!(rest.starts_with("registerListen") || rest == "cancellistencache" ||
          rest == "registerlistencache" || rest == "getcache" || rest.starts_with("getPlayer")))
        return std::nullopt;
    // Some read calls add a fixed prefix to the key they are given. Without one the empty prefix
    // lets sync_key_items offer full keys.
    auto prefix = ide_kiv_model::vars::client_read_prefix(name).value_or("");
    return sync_key_items(loaded, prefix, typed, line, character);
}

Items sync_key_items(const state::Loaded& loaded, std::string_view prefix, std::string_view typed,
                     std::uint32_t line, std::uint32_t character) {
    Items out;
    for (const auto& s : loaded.model.sync_key_summaries()) {
        if (out.size() >= CAP) break;
        if (s.flag == 1) continue;
        std::string_view key = s.key;
        // Candidates are shown without the prefix the call supplies itself. With prefix "ab_" and
        // typed text "h", the key "ab_hp" is offered as "hp"; the key "ab_" alone is dropped,
        // since nothing would be left to insert.
        if (!key.starts_with(prefix) || key.size() <= prefix.size()) continue;
        std::string_view rest = key.substr(prefix.size());
        if (!rest.starts_with(typed)) continue;
        out.push_back(item(rest, VARIABLE,
                           fill("同步键 · 写 {} 处 · 读 {} 处 · {}",
                                {num(s.writes.size()), num(s.reads.size()),
                                 SYNC_STATUS_LABELS[std::min<std::size_t>(s.status, 2)]}),
                           edit(typed, line, character, rest)));
    }
    return out;
}

// Positions count from zero, as the argument index from signature::call_context does, so {2} is
// the third argument. An empty result means that no argument of the call is a callback string.
std::vector<std::uint32_t> callback_arg(std::string_view name) {
    std::string lower = ide_core::unicode::lower_ascii(name);
    if (lower == "delaygoto") return {2};
    if (lower == "delaycall") return {3};
    if (lower == "grobaldelaygoto") return {1};
    // Case matters for this name alone: the exact spelling "AddScheduled" takes its callback at
    // index 4, while every other casing accepts index 3 or 4.
    if (lower == "addscheduled") {
        if (name == "AddScheduled") return {4};
        return {3, 4};
    }
    return {};
}

// Completes a callback string in steps chosen by the colons typed so far: no colon offers global
// functions and directories, one offers the files of a directory, two offer the functions of a
// file, and more give an empty list. Every edit replaces the whole typed string, so each label
// repeats the parts already written.
Items callback_items(const state::Loaded& loaded, std::string_view typed, std::uint32_t line,
                     std::uint32_t character) {
    const auto& model = loaded.model;
    Items out;
    constexpr std::string_view GLOBAL_CALL = "global:call:";
    if (typed.starts_with(GLOBAL_CALL)) {
        std::string_view rest = typed.substr(GLOBAL_CALL.size());
        for (const auto& name : global_function_names(model)) {
            if (!std::string_view(name).starts_with(rest)) continue;
            std::string label = std::string(GLOBAL_CALL) + name;
            out.push_back(item(label, FUNCTION, "全局函数", edit(typed, line, character, label)));
        }
        return out;
    }
    auto files = model.callback_files();
    // The file label is the last path segment of the file under its directory.
    for (auto& f : files) {
        // Shortens the local list only. "a/b/c" becomes "c", and the later stages compare the
        // typed file part with this short form.
        if (auto slash = f.file.rfind('/'); slash != std::string::npos) f.file.erase(0, slash + 1);
    }
    auto parts = split_colons(typed);
    // Past the cap further items are dropped silently; the loops that call this still run to their
    // end.
    auto add = [&](nlohmann::json it) {
        if (out.size() < CAP) out.push_back(std::move(it));
    };
    if (parts.size() == 1) {
        // Several files can share a directory, so the set keeps each one once. It holds views into
        // `files`, which must not change while the set is in use.
        auto dir_items = [&] {
            std::set<std::string_view> dirs;
            for (const auto& f : files) {
                if (std::string_view(f.dir).starts_with(typed)) dirs.insert(f.dir);
            }
            for (auto dir : dirs) {
                std::string label = std::string(dir) + ":";
                auto it = item(label, FOLDER, "目录", edit(typed, line, character, label));
                // The inserted label ends in a colon, so asking again lands in the next stage.
                it["command"] = retrigger();
                add(std::move(it));
            }
        };
        bool at = typed.starts_with('@');
        // Text that begins a directory name is read as a path, and global functions are then left
        // out. Empty text counts as neither, so it gets the functions first and the directories
        // after them.
        bool dir_typed =
            !typed.empty() && !at && std::any_of(files.begin(), files.end(), [&](const auto& f) {
                return std::string_view(f.dir).starts_with(typed);
            });
        if (!dir_typed) {
            std::string_view bare = typed;
            // Every leading "@" is removed before comparing, while the edit still covers them all:
            // "@@fo" finds "foo" and becomes "@foo".
            while (bare.starts_with('@'))
                bare.remove_prefix(1);
            for (const auto& name : global_function_names(model)) {
                if (!std::string_view(name).starts_with(bare)) continue;
                std::string label = "@" + name;
                add(item(label, FUNCTION, "全局函数", edit(typed, line, character, label)));
            }
            if (at) return out;
        }
        dir_items();
    } else if (parts.size() == 2) {
        for (const auto& f : files) {
            // The directory is finished and must match exactly; only the part under the cursor is
            // a prefix. "npc:ma" can become "npc:main:", whose final colon leads on to the
            // function stage.
            if (f.dir != parts[0] || !std::string_view(f.file).starts_with(parts[1])) continue;
            std::string label = fill("{}:{}:", {f.dir, f.file});
            auto it = item(label, MODULE, fill("{} 个函数", {num(f.functions.size())}),
                           edit(typed, line, character, label));
            it["command"] = retrigger();
            add(std::move(it));
        }
    } else if (parts.size() == 3) {
        for (const auto& f : files) {
            if (f.dir != parts[0] || f.file != parts[1]) continue;
            for (const auto& fn : f.functions) {
                if (!std::string_view(fn).starts_with(parts[2])) continue;
                // This completes the string, so unlike the two earlier stages the item carries no
                // command to reopen completion.
                std::string label = fill("{}:{}:{}", {f.dir, f.file, fn});
                add(item(label, FUNCTION, "函数", edit(typed, line, character, label)));
            }
        }
    }
    return out;
}

Items trigger_items(const state::Loaded& loaded, std::string_view typed, std::uint32_t line,
                    std::uint32_t character, bool) {
    const auto& model = loaded.model;
    Items out;
    std::set<std::string> offered;
    // Both passes below go through here. The insert into `offered` stands last in the test, so a
    // name is recorded only once it has passed the other checks, and a later offer of the same
    // name is refused.
    auto offer = [&](const std::string& name, std::string detail) {
        if (out.size() >= CAP || !std::string_view(name).starts_with(typed) ||
            name.ends_with('X') || !offered.insert(name).second)
            return;
        out.push_back(item(name, EVENT, std::move(detail), edit(typed, line, character, name)));
    };
    // Names found in the workspace go first so that their detail, with origin and handler count,
    // wins over the plain catalog text.
    for (const auto& [name, sites] : model.sites_of_kind(ide_kiv_model::KeyTag::Trigger)) {
        const auto* entry = model.catalog.lookup(name);
        std::size_t origin = entry ? (entry->framework ? 1 : 0) : 2;
        std::string doc = entry && entry->category ? " · " + *entry->category : "";
        // Sites with other roles still make the name a candidate but do not count as handlers, so
        // a trigger can show 0.
        auto handlers = std::count_if(sites.begin(), sites.end(), [](const auto& s) {
            return s.fact.role == ide_kiv_model::ROLE_LISTEN;
        });
        offer(name, fill("{}触发{} · {} 个处理者",
                         {TRIGGER_ORIGIN_LABELS[origin], doc, num(std::size_t(handlers))}));
    }
    // Adds the catalog names that have no site in the workspace; the rest were already offered
    // above.
    for (const auto& [name, entry] : model.catalog.entries)
        offer(name, fill("触发{}", {entry.category ? " · " + *entry.category : ""}));
    return out;
}

std::optional<Items> ref_items(const state::Loaded& loaded, const std::string& path,
                               std::string_view before, std::string_view prefix, std::uint32_t line,
                               std::uint32_t character) {
    // The two texts serve different ends: `prefix` yields what is typed in the open string,
    // `before` yields the enclosing call and its argument index.
    auto typed_text = open_string(prefix);
    if (!typed_text) return std::nullopt;
    auto call = signature::call_context(before);
    if (!call) return std::nullopt;
    const auto* entry = api_entry(loaded, path, call->first);
    if (!entry || call->second >= entry->params.size()) return std::nullopt;
    const auto& param = entry->params[call->second];
    if (!param.ref_kind) return std::nullopt;
    std::string_view typed = *typed_text;
    if (param.ref_list) {
        // In a list argument only the element under the cursor is completed. For "12#3,4" the cut
        // falls after the comma, so "4" is matched and replaced and "12#3," stays.
        if (auto cut = typed.find_last_of("#,"); cut != std::string_view::npos)
            typed.remove_prefix(cut + 1);
    }
    // Must precede the cast below, which relies on both enums having equal values up to Npc.
    if (*param.ref_kind > ide_kiv_api::model::ApiRefKind::Npc) return std::nullopt;
    auto candidates = loaded.model.ref_candidates(
        static_cast<ide_kiv_model::official::RefTable>(*param.ref_kind), typed, CAP);
    // An empty result becomes none here, so the request passes on instead of ending with an empty
    // list.
    if (candidates.empty()) return std::nullopt;
    bool by_id = param.ref_by == ide_kiv_api::model::ApiRefBy::Id;
    std::string_view kind_label = ref_kind_label(*param.ref_kind);
    Items out;
    for (const auto& c : candidates) {
        // A row without an id falls back to its name, even where the parameter wants an id.
        const std::string& label = by_id && !c.id.empty() ? c.id : c.name;
        std::string detail = by_id           ? fill("{} · {}", {kind_label, c.name})
                             : !c.id.empty() ? fill("{} · 编号 {}", {kind_label, c.id})
                                             : std::string(kind_label);
        auto it = item(label, ENUM_MEMBER, std::move(detail), edit(typed, line, character, label));
        // The editor filters by filterText, so it holds both spellings: a row with id 1001 and
        // name "剑" offered by id gets "剑 1001" and can be found by either. With no other spelling
        // the label alone is used.
        const std::string& other = label == c.id ? c.name : c.id;
        if (!other.empty()) it["filterText"] = fill("{} {}", {other, label});
        out.push_back(std::move(it));
    }
    return out;
}

const ide_kiv_api::model::ApiEntry* api_entry(const state::Loaded& loaded, const std::string& path,
                                              std::string_view name) {
    // Every side other than client is looked up as server.
    auto side = config_fields::file_side(loaded, path) == ide_kiv_project::classify::Side::client
                    ? ide_kiv_api::model::Side::Client
                    : ide_kiv_api::model::Side::Server;
    const auto* entry = loaded.api->resolve(name, side);
    constexpr std::string_view ZAZ = "zaz996:";
    // The full name is tried first, so an entry listed with the prefix wins over the bare one.
    if (!entry && name.size() >= ZAZ.size() && name.starts_with(ZAZ))
        entry = loaded.api->resolve(name.substr(ZAZ.size()), side);
    return entry;
}

} // namespace kiv_ls::complete
