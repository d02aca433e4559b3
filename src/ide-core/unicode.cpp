/*
 * Turns UTF-8 bytes into scalar values, grapheme clusters, UTF-16 positions, lines, and trimmed or
 * rewritten strings. The private decode does the byte range checks; decode_at wraps it and drops
 * the validity flag, and the scalar loops advance by the size it returns, which is at least 1, so
 * they end on any input. ICU supplies case mapping, character properties and cluster boundaries,
 * with a simpler fallback when mapping or boundary analysis fails. The only state kept between
 * calls is one break iterator per thread. Functions returning string_view hand out slices of the
 * caller's bytes, which must outlive them.
 */
#include "ide-core/unicode.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

namespace ide_core::unicode {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The default bounds fit a general continuation byte; decode narrows them for the byte after
// certain leads.
bool is_continuation(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return b >= lo && b <= hi;
}

// A UText over UTF-8 bytes, closed on every path.
class Utf8Text {
public:
    Utf8Text(std::string_view bytes, UErrorCode& status) {
        utext_openUTF8(&text_, bytes.data(), static_cast<int64_t>(bytes.size()), &status);
    }
    ~Utf8Text() { utext_close(&text_); }
    // A copy would lead to two destructors closing the same UText state.
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;
    UText* get() { return &text_; }

private:
    // ICU needs a UText set up with this initializer before it is opened; as a member initializer
    // it runs before the constructor body does the opening.
    UText text_ = UTEXT_INITIALIZER;
};

// Making a character break iterator loads rule data, so each thread keeps one.
icu::BreakIterator* grapheme_iterator() {
    // The lambda runs once per thread, on the first call. A failure is kept too: the stored null
    // makes later calls on that thread take the fallback in for_each_grapheme without trying
    // again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

// Calls `on_cluster(begin, end)` for every extended grapheme cluster.
template <typename F> void for_each_grapheme(std::string_view utf8, F&& on_cluster) {
    if (utf8.empty()) return;
    icu::BreakIterator* iterator = grapheme_iterator();
    UErrorCode status = U_ZERO_ERROR;
    // Declared before the loop so that the text stays open for as long as the iterator reads from
    // it.
    Utf8Text text(utf8, status);
    if (iterator != nullptr && U_SUCCESS(status)) iterator->setText(text.get(), status);
    // Status is tested again because setText can fail as well as the opening of the text.
    if (iterator == nullptr || U_FAILURE(status)) {
        // Without ICU data, one cluster per scalar value is the closest honest answer.
        for (std::size_t pos = 0; pos < utf8.size();) {
            std::size_t size = decode_at(utf8, pos).size;
            on_cluster(pos, pos + size);
            pos += size;
        }
        return;
    }
    int32_t begin = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
        on_cluster(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
        begin = end;
    }
}

} // namespace

namespace {

// `valid` is separate from `value` because U+FFFD can also be properly encoded in the input as EF
// BF BD; the value alone can't tell that from a decoding error.
struct Decoded {
    char32_t value;
    std::size_t size;
    bool valid;
};

// Well-formed sequences per the Unicode table of UTF-8 byte ranges; an
// ill-formed one ends at its first unexpected byte (the maximal subpart).
Decoded decode(std::string_view utf8, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t value = 0;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F would
        // encode a surrogate (D800 to DFFF).
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        // After F0, a second byte below 90 would encode a value under 0x10000, which fits in three
        // bytes; after F4, one above 8F would pass 0x10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or F5 and above: one byte is consumed, so the caller
        // resumes right after it.
        return {REPLACEMENT, 1, false};
    }
    std::size_t size = 1;
    for (std::size_t k = 0; k < need; ++k) {
        // Only the byte right after the lead has a narrowed range.
        const bool ok = pos + size < utf8.size() &&
                        is_continuation(byte(pos + size), k == 0 ? lo : 0x80, k == 0 ? hi : 0xBF);
        // The offending byte isn't counted, so it is decoded afresh as a possible lead: E4 B8
        // followed by "a" gives size 2, and "a" survives.
        if (!ok) return {REPLACEMENT, size, false};
        value = (value << 6) | (byte(pos + size) & 0x3F);
        ++size;
    }
    return {value, size, true};
}

} // namespace

Scalar decode_at(std::string_view utf8, std::size_t pos) {
    Decoded d = decode(utf8, pos);
    return {d.value, d.size};
}

std::string lower_full(std::string_view utf8) {
    // Most names are ASCII, where the full mapping only changes A-Z; skipping ICU there
    // keeps index builds from being dominated by case mapping.
    if (std::all_of(utf8.begin(), utf8.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return lower_ascii(utf8);
    std::string out;
    // Only a starting size, as the mapping can lengthen text: U+0130 takes two bytes, its
    // lower-case form "i" plus U+0307 three.
    out.reserve(utf8.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no Turkish or Lithuanian special cases.
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())),
                              sink, nullptr, status);
    // Anything the sink already wrote is dropped and the ASCII mapping starts again from the
    // input.
    if (U_FAILURE(status)) return lower_ascii(utf8);
    return out;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    // Working on single bytes can't damage multi-byte characters, whose bytes are all 0x80 or
    // above and so outside A-Z.
    for (char& c : out)
        c = lower_ascii(c);
    return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    // The four-iterator form also compares lengths, so a prefix isn't equal to the longer text.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

std::string_view trim_start(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        Scalar s = decode_at(text, begin);
        // An ill-formed sequence decodes to U+FFFD, which isn't white space, so trimming stops
        // there and keeps the raw bytes.
        if (!is_white_space(s.value)) break;
        begin += s.size;
    }
    return text.substr(begin);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last scalar value (at most 4 bytes).
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        Scalar s = decode_at(text, start);
        // A size mismatch means the bytes stepped over aren't one character. For E3 80 80 80,
        // `start` reaches 0 but U+3000 takes only three of the four bytes, so the stray last byte
        // stops the trim and everything is kept.
        if (start + s.size != end || !is_white_space(s.value)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    return trim_end(trim_start(text));
}

namespace {

std::vector<std::string_view> split_lines(std::string_view text, bool keep_final_empty) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            // `start` equals the size when the text is empty or ends with a feed; only then do the
            // two public variants differ.
            if (keep_final_empty || start < text.size()) lines.push_back(text.substr(start));
            return lines;
        }
        std::string_view line = text.substr(start, lf - start);
        // Reached only for pieces ended by a feed, so a carriage return at the very end of the
        // text stays.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = lf + 1;
    }
}

} // namespace

std::vector<std::string_view> split_lines_keeping_final_empty(std::string_view text) {
    return split_lines(text, true);
}

std::vector<std::string_view> split_lines_dropping_final_empty(std::string_view text) {
    return split_lines(text, false);
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
    // An empty needle would be found at the same place forever, since the search advances by its
    // length.
    if (needle.empty()) return 0;
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // The search runs over the original text, never over `out`, so a `to` that contains `from`
    // isn't replaced again. "aaa" with "aa" to "b": hit at 0, `at` becomes 2, no further hit, the
    // tail "a" is added, giving "ba".
    for (std::size_t hit = text.find(from); hit != std::string_view::npos;
         hit = text.find(from, at)) {
        out.append(text.substr(at, hit - at));
        out.append(to);
        at = hit + from.size();
    }
    out.append(text.substr(at));
    return out;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const Scalar s = decode_at(text, i);
        switch (s.value) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (s.value < 0x20 || s.value == 0x7F)
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(s.value));
            else
                out += from_u32(std::u32string_view(&s.value, 1));
        }
        i += s.size;
    }
    out += '"';
    return out;
}

std::vector<std::string> split_params(std::string_view list) {
    std::vector<std::string> out;
    std::size_t i = 0;
    // `<=` lets the last piece be handled even when empty; with no comma left, `j` is the size and
    // `i` becomes size + 1, which ends the loop.
    while (i <= list.size()) {
        std::size_t j = list.find(',', i);
        if (j == std::string_view::npos) j = list.size();
        std::string_view piece = trim_white_space(list.substr(i, j - i));
        if (!piece.empty()) out.emplace_back(piece);
        i = j + 1;
    }
    return out;
}

bool is_alphabetic(char32_t c) {
    // The range test comes first so the cast to ICU's signed type can't yield a negative code.
    return c <= 0x10FFFF && u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_alphanumeric(char32_t c) {
    if (c > 0x10FFFF) return false;
    const auto code = static_cast<UChar32>(c);
    // The numeric type covers more than decimal digits: U+00BD (one half) has one and counts here,
    // though it isn't alphabetic.
    return u_isUAlphabetic(code) || u_getIntPropertyValue(code, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_white_space(char32_t c) {
    if (c > 0x10FFFF) return false;
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::size_t scalar_count(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < utf8.size(); ++count)
        pos += decode_at(utf8, pos).size;
    return count;
}

std::size_t grapheme_count(std::string_view utf8) {
    std::size_t count = 0;
    for_each_grapheme(utf8, [&](std::size_t, std::size_t) { ++count; });
    return count;
}

std::vector<std::string_view> graphemes(std::string_view utf8) {
    std::vector<std::string_view> out;
    for_each_grapheme(utf8, [&](std::size_t begin, std::size_t end) {
        out.push_back(utf8.substr(begin, end - begin));
    });
    return out;
}

std::string truncate_chars(std::string_view utf8, std::size_t n) {
    std::size_t pos = 0;
    // Ill-formed sequences count as one value each, but their original bytes are copied rather
    // than replaced.
    for (std::size_t taken = 0; taken < n && pos < utf8.size(); ++taken)
        pos += decode_at(utf8, pos).size;
    return std::string(utf8.substr(0, pos));
}

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    // One value per byte is the upper bound, so the loop never has to grow the string.
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        Scalar s = decode_at(utf8, pos);
        out.push_back(s.value);
        pos += s.size;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    // Must come before the length choice: the replaced value then takes the three-byte branch and
    // is written as EF BF BD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // For U+00E9: 0xC0 | 3 = C3, then 0x80 | 0x29 = A9. The longer branches split off six bits
        // per continuation byte in the same way.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string from_u32(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        append_utf8(out, c);
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // ASCII runs are the common case.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        Decoded d = decode(bytes, pos);
        // The flag is tested, not the value, so a properly encoded U+FFFD passes.
        if (!d.valid) return false;
        pos += d.size;
    }
    return true;
}

namespace {

// UTF-16 units of the scalar value at `pos`, with its size in bytes.
std::size_t units_at(std::string_view utf8, std::size_t pos, std::size_t& size) {
    Scalar s = decode_at(utf8, pos);
    size = s.size;
    return s.value >= 0x10000 ? 2 : 1;
}

} // namespace

std::size_t utf16_len(std::string_view utf8) {
    return utf16_col(utf8, utf8.size());
}

std::size_t utf16_col(std::string_view utf8, std::size_t offset) {
    offset = std::min(offset, utf8.size());
    std::size_t col = 0;
    // units_at sets `size` in the body, before the loop's step adds it to `pos`.
    for (std::size_t pos = 0, size = 0; pos < offset; pos += size)
        col += units_at(utf8, pos, size);
    return col;
}

std::size_t byte_at_utf16(std::string_view utf8, std::size_t col) {
    std::size_t pos = 0, size = 0;
    for (std::size_t at = 0; pos < utf8.size(); pos += size) {
        at += units_at(utf8, pos, size);
        if (at > col) break;
    }
    return pos;
}

} // namespace ide_core::unicode
