// UTF-8 and UTF-16 as the Encoding Standard decodes them: every malformed
// sequence becomes one U+FFFD, a UTF-8 sequence being cut at its maximal
// subpart and a UTF-16 lead surrogate at the first unit that does not follow it.

#include <algorithm>
#include <cstring>

#include "ide-vfs/codec_impl.hpp"

namespace ide_vfs::encoding::detail {

namespace {

// Input handled per output-buffer growth; bounds the over-allocation.
constexpr std::size_t UTF_CHUNK = 64 * 1024;

// Unsigned bytes make comparisons such as `< 0x80` hold where plain char is signed.
const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Length of the well-formed multi-byte sequence starting at p[0] (>= 0x80),
// or 0 when it is malformed or cut off by `end`.
inline std::size_t multibyte_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c0 = p[0];
    const std::size_t left = static_cast<std::size_t>(end - p);
    // Covers stray continuation bytes 0x80 to 0xBF as well as 0xC0 and 0xC1, which could only
    // start overlong forms.
    if (c0 < 0xC2) return 0;
    if (c0 < 0xE0) return left >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (c0 < 0xF0) {
        if (left < 3) return 0;
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // encode a surrogate, as ED A0 80 would give U+D800.
        const unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
        return p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 ? 3 : 0;
    }
    if (c0 < 0xF5) {
        if (left < 4) return 0;
        // The same idea for four bytes: F0 80 would start an overlong form, and F4 90 would start
        // a value of 0x110000, past the last code point.
        const unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80 ? 4 : 0;
    }
    return 0;
}

} // namespace

bool valid_utf8(std::string_view bytes) {
    const unsigned char* p = bytes_of(bytes);
    const unsigned char* end = p + bytes.size();
    while (p < end) {
        // The length test comes first because the two calls read 16 bytes whatever `end` is.
        if (end - p >= 16 && all_ascii8(p) && all_ascii8(p + 8)) {
            p += 16;
            continue;
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t len = multibyte_length(p, end);
        if (len == 0) return false;
        // Cannot step past `end`, since multibyte_length returns a length only when that many
        // bytes are left.
        p += len;
    }
    return true;
}

std::string decode_utf8(std::string_view bytes, DecodeStats* stats) {
    std::string out;
    out.reserve(bytes.size() + 16);
    const unsigned char* data = bytes_of(bytes);
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t limit = std::min(n, i + UTF_CHUNK);
        // A malformed byte grows to the three bytes of U+FFFD, hence the factor. The extra 8
        // covers a sequence that starts just before `limit` and is copied whole: four bytes
        // written for perhaps one byte counted.
        append_with(out, (limit - i) * 3 + 8, [&](char* o) {
            while (i < limit) {
                if (limit - i >= 8 && all_ascii8(data + i)) {
                    std::memcpy(o, data + i, 8);
                    o += 8;
                    i += 8;
                    continue;
                }
                if (data[i] < 0x80) {
                    *o++ = static_cast<char>(data[i++]);
                    continue;
                }
                // Bounded by the end of the input and not by `limit`, so a character lying across
                // two chunks is not taken for a cut-off one. `i` may then pass `limit`, and the
                // next chunk starts from there.
                const std::size_t len = multibyte_length(data + i, data + n);
                if (len != 0) {
                    std::memcpy(o, data + i, len);
                    o += len;
                    i += len;
                    continue;
                }
                // Only the size is needed here. For E2 82 41 it is 2, so those two bytes become
                // one U+FFFD and 41 is then read as "A". This relies on multibyte_length and
                // utf8_step accepting the same sequences.
                const Step s = utf8_step(bytes, i);
                o = put_utf8(o, REPLACEMENT);
                if (stats) ++stats->errors;
                i += s.size;
            }
            return o;
        });
    }
    return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian, DecodeStats* stats) {
    std::size_t errors = 0;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2 + 16);
    const unsigned char* data = bytes_of(bytes);
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // Kept outside the chunk loop so that a pair split between two chunks is still joined.
    char32_t lead = 0; // a pending lead surrogate, or 0
    while (i + 1 < n) {
        const std::size_t limit = std::min(n, i + UTF_CHUNK);
        // Two bytes of output per input byte is four per unit, while a unit needs at most three; a
        // lead writes nothing until the next unit settles it. The extra 8 leaves room for the
        // U+FFFD of a lead carried over from the previous chunk.
        append_with(out, (limit - i) * 2 + 8, [&](char* o) {
            while (i < limit && i + 1 < n) {
                const char32_t unit = big_endian ? (char32_t{data[i]} << 8) | data[i + 1]
                                                 : data[i] | (char32_t{data[i + 1]} << 8);
                if (lead != 0) {
                    const char32_t pending = lead;
                    lead = 0;
                    if (unit >= 0xDC00 && unit <= 0xDFFF) {
                        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is
                        // U+1F600.
                        o = put_utf8(o, 0x10000 + ((pending - 0xD800) << 10) + (unit - 0xDC00));
                        i += 2;
                        continue;
                    }
                    // The unit that broke the pair is read again on its own.
                    o = put_utf8(o, REPLACEMENT);
                    // Control falls through with `lead` cleared, so the current unit may itself
                    // become the new lead: D800 D800 DC00 gives U+FFFD and then U+10000, with one
                    // error.
                    ++errors;
                }
                i += 2;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    lead = unit;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    // A trail surrogate reaching this point has no lead before it.
                    o = put_utf8(o, REPLACEMENT);
                    ++errors;
                } else {
                    o = put_utf8(o, unit);
                }
            }
            return o;
        });
    }
    // A pending lead surrogate and an odd trailing byte together are one error.
    if (lead != 0 || i < n) {
        append_with(out, 3, [](char* o) { return put_utf8(o, REPLACEMENT); });
        ++errors;
    }
    // Added to the caller's count, not assigned, so one DecodeStats can gather several calls.
    if (stats) stats->errors += errors;
    return out;
}

// Valid text is copied unchanged; otherwise the decoder rewrites it with U+FFFD for each malformed
// sequence. The result is therefore always valid UTF-8, but the caller is not told about
// replacements.
std::string encode_utf8(std::string_view text) {
    if (valid_utf8(text)) return std::string(text);
    return decode_utf8(text, nullptr);
}

std::string encode_utf16(std::string_view text, bool big_endian) {
    std::string out;
    // Twice the input size is the upper bound, reached by ASCII, where one byte becomes a two-byte
    // unit.
    out.reserve(text.size() * 2);
    // Expects a value of at most 0xFFFF; larger code points must be split into surrogates first.
    auto unit = [&](char32_t u) {
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        if (big_endian) {
            out.push_back(hi);
            out.push_back(lo);
        } else {
            out.push_back(lo);
            out.push_back(hi);
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        const Step s = utf8_step(text, i);
        i += s.size;
        if (s.value >= 0x10000) {
            // Reverses the sum in decode_utf16: for U+1F600 the remainder is 0xF600, whose upper
            // bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
            unit(0xD800 + ((s.value - 0x10000) >> 10));
            unit(0xDC00 + ((s.value - 0x10000) & 0x3FF));
        } else {
            // Never a lone surrogate, because utf8_step turns encoded surrogates into U+FFFD.
            unit(s.value);
        }
    }
    return out;
}

} // namespace ide_vfs::encoding::detail
