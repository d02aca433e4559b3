#pragma once
// What xlsx and xlsb share: package relationships and the `_xHHHH_` escapes of their texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ide-core/error.hpp"
#include "ide-workbook/zip.hpp"

namespace ide_workbook::detail {

struct Relationship {
    std::string id;
    std::string type;    // the full type URI
    std::string target;  // the resolved part name; empty for external targets
};

// The relationships of `part` (from "<dir>/_rels/<name>.rels"); none when that part is absent.
ide_core::Result<std::vector<Relationship>> read_relationships(const Zip& zip, std::string_view part,
                                                               std::string_view format);
// The target of the first relationship whose type ends with "/<kind>"; empty when none.
std::string target_of_kind(const std::vector<Relationship>& rels, std::string_view kind);
// The workbook part named by the package's officeDocument relationship, else `fallback`.
ide_core::Result<std::string> main_part(const Zip& zip, std::string_view fallback, std::string_view format);
// The folder of a part name ("xl/workbook.xml" -> "xl").
std::string_view part_dir(std::string_view part);

// Replaces `_xHHHH_` escapes (UTF-16 code units; pairs join) by their characters.
std::string unescape_ooxml(std::string text);

}  // namespace ide_workbook::detail
