// Workspace symbols ranked by a typed query, and the code lenses of one file: how many
// handlers, subscribers, calls, reads, writes or references a fact's key has, with a
// warning where the counterpart is missing.

#include <algorithm>
#include <array>
#include <map>

#include "ide-core/unicode.hpp"
#include "ide-kiv-model/fill.hpp"
#include "ide-kiv-model/model.hpp"
#include "ide-kiv-model/query_impl.hpp"

namespace ide_kiv_model {

using query::resolve;

namespace {

// Tags whose number is above 8 are offered only once something has been typed, and UiNode keys are
// left out even then. The cut goes by the tag's numeric value, so renumbering KeyTag changes what
// an empty query lists.
bool listed_tag(KeyTag tag, bool has_query) {
    auto t = static_cast<unsigned>(tag);
    if (tag == KeyTag::UiNode) return false;
    return t <= 8 || has_query;
}

// Greedy single pass: each text character advances the pattern by at most one. Pattern "ac" on
// "abc" moves i from 0 to 1 at 'a', stays at 'b' and reaches 2 at 'c', so it matches. An empty
// pattern matches any text.
bool is_subsequence(std::u32string_view pattern, std::u32string_view text) {
    std::size_t i = 0;
    for (char32_t c : text) {
        if (i < pattern.size() && pattern[i] == c) ++i;
    }
    return i == pattern.size();
}

// Lower is better, and nullopt means no match. Only the name is lower-cased here, so the caller
// must pass a lower-cased query. For "pay", the name "Pay" scores 0, "PayLog" 1, "Repay" 2 and
// "Play" 3.
std::optional<std::uint8_t> score(const std::string& query, const std::u32string& query32,
                                  std::string_view name) {
    if (query.empty()) return 3;
    auto lower = ide_core::unicode::lower_full(name);
    if (lower == query) return 0;
    if (lower.starts_with(query)) return 1;
    if (lower.find(query) != std::string::npos) return 2;
    // Compares code points, not bytes, so a multi-byte character matches as a whole or not at all.
    if (is_subsequence(query32, ide_core::unicode::to_u32(lower))) return 3;
    return std::nullopt;
}

// Definitions, listens and writes before everything else, then the kind's jump order.
std::pair<int, int> site_rank(const Fact& f) {
    bool first = f.role == ROLE_DEFINITION || f.role == ROLE_LISTEN || f.role == ROLE_WRITE;
    return {first ? 0 : 1, kind_priority(f.kind)};
}

struct Scored {
    std::uint8_t score;
    WorkspaceSymbol symbol;
};

// Counts over the sites of one key, per role, and whether a paired layout is among them.
struct Counts {
    // Indexed by the role's numeric value; the last slot also collects any role above 7.
    std::array<std::uint32_t, 8> roles{};
    bool paired_layout = false;
};

} // namespace

std::vector<WorkspaceSymbol> KivModel::workspace_symbols(std::string_view query,
                                                         std::size_t limit) const {
    if (limit == 0) return {};
    const std::string q = ide_core::unicode::lower_full(query);
    const std::u32string q32 = ide_core::unicode::to_u32(q);
    std::vector<Scored> found;
    query::Resolver resolver(*this);
    // A typed query has to walk the whole index, because an exact match may come after many weaker
    // ones. The limit is therefore applied after the sort, which must be stable to keep index
    // order among equal scores.
    for (const auto& [key, refs] : index) {
        // An empty query scores every key alike: index order is the answer's order.
        if (q.empty() && found.size() >= limit) break;
        if (!listed_tag(key.tag, !q.empty())) continue;
        auto sc = score(q, q32, key.name);
        if (!sc) continue;
        std::uint32_t count = 0;
        const FactRef* first = nullptr;
        const FactRef* best = nullptr;
        std::pair<int, int> best_rank{};
        for (const auto& ref : refs) {
            auto r = resolver(ref);
            if (!r) continue;
            ++count;
            // Fallback location for a key none of whose sites qualifies as a candidate below.
            if (!first) first = &ref;
            const auto& f = *r.fact;
            // An empty range is passed over as a jump target unless the fact is a definition or a
            // write.
            bool candidate =
                f.range.start != f.range.end || f.role == ROLE_DEFINITION || f.role == ROLE_WRITE;
            if (!candidate) continue;
            auto rank = site_rank(f);
            // The strict comparison keeps the earliest site among those of equal rank.
            if (!best || rank < best_rank) {
                best = &ref;
                best_rank = rank;
            }
        }
        // Drops keys whose references all fail to resolve. It also guarantees that first is set
        // before it is dereferenced below.
        if (count == 0) continue;
        auto s = site(best ? *best : *first);
        if (!s) continue;
        WorkspaceSymbol sym;
        sym.name = key.name.str();
        sym.detail = fill("{} · {} 处", {key_label(key.tag), num(count)});
        sym.path = s->target_path.value_or(s->path);
        sym.range = s->target_range;
        sym.tag = static_cast<std::uint8_t>(key.tag);
        found.push_back({*sc, std::move(sym)});
    }
    // The index walk already orders by tag and name.
    std::stable_sort(found.begin(), found.end(),
                     [](const Scored& a, const Scored& b) { return a.score < b.score; });
    std::vector<WorkspaceSymbol> out;
    for (auto& f : found) {
        if (out.size() >= limit) break;
        out.push_back(std::move(f.symbol));
    }
    return out;
}

std::vector<CodeLens> KivModel::code_lenses(const std::filesystem::path& editor_path) const {
    std::vector<CodeLens> out;
    auto r = rel(root, editor_path);
    if (!r) return out;
    auto it = files.find(*r);
    if (it == files.end()) return out;
    // A reference into the model, not a copy; the cache below keeps pointers to the keys of these
    // facts.
    const FileModel& file = *it->second;
    const auto& form = file.extra.form_info;
    // Facts of one key often repeat in a file: count each (key, flag) once.
    std::map<std::pair<const Key*, std::uint8_t>, Counts,
             decltype([](const auto& a, const auto& b) {
                 // Compares the keys themselves, not their addresses, so separate facts with equal
                 // keys share one entry.
                 if (*a.first != *b.first) return *a.first < *b.first;
                 return a.second < b.second;
             })>
        cache;
    query::Resolver resolver(*this);
    // Runs the matching query only on the first request for a key and flag. The returned reference
    // stays valid while later entries are added, because std::map does not move its nodes.
    auto counts = [&](const Fact& f) -> const Counts& {
        auto [slot, fresh] = cache.try_emplace({&f.key, f.flag});
        if (fresh) {
            for (const auto& m : query::matching(*this, f.key, f.flag, &resolver)) {
                // The clamp keeps the index inside the eight slots: role 9 would be counted in
                // slot 7.
                ++slot->second.roles[std::min<std::uint8_t>(m.fact->role, 7)];
                if (m.fact->kind == fact_kind::UI_LAYOUT) slot->second.paired_layout = true;
            }
        }
        return slot->second;
    };
    for (const auto& f : file.facts.facts) {
        CodeLens lens;
        lens.key = f.key;
        lens.range = f.range;
        lens.prefix = f.is_prefix();
        // Inside this switch, continue drops the fact without a lens, while break leads to the
        // push_back after it. A new case must set its title before it breaks.
        switch (f.key.tag) {
        case KeyTag::Trigger: {
            if (f.role != ROLE_LISTEN && f.role != ROLE_PUBLISH) continue;
            const auto& c = counts(f);
            auto listens = c.roles[ROLE_LISTEN];
            // Both sides report the number of listeners. A publisher with none gets a warning,
            // while a listener without publishers just loses the second half of its title.
            lens.count = listens;
            if (f.role == ROLE_LISTEN) {
                lens.title = fill("{} 个处理者", {num(listens)});
                if (auto pubs = c.roles[ROLE_PUBLISH])
                    lens.title += fill(" · {} 个发布点", {num(pubs)});
            } else {
                lens.title = listens ? fill("{} 个订阅者", {num(listens)}) : "没有订阅者";
                lens.warn = listens == 0;
            }
            break;
        }
        case KeyTag::Form: {
            if (f.role != ROLE_DEFINITION) continue;
            auto uses = counts(f).roles[ROLE_USE];
            // The function total comes from this file's own form info and is 0 without it, while
            // the uses come from the matching query.
            std::size_t fns = form ? form->fn_names.size() : 0;
            lens.title = fill("{} 个函数 · {} 处客户端提交", {num(fns), num(uses)});
            lens.count = uses;
            break;
        }
        case KeyTag::FormFn: {
            if (f.role != ROLE_DEFINITION) continue;
            const auto& c = counts(f);
            lens.count = c.roles[ROLE_USE];
            lens.title = fill("{} 处客户端调用", {num(lens.count)});
            // A missing allow list is stated in the title without a warning. If there is one, a
            // function with no matching allow fact is flagged.
            if (form && form->allow) {
                if (c.roles[ROLE_ALLOW] == 0) {
                    lens.title += " · 未在白名单";
                    lens.warn = true;
                }
            } else {
                lens.title += " · 无白名单（全部开放）";
            }
            break;
        }
        case KeyTag::UiPackage: {
            // Only the main-file kind carries this lens, so a layout's own definition gets none.
            // The count is 1 or 0 for paired or not, not a number of sites.
            if (f.role != ROLE_DEFINITION || f.kind != fact_kind::UI_MAIN) continue;
            bool paired = counts(f).paired_layout;
            lens.title = paired ? "布局已配对" : "缺少 GUIExport 布局";
            lens.count = paired ? 1 : 0;
            lens.warn = !paired;
            break;
        }
        case KeyTag::SyncKey: {
            // Each side counts the other: a write shows the reads and a read shows the writes.
            // With 3 reads and no write, each read site warns and its count is 0.
            if (f.role == ROLE_WRITE) {
                auto reads = counts(f).roles[ROLE_READ];
                lens.title = reads ? fill("{} 处客户端读取", {num(reads)}) : "没有客户端读取";
                lens.count = reads;
                lens.warn = reads == 0;
            } else if (f.role == ROLE_READ) {
                auto writes = counts(f).roles[ROLE_WRITE];
                lens.title = writes ? fill("{} 处服务端写入", {num(writes)}) : "服务端没有同步写入";
                lens.count = writes;
                lens.warn = writes == 0;
            } else {
                continue;
            }
            break;
        }
        case KeyTag::ModePath:
        case KeyTag::LibFn:
        case KeyTag::GlobalFn: {
            if (f.role != ROLE_DEFINITION) continue;
            auto uses = counts(f).roles[ROLE_USE];
            // Zero uses means no lens here, unlike the cases above that show the missing
            // counterpart as a warning.
            if (uses == 0) continue;
            lens.title = fill("{} 处引用", {num(uses)});
            lens.count = uses;
            break;
        }
        default:
            continue;
        }
        out.push_back(std::move(lens));
    }
    // Lenses that start at the same place keep the order of their facts.
    std::stable_sort(out.begin(), out.end(), [](const CodeLens& a, const CodeLens& b) {
        return a.range.start < b.range.start;
    });
    return out;
}

} // namespace ide_kiv_model
