#pragma once
// The checks of one TXT script: its parse diagnostics, duplicate labels, and each line
// against the command table and the cross-file index (unknown and undocumented commands,
// argument counts, checks among actions and the reverse, While/EndWhile balance, jumps to
// labels that exist nowhere, `#CALL` targets that do not exist, variables the help does
// not know). Reads its inputs only, apart from a disk probe for `#CALL` targets the index
// does not hold, which stays below the index's root.

#include <string_view>
#include <vector>

#include "ide-kiv-txt/commands.hpp"
#include "ide-kiv-txt/index.hpp"
#include "ide-kiv-txt/model.hpp"

namespace ide_kiv_txt::check {

// Sorted by start line, start column, then rule id. A text without content (no section
// and no top-level `#CALL`, `#INCLUDE`, `#DEFINE` or `#AutoRun`) is not a script: nothing.
std::vector<model::TxtDiagnostic> check_with(std::string_view path, const model::TxtDoc& doc,
                                             const commands::CommandDb& db,
                                             const index::TxtIndex& index);

// Labels the engine answers itself (`@buy`, `@HireGuardNow2`, ...); `lower` is lower-cased.
bool is_builtin_label(std::string_view lower);

} // namespace ide_kiv_txt::check
