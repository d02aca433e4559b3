/*
 * Finds lines and cursor positions in a text held as UTF-8 bytes. line_at and before_cursor both
 * go through line_start and piece_at, so they agree on where a line begins and that one trailing
 * CR is not part of it. before_cursor and byte_at_column step over decoded characters under the
 * same stopping rule, so a column past the end of the line stops at its last byte.
 */
#include "kiv-ls/lsp/text.hpp"

#include "ide-core/unicode.hpp"

namespace kiv_ls::text {

namespace {

// Byte offset where piece `line` starts; none when the text has fewer pieces.
std::optional<std::size_t> line_start(std::string_view text, std::uint32_t line) {
    std::size_t start = 0;
    for (std::uint32_t i = 0; i < line; ++i) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) return std::nullopt;
        start = nl + 1;
    }
    return start;
}

std::string_view piece_at(std::string_view text, std::size_t start) {
    std::string_view piece = text.substr(start);
    piece = piece.substr(0, piece.find('\n'));
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    return piece;
}

} // namespace

std::string_view line_at(std::string_view text, std::uint32_t line) {
    auto start = line_start(text, line);
    if (!start) return {};
    return piece_at(text, *start);
}

std::string before_cursor(std::string_view text, std::uint32_t line, std::uint32_t character) {
    auto start = line_start(text, line);
    if (!start) return std::string(text) + "\n";
    std::string out(text.substr(0, *start));
    std::string_view piece = piece_at(text, *start);
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < piece.size() && units < character;) {
        auto scalar = ide_core::unicode::decode_at(piece, pos);
        out.append(piece.substr(pos, scalar.size));
        // A character above U+FFFF takes two UTF-16 units. For "a😀b" and column 2 the count goes
        // 0, 1, 3, so the loop ends with the emoji taken whole.
        units += scalar.value > 0xFFFF ? 2 : 1;
        pos += scalar.size;
    }
    return out;
}

std::size_t byte_at_column(std::string_view line, std::uint32_t character) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < line.size() && units < character) {
        auto scalar = ide_core::unicode::decode_at(line, pos);
        units += scalar.value > 0xFFFF ? 2 : 1;
        pos += scalar.size;
    }
    return pos;
}

} // namespace kiv_ls::text
