#pragma once
// The hand-kept tables an exported document carries: layout directories, registration
// mechanisms, conventions and rule declarations, each in its fixed order. Every seeded
// record is inferred with medium confidence.

#include <vector>

#include "ide-kiv-meta/types.hpp"

namespace ide_kiv_meta::seed {

// The 23 framework directories; `present` is left none for the export to fill.
std::vector<types::LayoutDir> layout();
// The 5 ways a trigger handler gets registered.
std::vector<types::Mechanism> mechanisms();
// The 16 naming and layout conventions.
std::vector<types::Convention> conventions();
// The 36 rule declarations.
std::vector<types::RuleDecl> rules();

} // namespace ide_kiv_meta::seed
