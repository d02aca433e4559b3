#pragma once
// Did-you-mean help for the editor's quick fixes: the edit distance of two names over
// Unicode characters, and the known names closest to a misspelt one.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ide_kiv_rules::fix {

// Insertions, deletions and substitutions of code points; case-sensitive.
std::size_t distance(std::string_view a, std::string_view b);

// At most `limit` candidates within a third of the name's length (at least 1), compared
// lower-cased; nearest first, then in byte order of the candidate as given.
std::vector<std::string>
similar_names(std::string_view name, const std::vector<std::string>& candidates, std::size_t limit);

} // namespace ide_kiv_rules::fix
