/*
 * Splits one line of script text into tokens and picks out the references in it, scanning left to
 * right and decoding a character only where its first byte is not ASCII. Both scans clear the
 * caller's vector and then fill it with byte offsets into the given view; the forms that return a
 * vector wrap them. The tokenizer has to know where a variable closes before it can keep the
 * spaces inside, so lines containing `<$` get a bracket-matching pass first. The reference scan
 * does not rely on tokens, so it also finds references inside quotes and comments.
 */
#include "ide-kiv-txt/lex.hpp"

#include <algorithm>
#include <utility>

#include "ide-core/unicode.hpp"
#include "ide-kiv-txt/text.hpp"

namespace ide_kiv_txt::lex {

namespace uni = ide_core::unicode;
using text::ws_len;

namespace {

// Whether the two-character opener `a b` (`<$`, `$(`, `//`) starts at `pos`.
bool starts_at(std::string_view s, std::size_t pos, const char (&what)[3]) {
    return pos + 1 < s.size() && s[pos] == what[0] && s[pos + 1] == what[1];
}

// The character at `pos`, ASCII without decoding.
uni::Scalar char_at(std::string_view s, std::size_t pos) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) return {b, 1};
    return uni::decode_at(s, pos);
}

std::size_t char_len(std::string_view s, std::size_t pos) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) return 1;
    return uni::decode_at(s, pos).size;
}

// Where each closed `<$` ends: just after the `>` that balances it, inner `<...>` counted.
// A line holds few of them, so a list searched in order beats a hash map.
using VarSpans = std::vector<std::pair<std::size_t, std::size_t>>;

// One stack holds both kinds of opener, so each `>` closes the nearest one. In `x<$A(<B C>)>y z`
// the `>` at 9 closes the plain `<` at 5, and the `>` at 11 closes the `<$` at 1, which records
// (1, 12). Openers still on the stack at the end are left out, and that absence is how tokenize
// tells an unclosed variable.
void var_spans(std::string_view s, VarSpans& ends) {
    ends.clear();
    // Kept between calls: most lines need no allocation at all.
    thread_local std::vector<std::pair<std::size_t, bool>> stack;
    stack.clear();
    for (std::size_t i = 0; i < s.size();) {
        if (starts_at(s, i, "<$")) {
            stack.emplace_back(i, true);
            i += 2;
            continue;
        }
        // Plain angle brackets count only inside a variable; a stray `<` before one cannot take
        // its `>`.
        if (!stack.empty()) {
            if (s[i] == '<') {
                stack.emplace_back(i, false);
            } else if (s[i] == '>') {
                auto [open, var] = stack.back();
                stack.pop_back();
                if (var) ends.emplace_back(open, i + 1);
            }
        }
        ++i;
    }
}

// Returns the size of `s` when no white space follows.
std::size_t to_ws(std::string_view s, std::size_t pos) {
    while (pos < s.size() && ws_len(s, pos) == 0)
        pos += char_len(s, pos);
    return pos;
}

} // namespace

std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    tokenize(s, out);
    return out;
}

void tokenize(std::string_view s, std::vector<Token>& out) {
    out.clear();
    thread_local VarSpans spans;
    spans.clear();
    // `spans` is looked up only at a `<$`, so a line without one can skip this pass.
    if (s.find("<$") != std::string_view::npos) var_spans(s, spans);
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (std::size_t w = ws_len(s, pos)) {
            pos += w;
            continue;
        }
        // Tested only where a token would start, which is why `a;b` stays one token while `a //b`
        // ends after `a`.
        if (s[pos] == ';' || starts_at(s, pos, "//")) break;
        const std::size_t start = pos;
        std::size_t end = start;
        // Without a closing quote the text is read as ordinary tokens: `"abc def` gives `"abc` and
        // `def`. With one, whatever is glued to the quote belongs to the token, as in `"hello
        // world"x`.
        std::size_t close = s[start] == '"' ? s.find('"', start + 1) : std::string_view::npos;
        if (close != std::string_view::npos) {
            end = to_ws(s, close + 1);
        } else {
            bool recut = false;
            while (end < s.size() && ws_len(s, end) == 0) {
                if (starts_at(s, end, "<$")) {
                    auto it = std::find_if(spans.begin(), spans.end(),
                                           [&](const auto& sp) { return sp.first == end; });
                    // Giving up here also drops the jumps over closed variables earlier in the
                    // same token: `<$A B><$C D` becomes `<$A`, `B><$C` and `D`.
                    if (it == spans.end()) {
                        recut = true;
                        break;
                    }
                    end = it->second;
                    continue;
                }
                end += char_len(s, end);
            }
            // An unclosed `<$` cannot hold spaces: the token ends at the first one.
            if (recut) end = to_ws(s, start);
        }
        out.push_back({start, end});
        pos = std::max(end, start + 1);
    }
}

namespace {

// Characters after which an `@` begins a label. Letters and digits are not among them, so `a@b`
// holds no label.
bool opens_label_after(char32_t before) {
    if (text::is_ws(before)) return true;
    switch (before) {
    case '"':
    case '\'':
    case '(':
    case ',':
    case '/':
    case ':':
    case '<':
    case '=':
    case '>':
    case '@':
    case '[':
    case '|':
    case 0xFF1A:
        return true;
    default:
        return false;
    }
}

// `.` and `!` are absent, so `a.b!c` is one label name. `:`, `=` and `@` may stand before a label
// but do not end one.
bool ends_label(char32_t c) {
    if (text::is_ws(c)) return true;
    switch (c) {
    case '"':
    case '#':
    case '\'':
    case '(':
    case ')':
    case ',':
    case '/':
    case ';':
    case '<':
    case '>':
    case '[':
    case '\\':
    case ']':
    case '{':
    case '|':
    case '}':
    case 0xFF01:
    case 0xFF08:
    case 0xFF09:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1F:
    case 0x3001:
    case 0x3002:
    case 0x300B:
    case 0x3011:
        return true;
    default:
        return false;
    }
}

// Requires `pos` > 0, since it reads the byte before it.
char32_t scalar_before(std::string_view s, std::size_t pos) {
    const auto b = static_cast<unsigned char>(s[pos - 1]);
    if (b < 0x80) return b;
    return uni::decode_at(s, text::char_start_before(s, pos)).value;
}

bool var_char(char32_t c) {
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '.' || c == '_';
    return uni::is_alphanumeric(c);
}

} // namespace

std::vector<RawRef> scan_refs(std::string_view s) {
    std::vector<RawRef> out;
    scan_refs(s, out);
    return out;
}

void scan_refs(std::string_view s, std::vector<RawRef>& out) {
    out.clear();
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char c = s[pos];
        if (c == '<' && starts_at(s, pos, "<$")) {
            // The name stops at the first character that cannot belong to it, and no closing `>`
            // is required: `<$STR(<$A>)>` yields STR with the range 0 to 5.
            std::size_t run = pos + 2;
            while (run < s.size()) {
                uni::Scalar ch = char_at(s, run);
                if (!var_char(ch.value)) break;
                run += ch.size;
            }
            std::string_view name = s.substr(pos + 2, run - pos - 2);
            // Trailing dots go before the prefix test, so `<$H.>` keeps the name `H` instead of
            // losing it as a prefix. The range still covers the dot.
            while (name.ends_with('.'))
                name.remove_suffix(1);
            // A one-letter `H.` or `O.` in either case is cut from the name but not from the
            // range: `<$H.LEVEL>` is LEVEL from 0 to 9.
            if (name.size() > 2 && name.find('.') == 1 &&
                (name[0] == 'h' || name[0] == 'H' || name[0] == 'o' || name[0] == 'O'))
                name.remove_prefix(2);
            if (!name.empty())
                out.push_back(
                    {std::string(name), pos, run, starts_at(s, run, "<$"), false, RefKind::Var});
            // Only the opener is skipped, so a variable nested in this one is met later in the
            // loop.
            pos += 2;
            continue;
        }
        if (c == '$' && starts_at(s, pos, "$(")) {
            // A space, an angle bracket or the end of the text before the `)` means no reference,
            // and neither does an empty `$()` make one.
            std::size_t stop = s.find_first_of("<>) ", pos + 2);
            if (stop != std::string_view::npos && s[stop] == ')' && stop > pos + 2) {
                out.push_back({std::string(s.substr(pos + 2, stop - pos - 2)), pos, stop + 1, false,
                               false, RefKind::Define});
                pos = stop + 1;
                continue;
            }
            ++pos;
            continue;
        }
        if (c == '@' && (pos == 0 || opens_label_after(scalar_before(s, pos)))) {
            std::size_t name_start = pos + 1;
            while (name_start < s.size() && s[name_start] == '@')
                ++name_start;
            // In `@go<$N>` the label `go` ends at 3 and is marked dynamic; scanning resumes at 3,
            // so the variable gets its own entry.
            std::size_t end = name_start;
            bool dynamic = false;
            while (end < s.size()) {
                if (starts_at(s, end, "<$") || starts_at(s, end, "$(")) {
                    dynamic = true;
                    break;
                }
                uni::Scalar ch = char_at(s, end);
                if (ends_label(ch.value)) break;
                end += ch.size;
            }
            // Nothing usable follows the `@`, as in `@ x`, so no reference is recorded.
            if (end == name_start) {
                ++pos;
                continue;
            }
            out.push_back({std::string(s.substr(name_start, end - name_start)), pos, end, dynamic,
                           name_start - pos >= 2, RefKind::Label});
            pos = end;
            continue;
        }
        // Only `<`, `$` and `@` start a reference, and ASCII bytes always start a character.
        for (++pos; pos < s.size() && s[pos] != '<' && s[pos] != '$' && s[pos] != '@';)
            ++pos;
    }
}

bool is_ident(std::string_view s) {
    if (s.empty()) return false;
    auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!letter(s[0])) return false;
    // Bytes of non-ASCII characters fail both tests, so a name such as `金` is rejected without
    // decoding.
    return std::all_of(s.begin() + 1, s.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

} // namespace ide_kiv_txt::lex
