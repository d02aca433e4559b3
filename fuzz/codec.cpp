// The text codecs: detection and decoding of a file's bytes, then, for the encoding the first
// byte picks, decoding and encoding again. What an encoder writes must read back unchanged.
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "ide-core/unicode.hpp"
#include "ide-vfs/encoding.hpp"

namespace enc = ide_vfs::encoding;

namespace {

// The private-use code points GB18030-2022 gave standard characters (U+E78D..U+E864): the
// standard's GBK and gb18030 encoders write them as those characters on purpose.
bool gb_remapped(std::string_view text, const enc::Encoding& e) {
    if (&e != &enc::GBK() && &e != &enc::GB18030()) return false;
    return text.find("\xEE\x9E") != std::string_view::npos ||
           text.find("\xEE\x9F") != std::string_view::npos ||
           text.find("\xEE\xA0") != std::string_view::npos ||
           text.find("\xEE\xA1") != std::string_view::npos;
}

void round_trip(std::string_view text, const enc::Encoding& e) {
    std::size_t bad = 0;
    auto bytes = enc::encode(text, e, &bad);
    if (!bytes) {
        if (bad > text.size()) std::abort();
        return;
    }
    // A written character that reads back as another, or not at all, is lost data.
    if (enc::decode_without_bom(*bytes, e) != text && !gb_remapped(text, e)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = kiv_fuzz::text(data, size);
    enc::Decoded file = enc::decode(input);
    if (!file.binary) round_trip(file.text, *file.encoding);
    if (input.empty()) return 0;
    const auto all = enc::all_encodings();
    const enc::Encoding& e = all[static_cast<unsigned char>(input[0]) % all.size()];
    std::string text = enc::decode_without_bom(input.substr(1), e);
    round_trip(text, e);
    // The input itself as text, where it is UTF-8.
    if (ide_core::unicode::is_valid_utf8(input.substr(1))) round_trip(input.substr(1), e);
    return 0;
}
