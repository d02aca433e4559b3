// One write receipt as the receipt listing reads it back from disk.
#include "fuzz_input.hpp"
#include "ide-kiv-project/kernel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = kiv_fuzz::text(data, size);
    if (auto receipt = ide_kiv_project::kernel::parse_receipt(input)) {
        (void)ide_kiv_project::kernel::parse_receipt(
            ide_kiv_project::kernel::receipt_line(*receipt));
    }
    return 0;
}
