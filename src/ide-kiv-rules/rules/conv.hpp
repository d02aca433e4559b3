#pragma once
// The feature package family: the names one feature's parts go by (UI package, form,
// business module, NPC script) and the rules on their agreement and documentation.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/registry.hpp"

namespace ide_kiv_rules::rules::conv {

struct Names {
    std::map<std::string, std::string> biz;   // first file wins
    std::map<std::string, std::string> forms; // last file wins
    std::set<std::string> npcs;
    std::map<std::string, std::string> ui; // last main.lua wins
};

Names names(const corpus::Corpus& corpus);
bool has_server(const Names& names, const std::string& name);
std::set<std::string> posted_forms(std::string_view text);

void name_mismatch(const corpus::Corpus& corpus, registry::Pairs& out);
void ui_no_server(const corpus::Corpus& corpus, registry::Pairs& out);
void no_doc(const corpus::Corpus& corpus, registry::Pairs& out);

} // namespace ide_kiv_rules::rules::conv
