// Document symbols: the facts of one Lua file that matter for navigation (trigger
// callbacks and listeners, emitted triggers, form functions, allowlist entries, UI nodes,
// configuration tables, sync keys, global functions), flat and in source order; repeats of
// the kinds that recur are merged into one entry with a count.

#include <algorithm>
#include <string>
#include <vector>

#include "ide-kiv-model/fill.hpp"
#include "kiv-ls/lsp/lsp_values.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::state {

namespace {

using ide_kiv_model::Fact;

// Listeners, cancellations, emitted triggers, configuration tables and sync keys recur.
bool merged(std::uint8_t kind) {
    // A kind not listed here, such as a form function or a global function, gets one entry per
    // fact even when names repeat.
    switch (kind) {
    case ide_kiv_model::fact_kind::TRIGGER_TABLE:
    case ide_kiv_model::fact_kind::TRIGGER_RUNTIME:
    case ide_kiv_model::fact_kind::TRIGGER_CANCEL:
    case ide_kiv_model::fact_kind::TRIGGER_NOTICE:
    case ide_kiv_model::fact_kind::TRIGGER_GATE:
    case ide_kiv_model::fact_kind::CONFIG_READ:
    case ide_kiv_model::fact_kind::SYNC_WRITE:
    case ide_kiv_model::fact_kind::SYNC_READ:
        return true;
    default:
        return false;
    }
}

struct Entry {
    std::string name;
    // Only a view, so the text behind it must outlive the entry.
    std::string_view label;
    std::uint8_t symbol_kind = 0;
    ide_kiv_model::Range range;
    // Starts at one for the fact that created the entry; each later fact merged into it adds one.
    std::uint32_t count = 1;
};

// The name shown is the key after its last slash, so a key "shop/buy" gives "buy"; a key without a
// slash is used whole. For a trigger key the handler's name is appended when it has a real one.
std::string entry_name(const ide_kiv_model::FactList& list, const Fact& f) {
    std::string_view key = f.key.name.view();
    if (auto slash = key.rfind('/'); slash != std::string_view::npos) key = key.substr(slash + 1);
    const auto* handler = list.handler(f);
    // The two bracketed names are placeholders for a missing or inline handler. Such a trigger
    // shows its key alone, for example "OnF" instead of "OnF → <anonymous>".
    if (f.key.tag == ide_kiv_model::KeyTag::Trigger && handler && handler->name != "<none>" &&
        handler->name != "<anonymous>") {
        return ide_kiv_model::fill("{} → {}", {key, handler->name});
    }
    return std::string(key);
}

} // namespace

transport::Reply State::document_symbols(const std::string& path) {
    // Must come before the model is looked at, so that the answer is built from the state after
    // the flush.
    flush();
    if (!loaded) return nullptr;
    const auto& model = loaded->model;
    auto rel = ide_kiv_model::KivModel::rel(model.root, path);
    // A path outside the project root has no relative form and gets null, the same answer as a
    // file the model does not hold.
    if (!rel) return nullptr;
    auto file = model.files.find(*rel);
    if (file == model.files.end()) return nullptr;

    const auto& list = file->second->facts;
    std::vector<Entry> entries;
    for (const Fact& f : list.facts) {
        auto info = ide_kiv_model::fact_kind_info(f.kind);
        // A symbol kind of zero marks a fact kind that is not listed in the outline.
        if (!info || info->symbol_kind == 0) continue;
        Entry e{entry_name(list, f), info->symbol_label, info->symbol_kind, f.range};
        if (merged(f.kind)) {
            // Label and name must both match, so listening to a trigger and emitting the same
            // trigger stay two entries. The name already includes the handler, so "OnR" and "OnR →
            // on_a" stay apart as well.
            auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& o) {
                return o.label == e.label && o.name == e.name;
            });
            if (same != entries.end()) {
                // The existing entry keeps its own range, so a merged entry points at the first of
                // its facts in list order.
                ++same->count;
                continue;
            }
        }
        entries.push_back(std::move(e));
    }
    // A file with nothing to list answers null rather than an empty array.
    if (entries.empty()) return nullptr;
    // Sorting comes after merging, by the start of the kept range. The sort is stable, so entries
    // that start at the same place keep the order of the facts.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.range.start < b.range.start; });
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : entries) {
        // The count is shown only from two on: three emitted "OnZ" give "发出的触发 · 3 处", a single
        // one just the label.
        std::string detail =
            e.count > 1 ? ide_kiv_model::fill("{} · {} 处", {e.label, std::to_string(e.count)})
                        : std::string(e.label);
        out.push_back({{"detail", std::move(detail)},
                       {"kind", e.symbol_kind},
                       {"name", e.name},
                       {"range", lsp::range(e.range)},
                       {"selectionRange", lsp::range(e.range)}});
    }
    return out;
}

} // namespace kiv_ls::state
