#pragma once
// Client files under ex/ that take over unpublished engine functions with `enable = true`.

#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"

namespace ide_kiv_rules::rules::model_rules {

using corpus::Corpus;
using corpus::SourceFile;

bool client_ex_lua(const Corpus& corpus, const SourceFile& f);
void ex_enabled(const Corpus&, const SourceFile& f, std::vector<Hit>& out);

} // namespace ide_kiv_rules::rules::model_rules
