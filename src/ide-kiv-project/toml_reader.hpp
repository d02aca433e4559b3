#pragma once
// TOML text to a table, with the parser's failures as values: the one place that deals with
// whether toml++ was built to throw.

#include <string_view>

#include <toml++/toml.h>

#include "ide-core/error.hpp"

namespace ide_kiv_project::config {

// InvalidInput with the parser's description when the text is not valid TOML.
ide_core::Result<toml::table> parse_toml(std::string_view text);

}  // namespace ide_kiv_project::config
