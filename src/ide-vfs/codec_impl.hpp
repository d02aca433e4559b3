#pragma once
// Internals of the text codec: encoding ids, the per-family decoders and
// encoders, and the small UTF-8 helpers they share. Not part of the API.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace ide_vfs::encoding {
struct Encoding;
}

namespace ide_vfs::encoding::detail {

// One id per encoding; `Encoding::id` holds it. The single-byte encodings are
// contiguous, in the order of their tables.
enum Id : int {
    ID_UTF8,
    ID_IBM866,
    ID_ISO_8859_2,
    ID_ISO_8859_3,
    ID_ISO_8859_4,
    ID_ISO_8859_5,
    ID_ISO_8859_6,
    ID_ISO_8859_7,
    ID_ISO_8859_8,
    ID_ISO_8859_8_I,
    ID_ISO_8859_10,
    ID_ISO_8859_13,
    ID_ISO_8859_14,
    ID_ISO_8859_15,
    ID_ISO_8859_16,
    ID_KOI8_R,
    ID_KOI8_U,
    ID_MACINTOSH,
    ID_WINDOWS_874,
    ID_WINDOWS_1250,
    ID_WINDOWS_1251,
    ID_WINDOWS_1252,
    ID_WINDOWS_1253,
    ID_WINDOWS_1254,
    ID_WINDOWS_1255,
    ID_WINDOWS_1256,
    ID_WINDOWS_1257,
    ID_WINDOWS_1258,
    ID_X_MAC_CYRILLIC,
    ID_GBK,
    ID_GB18030,
    ID_BIG5,
    ID_EUC_JP,
    ID_ISO_2022_JP,
    ID_SHIFT_JIS,
    ID_EUC_KR,
    ID_UTF16BE,
    ID_UTF16LE,
    ID_X_USER_DEFINED,
    ID_COUNT,
};

// The descriptor of an id.
const Encoding& by_id(int id);

constexpr bool is_single_byte(int id) {
    return id >= ID_IBM866 && id <= ID_X_MAC_CYRILLIC;
}
constexpr bool is_icu_backed(int id) {
    return id >= ID_BIG5 && id <= ID_EUC_KR;
}

// What a decoder met on its way: malformed sequences (each one U+FFFD) and,
// for gb18030, well-formed two- and four-byte sequences.
struct DecodeStats {
    std::size_t errors = 0;
    std::size_t two_byte = 0;
    std::size_t four_byte = 0;
};

// ---- UTF-8 ----

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Writes `c` (a scalar value) as UTF-8 at `out`; returns the end.
inline char* put_utf8(char* out, char32_t c) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Whether the 8 bytes at `p` are all ASCII: the decoders' and the detector's fast path.
inline bool all_ascii8(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ULL) == 0;
}

// One step of the UTF-8 decoder in replacement mode: the scalar value at
// `pos` and the bytes it took. A malformed sequence gives U+FFFD and takes its
// maximal subpart (at least one byte), exactly as the standard's decoder.
struct Step {
    char32_t value;
    std::size_t size;
    bool error;
};

inline Step utf8_step(std::string_view bytes, std::size_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + pos;
    const std::size_t left = bytes.size() - pos;
    const unsigned char c0 = p[0];
    if (c0 < 0x80) return {c0, 1, false};
    if (c0 < 0xC2 || c0 > 0xF4) return {REPLACEMENT, 1, true};
    const std::size_t need = c0 < 0xE0 ? 1 : c0 < 0xF0 ? 2 : 3;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
    char32_t cp = c0 & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
    for (std::size_t k = 1; k <= need; ++k) {
        // Cut off by the end: the lead and the continuation bytes seen so far
        // make one error.
        if (k >= left) return {REPLACEMENT, left, true};
        const unsigned char b = p[k];
        if (b < lo || b > hi) return {REPLACEMENT, k, true};
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, false};
}

bool valid_utf8(std::string_view bytes);

std::string decode_utf8(std::string_view bytes, DecodeStats* stats);
std::string decode_utf16(std::string_view bytes, bool big_endian, DecodeStats* stats = nullptr);

// ---- decoders of the other families ----

// The standard's single-byte indexes, by id - ID_IBM866; 0 where a byte has no code point.
extern const std::uint16_t SINGLE_BYTE_INDEX[ID_X_MAC_CYRILLIC - ID_IBM866 + 1][128];

std::string decode_gb18030(std::string_view bytes, DecodeStats* stats);
std::string decode_single_byte(std::string_view bytes, int id, DecodeStats* stats);
std::string decode_x_user_defined(std::string_view bytes);
std::string decode_icu(std::string_view bytes, int id, DecodeStats* stats);
// Whether ICU decodes all of `bytes` without a malformed or unmapped sequence;
// stops at the first one.
bool icu_decodes_cleanly(std::string_view bytes, int id);

// ---- encoders: nullopt and `*bad` = byte offset in `text` on failure ----

std::string encode_utf8(std::string_view text);
std::string encode_utf16(std::string_view text, bool big_endian);
std::optional<std::string> encode_gb18030(std::string_view text, bool gbk, std::size_t* bad);
std::optional<std::string> encode_single_byte(std::string_view text, int id, std::size_t* bad);
std::optional<std::string> encode_x_user_defined(std::string_view text, std::size_t* bad);
std::optional<std::string> encode_icu(std::string_view text, int id, std::size_t* bad);

// ---- detection ----

struct Detected {
    int id;
    std::string text;
};
// Chooses the encoding of input that is not valid UTF-8 and decodes it once.
Detected detect_and_decode(std::string_view bytes);
// False when detect_and_decode cannot answer UTF-8 for `bytes`, whatever else it answers.
bool detection_may_answer_utf8(std::string_view bytes);

// Grows `out` by at most `max_extra` bytes, letting `fill` write them into
// uninitialised storage; `fill(char* at)` returns the new end.
template <typename Fill> void append_with(std::string& out, std::size_t max_extra, Fill&& fill) {
    const std::size_t old = out.size();
    // resize_and_overwrite reserves exactly what it is asked for; grow
    // geometrically so that a long run of appends stays linear.
    if (old + max_extra > out.capacity())
        out.reserve(std::max(old + max_extra, 2 * out.capacity()));
    out.resize_and_overwrite(old + max_extra, [&](char* buf, std::size_t) {
        char* end = fill(buf + old);
        return static_cast<std::size_t>(end - buf);
    });
}

} // namespace ide_vfs::encoding::detail
