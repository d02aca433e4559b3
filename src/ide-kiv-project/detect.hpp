#pragma once
// Layout detection: one bounded breadth-first walk that finds the role directories,
// framework versions and engine generation of a game project. Never fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ide-kiv-project/config.hpp"

namespace ide_kiv_project::detect {

struct Detected {
    config::Roles roles;
    std::optional<std::string> kiv_version;
    std::optional<std::string> client_kiv_version;
    std::optional<std::filesystem::path> kivtool_config;
    std::optional<std::string> engine; // "new3" or "legacy"

    // The default configuration for a project of this layout.
    config::ProjectConfig project_config(std::string_view name) const;
};

Detected detect(const std::filesystem::path& root);

// The quoted version of a framework's main/version.lua, or nullopt.
std::optional<std::string> read_version(const std::filesystem::path& version_lua);

// `path` relative to `root`, components joined by "/"; "." for the root itself;
// a path outside the root keeps its own components ("/tmp/x" gives "//tmp/x").
std::string rel(const std::filesystem::path& root, const std::filesystem::path& path);

} // namespace ide_kiv_project::detect
