// Paging cursors as a listing tool takes them back: the input as a cursor, and the input as the
// JSON inside one.
#include "fuzz_input.hpp"
#include "ide-mcp/paging.hpp"
#include "ide-mcp/paging_impl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = kiv_fuzz::text(data, size);
    const std::string print = ide_mcp::paging::fingerprint({"q"});
    (void)ide_mcp::paging::decode("kiv.search", print, input);
    (void)ide_mcp::paging::decode("kiv.search", print, ide_mcp::paging::base64url_encode(input));
    return 0;
}
