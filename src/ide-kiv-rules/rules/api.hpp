#pragma once
// The API rule family; so far its shared predicate `server_lua`, which other families'
// rules use as well.

#include "ide-kiv-rules/corpus.hpp"

namespace ide_kiv_rules::rules::api {

// Lua under the server development prefix; no zone test (product files count).
bool server_lua(const corpus::Corpus& corpus, const corpus::SourceFile& f);

} // namespace ide_kiv_rules::rules::api
