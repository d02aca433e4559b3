#pragma once
// What an agent may not read or write through the project tools: IDE-local data, other tools'
// files, engine connection settings, credentials (by zone, and by file name in any letter case),
// excluded paths, the write kernel's Deny verdicts and the protected settings files under .kiv.
// Every refusal is ZONE_DENIED. Also the zone's label in answers and the writer a call records.

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ide-kiv-project/project.hpp"
#include "ide-mcp/paths.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp {

// The zone's name as a JSON string.
nlohmann::json zone_label(ide_kiv_project::classify::Zone zone);

// credential for a private file name (any letter case), kivLocal for anything under .kiv/local
// (any letter case), else none.
std::optional<ide_kiv_project::classify::Zone> spelled_private(const std::filesystem::path& root,
                                                               const std::filesystem::path& path);

// spelled_private for the entries of one directory, asked by name.
class PrivateSpelling {
public:
    PrivateSpelling(const std::filesystem::path& root, const std::filesystem::path& dir);
    std::optional<ide_kiv_project::classify::Zone> of(const EntryRel& rel,
                                                      std::string_view name) const;

private:
    std::filesystem::path root_;
    std::filesystem::path dir_;
    bool local_ = false; // the directory is .kiv/local or lies under it
    bool kiv_ = false;   // the directory is .kiv, whose entry "local" is IDE-local
};

// ZONE_DENIED "{rel} {reason}" for IDE-local, foreign, engine-configuration, credential and
// excluded paths.
CheckedStatus read_guard(const ide_kiv_project::KivProject& project,
                         const std::filesystem::path& path, std::string_view rel);

// ZONE_DENIED for IDE-local, foreign and credential paths, a Deny verdict of the write kernel
// and the protected settings files under .kiv; Allow and Confirm pass.
CheckedStatus write_guard(const ide_kiv_project::KivProject& project,
                          ide_kiv_project::kernel::Writer writer, const std::filesystem::path& path,
                          ide_kiv_project::classify::Zone zone, std::string_view rel);

// The writer the write tools record: ai for a session id beginning with "ai:", else mcp.
ide_kiv_project::kernel::Writer writer_of(const ToolContext& context);

} // namespace ide_mcp
