#pragma once
// The UI package family: `is_ui_main`, the one test that a file is a package's main.lua, the
// field reader, the node / className / layout-folder indexes, the four package rules and the
// sync-key pairing of a package with its server side.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"

namespace ide_kiv_rules::rules::ui {

bool is_ui_main(const corpus::Corpus& corpus, const corpus::SourceFile& f);
// The package name of a main.lua path: the component before the file name; none without one.
std::optional<std::string> package_name(std::string_view rel);

struct Field {
    std::optional<std::string> literal;
    std::size_t offset = 0;
};
// `node` when `name` is exactly "node", else `className`.
std::optional<Field> field(std::string_view text, std::string_view name);

// field name -> literal -> main.lua paths, corpus order.
using UiFields = std::map<std::string, std::map<std::string, std::vector<std::string>>>;
const UiFields& ui_fields(const corpus::Corpus& corpus);
const std::unordered_set<std::string>& gui_pkg_dirs(const corpus::Corpus& corpus);

void dup(const corpus::Corpus& corpus, const corpus::SourceFile& f, std::string_view field_name,
         std::string_view label, std::string_view suffix, std::string_view hint,
         std::vector<Hit>& out);

void pair_missing(const corpus::Corpus& corpus, const corpus::SourceFile& f, std::vector<Hit>& out);
void node_missing(const corpus::Corpus& corpus, const corpus::SourceFile& f, std::vector<Hit>& out);
void node_dup(const corpus::Corpus& corpus, const corpus::SourceFile& f, std::vector<Hit>& out);
void classname_dup(const corpus::Corpus& corpus, const corpus::SourceFile& f,
                   std::vector<Hit>& out);

// The comment-free texts of a feature's server files, corpus order.
std::vector<std::string> biz_corpus(const corpus::Corpus& corpus, const std::string& biz_dir,
                                    const std::string& feature);
void sync_key_pair(const corpus::Corpus& corpus, const corpus::SourceFile& f,
                   std::vector<Hit>& out);

} // namespace ide_kiv_rules::rules::ui
