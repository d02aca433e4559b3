/*
 * Measures how many code-point edits separate two names and ranks known names by that number. Both
 * public functions decode UTF-8 to UTF-32 and share one distance routine; only the ranking folds
 * case first.
 */
#include "ide-kiv-rules/fix.hpp"

#include <algorithm>
#include <utility>

#include "ide-core/unicode.hpp"

namespace ide_kiv_rules::fix {

namespace {

std::size_t distance32(const std::u32string& a, const std::u32string& b) {
    // Two rows are enough: a cell reads only the row above and its left neighbour.
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min(
                {prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1), prev[j] + 1, cur[j - 1] + 1});
        // The finished row moves to prev, so the result is read there, also when a is empty.
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

} // namespace

std::size_t distance(std::string_view a, std::string_view b) {
    return distance32(ide_core::unicode::to_u32(a), ide_core::unicode::to_u32(b));
}

std::vector<std::string> similar_names(std::string_view name,
                                       const std::vector<std::string>& candidates,
                                       std::size_t limit) {
    const std::u32string folded = ide_core::unicode::to_u32(ide_core::unicode::lower_full(name));
    // Seven characters allow two edits; one or two characters still allow one.
    const std::size_t threshold =
        std::max<std::size_t>(ide_core::unicode::scalar_count(name) / 3, 1);
    // Points into candidates, so nothing is copied until the limit is applied.
    std::vector<std::pair<std::size_t, const std::string*>> kept;
    for (const std::string& c : candidates) {
        const std::size_t d =
            distance32(folded, ide_core::unicode::to_u32(ide_core::unicode::lower_full(c)));
        if (d <= threshold) kept.emplace_back(d, &c);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first < y.first : *x.second < *y.second;
    });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kept.size() && i < limit; ++i)
        out.push_back(*kept[i].second);
    return out;
}

} // namespace ide_kiv_rules::fix
