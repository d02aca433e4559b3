/*
 * Turns the configured role directories into project-relative slots and sorts a path into a file
 * kind by testing it against them. The decision rests on the text of the path, except for client
 * UI files, where the disk is asked which directory holds a main.lua. An absent role leaves its
 * slots empty and the tests on them are skipped. The tests run in a fixed order and the first
 * match wins.
 */
#include "ide-kiv-model/layout.hpp"

#include <sys/stat.h>

#include "ide-core/unicode.hpp"

namespace ide_kiv_model::layout {

namespace {

// Returns at least one segment, also for empty input, so callers may read the first and last
// without a check.
std::vector<std::string_view> split_slash(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    while (true) {
        auto at = s.find('/', from);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(from));
            return out;
        }
        out.push_back(s.substr(from, at - from));
        from = at + 1;
    }
}

std::string_view first_segment(std::string_view rest) {
    return rest.substr(0, rest.find('/'));
}

// stat resolves symbolic links, so a link to a regular file counts. Any error, a missing file
// included, gives false.
bool regular_file_following_links(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileKind stem_kind(FileKindTag tag, std::string_view stem) {
    return {tag, std::string(stem), false};
}

} // namespace

Layout Layout::from_roles(const ide_kiv_project::config::Roles& roles) {
    Layout l;
    if (roles.server_kiv) {
        l.server_dev = *roles.server_kiv + "/dev";
        l.framework = *roles.server_kiv;
    }
    if (roles.client_dev) {
        const auto& c = *roles.client_dev;
        l.client_dev = c + "/kiv/dev";
        l.gui_layouts = c + "/GUIExport/kiv";
        l.client_npc_list = c + "/scripts/game_config/cfg_npclist.lua";
    }
    if (roles.config_src) l.config_src = *roles.config_src;
    if (roles.convert_tool)
        l.converted_tables = *roles.convert_tool + "/lua/Envir/Extension/ZT/tables";
    if (roles.server_envir) l.npc_workbook = *roles.server_envir + "/Data/cfg_npclist.xls";
    return l;
}

std::optional<std::string_view> strip(std::string_view path, std::string_view prefix) {
    // The size test comes first because it keeps `path[prefix.size()]` in range. The slash test
    // then demands a whole segment: "a/bc" is not below "a/b".
    if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix ||
        path[prefix.size()] != '/') {
        return std::nullopt;
    }
    return path.substr(prefix.size() + 1);
}

FileKind client_ui(const std::filesystem::path& root, std::string_view client_dev,
                   const std::vector<std::string_view>& segs) {
    std::size_t n = segs.size();
    // A file directly in "ui" belongs to no package. This return also makes `segs[n - 2]` valid
    // further down.
    if (n <= 1) return {FileKindTag::ClientOther, {}, false};
    std::string_view file = segs[n - 1];
    // A main.lua names its own directory as the package without a look at the disk.
    if (file == "main.lua") return {FileKindTag::ClientUi, std::string(segs[n - 2]), true};
    // segs[0] is the first segment behind "ui": directories are segs[0 .. n-2].
    for (std::size_t i = n - 1; i >= 1; --i) {
        std::string dir = (root / std::string(client_dev)).string() + "/ui";
        for (std::size_t j = 0; j < i; ++j) {
            dir += '/';
            dir += segs[j];
        }
        // Searches from the innermost directory outwards, so the nearest package wins. For
        // "bag/item/x.lua" it tries "ui/bag/item/main.lua" at i = 2, then "ui/bag/main.lua" at i =
        // 1, and a hit there gives package "bag".
        if (regular_file_following_links(dir + "/main.lua")) {
            return {FileKindTag::ClientUi, std::string(segs[i - 1]), false};
        }
    }
    // With no main.lua on the way up, the file's immediate directory serves as the name.
    return {FileKindTag::ClientUi, std::string(segs[n - 2]), false};
}

FileKind Layout::kind_of(const std::filesystem::path& root, std::string_view rel) const {
    const FileKind ignored{};
    auto slash = rel.rfind('/');
    std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    // Backup names and "~$" names, which Office uses for its lock files, are refused before any
    // place is tested, so they are ignored even inside a known tree.
    if (name.find(".bak") != std::string_view::npos || name.starts_with("~$")) return ignored;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return ignored;
    std::string_view stem = name.substr(0, dot);
    std::string ext = ide_core::unicode::lower_ascii(name.substr(dot + 1));

    // These exact paths must be tested before the extension filter, which would refuse the .xls
    // workbook.
    if (client_npc_list && rel == *client_npc_list) return {FileKindTag::ClientNpcList, {}, false};
    if (npc_workbook && rel == *npc_workbook) return {FileKindTag::NpcWorkbook, {}, false};
    if (framework && rel == *framework + "/main/tguide.lua")
        return {FileKindTag::TguideFile, {}, false};
    // Every four-letter extension is settled here: "xlsx" below config_src is a workbook, the rest
    // is ignored. Without config_src such files fall to the "lua" test, with the same result.
    if (ext.size() == 4 && config_src) {
        if (ext == "xlsx" && strip(rel, *config_src))
            return stem_kind(FileKindTag::ConfigWorkbook, stem);
        return ignored;
    }
    if (ext != "lua") return ignored;
    if (converted_tables && strip(rel, *converted_tables)) {
        return {
            stem == "_list" ? FileKindTag::ConvertedList : FileKindTag::ConvertedTable, {}, false};
    }
    if (server_dev) {
        if (auto rest = strip(rel, *server_dev)) {
            // Only the first segment decides, so files in deeper folders keep the kind of their
            // top folder. For a file directly in the dev tree the segment is its full name with
            // extension, which matches no folder and ends as ServerOther.
            auto seg = first_segment(*rest);
            if (seg == "NPC") return stem_kind(FileKindTag::NpcScript, stem);
            if (seg == "触发") return stem_kind(FileKindTag::TriggerFile, stem);
            if (seg == "表单") return stem_kind(FileKindTag::FormFile, stem);
            if (seg == "业务") return stem_kind(FileKindTag::ModeFile, stem);
            if (seg == "道具") return stem_kind(FileKindTag::ItemScript, stem);
            if (seg == "怪物") return stem_kind(FileKindTag::MonsterScript, stem);
            if (seg == "技能") return stem_kind(FileKindTag::SkillScript, stem);
            if (seg == "配置") return stem_kind(FileKindTag::ServerConfig, stem);
            if (seg == "公共") return {FileKindTag::PublicLib, {}, false};
            return {FileKindTag::ServerOther, {}, false};
        }
    }
    if (client_dev) {
        if (auto rest = strip(rel, *client_dev)) {
            auto segs = split_slash(*rest);
            // More than one segment means that the first is a directory and not a file that
            // happens to have that name.
            if (segs.size() > 1 && segs[0] == "config")
                return stem_kind(FileKindTag::ClientConfig, stem);
            if (segs.size() > 1 && segs[0] == "ui") {
                std::vector<std::string_view> behind(segs.begin() + 1, segs.end());
                return client_ui(root, *client_dev, behind);
            }
            return {FileKindTag::ClientOther, {}, false};
        }
    }
    if (gui_layouts) {
        if (auto rest = strip(rel, *gui_layouts)) {
            auto segs = split_slash(*rest);
            // The layout takes the name of the file's immediate directory; a file lying directly
            // in the tree has none and is ignored.
            if (segs.size() > 1) {
                return {FileKindTag::GuiLayout, std::string(segs[segs.size() - 2]),
                        name == "main.lua"};
            }
            return ignored;
        }
    }
    return ignored;
}

} // namespace ide_kiv_model::layout
