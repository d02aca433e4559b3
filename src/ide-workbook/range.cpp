/*
 * Holds a sheet's cells sparsely: the constructor drops empty ones, sorts by row then column and
 * keeps one per position, and the binary search of lookups relies on that order.
 */
#include <algorithm>

#include "ide-workbook/reader.hpp"
#include "ide-workbook/workbook.hpp"

namespace ide_workbook {

std::string_view error_literal(CellError e) {
    return ide_core::names::name(detail::CELL_ERROR_NAMES, e, "#VALUE!");
}

namespace {

bool cell_before(const StoredCell& a, const StoredCell& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
}

} // namespace

Range::Range(std::vector<StoredCell> cells) : cells_(std::move(cells)) {
    // Done before duplicates are resolved, so a later Empty never replaces an earlier value at its
    // position.
    std::erase_if(cells_,
                  [](const StoredCell& c) { return std::holds_alternative<Empty>(c.value); });
    // The sort is stable, so equal positions stay in input order and the last one given wins.
    if (!std::is_sorted(cells_.begin(), cells_.end(), cell_before))
        std::stable_sort(cells_.begin(), cells_.end(), cell_before);
    // Keep the last of each run of equal positions.
    auto out = cells_.begin();
    // With 1 and 2 at A1, then 3 at B1: 1 is skipped, 2 moves to slot 0, 3 to slot 1.
    for (auto it = cells_.begin(); it != cells_.end(); ++it) {
        auto next = std::next(it);
        if (next != cells_.end() && next->row == it->row && next->col == it->col) continue;
        if (out != it) *out = std::move(*it);
        ++out;
    }
    cells_.erase(out, cells_.end());
    if (cells_.empty()) return;
    first_row_ = cells_.front().row;
    last_row_ = cells_.back().row;
    first_col_ = last_col_ = cells_.front().col;
    // The order is by row first, so the end cells give the rows but not the columns.
    for (const auto& c : cells_) {
        first_col_ = std::min(first_col_, c.col);
        last_col_ = std::max(last_col_, c.col);
    }
}

// nullptr outside the bounding rectangle, a shared Empty for a gap inside it.
const Cell* Range::at(std::uint32_t row, std::uint32_t col) const {
    static const Cell EMPTY = Empty{};
    if (cells_.empty() || row < first_row_ || row > last_row_ || col < first_col_ ||
        col > last_col_)
        return nullptr;
    const StoredCell key{row, col, Empty{}};
    auto it = std::lower_bound(cells_.begin(), cells_.end(), key, cell_before);
    if (it != cells_.end() && it->row == row && it->col == col) return &it->value;
    return &EMPTY;
}

} // namespace ide_workbook
