/*
 * Cuts Lua text into code, comment and string spans byte by byte, and derives simpler views from
 * it. The scan comes first; masking and comment listing take its spans together with the same
 * text, since the spans are only offsets. Argument splitting and the depth-0 view count brackets
 * on bare text and know nothing of strings or comments, so a bracket inside a literal counts
 * unless it was masked before.
 */
#include "ide-kiv-rules/lua.hpp"

#include <algorithm>

#include "ide-core/unicode.hpp"
#include "ide-kiv-rules/text.hpp"

namespace ide_kiv_rules::lua {

namespace {

// End of the long bracket body whose opener ends at `from`: after the first closer, or the text's
// end.
std::size_t long_end(std::string_view text, std::size_t from, const std::string& closer) {
    const std::size_t at = text.find(closer, from);
    return at == std::string_view::npos ? text.size() : at + closer.size();
}

// Offsets of a text `scan` took, which fit in 32 bits.
Span span(std::size_t start, std::size_t end, SpanKind kind) {
    return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end), kind};
}

// Writes one space per byte, not per character, so later offsets still fit the original: a
// three-byte Chinese character becomes three spaces. CR and LF stay, which keeps line numbers
// right.
void blank(std::string& out, std::string_view piece) {
    for (char c : piece)
        out += (c == '\r' || c == '\n') ? c : ' ';
}

} // namespace

// For "[==[" at offset 0, i stops at 3, the level is 2, the closer is "]==]" and the length 4. A
// plain index such as "a[b]" gives nothing.
std::optional<LongOpen> long_open(std::string_view text, std::size_t offset) {
    if (offset >= text.size() || text[offset] != '[') return std::nullopt;
    std::size_t i = offset + 1;
    while (i < text.size() && text[i] == '=')
        ++i;
    if (i >= text.size() || text[i] != '[') return std::nullopt;
    const std::size_t level = i - offset - 1;
    return LongOpen{"]" + std::string(level, '=') + "]", level + 2};
}

std::vector<Span> scan(std::string_view text) {
    // Must come before any span is made, because span() narrows offsets without checking them.
    text::require_u32_offsets(text, "lua::scan: text of 4 GiB or more");
    std::vector<Span> spans;
    std::size_t code_start = 0;
    // Emits the code between two tokens; adjacent tokens leave none, so no empty span appears.
    auto close_code = [&](std::size_t at) {
        if (at > code_start) spans.push_back(span(code_start, at, SpanKind::Code));
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            close_code(i);
            std::size_t j = i + 1;
            std::size_t end = n;
            while (j < n) {
                // Skips the escaped byte too, so \' does not end the string. A backslash as the
                // last byte takes j past n, and end keeps its initial value n.
                if (text[j] == '\\') {
                    j += 2;
                    continue;
                }
                if (text[j] == c) {
                    end = j + 1;
                    break;
                }
                // The line feed is left out of the string and starts the next code span, so an
                // unclosed quote spoils one line only.
                if (text[j] == '\n') {
                    end = j;
                    break;
                }
                ++j;
            }
            end = std::min(end, n);
            spans.push_back(span(i, end, SpanKind::Str));
            code_start = i = end;
        } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
            close_code(i);
            std::size_t end;
            // The opener must follow the two dashes directly; "-- [[" is an ordinary line comment.
            if (auto open = long_open(text, i + 2)) {
                end = long_end(text, i + 2 + open->len, open->closer);
            } else {
                // Stops before the line feed, which then belongs to code.
                end = text.find('\n', i);
                if (end == std::string_view::npos) end = n;
            }
            spans.push_back(span(i, end, SpanKind::Comment));
            code_start = i = end;
        } else if (c == '[') {
            if (auto open = long_open(text, i)) {
                close_code(i);
                const std::size_t end = long_end(text, i + open->len, open->closer);
                spans.push_back(span(i, end, SpanKind::Str));
                code_start = i = end;
            } else {
                ++i;
            }
        } else {
            ++i;
        }
    }
    close_code(n);
    return spans;
}

std::string mask(std::string_view text, const std::vector<Span>& spans, bool mask_strings) {
    std::string out;
    out.reserve(text.size());
    // What no span covers is code.
    std::size_t at = 0;
    for (const Span& s : spans) {
        // Copies the gap before the span. With code spans present the gap is empty; without them
        // it is the code itself, so both forms of the list give the same result.
        out += text.substr(at, s.start - at);
        at = s.end;
        std::string_view piece = text.substr(s.start, s.end - s.start);
        if (s.kind == SpanKind::Code || (s.kind == SpanKind::Str && !mask_strings)) {
            out += piece;
        } else if (s.kind == SpanKind::Comment) {
            blank(out, piece);
        } else if (piece.size() >= 2 && (piece[0] == '"' || piece[0] == '\'')) {
            out += piece[0];
            if (piece.back() == piece[0]) {
                blank(out, piece.substr(1, piece.size() - 2));
                out += piece.back();
            } else {
                blank(out, piece.substr(1));
            }
        } else if (auto open = long_open(piece, 0)) {
            out += piece.substr(0, open->len);
            std::string_view rest = piece.substr(open->len);
            // An unclosed long string has no closer to keep, so everything behind its opener is
            // blanked.
            if (rest.ends_with(open->closer)) {
                blank(out, rest.substr(0, rest.size() - open->closer.size()));
                out += open->closer;
            } else {
                blank(out, rest);
            }
        } else {
            // Reached by a lone quote at the end of a line or of the text: one byte, replaced by
            // one space.
            blank(out, piece);
        }
    }
    out += text.substr(at);
    return out;
}

// The views point into text, which must outlive the result. Empty lines inside a long comment are
// listed too.
std::vector<CommentLine> comment_lines(std::string_view text, const std::vector<Span>& spans,
                                       const std::vector<std::uint32_t>& line_starts) {
    std::vector<CommentLine> out;
    for (const Span& s : spans) {
        if (s.kind != SpanKind::Comment) continue;
        std::size_t at = s.start;
        while (true) {
            const std::size_t lf = text.find('\n', at);
            const std::size_t end = (lf == std::string_view::npos || lf >= s.end) ? s.end : lf;
            out.push_back({text::position(text, line_starts, at).line, text.substr(at, end - at)});
            if (end == s.end) break;
            at = end + 1;
        }
    }
    return out;
}

std::optional<std::vector<ArgRange>> call_args(std::string_view text, std::size_t open) {
    std::vector<ArgRange> args;
    int depth = 0;
    // The loop starts on the opening bracket itself, which raises depth to 1; commas count only at
    // that depth, so those in nested calls or tables do not split.
    std::size_t arg_start = open + 1;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ',' && depth == 1) {
            args.emplace_back(arg_start, i);
            arg_start = i + 1;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth == 1) {
                std::string_view last = text.substr(arg_start, i - arg_start);
                const bool blank_last = std::all_of(last.begin(), last.end(), [](char ch) {
                    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' ||
                           ch == '\v';
                });
                // "f( )" has no arguments, but after a comma a blank piece counts: "f(a, )" gives
                // two ranges.
                if (args.empty() && blank_last) return args;
                args.emplace_back(arg_start, i);
                return args;
            }
            --depth;
        }
    }
    return std::nullopt;
}

std::string depth0_view(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    long depth = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto s = ide_core::unicode::decode_at(text, i);
        const char c = text[i];
        if (c == '(' || c == '[' || c == '{') {
            out += c;
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            out += c;
            --depth;
        } else if (depth == 0) {
            out += text.substr(i, s.size);
        } else {
            // One space per decoded character here, so the view can be shorter in bytes than the
            // text, and line feeds inside brackets vanish. A stray closer makes depth negative,
            // which also blanks.
            out += ' ';
        }
        i += s.size;
    }
    return out;
}

} // namespace ide_kiv_rules::lua
