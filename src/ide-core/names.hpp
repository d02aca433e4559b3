#pragma once
// Enumeration names: one constexpr table of {value, "spelling"} pairs per enumeration,
// read both ways.
//
//   constexpr ide_core::names::Name<Side> SIDE_NAMES[] = {{Side::Server, "server"}, ...};
//   name(SIDE_NAMES, Side::Server)   -> "server"
//   from_name(SIDE_NAMES, "server")  -> Side::Server; nullopt for any other spelling

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace ide_core::names {

template <typename E> struct Name {
    E value;
    std::string_view text;
};

// The spelling of `value`; `fallback` when the table does not list it.
template <typename E>
constexpr std::string_view name(std::span<const Name<E>> table, std::type_identity_t<E> value,
                                std::string_view fallback = {}) {
    for (const Name<E>& n : table) {
        if (n.value == value) return n.text;
    }
    return fallback;
}

template <typename E, std::size_t N>
constexpr std::string_view name(const Name<E> (&table)[N], std::type_identity_t<E> value,
                                std::string_view fallback = {}) {
    return name(std::span<const Name<E>>(table), value, fallback);
}

// The value spelled exactly `text` (case-sensitive).
template <typename E>
constexpr std::optional<E> from_name(std::span<const Name<E>> table, std::string_view text) {
    for (const Name<E>& n : table) {
        if (n.text == text) return n.value;
    }
    return std::nullopt;
}

template <typename E, std::size_t N>
constexpr std::optional<E> from_name(const Name<E> (&table)[N], std::string_view text) {
    return from_name(std::span<const Name<E>>(table), text);
}

} // namespace ide_core::names
