#include "kiv-ls/txt/txt_commands.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-project/bounds.hpp"

namespace kiv_ls::txt {

using ide_kiv_txt::commands::CommandDb;
using ide_kiv_txt::commands::CommandInfo;

namespace {

// The project's records; none for a missing file, an error for one that cannot be read.
ide_core::Result<std::vector<CommandInfo>> project_records(const std::filesystem::path& root) {
    const std::filesystem::path file = root / ide_kiv_txt::commands::EXTRA_FILE;
    auto bytes = ide_kiv_api::whole_file::read(file, ide_kiv_project::MAX_DATA_FILE_BYTES);
    if (!bytes) {
        if (bytes.error().kind == ide_core::ErrorKind::NotFound) return std::vector<CommandInfo>{};
        return std::unexpected(bytes.error());
    }
    return CommandDb::parse_extra(*bytes);
}

} // namespace

CommandDb merge_commands(const CommandDb& base, std::span<const CommandInfo> extra) {
    std::vector<CommandInfo> merged = base.commands();
    for (const CommandInfo& record : extra) {
        // Same byte length and ASCII-only folding: names that differ beyond ASCII stay apart.
        auto it = std::find_if(merged.begin(), merged.end(), [&](const CommandInfo& c) {
            return c.kind == record.kind && ide_core::unicode::equals_ascii_ci(c.name, record.name);
        });
        if (it != merged.end()) {
            *it = record;
        } else {
            merged.push_back(record);
        }
    }
    return CommandDb::from_parts(base.source(), base.directives(), std::move(merged));
}

CommandDb load_commands(const std::optional<std::filesystem::path>& root, Notifier& out) {
    const CommandDb& builtin = CommandDb::builtin();
    if (!root) return builtin;
    auto extra = project_records(*root);
    if (!extra) {
        // A file past its bound, or no regular file, has been reported as left out already.
        if (!ide_kiv_api::whole_file::reported(extra.error(), ide_kiv_project::MAX_DATA_FILE_BYTES))
            out.notify(
                "window/logMessage",
                {{"message", fmt::format("kiv-ls: {}", extra.error().display())}, {"type", 2}});
        return builtin;
    }
    if (extra->empty()) return builtin;
    return merge_commands(builtin, *extra);
}

} // namespace kiv_ls::txt
