#pragma once
// Layout detection: one bounded breadth-first walk that finds the role directories,
// framework versions and engine generation of a game project. Never fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/config.hpp"

namespace ide_kiv_project::detect {

struct Detected {
    config::Roles roles;
    std::optional<std::string> kiv_version;
    std::optional<std::string> client_kiv_version;
    std::optional<std::filesystem::path> kivtool_config;
    std::optional<std::string> engine; // "new3" or "legacy"
    // Framework version files the walk took but did not read, being past their bound.
    std::vector<LeftOut> left_out;

    // The default configuration for a project of this layout.
    config::ProjectConfig project_config(std::string_view name) const;
};

Detected detect(const std::filesystem::path& root);

// The quoted version of a framework's main/version.lua, or nullopt. A file past
// MAX_CONFIG_FILE_BYTES is not read; `left_out`, when given, then describes it.
std::optional<std::string> read_version(const std::filesystem::path& version_lua,
                                        std::optional<LeftOut>* left_out = nullptr);
// The same of the bytes of a version.lua the caller has read.
std::optional<std::string> version_in(std::string_view bytes);

// `path` relative to `root`, components joined by "/"; "." for the root itself;
// a path outside the root keeps its own components ("/tmp/x" gives "//tmp/x").
std::string rel(const std::filesystem::path& root, const std::filesystem::path& path);

} // namespace ide_kiv_project::detect
