// The strict JSON reader of our own records, at its default depth and at a shallow one, and the
// bounded reader of protocol messages beside it: what the strict one reads, the bounded one
// reads the same, and a NUL byte anywhere fails both.
#include <cstdlib>

#include "fuzz_input.hpp"
#include "ide-core/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = kiv_fuzz::text(data, size);
    auto strict = ide_core::json::parse_strict(input);
    if (strict) (void)strict->dump();
    (void)ide_core::json::parse_strict(input, 2);
    auto bounded = ide_core::json::parse_bounded(input, ide_core::json::DEFAULT_MAX_DEPTH);
    if (bounded && input.find('\0') != std::string_view::npos) std::abort();
    if (strict && (!bounded || *bounded != *strict)) std::abort();
    return 0;
}
