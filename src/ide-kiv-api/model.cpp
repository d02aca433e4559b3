/*
 * Converts the model's enumerations to and from their document spelling. Both directions look up
 * the same constexpr table from the header, the one the JSON reader also uses, so a spelling is
 * changed in one place only. A new enumeration needs a table, a to_string overload and a
 * from_string specialization.
 */
#include "ide-kiv-api/model.hpp"

namespace ide_kiv_api::model {

using ide_core::names::from_name;
using ide_core::names::name;

// The overload is picked by the enumeration's type, so an unscoped integer does not convert into a
// call by accident.
std::string_view to_string(Side v) {
    return name(SIDE_NAMES, v);
}
std::string_view to_string(ApiKind v) {
    return name(API_KIND_NAMES, v);
}
std::string_view to_string(Source v) {
    return name(SOURCE_NAMES, v);
}
std::string_view to_string(ApiRefKind v) {
    return name(API_REF_KIND_NAMES, v);
}
std::string_view to_string(ApiRefBy v) {
    return name(API_REF_BY_NAMES, v);
}
std::string_view to_string(ApiSinceSource v) {
    return name(API_SINCE_SOURCE_NAMES, v);
}
std::string_view to_string(ApiChangeKind v) {
    return name(API_CHANGE_KIND_NAMES, v);
}
std::string_view to_string(GhostLevel v) {
    return name(GHOST_LEVEL_NAMES, v);
}
std::string_view to_string(ApiGlobalKind v) {
    return name(API_GLOBAL_KIND_NAMES, v);
}

// The header declares the general template without a body, so from_string works only for types
// specialized here; another type would fail at link time. The declarations in the header keep
// callers from instantiating the general form.
template <> std::optional<Side> from_string<Side>(std::string_view text) {
    return from_name(SIDE_NAMES, text);
}

template <> std::optional<ApiKind> from_string<ApiKind>(std::string_view text) {
    return from_name(API_KIND_NAMES, text);
}

template <> std::optional<Source> from_string<Source>(std::string_view text) {
    return from_name(SOURCE_NAMES, text);
}

template <> std::optional<ApiRefKind> from_string<ApiRefKind>(std::string_view text) {
    return from_name(API_REF_KIND_NAMES, text);
}

template <> std::optional<ApiRefBy> from_string<ApiRefBy>(std::string_view text) {
    return from_name(API_REF_BY_NAMES, text);
}

template <> std::optional<ApiSinceSource> from_string<ApiSinceSource>(std::string_view text) {
    return from_name(API_SINCE_SOURCE_NAMES, text);
}

template <> std::optional<ApiChangeKind> from_string<ApiChangeKind>(std::string_view text) {
    return from_name(API_CHANGE_KIND_NAMES, text);
}

template <> std::optional<GhostLevel> from_string<GhostLevel>(std::string_view text) {
    return from_name(GHOST_LEVEL_NAMES, text);
}

template <> std::optional<ApiGlobalKind> from_string<ApiGlobalKind>(std::string_view text) {
    return from_name(API_GLOBAL_KIND_NAMES, text);
}

} // namespace ide_kiv_api::model
