#pragma once
// What xlsx and xlsb share: package relationships and the `_xHHHH_` escapes of their texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ide-core/error.hpp"
#include "ide-workbook/reader.hpp"
#include "ide-workbook/xml.hpp"
#include "ide-workbook/zip.hpp"

namespace ide_workbook::detail {

struct Relationship {
    std::string id;
    std::string type;   // the full type URI
    std::string target; // the resolved part name; empty for external targets
};

// Which relationships to keep: those with these ids, and the first of each of these kinds
// (a type ending with "/<kind>").
struct WantedRelationships {
    std::unordered_set<std::string_view> ids;
    std::vector<std::string_view> kinds;
};
// The relationships of `part` (from "<dir>/_rels/<name>.rels") that are wanted; none when that
// part is absent. The relationships part is read within `bound` bytes.
ide_core::Result<std::vector<Relationship>>
read_relationships(const Zip& zip, std::string_view part, const WantedRelationships& wanted,
                   std::string_view format, std::uint64_t bound);
// The target of the first relationship whose type ends with "/<kind>"; empty when none.
std::string target_of_kind(const std::vector<Relationship>& rels, std::string_view kind);
// The workbook part named by the package's officeDocument relationship, else `fallback`.
ide_core::Result<std::string> main_part(const Zip& zip, std::string_view fallback,
                                        std::string_view format, std::uint64_t bound);
// A part of `bytes` inflated bytes past `bound` fails the workbook.
ide_core::Status within_part_bound(std::string_view part, std::uint64_t bytes, std::uint64_t bound);
// The folder of a part name ("xl/workbook.xml" -> "xl").
std::string_view part_dir(std::string_view part);

// What the sheets of a workbook share.
struct Shared {
    SharedStrings strings;
    std::size_t text = 0;         // the strings' bytes (past the budget, those read up to there)
    std::uint64_t part_bytes = 0; // the shared strings part's, inflated
    // The bound the strings passed, their own or the workbook's while they were read: they are
    // dropped and every sheet fails, as the table counts for each.
    std::optional<std::uint64_t> strings_past;
    DateStyles styles;
    bool date1904 = false;
    Budget* workbook = nullptr; // the workbook's budget, which the sheets' reads charge

    // Fails a sheet once the shared strings passed their budget.
    ide_core::Status within_strings_budget(std::string_view format) const;
};

// The package side of an xlsx or xlsb workbook: the file's bytes and zip, the workbook part
// and its relationships, the sheets' names and parts, and what the sheets share.
class Package {
public:
    // A sheet as the workbook part lists it: its name and its relationship's id.
    struct Listed {
        std::string name, rel_id;
    };

    // Opens the zip and finds the workbook part (`fallback` when no relationship names it).
    // `limits.part_bytes` bounds the workbook part, the relationships and the styles.
    ide_core::Status open(std::string file, std::string_view fallback, std::string_view format,
                          const ReadLimits& limits);
    // The sheets, each with the part that is the target of its relationship (none when that is
    // missing); of the workbook's relationships only theirs and the shared strings' and
    // styles' are kept.
    ide_core::Status add_sheets(std::vector<Listed> sheets);
    // The part related as `kind`, else `fallback` beside the workbook part; nullopt when
    // neither exists.
    std::optional<std::string> related(std::string_view kind, std::string_view fallback) const;
    // The bytes of a part within `part_bytes`.
    ide_core::Result<std::string> read_small(std::string_view part) const;
    // A part's XML parsed as it inflates, holding no more than `part_bytes` of it at once; with
    // `whole`, the part must be within `part_bytes`, too.
    ide_core::Status parse(std::string_view part, xml::Handler& handler, bool whole) const;
    // The part of sheet `index`, named as the archive stores it when it is there; an error
    // when it has none.
    ide_core::Result<std::string_view> sheet_part(std::size_t index) const;
    // What the package holds besides the shared strings, at least: the sheets' names and parts,
    // the relationships kept, the styles.
    std::uint64_t held() const;
    // What reading every sheet inflates: the sheets' parts, each once, and the shared strings.
    std::uint64_t inflated_bytes() const;
    // The budget of the shared strings `part` themselves: a sheet's, within
    // `strings_per_stored_byte` times the bytes the file stores them in (at least
    // `sheet_text`), so that what the reader holds of them is bounded by the file's bytes that
    // hold them, while what cells naming them hand on grows with their inflated bytes.
    std::uint64_t strings_budget(const ReadLimits& limits, std::string_view part) const;
    // The limits of reading a sheet of `part`: its text budget grows with that part's bytes and
    // the shared strings' (of no part, with the largest sheet part's: the most any sheet has).
    ReadLimits sheet_limits(const ReadLimits& limits, std::optional<std::string_view> part) const;

    Zip zip;
    std::string main; // the workbook part
    std::vector<std::string> names;
    Shared shared;

private:
    std::string bytes_;
    std::string format_;
    std::uint64_t part_bytes_ = 0;
    std::vector<Relationship> rels_;
    std::vector<std::string> parts_;
};

// A whole decimal number, else nullopt.
std::optional<std::uint32_t> parse_u32(std::string_view s);

// Replaces `_xHHHH_` escapes (UTF-16 code units; pairs join) by their characters.
std::string unescape_ooxml(std::string text);

} // namespace ide_workbook::detail
