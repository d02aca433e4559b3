#pragma once
// Numbered choices: the values a parameter's description lists
// ("0:玩家，1:行会，2:地图"), parsed once when a database is indexed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ide-core/regex.hpp"

namespace ide_kiv_api::choices {

// One value a parameter accepts.
struct Choice {
    // Never empty, never beginning with an ASCII digit.
    std::string label;
    std::int64_t value = 0;

    bool operator==(const Choice&) const = default;
};

// The choices of one description in order of appearance; empty when fewer
// than two were found or one value appears with two different labels.
std::vector<Choice> parse(std::string_view description);

// The three patterns, compiled on first use and kept for the process.
// A number starting a line: "0:", "- 1.", "2、".
const ide_core::regex::Regex& numbered_re();
// A number after a comma or semicolon inside a line: "，1.击退".
const ide_core::regex::Regex& inline_numbered_re();
// A number before ":", "=" or their full-width forms.
const ide_core::regex::Regex& pair_re();

} // namespace ide_kiv_api::choices
