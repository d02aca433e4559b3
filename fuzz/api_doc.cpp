// The API document reader, and the numbered choices of a parameter description.
#include "fuzz_input.hpp"
#include "ide-kiv-api/choices.hpp"
#include "ide-kiv-api/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = kiv_fuzz::text(data, size);
    (void)ide_kiv_api::model::read_api_data(input);
    (void)ide_kiv_api::choices::parse(input);
    return 0;
}
