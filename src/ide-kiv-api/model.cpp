#include "ide-kiv-api/model.hpp"

#include <array>
#include <utility>

namespace ide_kiv_api::model {

namespace {

// Spellings indexed by the enumeration's value.
template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

constexpr std::array<std::string_view, 3> SIDE_NAMES = {"server", "client", "tool"};
constexpr std::array<std::string_view, 7> API_KIND_NAMES = {
    "interface", "trigger", "function", "metaVar", "event", "kiv", "lib"};
constexpr std::array<std::string_view, 5> SOURCE_NAMES = {"official", "officialIndex", "bundled",
                                                          "extra", "project"};
constexpr std::array<std::string_view, 8> API_REF_KIND_NAMES = {
    "item", "monster", "map", "skill", "buff", "npc", "title", "currency"};
constexpr std::array<std::string_view, 3> API_REF_BY_NAMES = {"name", "id", "either"};
constexpr std::array<std::string_view, 2> API_SINCE_SOURCE_NAMES = {"changelog", "page"};
constexpr std::array<std::string_view, 4> API_CHANGE_KIND_NAMES = {"added", "changed", "fixed",
                                                                   "removed"};
constexpr std::array<std::string_view, 2> GHOST_LEVEL_NAMES = {"error", "warn"};
constexpr std::array<std::string_view, 3> API_GLOBAL_KIND_NAMES = {"table", "function", "value"};

} // namespace

std::string_view to_string(Side v) {
    return SIDE_NAMES[static_cast<std::size_t>(v)];
}
std::string_view to_string(ApiKind v) {
    return API_KIND_NAMES[static_cast<std::size_t>(v)];
}
std::string_view to_string(Source v) {
    return SOURCE_NAMES[static_cast<std::size_t>(v)];
}
std::string_view to_string(ApiRefKind v) {
    return API_REF_KIND_NAMES[static_cast<std::size_t>(v)];
}
std::string_view to_string(ApiRefBy v) {
    return API_REF_BY_NAMES[static_cast<std::size_t>(v)];
}
std::string_view to_string(ApiSinceSource v) {
    return API_SINCE_SOURCE_NAMES[static_cast<std::size_t>(v)];
}
std::string_view to_string(ApiChangeKind v) {
    return API_CHANGE_KIND_NAMES[static_cast<std::size_t>(v)];
}
std::string_view to_string(GhostLevel v) {
    return GHOST_LEVEL_NAMES[static_cast<std::size_t>(v)];
}
std::string_view to_string(ApiGlobalKind v) {
    return API_GLOBAL_KIND_NAMES[static_cast<std::size_t>(v)];
}

template <> std::optional<Side> from_string<Side>(std::string_view text) {
    return lookup<Side>(SIDE_NAMES, text);
}

template <> std::optional<ApiKind> from_string<ApiKind>(std::string_view text) {
    return lookup<ApiKind>(API_KIND_NAMES, text);
}

template <> std::optional<Source> from_string<Source>(std::string_view text) {
    return lookup<Source>(SOURCE_NAMES, text);
}

template <> std::optional<ApiRefKind> from_string<ApiRefKind>(std::string_view text) {
    return lookup<ApiRefKind>(API_REF_KIND_NAMES, text);
}

template <> std::optional<ApiRefBy> from_string<ApiRefBy>(std::string_view text) {
    return lookup<ApiRefBy>(API_REF_BY_NAMES, text);
}

template <> std::optional<ApiSinceSource> from_string<ApiSinceSource>(std::string_view text) {
    return lookup<ApiSinceSource>(API_SINCE_SOURCE_NAMES, text);
}

template <> std::optional<ApiChangeKind> from_string<ApiChangeKind>(std::string_view text) {
    return lookup<ApiChangeKind>(API_CHANGE_KIND_NAMES, text);
}

template <> std::optional<GhostLevel> from_string<GhostLevel>(std::string_view text) {
    return lookup<GhostLevel>(GHOST_LEVEL_NAMES, text);
}

template <> std::optional<ApiGlobalKind> from_string<ApiGlobalKind>(std::string_view text) {
    return lookup<ApiGlobalKind>(API_GLOBAL_KIND_NAMES, text);
}

} // namespace ide_kiv_api::model
