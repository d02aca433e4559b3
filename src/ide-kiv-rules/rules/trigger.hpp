#pragma once
// Trigger wiring: scripts under 触发/ that neither the trigger guide nor a top-level
// `trigger = "..."` connects, and RegisterTrigger in public library files.

#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/registry.hpp"

namespace ide_kiv_rules::rules::trigger {

using corpus::Corpus;
using corpus::SourceFile;

void dead_template(const Corpus& corpus, registry::Pairs& out);

bool public_lua(const Corpus& corpus, const SourceFile& f);
void public_register(const Corpus&, const SourceFile& f, std::vector<Hit>& out);

} // namespace ide_kiv_rules::rules::trigger
