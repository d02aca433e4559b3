#pragma once
// Game rule files below the server's 规则/ folder: the folder must be one the framework
// assembles (the first folder names the game event), and the top-level fields must be the
// framework's own and well formed.

#include <string_view>
#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"

namespace ide_kiv_rules::rules::engine {

using corpus::Corpus;
using corpus::SourceFile;

// Lua below the server development folder's 规则/, neither an example nor a framework
// template.
bool rule_file(const Corpus& corpus, const SourceFile& f);
// The path's components below 规则/, the file name last.
std::vector<std::string_view> sub(const Corpus& corpus, const SourceFile& f);

void dir_invalid(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out);
void field_invalid(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out);

} // namespace ide_kiv_rules::rules::engine
