#pragma once
// The Markdown document of one API entry, as hover, completion and
// signature help show it: code block, title, version, description,
// parameter and return tables, events, examples, change log, source, link.

#include <span>
#include <string>
#include <string_view>

#include "ide-kiv-api/model.hpp"

namespace ide_kiv_api {

// The whole document; no trailing line break beyond the last section's.
std::string to_markdown_opts(const model::ApiEntry& entry);

// Appends "**caption**" and a table of `params`; nothing for an empty list.
void table_md(std::string& out, std::string_view caption, std::span<const model::Param> params);

// `text` made safe for one table cell: "|" escaped, "\r" dropped, "\n" as "<br>".
std::string cell(std::string_view text);

} // namespace ide_kiv_api
