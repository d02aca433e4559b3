#pragma once
// The lookup index over one metadata document: a trigger name as written in a script
// resolves to a named trigger or to a member of a numbered family (prefix + digits),
// and gives the callback signature the trigger has.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ide-kiv-meta/types.hpp"

namespace ide_kiv_meta::query {

struct EntryMatch {
    const types::Trigger* trigger;
};

struct TemplateMatch {
    const types::TriggerTemplate* family;
    // "X" for the family's pattern itself, else the digits after the prefix as written.
    std::string param;
};

// References point into the shared document and live as long as any holder of it.
using TriggerMatch = std::variant<EntryMatch, TemplateMatch>;

class MetaIndex {
public:
    explicit MetaIndex(std::shared_ptr<const types::KivMeta> meta);

    const std::shared_ptr<const types::KivMeta>& meta() const { return meta_; }

    std::optional<TriggerMatch> resolve_trigger(std::string_view name) const;
    // `register_form`: the RegisterTrigger callback; otherwise the directory file's `main`.
    const types::Signature* signature(std::string_view name, bool register_form) const;

private:
    std::shared_ptr<const types::KivMeta> meta_;
    std::unordered_map<std::string, std::size_t> by_engine_name_;
    // Families by prefix length, longest first; equal lengths in document order.
    std::vector<std::size_t> template_order_;
};

} // namespace ide_kiv_meta::query
