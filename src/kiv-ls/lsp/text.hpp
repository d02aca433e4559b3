#pragma once
// Open documents and the two text helpers every editor feature reads lines with.
//
//   line_at("a\r\nb", 0)           "a"  (one trailing CR dropped; "" past the last line)
//   before_cursor(text, 1, 1)      everything up to the cursor, earlier lines with their LFs

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv_ls::text {

// One document the editor has open, as the editor last sent it.
struct Doc {
    std::string path;
    std::string text;
    std::int32_t version = 0;
    // The version at the last save; the open version until the first save.
    std::optional<std::int32_t> saved_version;

    bool unchanged_since_save() const { return saved_version == version; }
};

// Piece `line` of `text` split at every LF, without one trailing CR; empty past the end.
std::string_view line_at(std::string_view text, std::uint32_t line);

// The text from its start up to the cursor: earlier lines whole (their CRs kept) with an LF
// each, then the characters of the cursor's line (CR dropped) that start before UTF-16
// column `character`. A line past the end gives the whole text with one LF added.
std::string before_cursor(std::string_view text, std::uint32_t line, std::uint32_t character);

// The byte offset in `line` where the characters that start before UTF-16 column `character`
// end: a column between the two units of an astral character takes the whole character in;
// a column past the end gives the line's length.
std::size_t byte_at_column(std::string_view line, std::uint32_t character);

} // namespace kiv_ls::text
