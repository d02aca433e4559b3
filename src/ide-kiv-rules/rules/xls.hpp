#pragma once
// The official spreadsheet family: the engine's cfg_*.xls tables in the Data folder against
// their client mirrors, blank rows inside them, and the NPC list in both directions. What the
// rules take of an official spreadsheet's first sheet is made once and kept with the
// spreadsheet while it is unchanged; a rule reads only those whose findings the run keeps.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/registry.hpp"

namespace ide_kiv_rules::rules::xls {

std::vector<std::filesystem::path> data_cfgs(const corpus::Corpus& corpus);

struct Npc {
    std::string id;
    std::string key_name;
    std::uint32_t row = 0;
};
// What the NPC list rules take of a sheet with a keyName header.
struct NpcRows {
    // Rows that store a cell; a row that stores none would only add empty texts.
    std::vector<Npc> rows;
    bool has_empty_rows = false;
};

// What the rules take of an official spreadsheet's first sheet: its keys (the key column's
// texts from row 3 on), its blank rows between the header and the last data row, and, when
// asked, the NPC list's rows (none without a keyName header).
struct OfficialSheet {
    std::set<std::string> keys;
    std::uint64_t blank = 0;       // blank rows between the header and the last data row
    std::uint32_t first_blank = 0; // the first of them, 0-based
    std::optional<NpcRows> npc;
};
// What the rules keep of one sheet: far above any real table's keys and NPC rows.
constexpr std::size_t OFFICIAL_KEPT_BYTES = std::size_t{64} << 20;
// The workbook's first sheet (the format chosen by the workbook reader's own dispatch), read
// as a stream of its cells, with the answers its whole range would give (cells out of row
// order put in order, the last of equal places kept). None when it cannot be read, and when
// what it keeps passes `kept_bytes`.
std::optional<OfficialSheet> first_sheet(const std::filesystem::path& path, bool npc_list,
                                         std::size_t kept_bytes = OFFICIAL_KEPT_BYTES);

std::optional<std::unordered_set<std::string>> lua_mirror_keys(std::string_view text);
// A key read as a number by the mirror key grammar; none for a text.
std::optional<double> key_number(std::string_view key);
// The missing keys in mirror key order: numbers by value (nan after every other number),
// then texts by bytes; equal keys keep their order.
void sort_mirror_keys(std::vector<std::string>& keys);

void mirror_stale(const corpus::Corpus& corpus, registry::Pairs& out);
void xls_blank_rows(const corpus::Corpus& corpus, registry::Pairs& out);

struct NpcList {
    std::string path;
    std::vector<Npc> rows;
    bool has_empty_rows = false;
};
std::optional<NpcList> npc_rows(const corpus::Corpus& corpus);

void npc_keyname_orphan(const corpus::Corpus& corpus, registry::Pairs& out);
void npc_script_orphan(const corpus::Corpus& corpus, registry::Pairs& out);

} // namespace ide_kiv_rules::rules::xls
