/*
 * Turns byte offsets and regular-expression results into hits the rule families can report.
 * Searches that collect matches go through one walk, which hands them to a callback and returns
 * the engine's refusal; each_match turns that refusal into a skip note, all_matches into an absent
 * result. Beside them stand path splitting, a literal test run before patterns, a parallel loop
 * and white-space removal. Nothing here keeps state between calls.
 */
#include "ide-kiv-rules/rules/common.hpp"

#include <algorithm>
#include <array>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "ide-core/unicode.hpp"

namespace ide_kiv_rules::rules {

std::string file_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string stem(std::string_view name) {
    // Without a dot rfind gives npos and substr takes the whole name; "a.b.lua" gives "a.b" and
    // ".lua" gives an empty stem.
    return std::string(name.substr(0, name.rfind('.')));
}

Hit span_hit(const corpus::SourceFile& f, std::string message, std::string hint, std::size_t start,
             std::size_t end) {
    const auto a = f.position(start);
    const auto b = f.position(end);
    Hit h = Hit::file(message, hint);
    h.line = a.line;
    h.col = a.col;
    h.end_line = b.line;
    h.end_col = b.col;
    return h;
}

namespace {

// Matches from the start, moving on by one character after an empty one; the engine's
// refusal is returned.
std::optional<ide_core::regex::GaveUp>
walk(const ide_core::regex::Regex& re, ide_core::regex::ValidUtf8 valid,
     const std::function<void(const ide_core::regex::Match&)>& on_match) {
    const std::string_view subject = valid.view();
    for (std::size_t at = 0;;) {
        auto found = re.try_find_at(valid, at);
        // The result has two layers: the outer one fails when the engine gave up, the inner one is
        // empty when no match is left.
        if (!found) return std::move(found.error());
        if (!*found) return std::nullopt;
        const ide_core::regex::Match& m = **found;
        on_match(m);
        std::size_t next = m.end;
        // An empty match would be found again at the same offset, so the walk steps over one whole
        // character: after one at 0 in "一二" it goes on at 3, not inside the first character. At
        // the end of the text there is nothing left to decode.
        if (m.end == m.start) {
            if (m.end >= subject.size()) return std::nullopt;
            next += ide_core::unicode::decode_at(subject, m.end).size;
        }
        // Each round must move forward or the loop would not end. An offset equal to the size is
        // still allowed, so "a*" on "baaac" gives (0,0), (1,4), (4,4) and (5,5).
        if (next <= at || next > subject.size()) return std::nullopt;
        at = next;
    }
}

} // namespace

bool each_match(const ide_core::regex::Regex& re, ide_core::regex::ValidUtf8 subject,
                std::string_view rule, const corpus::SourceFile& f, std::vector<Hit>& out,
                const std::function<void(const ide_core::regex::Match&)>& on_match) {
    // A value from walk means a refusal, so the test is inverted. Matches handed to on_match
    // before the refusal are not taken back.
    if (!walk(re, subject, on_match)) return true;
    out.push_back(gave_up_note(rule, f));
    return false;
}

bool each_match(const ide_core::regex::Regex& re, std::string_view subject, std::string_view rule,
                const corpus::SourceFile& f, std::vector<Hit>& out,
                const std::function<void(const ide_core::regex::Match&)>& on_match) {
    const auto valid = ide_core::regex::ValidUtf8::check(subject);
    // An invalid subject returns true without a note, the same answer as a search that found
    // nothing.
    return !valid || each_match(re, *valid, rule, f, out, on_match);
}

Hit gave_up_note(std::string_view rule, const corpus::SourceFile& f) {
    return Hit::file(fill("{}{}：{} 太复杂，正则匹配超出上限，未检查", {SKIP_PREFIX, rule, f.rel}),
                     "");
}

namespace {

// Horspool over ASCII letters without case.
bool contains_without_case(std::string_view text, std::string_view literal) {
    const std::size_t m = literal.size();
    if (m == 0) return true;
    if (text.size() < m) return false;
    std::array<std::size_t, 256> shift;
    shift.fill(m);
    // The last byte is left out: its shift would be 0 and the search would stand still. For
    // "httppost" the table holds h 7, t 5, p 3, o 2, s 1 and 8 for other bytes.
    for (std::size_t i = 0; i + 1 < m; ++i) {
        const char c = ide_core::unicode::lower_ascii(literal[i]);
        shift[static_cast<unsigned char>(c)] = m - 1 - i;
        // Both cases get the entry, because the search looks up the text's byte as it stands.
        if (c >= 'a' && c <= 'z') shift[static_cast<unsigned char>(c - 'a' + 'A')] = m - 1 - i;
    }
    for (std::size_t at = 0; at + m <= text.size();
         at += shift[static_cast<unsigned char>(text[at + m - 1])]) {
        if (ide_core::unicode::equals_ascii_ci(text.substr(at, m), literal)) return true;
    }
    return false;
}

} // namespace

bool has_any(std::string_view text, std::initializer_list<std::string_view> literals,
             bool ignore_case) {
    // Without case the engine also takes the Kelvin sign for "k" and the long s for "s":
    // a text holding either may match without holding a literal.
    if (ignore_case && (text.find("\u212A") != std::string_view::npos ||
                        text.find("\u017F") != std::string_view::npos))
        return true;
    return std::any_of(literals.begin(), literals.end(), [&](std::string_view literal) {
        return ignore_case ? contains_without_case(text, literal)
                           : text.find(literal) != std::string_view::npos;
    });
}

std::optional<std::vector<ide_core::regex::Match>> all_matches(const ide_core::regex::Regex& re,
                                                               std::string_view subject) {
    const auto valid = ide_core::regex::ValidUtf8::check(subject);
    if (!valid) return std::vector<ide_core::regex::Match>{};
    return all_matches(re, *valid);
}

std::optional<std::vector<ide_core::regex::Match>> all_matches(const ide_core::regex::Regex& re,
                                                               ide_core::regex::ValidUtf8 subject) {
    std::vector<ide_core::regex::Match> out;
    // Matches gathered before a refusal are dropped, so a caller can't take a partial list for the
    // full one.
    if (walk(re, subject, [&](const ide_core::regex::Match& m) { out.push_back(m); }))
        return std::nullopt;
    return out;
}

void parallel_each(std::size_t n, const std::function<void(std::size_t)>& fn) {
    // Calls may overlap and come in any order, so fn must guard what it shares; the loop returns
    // once they are done.
    tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, n, fn); });
}

std::optional<bool> matches(const ide_core::regex::Regex& re, ide_core::regex::ValidUtf8 subject) {
    auto found = re.try_find_at(subject, 0);
    if (!found) return std::nullopt;
    return found->has_value();
}

std::string without_white_space(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // Decoding by character removes multi-byte white space whole and keeps other characters
        // byte for byte.
        const auto c = ide_core::unicode::decode_at(text, i);
        if (!ide_core::unicode::is_white_space(c.value)) out.append(text.substr(i, c.size));
        i += c.size;
    }
    return out;
}

} // namespace ide_kiv_rules::rules
