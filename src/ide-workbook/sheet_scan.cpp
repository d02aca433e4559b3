/*
 * Reads rows and cells, or shared string entries, straight from XML bytes and hands them to a
 * receiver item by item. Two scan loops move a cursor over the text: to_tag finds the next tag,
 * tag_is names it, and attributes and text_until_tag take in what follows. These steps answer Ok,
 * More or Unusual, which the loops turn into an Outcome with the offset where the current item
 * began, so that a caller can resume there with more text or turn to the parser. Attributes land
 * in one shared array that the next attributes call overwrites. Between calls the row scanner
 * remembers whether it is inside a row.
 */
#include "ide-workbook/sheet_scan.hpp"

#include <array>
#include <cstring>

#include "ide-core/unicode.hpp"

namespace ide_workbook::detail::sheet_scan {

namespace {

// Byte classes of character data and attribute values.
enum : std::uint8_t { PLAIN, LT, AMP, BRACKET, HIGH, QUOTE, OTHER };

// The first branch that fits decides, so a byte has one class: 0xE5 is HIGH, a carriage return
// OTHER, a tab PLAIN. Built at compile time into CLASSES.
constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        std::uint8_t k = PLAIN;
        if (b >= 0x80) k = HIGH;
        // Tab and newline pass; carriage returns (which expat folds) and other controls do not,
        // nor DEL, to stay on ground expat surely shares.
        else if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F)
            k = OTHER;
        else if (b == '<')
            k = LT;
        else if (b == '&')
            k = AMP;
        else if (b == ']')
            k = BRACKET;
        else if (b == '"' || b == '\'')
            k = QUOTE;
        t[static_cast<std::size_t>(b)] = k;
    }
    return t;
}
constexpr auto CLASSES = make_classes();

// A carriage return does not count, so "\r\n" between two tags makes to_tag answer Unusual.
bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
// ASCII letters and '_' only. The colon is left out, so attributes handles prefixes itself and
// read_entry refuses a prefixed element.
bool name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool name_char(char c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The length of the well-formed UTF-8 character at `p` that XML allows, 0 when there is
// none, -1 when the text ends inside it.
int utf8_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char b = p[0];
    int n = 0;
    // The range of the second byte. Narrowing it below refuses overlong forms and values past
    // U+10FFFF: E0 9F BF would spell U+07FF in three bytes, and 9F is under the raised limit A0.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF)
        n = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Comes before the other bytes are read. A cut character gives -1 even if the bytes present
    // are already wrong; that is settled once the rest arrives.
    if (end - p < n) return -1;
    if (p[1] < lo || p[1] > hi) return 0;
    for (int i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    // U+FFFE and U+FFFF are not characters.
    if (b == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;
    return n;
}

// Judges numeric references. A carriage return passes here because a reference may spell one,
// while the raw byte is refused through CLASSES.
bool xml_char(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

} // namespace

// The steps advance it in place, and after More or Unusual it may stand in the middle of an item.
// The scan loops therefore report the item's saved start and not this position.
struct Lexer::Cursor {
    const char* p;
    const char* end;
    std::size_t left() const { return static_cast<std::size_t>(end - p); }
};

namespace {

enum class Match : std::uint8_t { Yes, No, More };

// Whether `<name` (or `</name` with `close`) starts at the cursor, followed by a delimiter.
Match tag_is(const char* p, const char* end, std::string_view name, bool close) {
    const std::size_t open = close ? 2 : 1;
    // Counts the delimiter too: 5 bytes for "<row" and 6 for "</row".
    const std::size_t need = open + name.size() + 1;
    const std::size_t have = static_cast<std::size_t>(end - p);
    // Comparing whatever is there settles a mismatch early: for "row", the text "<x" is No at
    // once, while "<ro" is More.
    const std::size_t cmp = std::min(have, need - 1);
    for (std::size_t i = 0; i < cmp; ++i) {
        const char want = i == 0 ? '<' : (close && i == 1) ? '/' : name[i - open];
        if (p[i] != want) return Match::No;
    }
    if (have < need) return Match::More;
    const char d = p[need - 1];
    // Without the delimiter, the name "c" would also match "<col". A '/' may follow the name of a
    // start tag but not that of an end tag.
    return space(d) || d == '>' || (!close && d == '/') ? Match::Yes : Match::No;
}

} // namespace

// After an element's name: its attributes up to '>' or "/>".
Lexer::Step Lexer::attributes(Cursor& c, bool& empty) {
    // Drops the attributes of the tag read before, so a caller that still needs those must have
    // copied them.
    attr_count_ = 0;
    for (;;) {
        // XML wants white space before an attribute, so a="1"b="2" is refused below, while '>' and
        // "/>" may follow a value directly.
        bool spaced = false;
        while (c.p < c.end && space(*c.p)) {
            ++c.p;
            spaced = true;
        }
        if (c.p == c.end) return Step::More;
        if (*c.p == '>') {
            ++c.p;
            empty = false;
            return Step::Ok;
        }
        if (*c.p == '/') {
            if (c.left() < 2) return Step::More;
            if (c.p[1] != '>') return Step::Unusual;
            c.p += 2;
            empty = true;
            return Step::Ok;
        }
        // The count test also keeps the write at the end of the loop inside attrs_: a seventeenth
        // attribute is Unusual.
        if (!spaced || attr_count_ == MAX_ATTRS || !name_start(*c.p)) return Step::Unusual;
        const char* name = c.p;
        const char* colon = nullptr;
        for (++c.p; c.p < c.end; ++c.p) {
            if (name_char(*c.p)) continue;
            // One colon may split prefix and local name, and a name must start right after it. A
            // second colon ends the loop and then fails the test for '='.
            if (*c.p != ':' || colon) break;
            if (c.left() < 2) return Step::More;
            if (!name_start(c.p[1])) return Step::Unusual;
            colon = c.p;
        }
        const char* name_end = c.p;
        while (c.p < c.end && space(*c.p))
            ++c.p;
        if (c.p == c.end) return Step::More;
        if (*c.p != '=') return Step::Unusual;
        ++c.p;
        while (c.p < c.end && space(*c.p))
            ++c.p;
        if (c.p == c.end) return Step::More;
        const char quote = *c.p;
        if (quote != '"' && quote != '\'') return Step::Unusual;
        const char* value = ++c.p;
        for (;;) {
            if (c.p == c.end) return Step::More;
            const auto k = CLASSES[static_cast<unsigned char>(*c.p)];
            // Only the kind of quote that opened the value ends it. The other kind has class QUOTE
            // and is taken as an ordinary byte below.
            if (*c.p == quote) break;
            // The parser folds tabs and newlines to spaces and decodes references.
            if ((k == PLAIN && *c.p != '\t' && *c.p != '\n') || k == BRACKET || k == QUOTE) {
                ++c.p;
                continue;
            }
            // Font names in rich runs are often not ASCII.
            if (k != HIGH) return Step::Unusual;
            const int n = utf8_length(reinterpret_cast<const unsigned char*>(c.p),
                                      reinterpret_cast<const unsigned char*>(c.end));
            if (n < 0) return Step::More;
            if (n == 0) return Step::Unusual;
            c.p += n;
        }
        const std::string_view prefix =
            colon ? std::string_view(name, static_cast<std::size_t>(colon - name)) : "";
        const std::string_view local =
            colon ? std::string_view(colon + 1, static_cast<std::size_t>(name_end - colon - 1))
                  : std::string_view(name, static_cast<std::size_t>(name_end - name));
        // A namespace declaration could change what names mean from here on, and nothing here
        // keeps track of that.
        if (prefix == "xmlns" || (prefix.empty() && local == "xmlns")) return Step::Unusual;
        if (!prefix.empty() && !bound_(prefix)) return Step::Unusual;
        // The same local name twice may be the same attribute under two prefixes.
        for (std::size_t i = 0; i < attr_count_; ++i)
            if (attrs_[i].local == local) return Step::Unusual;
        // The value needs no decoding, since references, tabs and newlines were refused above.
        // Both views point into the scanned text and last no longer than it does.
        attrs_[attr_count_++] = {local,
                                 std::string_view(value, static_cast<std::size_t>(c.p - value))};
        ++c.p;
    }
}

// The two-byte test lets the scan loops read c.p[1] without a check of their own. Text of nothing
// but white space gives More with the cursor at its end, so the space counts as consumed.
std::optional<Outcome> Lexer::to_tag(Cursor& c) {
    while (c.p < c.end && space(*c.p))
        ++c.p;
    if (c.p == c.end) return Outcome::More;
    if (*c.p != '<') return Outcome::Unusual;
    if (c.left() < 2) return Outcome::More;
    return std::nullopt;
}

// Character data up to the next '<', decoded into `out` (checked only when null).
Lexer::Step Lexer::text_until_tag(Cursor& c, std::string* out) {
    // Start of the bytes not yet copied. They are appended in one piece at a tag or a reference:
    // for "a&lt;b<" that is "a", then '<' from the reference, then "b".
    const char* run = c.p;
    auto flush = [&] {
        if (out) out->append(run, static_cast<std::size_t>(c.p - run));
    };
    for (;;) {
        if (c.p == c.end) return Step::More;
        switch (CLASSES[static_cast<unsigned char>(*c.p)]) {
        case PLAIN:
        case QUOTE:
            ++c.p;
            continue;
        case LT:
            flush();
            return Step::Ok;
        case BRACKET:
            // It takes three bytes to rule out "]]>", so a bracket nearer the end than that waits
            // for more text.
            if (c.left() < 3) return Step::More;
            if (c.p[1] == ']' && c.p[2] == '>')
                return Step::Unusual; // "]]>" is not allowed in text
            // Moves by one byte only, so that in "]]]>" the test succeeds at the second bracket.
            ++c.p;
            continue;
        case HIGH: {
            const int n = utf8_length(reinterpret_cast<const unsigned char*>(c.p),
                                      reinterpret_cast<const unsigned char*>(c.end));
            if (n < 0) return Step::More;
            if (n == 0) return Step::Unusual;
            c.p += n;
            continue;
        }
        case AMP: {
            flush();
            // A reference may take 12 bytes with its '&' and ';', enough for "&#x10FFFF;", which
            // has 10. With no ';' in 12 bytes it is Unusual; with fewer bytes at hand it may still
            // come.
            const void* semi_at = std::memchr(c.p, ';', std::min<std::size_t>(c.left(), 12));
            if (!semi_at) return c.left() < 12 ? Step::More : Step::Unusual;
            const char* semi = static_cast<const char*>(semi_at);
            const std::string_view ref(c.p + 1, static_cast<std::size_t>(semi - c.p - 1));
            char plain = 0;
            if (ref == "lt")
                plain = '<';
            else if (ref == "gt")
                plain = '>';
            else if (ref == "amp")
                plain = '&';
            else if (ref == "quot")
                plain = '"';
            else if (ref == "apos")
                plain = '\'';
            if (plain) {
                if (out) *out += plain;
            } else {
                // Other entity names would need a declaration, so they go to the parser, as do
                // "&;" and "&#;".
                if (ref.size() < 2 || ref[0] != '#') return Step::Unusual;
                const bool hex = ref[1] == 'x';
                const std::string_view digits = ref.substr(hex ? 2 : 1);
                if (digits.empty()) return Step::Unusual;
                std::uint32_t cp = 0;
                for (const char d : digits) {
                    int v = -1;
                    if (d >= '0' && d <= '9')
                        v = d - '0';
                    else if (hex && d >= 'a' && d <= 'f')
                        v = d - 'a' + 10;
                    else if (hex && d >= 'A' && d <= 'F')
                        v = d - 'A' + 10;
                    if (v < 0) return Step::Unusual;
                    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
                    // Tested after each digit, so cp cannot overflow however many digits follow.
                    // For "&#x41;" it goes 4, then 4 * 16 + 1 = 65, the letter A.
                    if (cp > 0x10FFFF) return Step::Unusual;
                }
                if (!xml_char(cp)) return Step::Unusual;
                if (out) ide_core::unicode::append_utf8(*out, cp);
            }
            c.p = semi + 1;
            // The next run starts after the ';', so the raw bytes of the reference are not copied
            // as well.
            run = c.p;
            continue;
        }
        default:
            return Step::Unusual;
        }
    }
}

// A whole cell from its '<c'; its attributes end in cell_attrs_, its value in text_.
Scanner::Step Scanner::read_cell(Cursor& c, Content& content) {
    // Steps over "<c", which scan has already matched with tag_is.
    c.p += 2;
    bool empty = false;
    if (auto st = attributes(c, empty); st != Step::Ok) return st;
    // The child elements read below go through attributes too and overwrite attrs_, so the cell's
    // own are put aside until scan reports them.
    std::copy(attrs_, attrs_ + attr_count_, cell_attrs_);
    cell_attr_count_ = attr_count_;
    content = Content::None;
    // Also drops what a cut attempt at this same cell left behind, since a cell is read again from
    // its start after More.
    text_.clear();
    if (empty) return Step::Ok;
    bool formula = false;
    auto close = [&](std::string_view name) -> Step {
        // The shortest end tag: "</", the name and '>', so 4 bytes for "v". A longer name such as
        // "</vx>" passes the comparison but fails the test for '>'.
        const std::size_t need = name.size() + 3;
        if (c.left() < need) return Step::More;
        if (c.p[0] != '<' || c.p[1] != '/' || std::string_view(c.p + 2, name.size()) != name)
            return Step::Unusual;
        c.p += name.size() + 2;
        while (c.p < c.end && space(*c.p))
            ++c.p;
        if (c.p == c.end) return Step::More;
        if (*c.p != '>') return Step::Unusual;
        ++c.p;
        return Step::Ok;
    };
    // An element with text only: `<name attrs>text</name>` or `<name attrs/>`.
    auto leaf = [&](std::string_view name, std::string* out) -> Step {
        // The caller has matched '<' and the name with tag_is. With a null `out`, as for <f>, the
        // text is checked but not kept.
        c.p += name.size() + 1;
        bool leaf_empty = false;
        if (auto st = attributes(c, leaf_empty); st != Step::Ok) return st;
        if (leaf_empty) return Step::Ok;
        if (auto st = text_until_tag(c, out); st != Step::Ok) return st;
        return close(name);
    };
    for (;;) {
        while (c.p < c.end && space(*c.p))
            ++c.p;
        if (c.p == c.end) return Step::More;
        if (*c.p != '<') return Step::Unusual;
        // Four bytes settle each test below, the longest being "<is" with its delimiter. That is
        // why tag_is need only be compared with Yes here.
        if (c.left() < 4) return Step::More;
        if (c.p[1] == '/') return close("c");
        if (tag_is(c.p, c.end, "v", false) == Match::Yes) {
            // One value element to a cell: a second <v>, or a <v> beside an <is>, would mix two
            // texts in text_.
            if (content != Content::None) return Step::Unusual;
            content = Content::Value;
            if (auto st = leaf("v", &text_); st != Step::Ok) return st;
        } else if (tag_is(c.p, c.end, "f", false) == Match::Yes) {
            if (formula) return Step::Unusual;
            formula = true;
            if (auto st = leaf("f", nullptr); st != Step::Ok) return st;
        } else if (tag_is(c.p, c.end, "is", false) == Match::Yes) {
            if (content != Content::None) return Step::Unusual;
            content = Content::Inline;
            c.p += 3;
            bool is_empty = false;
            if (auto st = attributes(c, is_empty); st != Step::Ok) return st;
            // An empty <is/> still leaves the content Inline, with an empty text.
            if (is_empty) continue;
            for (;;) {
                while (c.p < c.end && space(*c.p))
                    ++c.p;
                // Comes before the byte at the cursor is read, so text that ends here gives More
                // too.
                if (c.left() < 4) return Step::More;
                if (*c.p != '<') return Step::Unusual;
                if (c.p[1] == '/') {
                    if (auto st = close("is"); st != Step::Ok) return st;
                    break;
                }
                const Match t = tag_is(c.p, c.end, "t", false);
                if (t != Match::Yes) return t == Match::More ? Step::More : Step::Unusual;
                // leaf appends to text_, so "<t>a</t><t>b</t>" gives "ab".
                if (auto st = leaf("t", &text_); st != Step::Ok) return st;
            }
        } else {
            // Too short to tell, or an element this reader leaves to the parser.
            return c.left() < 4 ? Step::More : Step::Unusual;
        }
    }
}

Result Scanner::scan(std::string_view text, Events& events) {
    Cursor c{text.data(), text.data() + text.size()};
    auto at = [&](const char* p) { return static_cast<std::size_t>(p - text.data()); };
    for (;;) {
        const auto tag = to_tag(c);
        // Taken after the white space, which therefore counts as consumed even when the item is
        // cut. From `<row r="1"><c><v>5` the row is reported and the answer is More at offset 11,
        // the '<' of the cell.
        const char* item = c.p;
        if (tag) return {*tag, at(item)};
        if (!in_row_) {
            // Any end tag here is the parser's to check: </sheetData> or a mismatch.
            if (c.p[1] == '/') return {Outcome::Done, at(item)};
            const Match row = tag_is(c.p, c.end, "row", false);
            if (row != Match::Yes)
                return {row == Match::More ? Outcome::More : Outcome::Unusual, at(item)};
            c.p += 4;
            bool empty = false;
            const Step st = attributes(c, empty);
            if (st != Step::Ok)
                return {st == Step::More ? Outcome::More : Outcome::Unusual, at(item)};
            if (!events.row(std::span<const Attr>(attrs_, attr_count_)))
                return {Outcome::Stopped, at(item)};
            // Set after the row was reported. An empty <row/> has no end tag to wait for, so the
            // scanner stays outside.
            in_row_ = !empty;
            continue;
        }
        if (c.p[1] == '/') {
            const Match end = tag_is(c.p, c.end, "row", true);
            if (end != Match::Yes)
                return {end == Match::More ? Outcome::More : Outcome::Unusual, at(item)};
            c.p += 5;
            while (c.p < c.end && space(*c.p))
                ++c.p;
            // in_row_ is still true here, so the next call reads the whole end tag again in the
            // same state.
            if (c.p == c.end) return {Outcome::More, at(item)};
            if (*c.p != '>') return {Outcome::Unusual, at(item)};
            ++c.p;
            in_row_ = false;
            continue;
        }
        const Match cell = tag_is(c.p, c.end, "c", false);
        if (cell != Match::Yes)
            return {cell == Match::More ? Outcome::More : Outcome::Unusual, at(item)};
        Content content = Content::None;
        // The whole cell is read before the event, so a cut cell is not reported half-way or
        // twice.
        const Step st = read_cell(c, content);
        if (st != Step::Ok) return {st == Step::More ? Outcome::More : Outcome::Unusual, at(item)};
        // The text is a view of text_, which the next cell overwrites; a receiver that keeps it
        // must copy it.
        if (!events.cell(std::span<const Attr>(cell_attrs_, cell_attr_count_), content, text_))
            return {Outcome::Stopped, at(item)};
    }
}

namespace {

// Elements one entry may nest (rich runs, their properties, phonetic runs) before the parser
// takes the part.
constexpr std::size_t MAX_ENTRY_DEPTH = 8;

} // namespace

// A whole entry from its '<si', its text in text_. The texts kept are those the parser's
// handler keeps: of each <t> started outside <rPh>, up to the next </t>.
StringsScanner::Step StringsScanner::read_entry(Cursor& c) {
    c.p += 3;
    text_.clear();
    bool empty = false;
    if (auto st = attributes(c, empty); st != Step::Ok) return st;
    if (empty) return Step::Ok;
    // Names of the open elements, as views into the scanned text, for checking end tags against.
    // The depth test below keeps writes inside the array.
    std::string_view open[MAX_ENTRY_DEPTH];
    std::size_t depth = 0;
    int phonetic = 0;
    // Whether text now goes to text_. In <r><t>a</t></r><rPh><t>b</t></rPh> the first <t> sets it
    // and "a" is kept; the second comes with phonetic at 1, leaves it false, and "b" is dropped.
    bool keep = false;
    for (;;) {
        if (auto st = text_until_tag(c, keep ? &text_ : nullptr); st != Step::Ok) return st;
        // A text of exactly max_text_ bytes still passes. The test follows each piece, so text_
        // may briefly hold more than the limit.
        if (text_.size() > max_text_) return Step::Unusual;
        if (c.left() < 2) return Step::More;
        if (c.p[1] == '/') {
            // With nothing open, the one end tag that fits is that of the entry itself.
            const std::string_view name = depth == 0 ? std::string_view("si") : open[depth - 1];
            if (c.left() < name.size() + 3) return Step::More;
            if (std::string_view(c.p + 2, name.size()) != name) return Step::Unusual;
            c.p += name.size() + 2;
            while (c.p < c.end && space(*c.p))
                ++c.p;
            if (c.p == c.end) return Step::More;
            if (*c.p != '>') return Step::Unusual;
            ++c.p;
            if (depth == 0) return Step::Ok;
            --depth;
            if (name == "t")
                keep = false;
            else if (name == "rPh")
                --phonetic;
            continue;
        }
        // Comments, CDATA, processing instructions and prefixed names are the parser's.
        if (!name_start(c.p[1])) return Step::Unusual;
        const char* name_at = c.p + 1;
        for (c.p = name_at + 1; c.p < c.end && name_char(*c.p); ++c.p) {
        }
        if (c.p == c.end) return Step::More;
        if (!space(*c.p) && *c.p != '>' && *c.p != '/') return Step::Unusual;
        const std::string_view name(name_at, static_cast<std::size_t>(c.p - name_at));
        // Refused at the limit even for an empty element, which would need no place on the stack.
        if (name == "si" || depth == MAX_ENTRY_DEPTH) return Step::Unusual;
        if (auto st = attributes(c, empty); st != Step::Ok) return st;
        // An empty element is its start and its end at once.
        if (name == "t") {
            // Inside <rPh> a <t> leaves keep as it stands, but an empty one clears it, as its end
            // tag would.
            if (phonetic == 0)
                keep = !empty;
            else if (empty)
                keep = false;
        }
        if (empty) continue;
        if (name == "rPh") ++phonetic;
        open[depth++] = name;
    }
}

Result StringsScanner::scan(std::string_view text, StringEvents& events) {
    Cursor c{text.data(), text.data() + text.size()};
    auto at = [&](const char* p) { return static_cast<std::size_t>(p - text.data()); };
    for (;;) {
        const auto tag = to_tag(c);
        const char* item = c.p;
        if (tag) return {*tag, at(item)};
        // Any end tag here is the parser's to check: </sst> or a mismatch.
        if (c.p[1] == '/') return {Outcome::Done, at(item)};
        // The empty entry, as writers pad tables with it, without the general steps.
        constexpr std::string_view EMPTY = "<si/>";
        // "<si />" or one with attributes takes the general path and gives the same empty entry.
        if (c.left() >= EMPTY.size() && std::string_view(c.p, EMPTY.size()) == EMPTY) {
            c.p += EMPTY.size();
            if (!events.entry({})) return {Outcome::Stopped, at(item)};
            continue;
        }
        const Match entry = tag_is(c.p, c.end, "si", false);
        if (entry != Match::Yes)
            return {entry == Match::More ? Outcome::More : Outcome::Unusual, at(item)};
        const Step st = read_entry(c);
        if (st != Step::Ok) return {st == Step::More ? Outcome::More : Outcome::Unusual, at(item)};
        // A view of text_, valid until the next entry is read.
        if (!events.entry(text_)) return {Outcome::Stopped, at(item)};
    }
}

} // namespace ide_workbook::detail::sheet_scan
