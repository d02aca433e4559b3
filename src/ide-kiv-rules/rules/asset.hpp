#pragma once
// The project's own resources under res/custom as client Lua names them: paths of lower-case
// ASCII names only, and image paths that name a file on disk.

#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"

namespace ide_kiv_rules::rules::asset {

using corpus::Corpus;
using corpus::SourceFile;

// Lua of the client development, client product or layout export zones.
bool client_lua(const Corpus&, const SourceFile& f);

void custom_name(const Corpus&, const SourceFile& f, std::vector<Hit>& out);
void missing(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out);

} // namespace ide_kiv_rules::rules::asset
