// Navigation: the fact under a cursor, the sites of a key, trigger facts, what a
// definition request jumps to and the sites of a references request.

#include <algorithm>
#include <set>

#include "ide-kiv-model/fill.hpp"
#include "ide-kiv-model/model.hpp"
#include "ide-kiv-model/query_impl.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_model {

using query::resolve;
using query::same_place;

namespace {

// Both ends count as inside, so a cursor right behind the last character still hits. Two
// neighbouring facts can then both match, and fact_at chooses between them.
bool covers(const Range& r, Position p) {
    return r.start <= p && p <= r.end;
}

// (lines, width): a range over several lines compares by its end column alone.
std::pair<std::uint32_t, std::uint32_t> span(const Range& r) {
    // Pairs compare lines first, so a one-line range is narrower than one over several lines:
    // columns 4 to 10 give (0, 6), while a range ending two lines down at column 3 gives (2, 3).
    // An end before the start counts as 0 instead of wrapping around.
    std::uint32_t lines = r.end.line >= r.start.line ? r.end.line - r.start.line : 0;
    if (lines > 0) return {lines, r.end.character};
    return {0, r.end.character >= r.start.character ? r.end.character - r.start.character : 0};
}

// nullopt means the catalog does not know the trigger, which is different from a known trigger
// with framework false.
std::optional<bool> framework_of(const catalog::TriggerInfo* info) {
    if (!info) return std::nullopt;
    return info->framework;
}

// Keeps a jump from offering the place the cursor is already on.
void drop_own_site(std::vector<Site>& sites, const std::string& path, const Range& range) {
    std::erase_if(sites, [&](const Site& s) { return same_place(s, path, range); });
}

} // namespace

// Sort rank for jump targets, lower first. It orders the sites in jump_from and removes none of
// them.
std::uint8_t kind_priority(std::uint8_t kind) {
    switch (kind) {
    case fact_kind::FORM_FN:
    case fact_kind::NPC_CLICK:
    case fact_kind::UI_MAIN:
    case fact_kind::CONFIG_SERVER:
    case fact_kind::MEMBER_DEF:
        return 0;
    case fact_kind::UI_LAYOUT:
    case fact_kind::CONFIG_CLIENT:
        return 1;
    case fact_kind::CONFIG_WORKBOOK:
        return 2;
    case fact_kind::CONFIG_DEFINE:
        return 3;
    case fact_kind::CONFIG_LISTED:
        return 4;
    default:
        return 5;
    }
}

std::optional<std::pair<std::shared_ptr<const FileModel>, std::uint32_t>>
KivModel::fact_at(std::string_view rel, Position pos) const {
    auto it = files.find(std::string(rel));
    if (it == files.end()) return std::nullopt;
    const auto& facts = it->second->facts.facts;
    // Picks the narrowest non-empty fact around pos. At equal width the higher rank wins, and at
    // equal rank the earlier fact stays. The file model is returned as a shared pointer, so the
    // index keeps its meaning while the caller holds the result.
    std::optional<std::uint32_t> best;
    for (std::uint32_t i = 0; i < facts.size(); ++i) {
        const auto& f = facts[i];
        if (f.range.start == f.range.end || !covers(f.range, pos)) continue;
        if (!best) {
            best = i;
            continue;
        }
        const auto& b = facts[*best];
        auto a = span(f.range);
        auto s = span(b.range);
        if (a < s || (a == s && f.rank > b.rank)) best = i;
    }
    if (!best) return std::nullopt;
    return std::make_pair(it->second, *best);
}

std::optional<Site> KivModel::site(const FactRef& ref) const {
    auto r = resolve(*this, ref);
    if (!r) return std::nullopt;
    return query::make_site(*this, *r.file, *r.fact);
}

// The target is settled in steps: the fact's own range by default, the handler's target in the
// same file if it has one, else the first definition found in the index for a dotted handler name.
// A name without a dot, or without a definition that resolves, keeps the default.
Site query::make_site(const KivModel& m, const FileModel& file, const Fact& fact) {
    Site s;
    s.path = *file.path;
    s.fact = fact;
    s.target_path = s.path;
    s.target_range = fact.range;
    if (const auto* h = file.facts.handler(fact)) s.handler = *h;
    if (auto d = file.facts.detail(fact)) s.detail = std::string(*d);
    if (!s.handler) return s;
    if (s.handler->target) {
        s.target_range = *s.handler->target;
        return s;
    }
    if (s.handler->name.find('.') == std::string::npos) return s;
    auto lib = m.index.find(Key{KeyTag::LibFn, s.handler->name});
    if (lib == m.index.end()) return s;
    // One level only: the definition's own handler plays no part.
    for (const auto& def : lib->second) {
        auto d = resolve(m, def);
        if (d && d.fact->role == ROLE_DEFINITION) {
            s.target_path = *d.file->path;
            s.target_range = d.fact->range;
            break;
        }
    }
    return s;
}

// Appends the refs for exactly this key and flag byte, without the wildcard and prefix matches
// that query::matching adds. out is not cleared first, and refs that do not resolve are left out.
void KivModel::collect_refs(const Key& key, std::uint8_t flag, std::vector<FactRef>& out) const {
    auto it = index.find(key);
    if (it == index.end()) return;
    for (const auto& ref : it->second) {
        auto r = resolve(*this, ref);
        if (r && r.fact->flag == flag) out.push_back(ref);
    }
}

// Remembers the file behind a path pointer, misses included, so many refs sharing one pointer cost
// one map lookup. The cached file pointers are not owned and hold just as long as m_.files stays
// unchanged.
query::Resolved query::Resolver::operator()(const FactRef& ref) {
    if (!ref.path) return {};
    auto [slot, fresh] = files_.try_emplace(ref.path.get(), nullptr);
    if (fresh) {
        auto it = m_.files.find(*ref.path);
        if (it != m_.files.end()) slot->second = it->second.get();
    }
    if (!slot->second || ref.index >= slot->second->facts.facts.size()) return {};
    return {slot->second, &slot->second->facts.facts[ref.index]};
}

// Collects the facts under the key, widens the search for FormFn and SyncKey, then sorts and
// removes duplicates. The matches point into the model's files, so they must not be kept across a
// change to the model. Passing a resolver lets several calls share its cache.
std::vector<query::Match> query::matching(const KivModel& m, const Key& key, std::uint8_t flag,
                                          Resolver* resolver) {
    Resolver own(m);
    Resolver& res = resolver ? *resolver : own;
    std::vector<Match> out;
    // `flag` < 0: every reference; else only facts with that flag byte.
    auto add = [&](const std::vector<FactRef>& refs, int want) {
        for (const auto& ref : refs) {
            auto r = res(ref);
            if (r && (want < 0 || r.fact->flag == want)) out.push_back({r.file, r.fact});
        }
    };
    auto add_key = [&](const Key& k, int want) {
        if (auto it = m.index.find(k); it != m.index.end()) add(it->second, want);
    };
    const auto& index = m.index;
    const std::string_view name = key.name;
    add_key(key, flag);
    if (key.tag == KeyTag::FormFn) {
        auto slash = name.find('/');
        if (slash != std::string_view::npos) {
            std::string form_slash(name.substr(0, slash + 1));
            if (name.size() == slash + 2 && name[slash + 1] == '*') {
                for (auto it = index.lower_bound(Key{KeyTag::FormFn, form_slash});
                     it != index.end() && it->first.tag == KeyTag::FormFn &&
                     it->first.name.view().starts_with(form_slash);
                     ++it) {
                    if (it->first.name != key.name) add(it->second, -1);
                }
            } else {
                add_key(Key{KeyTag::FormFn, form_slash + "*"}, 0);
            }
        }
    } else if (key.tag == KeyTag::SyncKey) {
        // A prefix matches longer keys: for "T" the walk takes the non-prefix facts of "T1" and
        // "T12" and stops at the first key that does not start with "T".
        if (flag & FLAG_PREFIX) {
            for (auto it = index.upper_bound(key);
                 it != index.end() && it->first.tag == KeyTag::SyncKey &&
                 it->first.name.view().starts_with(name);
                 ++it) {
                for (const auto& ref : it->second) {
                    auto r = res(ref);
                    if (r && !r.fact->is_prefix()) out.push_back({r.file, r.fact});
                }
            }
        } else if (!m.prefix_counts.empty()) {
            // Each leading part of the key, rather than every recorded prefix name.
            std::string lead;
            lead.reserve(name.size());
            // For "ab" the candidates are "", "a" and "ab". The bound includes name.size(), so a
            // prefix equal to the whole key matches as well.
            for (std::size_t n = 0; n <= name.size(); ++n) {
                lead.assign(name.substr(0, n));
                if (m.prefix_counts.contains(lead))
                    add_key(Key{KeyTag::SyncKey, lead}, FLAG_PREFIX);
            }
        }
    }
    // Equal file pointers save the path comparison. The sort must come before unique, which drops
    // neighbours alone; of two neighbours with the same path, range and key, the one gathered
    // first stays.
    std::stable_sort(out.begin(), out.end(), [](const Match& a, const Match& b) {
        if (a.file != b.file && *a.file->path != *b.file->path)
            return *a.file->path < *b.file->path;
        return a.fact->range.start < b.fact->range.start;
    });
    auto same = [](const Match& a, const Match& b) {
        return (a.file == b.file || *a.file->path == *b.file->path) &&
               a.fact->range == b.fact->range && a.fact->key == b.fact->key;
    };
    out.erase(std::unique(out.begin(), out.end(), same), out.end());
    return out;
}

std::vector<Site> KivModel::sites_matching(const Key& key, std::uint8_t flag) const {
    std::vector<Site> sites;
    for (const auto& match : query::matching(*this, key, flag)) {
        sites.push_back(query::make_site(*this, *match.file, *match.fact));
    }
    return sites;
}

std::optional<catalog::DocRef> KivModel::doc_for(std::string_view trigger,
                                                 std::optional<bool> framework) const {
    const auto* info = catalog.lookup(trigger);
    // A document in the catalog wins. Comparing with != true takes in both false and nullopt, so
    // the search below is limited to framework triggers.
    if ((info && info->doc) || framework != true) {
        if (!info) return std::nullopt;
        return info->doc;
    }
    // A framework trigger without documentation: its own trigger file stands in.
    for (const auto& m : query::matching(*this, Key{KeyTag::Trigger, std::string(trigger)}, 0)) {
        // Matches are sorted by path, so with several trigger files the first path is used.
        if (m.fact->kind != fact_kind::TRIGGER_FILE) continue;
        catalog::DocRef doc;
        doc.title = fill("{}（框架触发文件）", {trigger});
        doc.path = ide_vfs::path::display((root / *m.file->path).native());
        return doc;
    }
    return std::nullopt;
}

std::uint32_t KivModel::trigger_handler_files(std::string_view trigger) const {
    // A set of paths counts files, not handlers: three listeners in one file count as 1.
    std::set<std::string_view> paths;
    for (const auto& m : query::matching(*this, Key{KeyTag::Trigger, std::string(trigger)}, 0)) {
        if (m.fact->role == ROLE_LISTEN) paths.insert(*m.file->path);
    }
    return static_cast<std::uint32_t>(paths.size());
}

bool KivModel::is_public_trigger(std::string_view trigger) const {
    std::string name(trigger);
    // The order decides: the never list beats the always list, and both beat the catalog.
    // Otherwise a trigger unknown to the catalog is not public, however many files handle it. The
    // threshold itself is enough: with a threshold of 3, 3 files make a trigger public.
    if (options.never_public_triggers.contains(name)) return false;
    if (options.always_public_triggers.contains(name)) return true;
    if (!catalog.lookup(trigger)) return false;
    return trigger_handler_files(trigger) >= options.public_threshold;
}

std::optional<SymbolAt> KivModel::symbol_at(const std::filesystem::path& editor_path,
                                            Position pos) const {
    auto r = rel(root, editor_path);
    if (!r) return std::nullopt;
    auto at = fact_at(*r, pos);
    if (!at) return std::nullopt;
    const auto& list = at->first->facts;
    const Fact& f = list.facts[at->second];
    SymbolAt out;
    out.key = f.key;
    if (const auto* h = list.handler(f)) out.handler = *h;
    if (auto d = list.detail(f)) out.detail = std::string(*d);
    out.range = f.range;
    out.flag = f.flag;
    out.rank = f.rank;
    out.role = f.role;
    out.kind = f.kind;
    std::set<std::string_view> listen_paths;
    for (const auto& m : query::matching(*this, f.key, f.flag)) {
        switch (m.fact->role) {
        case ROLE_DEFINITION:
            ++out.defs;
            break;
        case ROLE_LISTEN:
            ++out.listens;
            listen_paths.insert(*m.file->path);
            break;
        case ROLE_PUBLISH:
            ++out.publishes;
            break;
        case ROLE_ALLOW:
            ++out.allows;
            break;
        case ROLE_USE:
            ++out.uses;
            break;
        case ROLE_WRITE:
            ++out.writes;
            break;
        case ROLE_READ:
            ++out.reads;
            break;
        default:
            // Roles without a case of their own count as cancels, so a new role needs its own case
            // to stay out of this figure.
            ++out.cancels;
            break;
        }
    }
    out.listen_files = static_cast<std::uint32_t>(listen_paths.size());
    if (f.key.tag == KeyTag::Trigger) {
        const auto* info = catalog.lookup(f.key.name);
        TriggerFacts t;
        // Must be set before doc, because doc_for receives it below.
        t.framework = framework_of(info);
        t.is_public = is_public_trigger(f.key.name);
        if (info) t.info = *info;
        t.doc = doc_for(f.key.name, t.framework);
        out.trigger = std::move(t);
    }
    return out;
}

JumpResult KivModel::decide_list(std::vector<Site> sites, std::string_view label) const {
    JumpResult out;
    const auto n = sites.size();
    // A single site is listed instead of jumped to when jump_to_single is off. The sites are
    // handed over in all three cases, while many is set for lists alone.
    if (n == 0) {
        out.message = fill("没有{}", {label});
        out.action = JumpAction::None;
    } else if (n == 1 && options.jump_to_single) {
        out.message = fill("唯一的{}，直接跳转", {label});
        out.action = JumpAction::Jump;
    } else {
        out.message = fill("{} 个{}", {num(n), label});
        out.action = JumpAction::List;
        out.many = n >= options.list_threshold;
    }
    out.sites = std::move(sites);
    return out;
}

std::optional<JumpResult> KivModel::jump_from(const std::filesystem::path& editor_path,
                                              Position pos) const {
    auto r = rel(root, editor_path);
    if (!r) return std::nullopt;
    auto at = fact_at(*r, pos);
    if (!at) return std::nullopt;
    const FileModel& file = *at->first;
    const Fact& f = file.facts.facts[at->second];
    if (f.key.tag == KeyTag::Trigger) return trigger_jump(f, file);
    auto sites = sites_matching(f.key, f.flag);
    drop_own_site(sites, *file.path, f.range);
    // From a definition or a write the jump goes to the uses, and from elsewhere to definitions
    // and writes. ROLE_ALLOW sites are dropped in both directions.
    const bool from_def = f.role == ROLE_DEFINITION || f.role == ROLE_WRITE;
    std::erase_if(sites, [&](const Site& s) {
        bool def_like = s.fact.role == ROLE_DEFINITION || s.fact.role == ROLE_ALLOW ||
                        s.fact.role == ROLE_WRITE;
        if (from_def) return def_like;
        return s.fact.role != ROLE_DEFINITION && s.fact.role != ROLE_WRITE;
    });
    // Kind beats path: a CONFIG_SERVER site (0) comes before a CONFIG_WORKBOOK site (2) even if
    // its path sorts later.
    if (sites.size() >= 2) {
        std::stable_sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) {
            auto ka = kind_priority(a.fact.kind);
            auto kb = kind_priority(b.fact.kind);
            if (ka != kb) return ka < kb;
            if (a.path != b.path) return a.path < b.path;
            return a.fact.range.start < b.fact.range.start;
        });
    }
    return decide_list(std::move(sites), from_def ? "使用处" : "定义处");
}

// For a trigger the catalog does not know, a publisher leads to the handlers and other facts lead
// to the publishers. A known trigger leads to its document when it is public or when the cursor is
// on its sole handler, and otherwise to its handlers. Both document cases need doc to be present.
JumpResult KivModel::trigger_jump(const Fact& fact, const FileModel& file) const {
    const std::string_view name = fact.key.name;
    const auto* info = catalog.lookup(name);
    auto framework = framework_of(info);
    std::vector<Site> handlers;
    std::vector<Site> publishers;
    for (auto& s : sites_matching(Key{KeyTag::Trigger, name}, 0)) {
        if (s.fact.role == ROLE_LISTEN)
            handlers.push_back(std::move(s));
        else if (s.fact.role == ROLE_PUBLISH)
            publishers.push_back(std::move(s));
    }
    auto doc = doc_for(name, framework);
    JumpResult out;
    if (!info) {
        if (fact.role == ROLE_PUBLISH) {
            out = decide_list(std::move(handlers), "订阅处");
        } else {
            drop_own_site(publishers, *file.path, fact.range);
            out = decide_list(std::move(publishers), "发布点");
        }
    } else if (doc && is_public_trigger(name)) {
        out.message =
            fill("公共触发（{} 个文件处理），跳转到文档", {num(trigger_handler_files(name))});
        out.action = JumpAction::Doc;
    } else if (doc && handlers.size() == 1 && same_place(handlers[0], *file.path, fact.range)) {
        out.message = "工程里只有这一个处理者，跳转到文档";
        out.action = JumpAction::Doc;
    } else {
        // The handler under the cursor stays in this list, unlike the publisher list above, from
        // which the own site is dropped.
        out = decide_list(std::move(handlers), "处理者");
    }
    // The document goes along with a document jump and with an empty result. A jump to a site or a
    // list carries none.
    if (out.action == JumpAction::None || out.action == JumpAction::Doc) out.doc = std::move(doc);
    return out;
}

std::optional<std::vector<Site>> KivModel::references(const std::filesystem::path& editor_path,
                                                      Position pos,
                                                      bool include_declarations) const {
    // nullopt means no relative path or no fact under the cursor, whereas a fact without sites
    // gives an empty list.
    auto r = rel(root, editor_path);
    if (!r) return std::nullopt;
    auto at = fact_at(*r, pos);
    if (!at) return std::nullopt;
    const Fact& f = at->first->facts.facts[at->second];
    auto sites = sites_matching(f.key, f.flag);
    // Removes definitions alone: writes stay, and nothing here drops the site under the cursor.
    if (!include_declarations)
        std::erase_if(sites, [](const Site& s) { return s.fact.role == ROLE_DEFINITION; });
    return sites;
}

} // namespace ide_kiv_model
