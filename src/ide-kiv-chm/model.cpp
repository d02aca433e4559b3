#include "ide-kiv-chm/model.hpp"

#include <array>
#include <cstddef>

namespace ide_kiv_chm::model {

namespace {

// In declared order: position i names FieldType i.
constexpr std::array<std::string_view, 6> FIELD_TYPE_NAMES = {
    "int", "string", "bool", "flags", "compound", "unknown",
};

} // namespace

std::string_view field_type_name(FieldType type) {
    auto i = static_cast<std::size_t>(type);
    return i < FIELD_TYPE_NAMES.size() ? FIELD_TYPE_NAMES[i] : std::string_view("unknown");
}

std::optional<FieldType> field_type_from_name(std::string_view name) {
    for (std::size_t i = 0; i < FIELD_TYPE_NAMES.size(); ++i) {
        if (FIELD_TYPE_NAMES[i] == name) return static_cast<FieldType>(i);
    }
    return std::nullopt;
}

} // namespace ide_kiv_chm::model
