#pragma once
// Quick readers for the bulk of two xlsx parts: the rows and cells inside a sheet's
// <sheetData>, and the entries inside the shared strings' <sst>. Each knows only the plain
// shapes writers produce (rows of cells with <f>, <v> or <is><t> inside; entries of <t> texts,
// rich runs and phonetic runs; the predefined and numeric character references, UTF-8 text)
// and answers Unusual for anything else, so that the caller can hand the whole part to the XML
// parser: what they read, they read as expat would.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ide_workbook::detail::sheet_scan {

// An attribute by its local name ("x14ac:dyDescent" gives "dyDescent").
struct Attr {
    std::string_view local;
    std::string_view value;
};

// The value element a cell holds: none, <v>, or <is> (whose <t> texts are joined).
enum class Content : std::uint8_t { None, Value, Inline };

class Events {
public:
    virtual ~Events() = default;
    // Each returns false to stop the scan (the receiver keeps its reason).
    virtual bool row(std::span<const Attr> attrs) = 0;
    virtual bool cell(std::span<const Attr> attrs, Content content, std::string_view text) = 0;
};

enum class Outcome : std::uint8_t {
    Done,    // met </sheetData>; `consumed` stops at its '<'
    More,    // the text ends inside an item; `consumed` stops at its start
    Unusual, // something this reader does not know; nothing can be trusted past `consumed`
    Stopped, // a receiver returned false
};

struct Result {
    Outcome outcome;
    std::size_t consumed;
};

// What both scanners read alike: a tag's attributes and character data.
class Lexer {
protected:
    // `bound` says whether an attribute's namespace prefix is declared in the document.
    explicit Lexer(std::function<bool(std::string_view)> bound) : bound_(std::move(bound)) {}

    struct Cursor;
    enum class Step : std::uint8_t { Ok, More, Unusual };
    Step attributes(Cursor& c, bool& empty);
    Step text_until_tag(Cursor& c, std::string* out);
    // Past white space to the next tag: none where a tag of two bytes or more starts there, else
    // how the scan ends at that place.
    static std::optional<Outcome> to_tag(Cursor& c);

    static constexpr std::size_t MAX_ATTRS = 16;
    Attr attrs_[MAX_ATTRS];
    std::size_t attr_count_ = 0;

private:
    std::function<bool(std::string_view)> bound_;
};

class Scanner : public Lexer {
public:
    explicit Scanner(std::function<bool(std::string_view)> bound) : Lexer(std::move(bound)) {}

    // Reads whole items (a row's tags, a whole cell, whitespace) from the start of `text`,
    // which continues where the previous call's `consumed` ended.
    Result scan(std::string_view text, Events& events);

    bool in_row() const { return in_row_; }

private:
    Step read_cell(Cursor& c, Content& content);

    bool in_row_ = false;
    Attr cell_attrs_[MAX_ATTRS];
    std::size_t cell_attr_count_ = 0;
    std::string text_;
};

class StringEvents {
public:
    virtual ~StringEvents() = default;
    // One <si>: the texts its <t> elements outside <rPh> hold, joined as the parser's events
    // give them (before the `_xHHHH_` escapes). False stops the scan.
    virtual bool entry(std::string_view text) = 0;
};

class StringsScanner : public Lexer {
public:
    // An entry whose text passes `max_text` bytes is unusual: the parser tells how far it went.
    StringsScanner(std::function<bool(std::string_view)> bound, std::size_t max_text)
        : Lexer(std::move(bound)), max_text_(max_text) {}

    // Reads whole entries and whitespace from the start of `text`, which continues where the
    // previous call's `consumed` ended.
    Result scan(std::string_view text, StringEvents& events);

private:
    Step read_entry(Cursor& c);

    std::size_t max_text_;
    std::string text_;
};

} // namespace ide_workbook::detail::sheet_scan
