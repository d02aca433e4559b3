// The help corpus reader.
#include "fuzz_input.hpp"
#include "ide-kiv-chm/corpus.hpp"

// Passes the raw input to the reader and ignores the result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)ide_kiv_chm::corpus::read(kiv_fuzz::text(data, size));
    return 0;
}
