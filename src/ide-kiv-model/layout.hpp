#pragma once
// The root-relative places of a project's Lua sources (`Layout`, formed from the
// configured roles) and the role of every project path (`Layout::kind_of`).

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide-kiv-model/types.hpp"
#include "ide-kiv-project/config.hpp"

namespace ide_kiv_model::layout {

struct Layout {
    std::optional<std::string> server_dev;       // 0
    std::optional<std::string> framework;        // 1
    std::optional<std::string> client_dev;       // 2
    std::optional<std::string> gui_layouts;      // 3
    std::optional<std::string> config_src;       // 4
    std::optional<std::string> converted_tables; // 5
    std::optional<std::string> client_npc_list;  // 6
    std::optional<std::string> npc_workbook;     // 7
    bool operator==(const Layout&) const = default;

    static Layout from_roles(const ide_kiv_project::config::Roles& roles);
    // The slots a build walks, in walk order; the client NPC list (slot 6) is filed after them.
    std::array<const std::optional<std::string>*, 5> walked_slots() const {
        return {&server_dev, &client_dev, &gui_layouts, &config_src, &converted_tables};
    }
    // `rel` is project-relative with "/"; `root` only serves the UI package test.
    FileKind kind_of(const std::filesystem::path& root, std::string_view rel) const;
};

// The rest of `path` behind `prefix` and one "/"; none when `path` is not strictly below.
std::optional<std::string_view> strip(std::string_view path, std::string_view prefix);

// The kind of a file below "ui" of the client development tree; `segs` are the segments
// behind "ui", the last one the file name.
FileKind client_ui(const std::filesystem::path& root, std::string_view client_dev,
                   const std::vector<std::string_view>& segs);

} // namespace ide_kiv_model::layout
