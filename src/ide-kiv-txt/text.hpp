#pragma once
// The bottom of the TXT scripts: bytes to text as the engine reads its GBK scripts, what
// counts as white space in a script, and positions in editor terms.
//
//   decode_gbk(bytes)     the text of a script file, with what the decoder met
//   is_ws / trim_ws       TXT white space (controls, C1, U+3000, U+FEFF)
//   Pos / Span            line, UTF-16 column and byte offset; end-exclusive ranges

#include <cstdint>
#include <string>
#include <string_view>

namespace ide_kiv_txt::text {

struct TxtDecoded {
    std::string text;
    bool had_errors = false; // a malformed sequence became U+FFFD
    bool utf8 = false;       // taken as UTF-8 because it was valid UTF-8
    bool bom = false;        // a UTF-8 byte-order mark was dropped on that path

    bool operator==(const TxtDecoded&) const = default;
};

// Valid UTF-8 (behind a UTF-8 mark, or holding a non-ASCII byte) is taken as it is;
// otherwise a UTF-8 or UTF-16 mark picks the codec, and anything else is GBK. Never fails.
TxtDecoded decode_gbk(std::string_view bytes);

// Whether all bytes are below 0x80, a machine word at a time.
bool is_ascii(std::string_view bytes);

bool is_ws(char32_t c);
// Bytes of the TXT white-space character at `pos` (< size), or 0 when it is none.
std::size_t ws_len(std::string_view text, std::size_t pos);
// Start of the character that ends just before `end` (> 0); a stray byte is its own character.
std::size_t char_start_before(std::string_view text, std::size_t end);
// `text` without TXT white space at either end.
std::string_view trim_ws(std::string_view text);

struct Pos {
    std::uint32_t line = 0;
    std::uint32_t col = 0;    // UTF-16 code units
    std::uint32_t offset = 0; // bytes into the whole document

    bool operator==(const Pos&) const = default;
};

struct Span {
    Pos start;
    Pos end; // exclusive

    bool operator==(const Span&) const = default;
};

} // namespace ide_kiv_txt::text
