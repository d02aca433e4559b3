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

// A count as plain decimal, for `fill`.
inline std::string num(std::uint64_t n) {
    return std::to_string(n);
}

} // namespace ide_kiv_model
