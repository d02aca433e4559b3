#pragma once
// What xlsx and xlsb share: package relationships and the `_xHHHH_` escapes of their texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ide-core/error.hpp"
#include "ide-workbook/reader.hpp"
#include "ide-workbook/zip.hpp"

namespace ide_workbook::detail {

struct Relationship {
    std::string id;
    std::string type;   // the full type URI
    std::string target; // the resolved part name; empty for external targets
};

// The relationships of `part` (from "<dir>/_rels/<name>.rels"); none when that part is absent.
ide_core::Result<std::vector<Relationship>>
read_relationships(const Zip& zip, std::string_view part, std::string_view format);
// The target of the first relationship whose type ends with "/<kind>"; empty when none.
std::string target_of_kind(const std::vector<Relationship>& rels, std::string_view kind);
// The workbook part named by the package's officeDocument relationship, else `fallback`.
ide_core::Result<std::string> main_part(const Zip& zip, std::string_view fallback,
                                        std::string_view format);
// The folder of a part name ("xl/workbook.xml" -> "xl").
std::string_view part_dir(std::string_view part);

// What the sheets of a workbook share.
struct Shared {
    std::vector<std::string> strings;
    std::size_t text = 0;         // the strings' bytes (past the budget, those read up to there)
    std::uint64_t part_bytes = 0; // the shared strings part's, inflated
    DateStyles styles;
    bool date1904 = false;
    Budget* workbook = nullptr; // the workbook's budget, which the sheets' reads charge
};

// The package side of an xlsx or xlsb workbook: the file's bytes and zip, the workbook part
// and its relationships, the sheets' names and parts, and what the sheets share.
class Package {
public:
    // Opens the zip and finds the workbook part (`fallback` when no relationship names it).
    ide_core::Status open(std::string file, std::string_view fallback, std::string_view format);
    // A sheet whose part is the target of relationship `rel_id` (none when that is missing).
    ide_core::Status add_sheet(std::string name, std::string_view rel_id);
    // The bytes of the part related as `kind`, else of `fallback` beside the workbook part;
    // nullopt when neither exists.
    ide_core::Result<std::optional<std::string>> related(std::string_view kind,
                                                         std::string_view fallback) const;
    // The part of sheet `index`, named as the archive stores it when it is there; an error
    // when it has none.
    ide_core::Result<std::string_view> sheet_part(std::size_t index) const;
    // What reading every sheet inflates: the sheets' parts, each once, and the shared strings.
    std::uint64_t inflated_bytes() const;

    Zip zip;
    std::string main; // the workbook part
    std::vector<std::string> names;
    Shared shared;

private:
    std::string bytes_;
    std::string format_;
    std::vector<Relationship> rels_;
    std::unordered_map<std::string, std::size_t> rel_index_; // id -> its last place in rels_
    std::vector<std::string> parts_;
};

// A whole decimal number, else nullopt.
std::optional<std::uint32_t> parse_u32(std::string_view s);

// Replaces `_xHHHH_` escapes (UTF-16 code units; pairs join) by their characters.
std::string unescape_ooxml(std::string text);

} // namespace ide_workbook::detail
