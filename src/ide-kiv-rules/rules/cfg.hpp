#pragma once
// The configuration rule family; so far its shared predicate `key_unknown_applies`, which the
// outbound-call and style rules use as well.

#include "ide-kiv-rules/corpus.hpp"

namespace ide_kiv_rules::rules::cfg {

// Lua under the server or client development prefix, outside the product zones.
bool key_unknown_applies(const corpus::Corpus& corpus, const corpus::SourceFile& f);

} // namespace ide_kiv_rules::rules::cfg
