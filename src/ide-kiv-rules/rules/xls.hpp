#pragma once
// The official spreadsheet family: the engine's cfg_*.xls tables in the Data folder against
// their client mirrors, blank rows inside them, and the NPC list in both directions. What the
// rules take of an official spreadsheet's first sheet is made once and kept with the
// spreadsheet while it is unchanged; a rule reads only those whose findings the run keeps.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/registry.hpp"
#include "ide-workbook/workbook.hpp"

namespace ide_kiv_rules::rules::xls {

std::vector<std::filesystem::path> data_cfgs(const corpus::Corpus& corpus);
// The first sheet's used range, the format chosen by the workbook reader's own dispatch.
std::optional<ide_workbook::Range> first_sheet(const std::filesystem::path& path);

std::set<std::string> xls_keys(const ide_workbook::Range& range);
std::optional<std::unordered_set<std::string>> lua_mirror_keys(std::string_view text);
// A key read as a number by the mirror key grammar; none for a text.
std::optional<double> key_number(std::string_view key);
// The missing keys in mirror key order: numbers by value (nan after every other number),
// then texts by bytes; equal keys keep their order.
void sort_mirror_keys(std::vector<std::string>& keys);

void mirror_stale(const corpus::Corpus& corpus, registry::Pairs& out);
void xls_blank_rows(const corpus::Corpus& corpus, registry::Pairs& out);

struct Npc {
    std::string id;
    std::string key_name;
    std::uint32_t row = 0;
};
struct NpcList {
    std::string path;
    // Rows that store a cell; a row that stores none would only add empty texts.
    std::vector<Npc> rows;
    bool has_empty_rows = false;
};
std::optional<NpcList> npc_rows(const corpus::Corpus& corpus);

void npc_keyname_orphan(const corpus::Corpus& corpus, registry::Pairs& out);
void npc_script_orphan(const corpus::Corpus& corpus, registry::Pairs& out);

} // namespace ide_kiv_rules::rules::xls
