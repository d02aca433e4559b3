#pragma once
// The project configuration `.kiv/project.toml`: roles, versions, encoding rules,
// index globs and library folders. Every field has a default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide-core/error.hpp"

namespace ide_kiv_project::config {

struct KivSection {
    std::optional<std::string> version{};
    std::optional<std::string> engine{};
    std::optional<std::string> client_engine{};
    bool operator==(const KivSection&) const = default;
};

// Root-relative role directories, "/"-separated.
struct Roles {
    std::optional<std::string> server_envir{};
    std::optional<std::string> server_kiv{};
    std::optional<std::string> server_m2{};
    std::optional<std::string> client_dev{};
    std::optional<std::string> config_src{};
    std::optional<std::string> convert_tool{};

    Roles clone() const { return *this; }
    bool operator==(const Roles&) const = default;
};

struct EncodingRule {
    std::string path{};     // glob over root-relative paths
    std::string encoding{}; // label as written
    bool bom = false;
    bool operator==(const EncodingRule&) const = default;
};

struct IndexSection {
    std::vector<std::string> include{};
    std::vector<std::string> exclude{};
    bool operator==(const IndexSection&) const = default;
};

struct ModelSection {
    std::vector<std::string> server_libs{};
    std::vector<std::string> client_libs{};
    bool operator==(const ModelSection&) const = default;
};

struct ProjectConfig {
    std::uint32_t schema = 0;
    std::string name{};
    KivSection kiv{};
    Roles roles{};
    std::vector<EncodingRule> encoding{};
    IndexSection index{};
    ModelSection model{};
    bool live_data = false;
    bool operator==(const ProjectConfig&) const = default;
};

// Reads the text of `.kiv/project.toml`; InvalidInput with the reader's message on
// syntax errors, wrong types, duplicate or missing required fields.
ide_core::Result<ProjectConfig> read_project_config(std::string_view toml_text);

} // namespace ide_kiv_project::config
