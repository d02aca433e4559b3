#pragma once
// The help section of a TXT command: the passage of the engine's help document
// that documents the command, cut from its page (the recorded one, or one the
// help search finds), limited, redacted and framed as Markdown for the hover.
//
//   help_section(command)       the section, or none when no page documents it
//   help_section(db, command)   the same over a given help database
//   is_separator(line)          a rule line such as "-----" or ";======"
//   images()                    the Markdown image-reference pattern

#include <optional>
#include <string>
#include <string_view>

#include "ide-core/regex.hpp"
#include "ide-kiv-chm/db.hpp"
#include "ide-kiv-txt/commands.hpp"

namespace kiv_ls::chm {

// Over the process-wide help database.
std::optional<std::string> help_section(const ide_kiv_txt::commands::CommandInfo& command);
std::optional<std::string> help_section(const ide_kiv_chm::db::ChmDb& db,
                                        const ide_kiv_txt::commands::CommandInfo& command);

// At least three of "*", "-", "=", "_" once white space and leading ";" are gone.
bool is_separator(std::string_view line);

// "![alt](target)", compiled on first use.
const ide_core::regex::Regex& images();

} // namespace kiv_ls::chm
