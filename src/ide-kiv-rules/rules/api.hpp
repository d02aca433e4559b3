#pragma once
// The server API rules: client namespaces called in server code, zaz996 methods nothing
// defines, numbers handed to the framework's string math; their predicate `server_lua`, also
// used by other families, and the zaz996 definition set.

#include <string>
#include <unordered_set>
#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"

namespace ide_kiv_rules::rules::api {

// Lua under the server development prefix; no zone test (product files count).
bool server_lua(const corpus::Corpus& corpus, const corpus::SourceFile& f);

// Method names defined on `zaz996` by the framework's main folder and the server dev code.
std::unordered_set<std::string> collect_zaz996(const corpus::Corpus& corpus);
const std::unordered_set<std::string>& zaz996_defs(const corpus::Corpus& corpus);

void client_in_server(const corpus::Corpus& corpus, const corpus::SourceFile& f,
                      std::vector<Hit>& out);
void zaz996_missing(const corpus::Corpus& corpus, const corpus::SourceFile& f,
                    std::vector<Hit>& out);
void modfint_arg(const corpus::Corpus& corpus, const corpus::SourceFile& f, std::vector<Hit>& out);

} // namespace ide_kiv_rules::rules::api
