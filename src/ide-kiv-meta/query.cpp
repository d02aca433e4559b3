/*
 * A trigger name is looked up first as an exact engine name in a hash map, then against the
 * numbered families from the longest prefix to the shortest. The signature lookup builds on that
 * result. The index stores positions and hands out pointers into the shared document, so the
 * document's lists must not change after construction.
 */
#include "ide-kiv-meta/query.hpp"

#include <algorithm>
#include <numeric>

namespace ide_kiv_meta::query {

MetaIndex::MetaIndex(std::shared_ptr<const types::KivMeta> meta) : meta_(std::move(meta)) {
    const auto& entries = meta_->triggers.entries;
    // try_emplace leaves an existing key alone, so the first of two entries with the same name
    // wins.
    for (std::size_t i = 0; i < entries.size(); ++i)
        by_engine_name_.try_emplace(entries[i].engine_name, i);

    const auto& templates = meta_->triggers.templates;
    template_order_.resize(templates.size());
    std::iota(template_order_.begin(), template_order_.end(), std::size_t{0});
    // The sort must be stable to keep equal prefix lengths in the document order set by iota.
    std::stable_sort(template_order_.begin(), template_order_.end(),
                     [&](std::size_t a, std::size_t b) {
                         return templates[a].prefix.size() > templates[b].prefix.size();
                     });
}

std::optional<TriggerMatch> MetaIndex::resolve_trigger(std::string_view name) const {
    if (auto it = by_engine_name_.find(std::string(name)); it != by_engine_name_.end()) {
        return EntryMatch{&meta_->triggers.entries[it->second]};
    }
    for (std::size_t i : template_order_) {
        const types::TriggerTemplate& f = meta_->triggers.templates[i];
        if (name == f.pattern) return TemplateMatch{&f, "X"};
        // The bare prefix has to be refused here, because all_of is true for an empty range and
        // would accept it as a member.
        if (name.size() <= f.prefix.size() || !name.starts_with(f.prefix)) continue;
        std::string_view digits = name.substr(f.prefix.size());
        // ASCII digits only: a full-width digit is no member number.
        if (std::all_of(digits.begin(), digits.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            return TemplateMatch{&f, std::string(digits)};
        }
    }
    return std::nullopt;
}

const types::Signature* MetaIndex::signature(std::string_view name, bool register_form) const {
    auto match = resolve_trigger(name);
    if (!match) return nullptr;
    if (const auto* entry = std::get_if<EntryMatch>(&*match)) {
        const auto& sig =
            register_form ? entry->trigger->register_signature : entry->trigger->dir_signature;
        return sig ? &*sig : nullptr;
    }
    const auto& family = std::get<TemplateMatch>(*match).family;
    // A family has no directory-file signature.
    if (!register_form || !family->register_signature) return nullptr;
    return &*family->register_signature;
}

} // namespace ide_kiv_meta::query
