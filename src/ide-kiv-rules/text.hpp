#pragma once
// Source text encodings as the rules see them: the engine's own byte-scan detector (ASCII,
// UTF-8, GBK, GB18030 or unknown), decoding through the WHATWG codec with a "clean" flag,
// 1-based positions with UTF-16 columns, the characters GBK cannot hold, and the 32-bit offset
// bound of the views kept per file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-core/names.hpp"

namespace ide_kiv_rules::text {

enum class Enc : std::uint8_t { Ascii, Utf8, Utf8Bom, Gbk, Gb18030, Unknown };

inline constexpr ide_core::names::Name<Enc> ENC_NAMES[] = {
    {Enc::Ascii, "Ascii"}, {Enc::Utf8, "Utf8"},       {Enc::Utf8Bom, "Utf8Bom"},
    {Enc::Gbk, "Gbk"},     {Enc::Gb18030, "Gb18030"}, {Enc::Unknown, "Unknown"}};

inline std::string_view enc_name(Enc enc) {
    return ide_core::names::name(ENC_NAMES, enc);
}

Enc detect(std::string_view bytes);

struct Decoded {
    std::string text;
    bool clean = false; // no replacement inserted and the encoding recognised
};
Decoded decode(std::string_view bytes, Enc enc);

struct Position {
    std::uint32_t line = 1;
    std::uint32_t col = 1;
    bool operator==(const Position&) const = default;
};

// The views kept per file between runs (lua spans, the call index) hold byte offsets in 32
// bits: a text of 4 GiB or more is refused with std::length_error(`refusal`), not wrapped.
void require_u32_offsets(std::string_view text, const char* refusal);

// Offset of each line's start: 0, then one past every LF.
std::vector<std::uint32_t> line_starts(std::string_view text);

// The 1-based line and UTF-16 column of byte `offset` (clamped to the text).
Position position(std::string_view text, const std::vector<std::uint32_t>& starts,
                  std::size_t offset);

struct Unencodable {
    std::size_t offset;
    char32_t ch;
    bool operator==(const Unencodable&) const = default;
};
std::vector<Unencodable> unencodable_in_gbk(std::string_view text);

// Chinese as the rules mean it: U+4E00 to U+9FFF.
inline bool is_cjk(char32_t c) {
    return c >= 0x4E00 && c <= 0x9FFF;
}

} // namespace ide_kiv_rules::text
