#pragma once
// TOML text to a table, with the parser's failures as values: the one place that deals with
// whether toml++ was built to throw, and that keeps deep nesting away from toml++, which
// recurses once per level while it builds, finishes and frees the tables.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "ide-core/error.hpp"

namespace ide_kiv_project::config {

// Tables, dotted key parts, arrays and inline tables a value may sit inside.
inline constexpr std::size_t MAX_TOML_NESTING = 64;

// InvalidInput with the parser's description and where it stopped ("… at line 3, column 9")
// when the text is not valid TOML, or "nesting deeper than 64 levels at line N" when a value
// sits deeper than MAX_TOML_NESTING.
ide_core::Result<toml::table> parse_toml(std::string_view text);

// " at line L, column C" for a place the parser recorded; empty when it recorded none.
std::string at_position(const toml::source_position& where);

// The first line (1-based) where a value sits deeper than `max_depth`: table header parts,
// dotted key parts, arrays and inline tables together. A scan over the text that reads
// strings and comments as TOML does and nothing more; nullopt when nothing is too deep.
std::optional<std::size_t> too_deep_line(std::string_view text, std::size_t max_depth);

} // namespace ide_kiv_project::config
