#pragma once
// API entries from a project's own Lua: stub files that declare functions
// under doc comments, the engine library and the framework's utility
// libraries. A line scanner, not a Lua parser: two patterns find definitions,
// the comment lines above them give titles, parameters and returns.
// Also the file helpers the project database reads those files with.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-kiv-api/model.hpp"

namespace ide_kiv_api {

// Bytes of a Lua source to text: UTF-8 (a leading byte-order mark dropped),
// else by byte-order mark UTF-16LE/BE, else GBK; bad sequences become U+FFFD.
std::string decode_auto(std::string_view bytes);

namespace build {

// Appends every non-directory path below `dir`, depth first in sorted path
// order, following symbolic links (a link back into an ancestor is skipped).
void walk(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

// `path` relative to `base`, components joined by "/"; "" for the base itself.
// A path not below `base` keeps all its components ("/tmp/x" stays "/tmp/x").
std::string rel(const std::filesystem::path& base, const std::filesystem::path& path);

} // namespace build

// One function definition found by `scan_defs`.
struct Def {
    std::string name;                // with its "." and ":" separators
    std::vector<std::string> params; // trimmed, empty ones dropped
    std::vector<std::string> doc;    // comment lines above, top to bottom; first def of a line only
    std::uint32_t line = 0;          // 1-based
};

// Definitions in line order, then match order within a line.
std::vector<Def> scan_defs(std::string_view text);

// "string | number 名称" -> {"string|number", "名称"}.
std::pair<std::string, std::string> split_type(std::string_view text);

// The part of a description about the parameter itself: braces and what they
// hold left out, and nothing from the first "field: ..." line on.
std::string own_text(std::string_view description);

// Whether a parameter description says the argument may be left out.
bool says_optional(std::string_view description);

model::ApiEntry def_to_entry(const Def& def, model::Side side, model::ApiKind kind,
                             model::Source source, std::string_view file_label,
                             std::string_view module_name);

// One `kiv` entry of source `project` per definition.
std::vector<model::ApiEntry> parse_stub(std::string_view text, model::Side side,
                                        std::string_view file_label);

// `lib` entries of source `project` for the definitions under `ns` ("ZS.x", "ZS:x").
std::vector<model::ApiEntry> parse_lib(std::string_view text, std::string_view ns, model::Side side,
                                       std::string_view file_label);

} // namespace ide_kiv_api
