#pragma once
// The TXT parser: one pass over the lines of a script's text, a block state machine per
// section (`#IF`/`#OR` open a check block, `#ACT` an action block, `#SAY` dialogue, ...),
// giving a TxtDoc. It never fails; whatever looks wrong becomes a diagnostic.
//
//   parse(text)            the document
//   Line::pos / Line::col  a byte offset in a line as an editor position

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ide-kiv-txt/model.hpp"

namespace ide_kiv_txt::parse {

using model::Pos;
using model::TxtDoc;

// Longest line the parser reads; longer ones are reported and not lexed.
inline constexpr std::size_t MAX_LINE_BYTES = 16384;

// One line of a document while it is parsed.
class Line {
public:
    Line(std::string_view text, std::uint32_t index, std::uint32_t start)
        : text_(text), index_(index), start_(start) {}

    std::string_view text() const { return text_; }
    std::uint32_t index() const { return index_; }
    std::uint32_t start() const { return start_; }

    // `offset` bytes into the line; the column is clamped to the line's end.
    Pos pos(std::size_t offset) const;
    // UTF-16 units before byte `offset` (clamped); inside a character, the units before it.
    std::uint32_t col(std::size_t offset) const;

private:
    std::string_view text_;
    std::uint32_t index_;
    std::uint32_t start_;
    mutable std::int8_t ascii_ = -1; // unknown until the first column is asked for
    // How far the columns were counted: a character boundary and the units before it.
    // Positions are mostly asked for left to right, so counting goes on from there.
    mutable std::uint32_t counted_ = 0;
    mutable std::uint32_t counted_units_ = 0;
};

TxtDoc parse(std::string_view text);
// The same, keeping `text` as the document's text instead of copying it.
TxtDoc parse_owned(std::string text);

// Takes a document piece by piece as the parse reads it, in document order, when the whole
// of it is not kept: a cross-file scan summarises each item and drops it.
class ItemSink {
public:
    virtual ~ItemSink() = default;
    // A section header: its label and spans, before any of its items.
    virtual void section(const model::Section& header) = 0;
    virtual void item(const model::Item& item) = 0;
};

// Parses `text` into `sink` instead of a document; the diagnostics are dropped. The number of
// lines, as `TxtDoc::line_starts` would hold.
std::uint32_t parse_into(std::string_view text, ItemSink& sink);

// The references of `text`, which starts `base` bytes into `line`, in document positions.
std::vector<model::Ref> refs_of(const Line& line, std::size_t base, std::string_view text,
                                std::optional<std::string_view> file = std::nullopt);

} // namespace ide_kiv_txt::parse
