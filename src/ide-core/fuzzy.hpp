#pragma once
// Fuzzy subsequence scoring for searching names: is `pattern` a subsequence
// of `name` (case-insensitive, accents ignored, over the name's grapheme
// clusters), and how good a match is it. Only the order of scores matters:
// prefix matches outrank word-start matches, which outrank scattered ones.

#include <optional>
#include <string_view>

namespace ide_core::fuzzy {

// nullopt when `pattern` is not a subsequence of `name`; higher is better.
// An empty pattern scores 0 for every name.
std::optional<int> score(std::string_view pattern, std::string_view name);

} // namespace ide_core::fuzzy
