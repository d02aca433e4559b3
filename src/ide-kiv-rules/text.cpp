/*
 * Classifies the raw bytes of a script, turns them into UTF-8 text and maps byte offsets of that
 * text to line and column. A caller runs detect on the bytes first and hands its answer to decode,
 * which reports ASCII and UTF-8 labels as clean without counting replacements. line_starts builds
 * the table that position searches, so both must be given the same text. unencodable_in_gbk also
 * expects UTF-8, not the raw bytes. No state is kept between calls.
 */
#include "ide-kiv-rules/text.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "ide-core/unicode.hpp"
#include "ide-vfs/encoding.hpp"

namespace ide_kiv_rules::text {

namespace enc = ide_vfs::encoding;
namespace uni = ide_core::unicode;

namespace {

bool all_ascii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool has_utf8_bom(std::string_view bytes) {
    return bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF";
}

// Structure only: unassigned pairs pass here and the decoder replaces them.
Enc gbk_scan(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    bool four = false;
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // A lead byte lies in 0x81 to 0xFE and needs a partner, so a text cut off right after its
        // lead is Unknown.
        if (b == 0x80 || b == 0xFF || i + 1 >= n) return Enc::Unknown;
        const unsigned char b2 = p[i + 1];
        // Below 0x40 the second byte must be a digit, 0x30 to 0x39, which opens a four-byte
        // sequence: 81 30 81 30 passes and moves on by four.
        if (b2 < 0x40) {
            if (b2 < 0x30 || b2 > 0x39 || i + 3 >= n) return Enc::Unknown;
            if (p[i + 2] < 0x81 || p[i + 2] > 0xFE || p[i + 3] < 0x30 || p[i + 3] > 0x39)
                return Enc::Unknown;
            i += 4;
            four = true;
            continue;
        }
        if (b2 == 0x7F || b2 == 0xFF) return Enc::Unknown;
        i += 2;
    }
    return four ? Enc::Gb18030 : Enc::Gbk;
}

} // namespace

Enc detect(std::string_view bytes) {
    // The order matters: UTF-8 text can also have the shape of GBK pairs, as E4 BD A0 E5 A5 BD
    // splits into E4BD, A0E5 and A5BD. Empty input counts as Ascii.
    if (all_ascii(bytes)) return Enc::Ascii;
    if (has_utf8_bom(bytes))
        return uni::is_valid_utf8(bytes.substr(3)) ? Enc::Utf8Bom : Enc::Unknown;
    if (uni::is_valid_utf8(bytes)) return Enc::Utf8;
    return gbk_scan(bytes);
}

Decoded decode(std::string_view bytes, Enc e) {
    std::size_t replaced = 0;
    switch (e) {
    case Enc::Ascii:
    case Enc::Utf8:
        return {enc::decode_without_bom(bytes, enc::UTF_8()), true};
    case Enc::Utf8Bom:
        return {enc::decode_without_bom(bytes.substr(3), enc::UTF_8()), true};
    default:
        break;
    }
    // Of the labels detect gives, only Unknown can reach the three mark branches, because gbk_scan
    // refuses FF in either place of a pair. Unknown bytes without a mark are read as GB18030.
    std::string out;
    if (has_utf8_bom(bytes))
        out = enc::decode_without_bom(bytes.substr(3), enc::UTF_8(), &replaced);
    else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
        out = enc::decode_without_bom(bytes.substr(2), enc::UTF_16LE(), &replaced);
    else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
        out = enc::decode_without_bom(bytes.substr(2), enc::UTF_16BE(), &replaced);
    else
        out = enc::decode_without_bom(bytes, enc::GB18030(), &replaced);
    return {std::move(out), e != Enc::Unknown && replaced == 0};
}

void require_u32_offsets(std::string_view text, const char* refusal) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error(refusal);
}

std::vector<std::uint32_t> line_starts(std::string_view text) {
    require_u32_offsets(text, "text::line_starts: text of 4 GiB or more");
    // Counted first: kept for the whole run, so sized exactly.
    std::vector<std::uint32_t> starts;
    starts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    starts.push_back(0);
    // A text ending in LF gets a last entry equal to its size: "x\n" gives 0 and 2. The bound
    // check above keeps at + 1 within 32 bits.
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         at = text.find('\n', at + 1))
        starts.push_back(static_cast<std::uint32_t>(at + 1));
    return starts;
}

Position position(std::string_view text, const std::vector<std::uint32_t>& starts,
                  std::size_t offset) {
    offset = std::min(offset, text.size());
    // The index of the first start past the offset is the 1-based line: starts 0, 8, 10 and offset
    // 8 give 2.
    auto it = std::upper_bound(starts.begin(), starts.end(), offset);
    const std::size_t line = static_cast<std::size_t>(it - starts.begin());
    const std::size_t start = line == 0 ? 0 : starts[line - 1];
    std::string_view piece = text.substr(start, offset - start);
    std::size_t col;
    // Mid-character offsets count bytes; a whole prefix counts UTF-16 units.
    if (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
        col = piece.size();
    else
        col = uni::utf16_len(piece);
    return {static_cast<std::uint32_t>(std::max<std::size_t>(line, 1)),
            static_cast<std::uint32_t>(col + 1)};
}

std::vector<Unencodable> unencodable_in_gbk(std::string_view text) {
    std::vector<Unencodable> out;
    // One attempt on the whole text spares the character walk when everything fits.
    if (enc::encode(text, enc::GBK())) return out;
    std::string one;
    for (std::size_t i = 0; i < text.size();) {
        const uni::Scalar s = uni::decode_at(text, i);
        if (s.value >= 0x80) {
            one.clear();
            uni::append_utf8(one, s.value);
            if (!enc::encode(one, enc::GBK())) out.push_back({i, s.value});
        }
        i += s.size;
    }
    return out;
}

} // namespace ide_kiv_rules::text
