#pragma once
// Exported window layouts (no create calls inside loops, no resource paths glued with "..")
// and the smallest font size of the project's own text controls. The layout exporter
// cannot keep either; the UI package rules of the same family live in rules/ui.

#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"

namespace ide_kiv_rules::rules::ui {

using corpus::Corpus;
using corpus::SourceFile;

// Lua of the layout export folder.
bool gui_export_applies(const Corpus&, const SourceFile& f);
// The project's own window code: client development Lua outside the product zones, or
// layouts exported below GUIExport/kiv/.
bool font_applies(const Corpus& corpus, const SourceFile& f);

void export_loop(const Corpus&, const SourceFile& f, std::vector<Hit>& out);
void res_concat(const Corpus&, const SourceFile& f, std::vector<Hit>& out);
void font_min(const Corpus&, const SourceFile& f, std::vector<Hit>& out);

} // namespace ide_kiv_rules::rules::ui
