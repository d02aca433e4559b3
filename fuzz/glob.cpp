// Globs in both flavours: the pattern is the first line, the text to match the rest.
#include "ide-core/glob.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [pattern, subject] = kiv_fuzz::split(kiv_fuzz::text(data, size));
    using ide_core::glob::Flavor;
    for (Flavor flavor : {Flavor::PathSeparatorLiteral, Flavor::StarCrossesSlash}) {
        if (auto g = ide_core::glob::Glob::compile(pattern, flavor)) (void)g->matches(subject);
    }
    (void)ide_core::glob::Glob::compile(ide_core::glob::escape(subject));
    return 0;
}
