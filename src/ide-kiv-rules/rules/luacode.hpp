#pragma once
// Lua source the engine's loaders reject as a whole: syntax errors, Chinese keys taken with
// "." or ":", and Chinese function or local names.

#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"

namespace ide_kiv_rules::rules::luacode {

using corpus::Corpus;
using corpus::SourceFile;

bool any_lua(const Corpus&, const SourceFile& f);
void syntax(const Corpus&, const SourceFile& f, std::vector<Hit>& out);
void cjk_dot_index(const Corpus&, const SourceFile& f, std::vector<Hit>& out);
void cjk_identifier(const Corpus&, const SourceFile& f, std::vector<Hit>& out);

} // namespace ide_kiv_rules::rules::luacode
