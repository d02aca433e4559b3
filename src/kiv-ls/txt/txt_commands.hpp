#pragma once
// The command table of one TXT service: the built-in table merged with the project's
// own records from `.kiv/txt-commands.json`.
//
//   load_commands(root, out)   the merged table; never fails: a project file that cannot
//                              be read is logged to the editor and left out

#include <filesystem>
#include <optional>
#include <span>

#include "ide-kiv-txt/commands.hpp"
#include "kiv-ls/lsp/notifier.hpp"

namespace kiv_ls::txt {

// Without a root, or with no project file, the built-in table alone.
ide_kiv_txt::commands::CommandDb load_commands(const std::optional<std::filesystem::path>& root,
                                               Notifier& out);

// `base` with each of `extra` in turn replacing the first record of its kind whose name has
// the same bytes but for ASCII case, or appended when there is none.
ide_kiv_txt::commands::CommandDb
merge_commands(const ide_kiv_txt::commands::CommandDb& base,
               std::span<const ide_kiv_txt::commands::CommandInfo> extra);

} // namespace kiv_ls::txt
