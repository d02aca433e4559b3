// The standard's single-byte encodings and x-user-defined.

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "ide-vfs/codec_impl.hpp"

namespace ide_vfs::encoding::detail {

namespace {

// Converts between UTF-8 text and encodings where one byte stands for one character. Both decoders
// go through decode_bytes, which copies ASCII and hands each byte from 0x80 up to a callback: a
// lookup in the id's table, or a fixed shift into the private-use range. The encoders walk the
// text with utf8_step and reverse that mapping, by binary search in tables built on first use or
// by undoing the shift. The first character without a byte ends the encoding and reports its
// offset.
constexpr std::size_t TABLES = ID_X_MAC_CYRILLIC - ID_IBM866 + 1;
constexpr std::size_t SINGLE_BYTE_CHUNK = 64 * 1024;

// Code point -> byte, sorted by code point, for each table.
using Reverse = std::vector<std::pair<char32_t, unsigned char>>;

const std::array<Reverse, TABLES>& reverse_tables() {
    // Built on the first call, which C++ makes safe across threads; later calls only read the
    // shared tables.
    static const std::array<Reverse, TABLES> all = [] {
        std::array<Reverse, TABLES> r;
        for (std::size_t t = 0; t < TABLES; ++t) {
            for (unsigned b = 0; b < 128; ++b) {
                // Zero marks a byte without a character. Leaving it out keeps the encoder from
                // producing a byte that the decoder counts as an error.
                if (SINGLE_BYTE_INDEX[t][b] != 0) {
                    r[t].emplace_back(SINGLE_BYTE_INDEX[t][b],
                                      static_cast<unsigned char>(0x80 + b));
                }
            }
            // Stable, so that a code point with two bytes encodes to the first.
            std::stable_sort(r[t].begin(), r[t].end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        return r;
    }();
    return all;
}

template <typename High> std::string decode_bytes(std::string_view bytes, High&& high) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t limit = std::min(n, i + SINGLE_BYTE_CHUNK);
        // Three bytes per input byte suffice because both callbacks return values below 0x10000.
        // The lambda advances the outer `i`, which is what moves the while loop on to the next
        // chunk.
        append_with(out, (limit - i) * 3, [&](char* o) {
            for (; i < limit; ++i) {
                const unsigned char b = data[i];
                if (b < 0x80) {
                    *o++ = static_cast<char>(b);
                } else {
                    o = put_utf8(o, high(b));
                }
            }
            return o;
        });
    }
    return out;
}

} // namespace

// `id` must satisfy is_single_byte, since it selects the table row without a check.
std::string decode_single_byte(std::string_view bytes, int id, DecodeStats* stats) {
    const std::uint16_t* table = SINGLE_BYTE_INDEX[id - ID_IBM866];
    return decode_bytes(bytes, [&](unsigned char b) -> char32_t {
        const char32_t cp = table[b - 0x80];
        if (cp != 0) return cp;
        if (stats) ++stats->errors;
        return REPLACEMENT;
    });
}

std::string decode_x_user_defined(std::string_view bytes) {
    // Byte 0x80 gives U+F780 and byte 0xFF gives U+F7FF, the range encode_x_user_defined accepts.
    return decode_bytes(bytes, [](unsigned char b) -> char32_t { return 0xF780 + b - 0x80; });
}

std::optional<std::string> encode_single_byte(std::string_view text, int id, std::size_t* bad) {
    const Reverse& rev = reverse_tables()[static_cast<std::size_t>(id - ID_IBM866)];
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const Step s = utf8_step(text, i);
        i += s.size;
        if (s.value < 0x80) {
            out.push_back(static_cast<char>(s.value));
            continue;
        }
        // Finds the first entry not below the character, so of two bytes for one character the
        // lower is written.
        auto it = std::lower_bound(rev.begin(), rev.end(), s.value,
                                   [](const auto& e, char32_t c) { return e.first < c; });
        if (it == rev.end() || it->first != s.value) {
            if (bad) *bad = at;
            return std::nullopt;
        }
        out.push_back(static_cast<char>(it->second));
    }
    return out;
}

std::optional<std::string> encode_x_user_defined(std::string_view text, std::size_t* bad) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const Step s = utf8_step(text, i);
        i += s.size;
        if (s.value < 0x80) {
            // Malformed UTF-8 arrives here as U+FFFD, which lies outside this range and so fails
            // at its offset.
            out.push_back(static_cast<char>(s.value));
        } else if (s.value >= 0xF780 && s.value <= 0xF7FF) {
            out.push_back(static_cast<char>(s.value - 0xF780 + 0x80));
        } else {
            if (bad) *bad = at;
            return std::nullopt;
        }
    }
    return out;
}

} // namespace ide_vfs::encoding::detail
