/*
 * Finds Lua that stops a whole file from loading and turns each place into a hit with a message
 * and advice. The rules search the code view `f.code()`, where strings and comments do not count,
 * and carry the byte offsets over to the original text for ranges and quoted names. The two rules
 * about Chinese names first look for a possible lead byte and leave early without one. The regex
 * rules go through `each_match`, whose false result ends the rule at once.
 */
#include "ide-kiv-rules/rules/luacode.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-rules/rules/common.hpp"

namespace ide_kiv_rules::rules::luacode {

namespace uni = ide_core::unicode;
using ide_core::regex::Match;
using ide_core::regex::Regex;

namespace {

// Decodes whole characters, since the test is on code points, and moves on by the size of each; it
// stops at the first Chinese one.
bool has_cjk(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = uni::decode_at(s, i);
        if (text::is_cjk(c.value)) return true;
        i += c.size;
    }
    return false;
}

// Every character the rules call Chinese (U+4E00 to U+9FFF) starts with a UTF-8 byte from E4
// to E9: a text without one holds none, and most code views have none.
bool may_hold_cjk(std::string_view s) {
    // The cast is needed because plain `char` may be signed, which would make these bytes negative
    // and fail the comparison. A true result is only a maybe: U+4DFF also starts with E4.
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0xE4 && b <= 0xE9;
    });
}

// A group that took no part in the match reads as an empty view.
std::string_view group(const Match& m, std::string_view subject, std::size_t i) {
    return m.group(subject, i).value_or(std::string_view());
}

// Byte offset of group 1. The group must have taken part in the match, as it does in every match
// of the name patterns below.
std::size_t group_start(const Match& m) {
    return m.groups.at(1)->first;
}

} // namespace

bool any_lua(const Corpus&, const SourceFile& f) {
    return f.ext == "lua";
}

void syntax(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    const auto& err = f.syntax_error();
    if (!err) return;
    // A missing token can have an empty range, so the end is pushed at least one byte past the
    // start and then held to the text's size. With an error at 10 in a text of 10 bytes, 11
    // becomes 10.
    const std::size_t end = std::min(f.text().size(), std::max(err->end, err->start + 1));
    out.push_back(
        span_hit(f, fill("语法错误：{}（tree-sitter 粗检，以引擎实际加载为准）", {err->detail}),
                 "按报错位置修正；整文件语法错会导致该文件所有功能不加载", err->start, end));
}

// Reports a "." or ":" directly followed by a Chinese character. The first character of the key
// decides: `t.名字` is a hit, `t.a名字` is not.
void cjk_dot_index(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    const std::string& code = f.code();
    if (!may_hold_cjk(code)) return;
    // Only the bytes "." and ":" start a hit, and in UTF-8 they are always whole characters,
    // so the scan jumps from one to the next; the character before a "." is "." exactly
    // when the byte before it is.
    for (std::size_t i = code.find_first_of(".:"); i != std::string::npos;
         i = code.find_first_of(".:", i + 1)) {
        const auto c = uni::decode_at(code, i);
        const std::size_t next = i + c.size;
        // In `a ..名字` it is the second dot that touches the key. The place is still reported, but
        // this flag keeps the fix away.
        const bool after_dot = i > 0 && code[i - 1] == '.';
        if (next < code.size()) {
            const auto n = uni::decode_at(code, next);
            if (text::is_cjk(n.value)) {
                // The key runs on over letters, digits and underscores of any script, so `名字2` is
                // taken whole.
                std::size_t key_end = next;
                while (key_end < code.size()) {
                    const auto k = uni::decode_at(code, key_end);
                    if (k.value != '_' && !uni::is_alphanumeric(k.value)) break;
                    key_end += k.size;
                }
                // The offsets were found in the code view but cut the original text, so the two
                // must agree byte for byte.
                const std::string key = f.text().substr(next, key_end - next);
                const std::string dot(1, static_cast<char>(c.value));
                Hit h =
                    span_hit(f, fill("`{}{}` 点取中文键是语法错误，整个文件不会加载", {dot, key}),
                             "改成 t[\"中文键\"]", i, key_end);
                // A single dot can be rewritten, `t.名字` to `t["名字"]`. A ":" call also passes the
                // object along, which an index would lose, and after another dot the edit would
                // take half of the `..` operator.
                if (c.value == '.' && !after_dot) {
                    // The edit replaces exactly the hit's own range, dot included, so it reuses
                    // the line and column values that `span_hit` filled in.
                    h.fixes.push_back(QuickFix{fill("改成 [\"{}\"]", {key}),
                                               {Replace{fill("[\"{}\"]", {key}), *h.line, *h.col,
                                                        *h.end_line, *h.end_col}}});
                }
                out.push_back(std::move(h));
            }
        }
    }
}

// Three passes over the same code: functions with a parameter list, `local function` names, then
// lists of local variables. The order matters, because the second pass skips what the first has
// reported.
void cjk_identifier(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex FUNCTION_NAME = Regex::fixed(R"(\bfunction\s+([\w.:]+)\s*\()");
    static const Regex LOCAL_FUNCTION = Regex::fixed(R"(\blocal\s+function\s+(\w+))");
    // The list is matched lazily up to "=", ";" or a line end. A parenthesis cannot be part of it,
    // so `local function f()` does not match here.
    static const Regex LOCAL_NAMES = Regex::fixed(R"((?m)\blocal\s+([\w,\s]+?)\s*(?:=|;|$))");
    const std::string& code = f.code();
    if (!may_hold_cjk(code)) return;
    constexpr std::string_view rule = "lua.cjk-identifier";
    // Start offsets of names the first pass reported. `local function 打开()` fits both function
    // patterns with the name at the same offset; without this set it would be reported twice.
    std::unordered_set<std::size_t> reported;
    const bool done = each_match(FUNCTION_NAME, decoded(code), rule, f, out, [&](const Match& m) {
        const std::string_view name = group(m, code, 1);
        if (!has_cjk(name)) return;
        reported.insert(group_start(m));
        out.push_back(span_hit(f, fill("函数名 `{}` 含中文", {name}),
                               "函数名改 ASCII；中文只放在字符串键 t[\"中文\"] 或注释里",
                               group_start(m), group_start(m) + name.size()));
    });
    if (!done) return;
    if (!each_match(LOCAL_FUNCTION, decoded(code), rule, f, out, [&](const Match& m) {
            const std::string_view name = group(m, code, 1);
            if (!has_cjk(name) || reported.contains(group_start(m))) return;
            out.push_back(span_hit(f, fill("local function 名 `{}` 含中文", {name}), "改 ASCII 名",
                                   group_start(m), group_start(m) + name.size()));
        }))
        return;
    each_match(LOCAL_NAMES, decoded(code), rule, f, out, [&](const Match& m) {
        const std::string_view names = group(m, code, 1);
        if (!has_cjk(names)) return;
        const std::string_view lead = uni::trim_start(names);
        // An unfinished `local function 打开` with no parenthesis also fits the variable pattern,
        // with the keyword as part of the list. The second pass has dealt with it already.
        if (lead.size() >= 8 && lead.starts_with("function")) return;
        // The message shows at most 30 characters of the list, while the range covers it in full.
        const std::string shown = uni::truncate_chars(uni::trim_white_space(names), 30);
        out.push_back(span_hit(f, fill("local 变量名含中文: `{}`", {shown}), "改 ASCII 名",
                               group_start(m), group_start(m) + names.size()));
    });
}

bool luaj_applies(const Corpus&, const SourceFile& f) {
    return f.zone == corpus::Zone::convertTool && f.ext == "lua";
}

// Runs one pattern after another over the file, so hits come out in the order of the table, not by
// position.
void luaj_compat(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    struct Feature {
        std::string_view label;
        Regex re;
    };
    // Group 1 is the part to underline. The guard before a name takes one character or the start
    // of the text, which keeps out `mygoto` and `t.goto`. The "~" pattern needs a following
    // character other than "=", so `a ~= b` passes.
    static const Feature FEATURES[] = {
        {"goto", Regex::fixed(R"((?:^|[^\w.])(goto)\b)")},
        {"`//` 整除运算符", Regex::fixed(R"((//))")},
        {"位运算符 & |", Regex::fixed(R"(([&|]))")},
        {"位运算符 ~", Regex::fixed(R"((~)[^=])")},
        {"位移运算符 << >>", Regex::fixed(R"((<<|>>))")},
        {"utf8 库", Regex::fixed(R"((?:^|[^\w.])(utf8)\s*\.)")},
        {"table.move", Regex::fixed(R"((?:^|[^\w.])(table\s*\.\s*move)\b)")},
        {"string.pack/unpack",
         Regex::fixed(R"((?:^|[^\w.])(string\s*\.\s*(?:pack|unpack|packsize))\b)")},
        {"math.tointeger / math.type",
         Regex::fixed(R"((?:^|[^\w.])(math\s*\.\s*(?:tointeger|type))\b)")},
    };
    const std::string& code = f.code();
    for (const Feature& feature : FEATURES) {
        // One hit per line and feature.
        std::unordered_set<std::uint32_t> seen;
        if (!each_match(
                feature.re, decoded(code), "convert.luaj-compat", f, out, [&](const Match& m) {
                    // Group 1 and not the whole match: the guard character in front must stay
                    // outside the range.
                    const auto [start, end] = *m.groups.at(1);
                    // Later matches of the feature on the same line are dropped: `a & b | c & d`
                    // gives one hit, at the first "&".
                    if (!seen.insert(f.position(start).line).second) return;
                    out.push_back(
                        span_hit(f,
                                 fill("用了 {}（Lua 5.3 特性，luaj 不认，转表工具整文件加载失败）",
                                      {feature.label}),
                                 "换成 5.1/5.2 交集写法：整除用 math.floor(a / "
                                 "b)，位运算用算术，utf8 用 string "
                                 "模式，table.move 用循环",
                                 start, end));
                }))
            return;
    }
}

} // namespace ide_kiv_rules::rules::luacode
