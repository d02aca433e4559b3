/*
 * Builds name and id tables by scanning data files as plain text, line by line. load reads the
 * files listed in sources and passes their text to scan_file; read_map_info supplies the maps when
 * the Lua map file was not loaded. scan_file follows brace depth to see where a row starts and
 * takes values from it with field_value and field_raw. In a table, rows and lines are parallel
 * vectors and must grow together. The path functions at the end work from a layout alone and do
 * not touch the disk.
 */
#include "ide-kiv-model/official.hpp"

#include <algorithm>

#include "ide-core/unicode.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-model/text.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/libs.hpp"
#include "ide-vfs/encoding.hpp"

namespace ide_kiv_model::official {

namespace {

// One data file, the table it fills and the fields to read from it. The order of name_fields
// counts: a name from the first field goes ahead of the row's other names.
struct Source {
    std::string_view file;
    RefTable table;
    std::vector<std::string_view> name_fields;
    std::optional<std::string_view> id_field; // none: the row key is the id
    std::optional<std::string_view> alt_field;
};

// The order fixes the file indexes in the item table, because load appends cfg_item.lua before
// cfg_equip.lua. source_paths lists the files in this order too.
const std::vector<Source>& sources() {
    static const std::vector<Source> s{
        {"cfg_item.lua", RefTable::Item, {"Name"}, std::nullopt, std::nullopt},
        {"cfg_equip.lua", RefTable::Item, {"Name"}, std::nullopt, std::nullopt},
        {"cfg_monster.lua", RefTable::Monster, {"Name"}, std::nullopt, std::nullopt},
        {"cfg_magicinfo.lua",
         RefTable::Skill,
         {"magicName", "HeroMagicName"},
         std::nullopt,
         std::nullopt},
        {"cfg_buff.lua", RefTable::Buff, {"name"}, std::nullopt, std::nullopt},
        {"cfg_npclist.lua", RefTable::Npc, {"sName"}, std::nullopt, std::nullopt},
        {"cfg_mapinfo.lua", RefTable::Map, {"mapname"}, "zdymapid", "mapid"},
    };
    return s;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size() && is_space(s[i]))
        ++i;
    return i;
}

std::string_view rtrim(std::string_view s) {
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    return ide_core::unicode::trim_white_space(s);
}

NameTable& names_table(OfficialNames& o, RefTable t) {
    switch (t) {
    case RefTable::Item:
        return o.item;
    case RefTable::Monster:
        return o.monster;
    case RefTable::Map:
        return o.map;
    case RefTable::Skill:
        return o.skill;
    case RefTable::Buff:
        return o.buff;
    case RefTable::Npc:
        return o.npc;
    }
    return o.item;
}

// Net change of brace depth over one line. Braces inside quotes do not count, so {Name = "a", x =
// "}"}, gives 0. The quote state starts afresh on each line, and Lua comments are not recognised,
// so a brace in a comment counts.
int depth_change(std::string_view line) {
    int d = 0;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote != 0) {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '{')
            ++d;
        else if (c == '}')
            --d;
    }
    return d;
}

// "[key] = {" at the start of a trimmed line: the key and the text behind "{".
std::optional<std::pair<std::string, std::string_view>> row_start(std::string_view line) {
    // The key runs to the first "]". Quotes around it are stripped, so ["1002"] and [1002] both
    // give 1002. The key can come out empty, which the caller must check.
    if (!line.starts_with('[')) return std::nullopt;
    auto close = line.find(']', 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto i = skip_space(line, close + 1);
    if (i >= line.size() || line[i] != '=') return std::nullopt;
    i = skip_space(line, i + 1);
    if (i >= line.size() || line[i] != '{') return std::nullopt;
    std::string_view key = trim(line.substr(1, close - 1));
    while (!key.empty() && (key.front() == '"' || key.front() == '\''))
        key.remove_prefix(1);
    while (!key.empty() && (key.back() == '"' || key.back() == '\''))
        key.remove_suffix(1);
    return std::pair{std::string(key), line.substr(i + 1)};
}

// depth is the level at the start of a line: 0 outside the table, 1 between rows, 2 or more inside
// a row spread over lines. Rows are recognised at depth 1, fields at depth 1 and deeper. The
// entries from row_begin to the end of t.rows belong to the current row.
NameTable scan_file(const Source& src, std::string_view text, std::string rel) {
    NameTable t;
    t.files.push_back(std::move(rel));
    t.loaded = true;
    t.file_count = 1;
    int depth = 0;
    std::string row_id;
    std::uint32_t row_line = 0;
    std::size_t row_begin = 0;
    std::uint32_t line_no = 0;
    std::size_t from = 0;
    while (from <= text.size()) {
        auto nl = text.find('\n', from);
        std::string_view raw =
            text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        std::string_view line = trim(raw);
        std::string_view examined = line;
        if (depth == 1) {
            if (auto start = row_start(line); start && !start->first.empty()) {
                row_line = line_no;
                row_begin = t.rows.size();
                // With an id field the bracket key is not the id, so names found before that field
                // get an empty id until the loop below fills it in.
                if (src.id_field) {
                    row_id.clear();
                } else {
                    row_id = start->first;
                    t.ids.insert(start->first);
                }
                // The text behind "{" is searched because field_value accepts a field at the start
                // or after a comma, but not after a brace.
                examined = start->second;
            }
        }
        if (depth >= 1) {
            if (src.id_field) {
                if (auto id = field_raw(examined, *src.id_field)) {
                    t.ids.insert(*id);
                    // Names read earlier in this row get their id now. With mapname on one line
                    // and zdymapid = 7 on the next, ("x", "") becomes ("x", "7").
                    for (std::size_t i = row_begin; i < t.rows.size(); ++i)
                        t.rows[i].second = *id;
                    row_id = *id;
                }
            }
            if (src.alt_field) {
                if (auto alt = field_raw(examined, *src.alt_field)) t.alt_ids.insert(*alt);
            }
            for (std::size_t f = 0; f < src.name_fields.size(); ++f) {
                auto name = field_value(examined, src.name_fields[f]);
                if (!name) continue;
                t.names.insert(*name);
                // Two fields of a row may hold the same name. It is stored once per row, though
                // other rows may repeat it.
                bool seen =
                    std::any_of(t.rows.begin() + static_cast<std::ptrdiff_t>(row_begin),
                                t.rows.end(), [&](const auto& r) { return r.first == *name; });
                if (seen) continue;
                // A name from the first field goes to the head of the row, even when a second
                // field was read on an earlier line. Both inserts use the same index, which keeps
                // lines[i] describing rows[i].
                auto at = f == 0 ? row_begin : t.rows.size();
                t.rows.insert(t.rows.begin() + static_cast<std::ptrdiff_t>(at), {*name, row_id});
                t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(at),
                               {std::uint8_t{0}, row_line});
            }
        }
        // Counts the full line, since the row's own "{" was cut from examined. It must follow the
        // reads above, which depend on the depth before this line.
        depth += depth_change(line);
        if (nl == std::string_view::npos) break;
        from = nl + 1;
        ++line_no;
    }
    return t;
}

void append_table(NameTable& into, NameTable add) {
    // Taken before the files are appended: with one file already present, an added line (0, 5)
    // becomes (1, 5).
    auto offset = static_cast<std::uint8_t>(into.files.size());
    for (auto& f : add.files)
        into.files.push_back(std::move(f));
    for (auto& r : add.rows)
        into.rows.push_back(std::move(r));
    for (auto [file, line] : add.lines)
        into.lines.emplace_back(static_cast<std::uint8_t>(file + offset), line);
    into.names.merge(add.names);
    into.ids.merge(add.ids);
    into.alt_ids.merge(add.alt_ids);
    into.loaded = into.loaded || add.loaded;
    into.file_count = static_cast<std::uint8_t>(into.file_count + add.file_count);
}

std::string parent_of(std::string_view rel) {
    auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// Fills map from the MapInfo.txt next to the framework path. If the file cannot be read, map stays
// as it was; otherwise it is replaced as a whole.
void read_map_info(const std::filesystem::path& root, const std::string& framework,
                   NameTable& map) {
    std::string parent = parent_of(framework);
    auto bytes =
        ide_kiv_api::whole_file::read((parent.empty() ? root : root / parent) / "MapInfo.txt",
                                      ide_kiv_project::MAX_DATA_FILE_BYTES);
    if (!bytes) return;
    std::string text = ide_kiv_project::libs::decode_bom_or_gbk(*bytes);
    NameTable t;
    std::string rel = parent.empty() ? "MapInfo.txt" : parent + "/MapInfo.txt";
    std::replace(rel.begin(), rel.end(), '\\', '/');
    t.files.push_back(rel);
    t.loaded = true;
    t.file_count = 1;
    std::uint32_t line_no = 0;
    std::size_t from = 0;
    std::string_view all = text;
    while (from <= all.size()) {
        auto nl = all.find('\n', from);
        std::string_view line =
            all.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        while (!line.empty() && is_space(line.front()))
            line.remove_prefix(1);
        auto close = line.find(']');
        // Text behind the first "]" is ignored: "[3|3001 A B] x" gives id 3, alternative id 3001
        // and the name "A B". Fewer than two pieces give no row.
        if (line.starts_with('[') && close != std::string_view::npos) {
            std::vector<std::string_view> pieces;
            std::string_view inside = line.substr(1, close - 1);
            std::size_t i = 0;
            while (true) {
                i = skip_space(inside, i);
                if (i >= inside.size()) break;
                auto j = i;
                while (j < inside.size() && !is_space(inside[j]))
                    ++j;
                pieces.push_back(inside.substr(i, j - i));
                i = j;
            }
            if (pieces.size() >= 2) {
                std::string id(pieces[0]);
                std::string name(pieces[1]);
                for (std::size_t p = 2; p < pieces.size(); ++p)
                    (name += ' ') += pieces[p];
                bool skip = false;
                // "3|" keeps id 3 without an alternative, while "|9" has no id, so that line is
                // dropped.
                if (auto bar = id.find('|'); bar != std::string::npos) {
                    if (bar == 0) {
                        skip = true;
                    } else {
                        std::string alt = id.substr(bar + 1);
                        id.resize(bar);
                        if (!alt.empty()) t.alt_ids.insert(alt);
                    }
                }
                if (!skip) {
                    t.ids.insert(id);
                    t.names.insert(name);
                    t.rows.emplace_back(name, id);
                    t.lines.emplace_back(std::uint8_t{0}, line_no);
                }
            }
        }
        if (nl == std::string_view::npos) break;
        from = nl + 1;
        ++line_no;
    }
    map = std::move(t);
}

} // namespace

bool NameTable::has(std::string_view text) const {
    std::string key(text);
    return names.contains(key) || ids.contains(key) || alt_ids.contains(key);
}

const NameTable* OfficialNames::table(RefTable t) const {
    // The cast lets const callers share the switch in names_table, which changes nothing itself.
    // The result is never null.
    return &names_table(const_cast<OfficialNames&>(*this), t);
}

std::string_view ref_table_label(RefTable t) {
    // Indexed by the enum value, so the order must follow RefTable, where Map comes before Skill.
    // The members of OfficialNames are ordered differently.
    constexpr std::string_view LABELS[] = {"cfg_item / cfg_equip", "cfg_monster", "cfg_mapinfo",
                                           "cfg_magicinfo",        "cfg_buff",    "cfg_npclist"};
    return LABELS[static_cast<std::size_t>(t)];
}

// Finds the field at the start of the text or behind a comma and returns its double-quoted value.
// Hits inside a longer word are passed over: for Name, the hit in magicName follows "c". The first
// hit in an accepted position ends the search, so a missing "=", single quotes or an empty string
// there give nullopt.
std::optional<std::string> field_value(std::string_view text, std::string_view field) {
    std::size_t from = 0;
    while (true) {
        auto at = text.find(field, from);
        if (at == std::string_view::npos) return std::nullopt;
        auto before = rtrim(text.substr(0, at));
        if (!before.empty() && before.back() != ',') {
            from = at + 1;
            continue;
        }
        auto i = skip_space(text, at + field.size());
        if (i >= text.size() || text[i] != '=') return std::nullopt;
        i = skip_space(text, i + 1);
        if (i >= text.size() || text[i] != '"') return std::nullopt;
        auto close = text.find('"', i + 1);
        if (close == std::string_view::npos || close == i + 1) return std::nullopt;
        return std::string(text.substr(i + 1, close - i - 1));
    }
}

// Tries a quoted value first, then a bare one, for which "{" may also stand in front. For mapid in
// "zdymapid = 7, mapid = 3" the first hit follows "y" and is skipped, so the result is 3.
std::optional<std::string> field_raw(std::string_view text, std::string_view field) {
    if (auto v = field_value(text, field)) return v;
    std::size_t from = 0;
    while (true) {
        auto at = text.find(field, from);
        if (at == std::string_view::npos) return std::nullopt;
        from = at + 1;
        auto before = rtrim(text.substr(0, at));
        if (!before.empty() && before.back() != '{' && before.back() != ',') continue;
        auto i = skip_space(text, at + field.size());
        if (i >= text.size() || text[i] != '=') continue;
        i = skip_space(text, i + 1);
        auto j = i;
        // A bare value stops at the first character outside this set, so 1.5 gives 1.
        while (j < text.size()) {
            char c = text[j];
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
            if (!ok) break;
            ++j;
        }
        if (j == i) return std::nullopt;
        return std::string(text.substr(i, j - i));
    }
}

OfficialNames load(const std::filesystem::path& root,
                   const std::optional<std::string>& official_dir,
                   const std::optional<std::string>& framework) {
    OfficialNames o;
    o.mode_names = {"callfunarr", "fun_arr"};
    if (official_dir) {
        for (const auto& src : sources()) {
            std::string rel = *official_dir + "/" + std::string(src.file);
            auto bytes =
                ide_kiv_api::whole_file::read(root / rel, ide_kiv_project::MAX_DATA_FILE_BYTES);
            // A file that cannot be read leaves its table with loaded == false, which tells it
            // apart from a file that was read but gave no rows.
            if (!bytes) continue;
            std::string text =
                ide_vfs::encoding::decode_without_bom(*bytes, ide_vfs::encoding::UTF_8());
            auto t = scan_file(src, text, rel);
            // Two sources feed the item table, so they are appended. The other tables have one
            // source each and are assigned.
            if (src.table == RefTable::Item)
                append_table(o.item, std::move(t));
            else
                names_table(o, src.table) = std::move(t);
        }
    }
    // Must come after the loop. A cfg_mapinfo.lua that was read sets loaded even without rows, and
    // MapInfo.txt is then not consulted.
    if (framework && !o.map.loaded) read_map_info(root, *framework, o.map);
    return o;
}

bool is_official_source(const layout::Layout& layout, std::string_view rel) {
    auto slash = rel.rfind('/');
    std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    bool known = std::any_of(sources().begin(), sources().end(),
                             [&](const Source& s) { return s.file == name; });
    // For a listed file name the directory decides: it must equal that of the NPC list slot. Names
    // and directories are compared exactly, so case matters.
    if (known && layout.client_npc_list) {
        const auto& slot = *layout.client_npc_list;
        auto slot_slash = slot.rfind('/');
        return slot_slash != std::string::npos && slash != std::string_view::npos &&
               std::string_view(slot).substr(0, slot_slash) == rel.substr(0, slash);
    }
    if (layout.framework) {
        auto fs = layout.framework->rfind('/');
        if (fs != std::string::npos) return rel == layout.framework->substr(0, fs) + "/MapInfo.txt";
    }
    return false;
}

std::optional<std::string> official_dir(const layout::Layout& layout) {
    if (!layout.client_npc_list) return std::nullopt;
    auto slash = layout.client_npc_list->rfind('/');
    // A slot without "/" has no directory part, so source_paths then lists no Lua files.
    if (slash == std::string::npos) return std::nullopt;
    return layout.client_npc_list->substr(0, slash);
}

std::vector<std::string> source_paths(const layout::Layout& layout) {
    std::vector<std::string> out;
    if (auto dir = official_dir(layout)) {
        for (const auto& src : sources())
            out.push_back(*dir + "/" + std::string(src.file));
    }
    // Listed even when cfg_mapinfo.lua may take its place, because that depends on what is on disk
    // and this function sees just the layout.
    if (layout.framework) {
        const std::string parent = parent_of(*layout.framework);
        out.push_back(parent.empty() ? "MapInfo.txt" : parent + "/MapInfo.txt");
    }
    return out;
}

} // namespace ide_kiv_model::official
