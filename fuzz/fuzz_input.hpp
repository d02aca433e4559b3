#pragma once
// What every target shares: the input as text, and a split of it into two texts at the first
// line feed (a pattern and a subject, a header and a body).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace kiv_fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline std::pair<std::string_view, std::string_view> split(std::string_view input) {
    std::size_t nl = input.find('\n');
    if (nl == std::string_view::npos) return {input, {}};
    return {input.substr(0, nl), input.substr(nl + 1)};
}

} // namespace kiv_fuzz
