#pragma once
// How each source file is encoded: byte-order marks, damaged Chinese, UTF-8 or
// GBK-unencodable server files, non-UTF-8 client files and mixed line ends.

#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"

namespace ide_kiv_rules::rules::encoding {

using corpus::Corpus;
using corpus::SourceFile;

bool bom_applies(const Corpus&, const SourceFile& f);
void bom(const Corpus&, const SourceFile& f, std::vector<Hit>& out);

bool fffd_applies(const Corpus&, const SourceFile& f);
void fffd(const Corpus&, const SourceFile& f, std::vector<Hit>& out);

// Server Lua, TXT, INI and CSV: enc.server-not-gbk and enc.server-unencodable.
bool server_text(const Corpus&, const SourceFile& f);
void server_not_gbk(const Corpus&, const SourceFile& f, std::vector<Hit>& out);
void server_unencodable(const Corpus&, const SourceFile& f, std::vector<Hit>& out);

bool client_not_utf8_applies(const Corpus&, const SourceFile& f);
void client_not_utf8(const Corpus&, const SourceFile& f, std::vector<Hit>& out);

bool mixed_eol_applies(const Corpus&, const SourceFile& f);
void mixed_eol(const Corpus&, const SourceFile& f, std::vector<Hit>& out);

} // namespace ide_kiv_rules::rules::encoding
