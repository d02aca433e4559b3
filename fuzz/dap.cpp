// The debug adapter's input: "Content-Length" framed DAP messages from the editor, and agent
// lines through the line codec in both encodings, and the head read of a line past the value
// bound.
#include <algorithm>
#include <cstring>

#include "fuzz_input.hpp"
#include "ide-kiv-attach/codec.hpp"
#include "ide-kiv-attach/dap_protocol.hpp"
#include "ide-kiv-attach/reply_bound.hpp"

namespace dap = ide_kiv_attach::dap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = kiv_fuzz::text(data, size);
    std::size_t at = 0;
    // Short reads of varying size, as a pipe gives them.
    dap::FrameReader reader([&](char* buf, std::size_t cap) -> ssize_t {
        std::size_t n = std::min({cap, input.size() - at, at % 7 + 1});
        std::memcpy(buf, input.data() + at, n);
        at += n;
        return static_cast<ssize_t>(n);
    });
    while (auto message = reader.next())
        (void)dap::frame(*message);

    for (std::string_view line : {kiv_fuzz::split(input).first, input}) {
        (void)ide_kiv_attach::count_values(line);
        (void)ide_kiv_attach::read_head(line);
        auto value = dap::parse_value(line);
        if (!value) continue;
        for (auto encoding : {ide_kiv_attach::Encoding::Gbk, ide_kiv_attach::Encoding::Utf8}) {
            auto decoded = ide_kiv_attach::decode_value(*value, encoding);
            (void)ide_kiv_attach::encode_line(encoding, decoded);
        }
    }
    return 0;
}
