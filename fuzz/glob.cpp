// Globs in both flavours: the pattern is the first line, the text to match the rest. The
// automaton and the NFA simulation must agree.
#include <cstdlib>

#include "fuzz_input.hpp"
#include "ide-core/glob.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [pattern, subject] = kiv_fuzz::split(kiv_fuzz::text(data, size));
    using ide_core::glob::Flavor;
    for (Flavor flavor : {Flavor::PathSeparatorLiteral, Flavor::StarCrossesSlash}) {
        if (auto g = ide_core::glob::Glob::compile(pattern, flavor)) {
            if (g->matches(subject) != g->matches_by_simulation(subject)) std::abort();
        }
    }
    (void)ide_core::glob::Glob::compile(ide_core::glob::escape(subject));
    return 0;
}
