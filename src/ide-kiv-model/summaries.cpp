// Whole-project overviews for completion and code actions: forms with their functions
// and bad calls, UI packages, synchronised keys, callback files, configuration tables
// and triggers. Each walks the index or the files once.

#include <algorithm>
#include <set>
#include <unordered_set>

#include "ide-kiv-model/model.hpp"
#include "ide-kiv-model/query_impl.hpp"
#include "ide-kiv-model/vars.hpp"

namespace ide_kiv_model {

using query::resolve;

namespace {

using Index = std::map<Key, std::vector<FactRef>>;

// Every key of `tag` whose name starts with `prefix`, in index order.
template <typename Fn>
void each_key(const Index& index, KeyTag tag, std::string_view prefix, Fn&& fn) {
    // The index orders keys by tag and then by name, so the matches form one unbroken run. It
    // starts at the lower bound of the prefix, and the walk can stop at the first key that
    // differs.
    for (auto it = index.lower_bound(Key{tag, std::string(prefix)});
         it != index.end() && it->first.tag == tag && it->first.name.view().starts_with(prefix);
         ++it)
        fn(it->first, it->second);
}

// References that no longer resolve are dropped, so the result can be shorter than `refs`.
std::vector<Site> sites_of(const KivModel& m, const std::vector<FactRef>& refs) {
    std::vector<Site> out;
    out.reserve(refs.size());
    for (const auto& ref : refs) {
        if (auto s = m.site(ref)) out.push_back(std::move(*s));
    }
    return out;
}

// Splits at the first slash only: "shop/buy" gives "buy" and "a/b/c" gives "b/c". Without a slash
// the result is empty. The view points into the argument and must not outlive it.
std::string_view after_slash(std::string_view name) {
    auto slash = name.find('/');
    return slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
}

// Put in front of a bare key to find its prefixed partners. A prefix that `vars` recognises but
// this list lacks would pair the two names in one direction only.
constexpr std::string_view PARTNER_PREFIXES[] = {"temp_tab_", "int_",   "str_",   "tab_",
                                                 "d_int_",    "d_str_", "d_tab_", "day_"};

} // namespace

std::map<std::string, std::vector<Site>> KivModel::sites_of_kind(KeyTag tag) const {
    std::map<std::string, std::vector<Site>> out;
    each_key(index, tag, "", [&](const Key& key, const std::vector<FactRef>& refs) {
        // Keys arrive in name order, so the end is the right hint for each insertion. A key whose
        // references are all stale still gets an entry, with no sites.
        out.emplace_hint(out.end(), key.name.str(), sites_of(*this, refs));
    });
    return out;
}

std::vector<FormSummary> KivModel::forms() const {
    std::vector<FormSummary> out;
    for (const auto& [path, file] : files) {
        if (file->kind.tag != FileKindTag::FormFile || !file->extra.form_info) continue;
        const auto& info = *file->extra.form_info;
        FormSummary form;
        form.name = file->kind.name;
        form.path = path;
        form.has_allow = info.allow.has_value();
        // No list allows everything, while an empty list allows nothing.
        auto allows = [&](std::string_view fn) {
            return !info.allow ||
                   std::find(info.allow->begin(), info.allow->end(), fn) != info.allow->end();
        };
        for (const auto& f : file->facts.facts) {
            if (f.kind != fact_kind::FORM_FN) continue;
            FormFnSummary fn;
            fn.name = std::string(after_slash(f.key.name));
            fn.range = f.range;
            for (const auto& m : query::matching(*this, f.key, 0)) {
                if (m.fact->role == ROLE_USE && m.fact->rank != 0) ++fn.callers;
            }
            fn.allowed = allows(fn.name);
            form.callers += fn.callers;
            form.functions.push_back(std::move(fn));
        }
        // Holds views into `fn_names`, which stay valid because the model does not change during
        // the walk.
        const std::set<std::string_view> defined(info.fn_names.begin(), info.fn_names.end());
        if (info.allow) {
            for (const auto& a : *info.allow) {
                if (!defined.contains(a)) form.stale_allow.push_back(a);
            }
        }
        // The slash belongs to the prefix; without it the keys of a form "shopx" would be taken
        // for those of "shop".
        each_key(index, KeyTag::FormFn, form.name + "/",
                 [&](const Key& key, const std::vector<FactRef>& refs) {
                     auto fn = after_slash(key.name);
                     // "*" names no particular function, so it cannot be wrong. Any other name
                     // passes only if it is both defined and allowed.
                     if (fn == "*" || (defined.contains(fn) && allows(fn))) return;
                     for (auto& s : sites_of(*this, refs)) {
                         // The key also holds facts in other roles, such as definitions. Only
                         // submits and posts are calls from a client.
                         if (s.fact.role == ROLE_USE && (s.fact.kind == fact_kind::FORM_SUBMIT ||
                                                         s.fact.kind == fact_kind::FORM_POST))
                             form.bad_calls.push_back(std::move(s));
                     }
                 });
        out.push_back(std::move(form));
    }
    return out;
}

std::vector<UiPackageSummary> KivModel::ui_packages() const {
    // Keyed by package name, so a main file and a layout meet in one entry whichever comes first,
    // and the result is sorted by name.
    std::map<std::string, UiPackageSummary> packages;
    for (const auto& [path, file] : files) {
        const auto& kind = file->kind;
        if (!kind.main) continue;
        if (kind.tag == FileKindTag::ClientUi) {
            auto& p = packages[kind.name];
            p.main = path;
            if (const auto& ui = file->extra.ui_main) {
                p.class_name = ui->class_name;
                p.node = ui->node;
            }
        } else if (kind.tag == FileKindTag::GuiLayout) {
            // Creates the entry if need be, so a package that has only a layout is reported too,
            // as incomplete.
            packages[kind.name].layout = path;
        }
    }
    std::vector<UiPackageSummary> out;
    for (auto& [name, p] : packages) {
        p.name = name;
        p.complete = p.main && p.layout;
        const std::string lead = name + "/";
        each_key(
            index, KeyTag::UiNode, lead, [&](const Key& key, const std::vector<FactRef>& refs) {
                bool defined = false;
                bool used = false;
                for (const auto& ref : refs) {
                    auto r = resolve(*this, ref);
                    if (!r) continue;
                    defined = defined || r.fact->role == ROLE_DEFINITION;
                    used = used || r.fact->role == ROLE_USE;
                }
                // Both flags are needed: a key whose references are all stale has neither, and
                // must not be reported as missing.
                if (!defined && used)
                    p.missing_nodes.push_back(std::string(key.name.view().substr(lead.size())));
            });
        for (const auto& m : query::matching(*this, Key{KeyTag::UiPackage, name}, 0)) {
            if (m.fact->role == ROLE_USE) ++p.opens;
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<SyncKeySummary> KivModel::sync_key_summaries() const {
    std::vector<SyncKeySummary> out;
    // Shared by all lookups below, since one key can cause up to nine of them and the same paths
    // keep coming back.
    query::Resolver resolver(*this);
    auto sites_matching = [&](const Key& key, std::uint8_t flag) {
        std::vector<Site> sites;
        for (const auto& m : query::matching(*this, key, flag, &resolver))
            sites.push_back(query::make_site(*this, *m.file, *m.fact));
        return sites;
    };
    each_key(index, KeyTag::SyncKey, "", [&](const Key& key, const std::vector<FactRef>& refs) {
        // Records whether the name occurs as a concrete key (0), as a prefix (1) or as both. Each
        // that occurs gets its own summary.
        bool flags[2] = {false, false};
        for (const auto& ref : refs) {
            auto r = resolve(*this, ref);
            if (r && r.fact->flag < 2) flags[r.fact->flag] = true;
        }
        for (std::uint8_t c = 0; c < 2; ++c) {
            if (!flags[c]) continue;
            auto sites = sites_matching(key, c);
            // Only concrete keys have partners. "int_hp" adds the sites of "hp", and "hp" tries
            // all the prefixes, "int_hp" among them. A prefix key keeps to its own matches.
            if (c == 0) {
                auto add = [&](std::string partner) {
                    auto more = sites_matching(Key{KeyTag::SyncKey, std::move(partner)}, 0);
                    std::move(more.begin(), more.end(), std::back_inserter(sites));
                };
                if (vars::has_cache_prefix(key.name)) {
                    add(std::string(vars::strip_cache_prefix(key.name)));
                } else {
                    for (auto prefix : PARTNER_PREFIXES)
                        add(std::string(prefix) + key.name.str());
                }
            }
            SyncKeySummary s;
            s.key = key.name.str();
            s.flag = c;
            for (auto& site : sites) {
                if (site.fact.role == ROLE_WRITE)
                    s.writes.push_back(std::move(site));
                else if (site.fact.role == ROLE_READ)
                    s.reads.push_back(std::move(site));
            }
            // The missing write is tested first, so a key with neither writes nor reads gets 2.
            s.status = s.writes.empty() ? 2 : s.reads.empty() ? 1 : 0;
            out.push_back(std::move(s));
        }
    });
    return out;
}

std::vector<CallbackFile> KivModel::callback_files() const {
    std::vector<CallbackFile> out;
    if (!layout.server_dev) return out;
    const std::string lead = *layout.server_dev + "/";
    // The files are ordered by path, so everything below the directory is one run, and the slash
    // in `lead` keeps out directories that merely start with the same name.
    for (auto it = files.lower_bound(lead); it != files.end() && it->first.starts_with(lead);
         ++it) {
        std::string_view rest = std::string_view(it->first).substr(lead.size());
        auto slash = rest.find('/');
        // A file directly in the server directory has no folder to serve as `dir`.
        if (slash == std::string_view::npos) continue;
        auto name = rest.substr(slash + 1);
        if (!name.ends_with(".lua")) continue;
        const auto& extra = it->second->extra;
        std::vector<std::string> fns;
        // A form file supplies its own list of function names; for other files the local functions
        // are filtered out.
        if (extra.form_info) {
            fns = extra.form_info->fn_names;
        } else {
            for (const auto& fn : extra.functions) {
                if (!fn.local) fns.push_back(fn.name);
            }
        }
        if (fns.empty()) continue;
        // `unique` removes only neighbouring duplicates, so the names must be sorted first.
        std::sort(fns.begin(), fns.end());
        fns.erase(std::unique(fns.begin(), fns.end()), fns.end());
        // Cuts off the four characters of ".lua": "表单/shop.lua" becomes the folder "表单" and the
        // file "shop", and "a/b/c.lua" becomes "a" and "b/c".
        out.push_back({std::string(rest.substr(0, slash)),
                       std::string(name.substr(0, name.size() - 4)), it->first, std::move(fns)});
    }
    return out;
}

std::vector<ConfigSummary> KivModel::config_summaries() const {
    std::vector<ConfigSummary> out;
    each_key(index, KeyTag::Config, "", [&](const Key& key, const std::vector<FactRef>& refs) {
        ConfigSummary c;
        c.name = key.name.str();
        for (const auto& ref : refs) {
            auto r = resolve(*this, ref);
            if (!r) continue;
            // Keeps the path of the first reference of a kind and ignores later ones.
            auto first = [&](std::optional<std::string>& slot) {
                if (!slot) slot = *r.file->path;
            };
            switch (r.fact->kind) {
            case fact_kind::CONFIG_SERVER:
                first(c.server);
                break;
            case fact_kind::CONFIG_CLIENT:
                first(c.client);
                break;
            case fact_kind::CONFIG_WORKBOOK:
                first(c.workbook);
                break;
            case fact_kind::CONFIG_DEFINE:
                first(c.definition);
                break;
            case fact_kind::CONFIG_LISTED:
                c.listed = true;
                break;
            default:
                break;
            }
            // Counted by role, apart from the switch on kind, so a use counts even if its kind
            // fills none of the slots.
            if (r.fact->role == ROLE_USE) ++c.uses;
        }
        out.push_back(std::move(c));
    });
    return out;
}

std::vector<TriggerSummary> KivModel::trigger_summaries() const {
    std::vector<TriggerSummary> out;
    each_key(index, KeyTag::Trigger, "", [&](const Key& key, const std::vector<FactRef>& refs) {
        TriggerSummary t;
        t.name = key.name.str();
        // Views of paths owned by the model's files. Three listeners in one file give three
        // handlers but one handler file.
        std::unordered_set<std::string_view> handler_paths;
        for (const auto& ref : refs) {
            auto r = resolve(*this, ref);
            if (!r) continue;
            if (r.fact->role == ROLE_LISTEN) {
                ++t.handlers;
                handler_paths.insert(*r.file->path);
            } else if (r.fact->role == ROLE_PUBLISH) {
                ++t.publishers;
            }
        }
        t.handler_files = static_cast<std::uint32_t>(handler_paths.size());
        // Without a catalog entry the Chinese name and `framework` stay empty and `interceptor`
        // stays false.
        if (const auto* info = catalog.lookup(key.name)) {
            t.cn_name = info->cn_name;
            t.interceptor = info->interceptor;
            t.framework = info->framework;
        }
        t.is_public = is_public_trigger(key.name);
        out.push_back(std::move(t));
    });
    return out;
}

} // namespace ide_kiv_model
