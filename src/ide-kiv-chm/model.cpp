#include "ide-kiv-chm/model.hpp"

namespace ide_kiv_chm::model {

std::string_view field_type_name(FieldType type) {
    return ide_core::names::name(FIELD_TYPE_NAMES, type, "unknown");
}

std::optional<FieldType> field_type_from_name(std::string_view name) {
    return ide_core::names::from_name(FIELD_TYPE_NAMES, name);
}

} // namespace ide_kiv_chm::model
