#pragma once
// The official game-data tables (items, monsters, skills, buffs, maps, NPCs): names and
// ids read line by line from the client's official data directory and the server's
// "MapInfo.txt", never executed or parsed as Lua.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ide-kiv-model/layout.hpp"

namespace ide_kiv_model::official {

struct NameTable {
    std::vector<std::pair<std::string, std::string>> rows; // (name, id)
    std::vector<std::string> files;
    std::vector<std::pair<std::uint8_t, std::uint32_t>> lines; // (file index, line)
    std::unordered_set<std::string> names;
    std::unordered_set<std::string> ids;
    std::unordered_set<std::string> alt_ids;
    bool loaded = false;
    std::uint8_t file_count = 0;
    bool operator==(const NameTable&) const = default;

    bool has(std::string_view text) const;
};

enum class RefTable : std::uint8_t { Item = 0, Monster, Map, Skill, Buff, Npc };

struct OfficialNames {
    NameTable item;
    NameTable monster;
    NameTable skill;
    NameTable buff;
    NameTable map;
    NameTable npc;
    std::set<std::string> mode_names;
    bool operator==(const OfficialNames&) const = default;

    const NameTable* table(RefTable t) const;
};

// "cfg_item / cfg_equip", ...
std::string_view ref_table_label(RefTable t);

// `official_dir` and `framework` are project-relative. Never fails.
OfficialNames load(const std::filesystem::path& root,
                   const std::optional<std::string>& official_dir,
                   const std::optional<std::string>& framework);

std::optional<std::string> field_value(std::string_view text, std::string_view field);
std::optional<std::string> field_raw(std::string_view text, std::string_view field);

// One of the seven source files in the official data directory, or the "MapInfo.txt"
// that `load` reads.
bool is_official_source(const layout::Layout& layout, std::string_view rel);

// The official data directory of a layout: its NPC list slot without the file name.
std::optional<std::string> official_dir(const layout::Layout& layout);

// The project-relative paths `load` may read for a layout: the seven source files, then
// "MapInfo.txt".
std::vector<std::string> source_paths(const layout::Layout& layout);

} // namespace ide_kiv_model::official
