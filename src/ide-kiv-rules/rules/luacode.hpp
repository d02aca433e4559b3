#pragma once
// Lua source the loaders reject as a whole: syntax errors, Chinese keys taken with "." or
// ":", Chinese function or local names, and Lua 5.3 in the converter tool's scripts.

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

// The converter tool's own Lua, which runs on luaj (Lua 5.1/5.2 only).
bool luaj_applies(const Corpus&, const SourceFile& f);
void luaj_compat(const Corpus&, const SourceFile& f, std::vector<Hit>& out);

} // namespace ide_kiv_rules::rules::luacode
