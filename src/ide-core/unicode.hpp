#pragma once
// Unicode helpers over ICU for UTF-8 text: case mapping, white space,
// scalar values and extended grapheme clusters. Invalid bytes are never an
// error: they decode as U+FFFD, one per maximal ill-formed sequence (as lossy
// UTF-8 decoding does), so a lone bad byte is one U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ide_core::unicode {

// Full lower-case mapping with root (locale-independent) rules:
// "İ" -> "i̇", final sigma in context.
std::string lower_full(std::string_view utf8);
// Only A-Z change.
std::string lower_ascii(std::string_view text);
inline char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Equal when A-Z and a-z are taken as the same.
bool equals_ascii_ci(std::string_view a, std::string_view b);

// `text` without Unicode White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);
// The same at the start only, and at the end only.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Lines split at line feeds, a carriage return right before a feed dropped with it. The two
// differ in the piece after the last feed: an editor's last line, counted even when empty
// ("a\n" -> "a", ""; "" -> ""), or nothing when empty ("a\n" -> "a"; "" -> none).
std::vector<std::string_view> split_lines_keeping_final_empty(std::string_view text);
std::vector<std::string_view> split_lines_dropping_final_empty(std::string_view text);

// How many times `needle` stands in `text`, the occurrences not overlapping; 0 for an empty
// needle.
std::size_t occurrences(std::string_view text, std::string_view needle);

// `text` with every occurrence of `from` replaced by `to`, left to right, not overlapping; an
// empty `from` changes nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The text in double quotes with quotes, backslashes and control characters escaped (\n, \r,
// \t, \0, else \u{hex}), the structural debug form of a string; invalid bytes show as U+FFFD.
std::string debug_quoted(std::string_view text);

// A parameter list's names: the pieces between commas, trimmed of white space, empty ones
// dropped ("..." stays a name).
std::vector<std::string> split_params(std::string_view list);

// The Alphabetic property.
bool is_alphabetic(char32_t c);
// Alphabetic or numeric (any numeric type).
bool is_alphanumeric(char32_t c);
// The White_Space property.
bool is_white_space(char32_t c);

// One decoded scalar value at byte `pos` (< size) and how many bytes it took;
// an ill-formed sequence gives U+FFFD and a size of at least 1.
struct Scalar {
    char32_t value;
    std::size_t size;
};
Scalar decode_at(std::string_view utf8, std::size_t pos);

// Number of scalar values; an ill-formed sequence counts as one.
std::size_t scalar_count(std::string_view utf8);
// Number of extended grapheme clusters.
std::size_t grapheme_count(std::string_view utf8);
// The extended grapheme clusters, as views into `utf8`.
std::vector<std::string_view> graphemes(std::string_view utf8);

// The first `n` scalar values (the whole text when it has fewer).
std::string truncate_chars(std::string_view utf8, std::size_t n);

// Decoded scalar values; an ill-formed sequence becomes U+FFFD.
std::u32string to_u32(std::string_view utf8);
// Encoded UTF-8; a surrogate or out-of-range value becomes U+FFFD.
std::string from_u32(std::u32string_view text);
// One scalar value appended as UTF-8, with the same replacement.
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view bytes);

// UTF-16 positions for protocols that count in UTF-16 code units. Each ill-formed sequence
// counts as one U+FFFD, one unit.
// Units of the whole text.
std::size_t utf16_len(std::string_view utf8);
// Units before byte `offset` (clamped to the text's end); an offset inside a character
// counts that character's units, as the position just after it would.
std::size_t utf16_col(std::string_view utf8, std::size_t offset);
// The byte offset of UTF-16 column `col`, clamped to the text's end. A column that falls
// inside a character (between the two units of a surrogate pair) gives that character's start.
std::size_t byte_at_utf16(std::string_view utf8, std::size_t col);

} // namespace ide_core::unicode
