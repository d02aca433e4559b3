// The strict JSON reader of our own records, at its default depth and at a shallow one.
#include "ide-core/json.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = kiv_fuzz::text(data, size);
    if (auto value = ide_core::json::parse_strict(input)) (void)value->dump();
    (void)ide_core::json::parse_strict(input, 2);
    return 0;
}
