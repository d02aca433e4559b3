/*
 * Turns the raw bytes of a script into UTF-8 text and finds the white space at its ends. Decoding
 * first asks whether the bytes are already valid UTF-8 and picks a codec only when they are not,
 * or are plain ASCII without a mark. The white-space functions work on byte positions in UTF-8:
 * one measures a character going forward, another steps back over one, and trim_ws uses both to
 * narrow a range from each side. Nothing is kept between calls.
 */
#include "ide-kiv-txt/text.hpp"

#include <cstring>

#include "ide-core/unicode.hpp"
#include "ide-vfs/encoding.hpp"

namespace ide_kiv_txt::text {

namespace enc = ide_vfs::encoding;
namespace uni = ide_core::unicode;

bool is_ascii(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // The last check of the long path reads the eight bytes before the end, which would start
    // before the buffer for a shorter text.
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] >= 0x80) return false;
        return true;
    }
    // The top bit of each of the eight bytes, so one AND tests them together.
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    std::size_t i = 0;
    // Up to the first aligned word bytewise, then aligned words, then the last eight bytes.
    for (; i < n && (reinterpret_cast<std::uintptr_t>(p + i) & 7) != 0; ++i)
        if (p[i] >= 0x80) return false;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & HIGH) return false;
    }
    std::uint64_t w;
    // These bytes may overlap words already tested: with 20 bytes from an aligned start, the loop
    // covers 0 to 15 and this read covers 12 to 19.
    std::memcpy(&w, p + n - 8, 8);
    return (w & HIGH) == 0;
}

TxtDecoded decode_gbk(std::string_view bytes) {
    constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
    if (bytes.size() >= 3 && bytes.starts_with(UTF8_BOM) && uni::is_valid_utf8(bytes.substr(3)))
        return {std::string(bytes.substr(3)), false, true, true};
    // Plain ASCII is valid UTF-8 too, but it goes on to the GBK codec so that `utf8` stays false
    // for it.
    if (!is_ascii(bytes) && uni::is_valid_utf8(bytes))
        return {std::string(bytes), false, true, false};
    const enc::Encoding* codec = &enc::GBK();
    std::size_t skip = 0;
    // A UTF-8 mark gets this far only when the bytes behind it are not valid UTF-8.
    if (bytes.size() >= 3 && bytes.starts_with(UTF8_BOM)) {
        codec = &enc::UTF_8();
        skip = 3;
    } else if (bytes.starts_with("\xFF\xFE")) {
        codec = &enc::UTF_16LE();
        skip = 2;
    } else if (bytes.starts_with("\xFE\xFF")) {
        codec = &enc::UTF_16BE();
        skip = 2;
    }
    std::size_t errors = 0;
    std::string out = enc::decode_without_bom(bytes.substr(skip), *codec, &errors);
    return {std::move(out), errors > 0, false, false};
}

bool is_ws(char32_t c) {
    return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x3000 || c == 0xFEFF;
}

std::size_t ws_len(std::string_view text, std::size_t pos) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) return b <= 0x20 || b == 0x7F ? 1 : 0;
    // Only C2 (U+0080..U+009F), E3 (U+3000) and EF (U+FEFF) can lead a white-space character.
    if (b != 0xC2 && b != 0xE3 && b != 0xEF) return 0;
    uni::Scalar s = uni::decode_at(text, pos);
    return s.value != 0xFFFD && is_ws(s.value) ? s.size : 0;
}

std::size_t char_start_before(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    // A stray continuation byte is a character of its own.
    if (uni::decode_at(text, start).size != end - start) return end - 1;
    return start;
}

std::string_view trim_ws(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t n = ws_len(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    // The bound is `begin`, not 0: for three blanks the first loop has already moved `begin` to 3,
    // so this one does not run and the result is empty.
    while (end > begin) {
        std::size_t start = char_start_before(text, end);
        if (ws_len(text, start) != end - start) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace ide_kiv_txt::text
