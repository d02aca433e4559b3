/*
 * Extracts numbered choices from a parameter description, one line at a time. parse() has
 * collect() gather candidate numbers from three patterns and sort them by position; each label
 * then runs from its own separator to the next candidate. clean_label() and read_number() decide
 * which candidates survive, and parse() merges repeated values across lines. Offsets are bytes and
 * the intermediate views point into the description, so text is copied only when a choice is kept.
 */
#include "ide-kiv-api/choices.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "ide-core/unicode.hpp"

namespace ide_kiv_api::choices {

namespace {

using ide_core::regex::Regex;

Regex compile_fixed(std::string_view pattern) {
    auto re = Regex::compile(pattern);
    if (re) return *std::move(re);
    // The patterns are fixed; should the engine ever refuse one, it matches nothing.
    return *Regex::compile("(?!)");
}

// One possible choice within a line; all offsets are bytes into the line.
struct Candidate {
    // Where the match of the number starts, including a leading "-" even when that turns out to be
    // a hyphen. The previous label ends here: in "x-2:甲" the position is 1 while number is "2".
    std::size_t position = 0;
    std::string_view number;
    std::size_t label_start = 0;
};

// The scalar value that ends just before byte `pos`, if any.
std::optional<char32_t> char_before(std::string_view line, std::size_t pos) {
    if (pos == 0) return std::nullopt;
    std::size_t start = pos - 1;
    // Steps back over UTF-8 continuation bytes, taking at most four bytes, so damaged text can't
    // send it far back.
    while (start > 0 && pos - start < 4 &&
           (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) {
        --start;
    }
    auto decoded = ide_core::unicode::to_u32(line.substr(start, pos - start));
    if (decoded.empty()) return std::nullopt;
    return decoded.back();
}

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A number right after one of these belongs to a name or an index ("param1:", "a[2]=").
bool glues_number(char32_t c) {
    // CJK characters are not listed, so "类型2:乙" still gives a choice while "param1:" does not.
    switch (c) {
    case '_':
    case '#':
    case '[':
    case ']':
    case '.':
    case '\'':
    case '"':
        return true;
    default:
        return is_ascii_letter(c) || is_ascii_digit(c);
    }
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Separators and punctuation a label may trail.
constexpr std::string_view TRAILING[] = {" ", ",", "-", ";", "|", "、", "。", "；", "，"};

// The label cleaned; empty when the candidate is to be dropped.
std::string_view clean_label(std::string_view label) {
    using ide_core::unicode::trim_white_space;
    label = trim_white_space(label);
    // Strips one suffix per pass and starts again, so mixed runs such as "， ;" go in whatever
    // order they appear.
    for (bool removed = true; removed && !label.empty();) {
        removed = false;
        for (std::string_view t : TRAILING) {
            if (ends_with(label, t)) {
                label.remove_suffix(t.size());
                removed = true;
                break;
            }
        }
    }
    // Removing punctuation can expose white space other than the plain space in TRAILING, such as
    // a tab.
    label = trim_white_space(label);
    // A closing bracket without an opening one usually closes a bracket around the whole list:
    // "随机)" becomes "随机", while "乙（备注）" stays whole.
    bool has_open =
        label.find('(') != std::string_view::npos || label.find("（") != std::string_view::npos;
    if (!has_open) {
        std::size_t closer = 0;
        if (ends_with(label, ")")) closer = 1;
        if (ends_with(label, "）")) closer = std::string_view("）").size();
        if (closer != 0) {
            if (label.size() == closer) return {};
            label.remove_suffix(closer);
            // Only the white space before the bracket goes, not the start.
            std::string_view trimmed = trim_white_space(label);
            if (trimmed.empty()) return {};
            label = label.substr(0, static_cast<std::size_t>(trimmed.data() - label.data()) +
                                        trimmed.size());
        }
    }
    return label;
}

// An optional sign and ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> read_number(std::string_view text) {
    // std::from_chars accepts a leading "-" but not "+".
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // The patterns' \d also matches full-width digits, which this check rejects.
    std::string_view digits = text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow ends here: 99999999999999999999 gives no value instead of a clamped one.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<Candidate> collect(std::string_view line) {
    std::vector<Candidate> found;

    // The pattern is anchored to the line start, so one search is enough.
    if (auto m = numbered_re().find_at(line, 0); m && m->groups.size() > 1 && m->groups[1]) {
        auto [s, e] = *m->groups[1];
        found.push_back({s, line.substr(s, e - s), m->end});
    }

    for (const auto& m : inline_numbered_re().find_all(line)) {
        if (m.groups.size() < 3 || !m.groups[1] || !m.groups[2]) continue;
        auto [s, e] = *m.groups[1];
        std::size_t label_at = m.groups[2]->first;
        // A digit after the dot means a decimal: "，1.0 为原始大小" is not choice 1.
        if (is_ascii_digit(static_cast<unsigned char>(line[label_at]))) continue;
        found.push_back({s, line.substr(s, e - s), label_at});
    }

    for (const auto& m : pair_re().find_all(line)) {
        if (m.groups.size() < 2 || !m.groups[1]) continue;
        auto [p, e] = *m.groups[1];
        std::string_view number = line.substr(p, e - p);
        std::size_t probe = p;
        if (number.starts_with('-')) {
            auto before = char_before(line, p);
            // In "1-3:普通" the match is "-3", and the digit before it makes the "-" a hyphen, so
            // the value is 3. Moving probe past the hyphen makes the glue check below look at "-",
            // which it allows.
            if (before && (*before == '-' || ide_core::unicode::is_alphanumeric(*before))) {
                // A hyphen as in "1-3:", not a sign.
                number.remove_prefix(1);
                probe = p + 1;
            }
        }
        if (auto before = char_before(line, probe); before && glues_number(*before)) continue;
        found.push_back({p, number, m.end});
    }

    // Of candidates at one position the first pattern's wins: the sort is stable and keeps
    // the order they were found in.
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return a.position < b.position;
    });
    // std::unique compares neighbours only, so it depends on the sort above.
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Candidate& a, const Candidate& b) {
                                return a.position == b.position;
                            }),
                found.end());
    return found;
}

} // namespace

// The optional bullet takes a leading "-" first, so "-1." reads as 1; "-1 =" is left to pair_re(),
// which keeps the sign.
const ide_core::regex::Regex& numbered_re() {
    static const Regex re = compile_fixed(R"(^\s*[-*]?\s*(-?\d+)\s*[.．、]\s*)");
    return re;
}

// Group 2 captures the label's first character, letting collect() tell a decimal from a list item.
const ide_core::regex::Regex& inline_numbered_re() {
    static const Regex re = compile_fixed(R"([,，;；]\s*(-?\d+)\s*[.．、]\s*(\S))");
    return re;
}

const ide_core::regex::Regex& pair_re() {
    static const Regex re = compile_fixed(R"((-?\d+)\s*[:：=＝]\s*)");
    return re;
}

std::vector<Choice> parse(std::string_view description) {
    std::vector<Choice> kept;
    std::unordered_map<std::int64_t, std::size_t> kept_at; // value -> index in `kept`
    bool ambiguous = false;

    for (std::string_view line : ide_core::unicode::split_lines_dropping_final_empty(description)) {
        auto candidates = collect(line);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const Candidate& c = candidates[i];
            std::string_view label;
            // A candidate that is dropped below still ends the label before it, because the
            // boundaries come from the full list.
            if (i + 1 < candidates.size()) {
                std::size_t next = candidates[i + 1].position;
                // Without this check the unsigned subtraction could wrap. In "1:2:甲" the two
                // offsets are equal, so 1 gets an empty label and is dropped.
                if (next >= c.label_start) label = line.substr(c.label_start, next - c.label_start);
            } else {
                label = line.substr(std::min(c.label_start, line.size()));
            }
            label = clean_label(label);
            if (label.empty() || is_ascii_digit(static_cast<unsigned char>(label.front()))) {
                continue;
            }
            auto value = read_number(c.number);
            if (!value) continue;
            // The stored index is the slot the push_back below fills, so nothing may skip that
            // push once a fresh value is entered.
            auto [same, fresh] = kept_at.try_emplace(*value, kept.size());
            if (!fresh) {
                // One conflict voids the whole result, even across lines: "1:甲", "2:乙", "1:丙"
                // gives no choices.
                if (kept[same->second].label != label) ambiguous = true;
                continue;
            }
            kept.push_back({std::string(label), *value});
        }
    }

    // A single number is not taken as a list, so "装备位置(-1=随机位置)" gives nothing.
    if (ambiguous || kept.size() < 2) return {};
    return kept;
}

} // namespace ide_kiv_api::choices
