#pragma once
// The form each file's rule findings are kept in between passes, for the quick fixes: all of
// a file's findings in one buffer, deflated. Their messages repeat a few templates with other
// names and places, so the buffer is a small part of the findings it holds. The file is the
// findings map's key; a rule id of the registry is its row.
//
//   by_file[rel] = store_file(found);   restore_file(by_file[rel], rel) == found

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "ide-kiv-rules/finding.hpp"

namespace kiv_ls::diag {

class StoredFile {
public:
    // No findings: the publish loop drops the file's entry.
    bool empty() const { return packed_.empty(); }
    // What the memory estimate counts.
    const std::string& packed() const { return packed_; }

private:
    friend StoredFile store_file(std::span<const ide_kiv_rules::Finding> found);
    friend std::vector<ide_kiv_rules::Finding> restore_file(const StoredFile& kept,
                                                            const std::string& rel);

    std::string packed_;   // gzip of the findings written out in order; empty for none
    std::size_t size_ = 0; // their written length, the bound of inflating them
};

// A file's findings as kept, and back: equal, in their order, with `rel` as their file. A
// kept buffer that does not read back is the server's own fault: `std::logic_error`.
StoredFile store_file(std::span<const ide_kiv_rules::Finding> found);
std::vector<ide_kiv_rules::Finding> restore_file(const StoredFile& kept, const std::string& rel);

} // namespace kiv_ls::diag
