#pragma once
// The form each file's rule findings are kept in between passes, for the quick fixes: a
// third or so of a `Finding`. The file is the findings map's key; a rule id of the registry is
// its row; message and hint share one buffer; fixes take room only when there are some.
//
//   auto kept = StoredFinding::store(std::move(finding));   kept.restore(rel) == finding
//   by_file[rel] = store_file(std::move(found));            restore_file(by_file[rel], rel)

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ide-kiv-rules/finding.hpp"

namespace kiv_ls::diag {

class StoredFinding {
public:
    static StoredFinding store(ide_kiv_rules::Finding&& finding);
    // The finding stored, in the file `rel`: equal to the one taken.
    ide_kiv_rules::Finding restore(const std::string& rel) const;

    // What the memory estimate counts: the one buffer, and the fixes when there are some.
    const std::string& text() const { return text_; }
    const std::vector<ide_kiv_rules::QuickFix>* fixes() const { return fixes_.get(); }

private:
    // `row_` of a rule id the registry does not have: it opens `text_` instead.
    static constexpr std::uint16_t OWNED = UINT16_MAX;

    std::string text_; // [owned rule id] message hint
    std::unique_ptr<std::vector<ide_kiv_rules::QuickFix>> fixes_;
    std::array<std::uint32_t, 4> at_{}; // line, col, end_line, end_col; bit i of `present_` each
    std::uint32_t message_at_ = 0;
    std::uint32_t hint_at_ = 0;
    std::uint16_t row_ = OWNED;
    std::uint8_t present_ = 0;
    ide_kiv_rules::Level level_ = ide_kiv_rules::Level::Info;
};

// A file's findings as kept, in their order and without room to grow, and back.
std::vector<StoredFinding> store_file(std::vector<ide_kiv_rules::Finding>&& found);
std::vector<ide_kiv_rules::Finding> restore_file(const std::vector<StoredFinding>& kept,
                                                 const std::string& rel);

} // namespace kiv_ls::diag
