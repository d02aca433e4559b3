#pragma once
// Lexical views of Lua text without a parser: code, comment and string spans, masked copies
// that keep every byte offset and line break, comment lines, call argument ranges and the
// top-level ("depth 0") view. Not the source model's syntax-tree `lua`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ide_kiv_rules::lua {

enum class SpanKind : std::uint8_t { Code = 0, Comment = 1, Str = 2 };

// Kept for every Lua file between runs, so offsets are 32 bits.
struct Span {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    SpanKind kind = SpanKind::Code;
    bool operator==(const Span&) const = default;
};
static_assert(sizeof(Span) == 12);

// Per byte. A short string ends at its own quote or at a line feed no backslash escapes (a CR
// stays inside); comments and long brackets run to their closer or the text's end. Throws
// std::length_error for a text of 4 GiB or more.
std::vector<Span> scan(std::string_view text);

struct LongOpen {
    std::string closer;
    std::size_t len = 0;
};
std::optional<LongOpen> long_open(std::string_view text, std::size_t offset);

// Comments blanked; with `mask_strings` string contents too (quotes and long brackets kept).
// `spans` as `scan` gives them, or without its code spans: the text between spans is code.
std::string mask(std::string_view text, const std::vector<Span>& spans, bool mask_strings);

struct CommentLine {
    std::uint32_t line = 0;
    std::string_view text;
    bool operator==(const CommentLine&) const = default;
};
std::vector<CommentLine> comment_lines(std::string_view text, const std::vector<Span>& spans,
                                       const std::vector<std::uint32_t>& line_starts);

using ArgRange = std::pair<std::size_t, std::size_t>;
// `open` is the offset of the call's opening bracket; nothing when the call never closes.
std::optional<std::vector<ArgRange>> call_args(std::string_view text, std::size_t open);

std::string depth0_view(std::string_view text);

} // namespace ide_kiv_rules::lua
