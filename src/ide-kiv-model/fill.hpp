#pragma once
// Fixed user texts with "{}" slots, filled in order. Our texts carry literal braces
// ("RegisterTrigger = { 触发名 = 函数 }"), so they never go through a format parser.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ide_kiv_model {

// Each "{}" of `tmpl` takes the next value; slots past the last value stay as they are.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values);

// The parts with `sep` between them ("、" and " / " in our texts).
template <typename Parts> std::string join(const Parts& parts, std::string_view sep) {
    std::string out;
    bool first = true;
    for (const auto& p : parts) {
        if (!first) out += sep;
        out += std::string_view(p);
        first = false;
    }
    return out;
}

// The keys of a map, joined.
template <typename Map> std::string join_keys(const Map& map, std::string_view sep) {
    std::string out;
    for (const auto& [key, value] : map) {
        if (!out.empty()) out += sep;
        out += std::string_view(key);
    }
    return out;
}

// A count as plain decimal, for `fill`.
inline std::string num(std::uint64_t n) {
    return std::to_string(n);
}

} // namespace ide_kiv_model
