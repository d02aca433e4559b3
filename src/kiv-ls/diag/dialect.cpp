/*
 * Finds constructs that a side's Lua lacks by running regular expressions over text whose strings
 * and comments are blanked. `check` blanks the text, splits both the blanked and the original text
 * into lines, and tries each rule of the side on the lines that hold one of its needles. A match
 * is a byte range in the blanked line, which Columns turns into UTF-16 columns of the original
 * line. That mapping rests on blanking one character for one and leaving line feeds in place, so a
 * change to `blank_non_code` has to keep both.
 */
#include "kiv-ls/diag/dialect.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"

namespace kiv_ls::dialect {

namespace {

namespace unicode = ide_core::unicode;

// A row of views into literals, from which `compile` makes an owning Rule. A pattern needs a group
// 1: `check` drops matches without it and reports that group alone.
struct RuleText {
    std::string_view pattern;
    std::string_view message;
    std::string_view hint;
    std::initializer_list<std::string_view> needles;
};

constexpr std::string_view BIT_HINT =
    "用 bit 库：bit.band / bit.bor / bit.bxor / bit.lshift / bit.rshift";

// A needle is shorter than its construct where the spelling varies: "<" because blanks may follow
// it, "etfenv" because setfenv and getfenv both contain it.
const RuleText SERVER_RULES[] = {
    {R"(<\s*(const|close)\s*>)",
     "Lua 5.4 的变量属性，服务端是 Lua 5.3",
     "去掉 <const>/<close>",
     {"<"}},
    {R"(\b(warn)\s*\()",
     "`warn` 是 Lua 5.4 才有的函数，服务端是 Lua 5.3",
     "改用 log 输出",
     {"warn"}},
    {R"(\b(coroutine\.close)\b)",
     "`coroutine.close` 是 Lua 5.4 才有的函数，服务端是 Lua 5.3",
     "去掉或改写",
     {"coroutine.close"}},
    {R"(\b(setfenv|getfenv)\b)",
     "`setfenv/getfenv` 在 Lua 5.2 之后已移除，服务端是 Lua 5.3",
     "改用 load 的 env 参数或 _ENV",
     {"etfenv"}},
    {R"(\b(table\.getn)\b)", "`table.getn` 在 Lua 5.2 之后已移除", "改用 #t", {"table.getn"}},
    {R"(\b(math\.pow)\b)", "`math.pow` 在 Lua 5.3 中已移除", "改用 a ^ b", {"math.pow"}},
};

// The `[^=]` after `~` keeps out the not-equal operator `~=`, which LuaJIT has too. The patterns
// for `&` and `|` also match an operand character on both sides, but group 1 holds the operator
// alone, so `a & b` is reported at columns 2 to 3.
const RuleText CLIENT_RULES[] = {
    {R"((//))", "整除运算符 `//` 是 Lua 5.3 的，客户端是 LuaJIT", "改用 math.floor(a / b)", {"//"}},
    {R"((<<|>>))", "位移运算符是 Lua 5.3 的，客户端是 LuaJIT", BIT_HINT, {"<<", ">>"}},
    {R"([\w\)\]]\s*(&)\s*[\w\(])", "位运算符 `&` 是 Lua 5.3 的，客户端是 LuaJIT", BIT_HINT, {"&"}},
    {R"([\w\)\]]\s*(\|)\s*[\w\(])", "位运算符 `|` 是 Lua 5.3 的，客户端是 LuaJIT", BIT_HINT, {"|"}},
    {R"((~)[^=])", "位运算符 `~` 是 Lua 5.3 的，客户端是 LuaJIT", "用 bit.bnot / bit.bxor", {"~"}},
    {R"(<\s*(const|close)\s*>)",
     "Lua 5.4 的变量属性，客户端是 LuaJIT",
     "去掉 <const>/<close>",
     {"<"}},
    {R"(\b(utf8\s*\.))",
     "`utf8` 库是 Lua 5.3 的，LuaJIT 没有",
     "用字符串模式或引擎提供的函数",
     {"utf8"}},
    {R"(\b(table\.move)\b)", "`table.move` 是 Lua 5.3 的，LuaJIT 没有", "用循环", {"table.move"}},
    {R"(\b(table\.unpack)\b)", "LuaJIT 没有 `table.unpack`", "用全局 unpack", {"table.unpack"}},
    {R"(\b(string\.(?:pack|unpack|packsize))\b)",
     "`string.pack` 系列是 Lua 5.3 的，LuaJIT 没有",
     "用 ffi 或手工拆字节",
     {"string."}},
    {R"(\b(math\.(?:tointeger|type))\b)",
     "`math.tointeger/type` 是 Lua 5.3 的，LuaJIT 没有",
     "用 math.floor / type",
     {"math."}},
};

// The array's length is deduced, so a new row needs no change here. Rows keep their order, which
// is the order `check` reports in.
template <std::size_t N> std::vector<Rule> compile(const RuleText (&table)[N]) {
    std::vector<Rule> out;
    out.reserve(N);
    for (const RuleText& r : table) {
        out.push_back(Rule{ide_core::regex::Regex::fixed(r.pattern), std::string(r.message),
                           std::string(r.hint),
                           std::vector<std::string>(r.needles.begin(), r.needles.end())});
    }
    return out;
}

// The end of a long bracket of `level` opened before `from`: just after "]", level "=", "]";
// the end of the text when it is never closed.
std::size_t long_end(std::u32string_view t, std::size_t from, std::size_t level) {
    // Level 2 looks for `]==]`, so a `]]` on the way does not close it.
    std::u32string close = U"]" + std::u32string(level, U'=') + U"]";
    auto at = t.find(close, from);
    return at == std::u32string_view::npos ? t.size() : at + close.size();
}

// The level of a long bracket "[" "="* "[" starting at `i`; none when there is none.
std::optional<std::size_t> long_open(std::u32string_view t, std::size_t i) {
    if (i >= t.size() || t[i] != U'[') return std::nullopt;
    std::size_t j = i + 1;
    while (j < t.size() && t[j] == U'=')
        ++j;
    // A `[=` without a second bracket, as in `b [= c`, opens nothing and stays code.
    if (j >= t.size() || t[j] != U'[') return std::nullopt;
    // For `[==[` at 0, j stops at 3 on the second bracket, and 3 - 0 - 1 gives level 2.
    return j - i - 1;
}

// Overwrites from `from` up to but not including `to`, in place, so later indexes still hold. Line
// feeds stay because `check` numbers lines by them.
void blank(std::u32string& t, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < t.size(); ++k) {
        if (t[k] != U'\n') t[k] = U' ';
    }
}

// A plain substring test that spares most work of the regular expression. An empty needle list
// gives false, so a rule without needles would never be tried.
bool contains_any(std::string_view line, const std::vector<std::string>& needles) {
    return std::ranges::any_of(
        needles, [&](const std::string& n) { return line.find(n) != std::string_view::npos; });
}

// Pieces between line feeds, the last one included even when empty.
std::vector<std::string_view> pieces(std::string_view text) {
    // These are views into `text`, which has to outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

// The UTF-16 columns in `original` of the characters that bytes of `blanked` start: both
// lines hold the same characters one for one, and the editor counts the original's. Asked
// for offsets in order, as a rule's matches come, it walks each line once: a minified file
// is one long line with hits all along it.
class Columns {
public:
    Columns(std::string_view blanked, std::string_view original)
        : blanked_(blanked), original_(original) {}

    // Steps both lines one character at a time up to the byte offset. In `s = '😀' .. a // b` the
    // slashes start at blanked byte 13; the emoji is one space there but two units in the
    // original, so the column is 14.
    std::uint32_t at(std::size_t offset) {
        // An offset behind the last one starts the walk over: the same result, at the cost of a
        // second walk.
        if (offset < blanked_at_) blanked_at_ = original_at_ = units_ = 0;
        while (blanked_at_ < offset && blanked_at_ < blanked_.size() &&
               original_at_ < original_.size()) {
            blanked_at_ += unicode::decode_at(blanked_, blanked_at_).size;
            const auto s = unicode::decode_at(original_, original_at_);
            // Characters above U+FFFF are a surrogate pair in UTF-16.
            units_ += s.value > 0xFFFF ? 2 : 1;
            original_at_ += s.size;
        }
        return static_cast<std::uint32_t>(units_);
    }

private:
    std::string_view blanked_, original_;
    std::size_t blanked_at_ = 0, original_at_ = 0, units_ = 0;
};

} // namespace

// The first call compiles both tables, whichever side is asked for. They are static, so the
// returned span stays valid after the call.
std::span<const Rule> rules(Side side) {
    static const std::vector<Rule> SERVER = compile(SERVER_RULES);
    static const std::vector<Rule> CLIENT = compile(CLIENT_RULES);
    return side == Side::Server ? SERVER : CLIENT;
}

// Not lua::scan with its byte mask: `check` maps a blanked line's columns to the original's
// character for character, so this pass blanks per character, long brackets and CRs included.
std::string blank_non_code(std::string_view text) {
    std::u32string t = unicode::to_u32(text);
    std::size_t i = 0;
    while (i < t.size()) {
        char32_t c = t[i];
        if (c == U'"' || c == U'\'') {
            std::size_t j = i + 1;
            // A backslash takes the next character with it, so an escaped quote or line feed does
            // not end the string. A bare line feed does, which keeps an unclosed quote from
            // blanking the lines after it.
            while (j < t.size() && t[j] != c && t[j] != U'\n')
                j += t[j] == U'\\' ? 2 : 1;
            // A backslash as the last character has stepped j one past the end.
            j = std::min(j, t.size());
            blank(t, i + 1, j);
            i = j + 1;
        } else if (c == U'-' && i + 1 < t.size() && t[i + 1] == U'-') {
            std::size_t end;
            // The bracket is looked for right after the dashes, and its end after the second
            // bracket: for `--[==[` at 0 that is 0 + 2 + 2 + 2 = 6.
            if (auto level = long_open(t, i + 2)) {
                end = long_end(t, i + 2 + *level + 2, *level);
            } else {
                end = t.find(U'\n', i);
                if (end == std::u32string::npos) end = t.size();
            }
            blank(t, i, end);
            i = end;
        } else if (auto level = long_open(t, i)) {
            std::size_t end = long_end(t, i + *level + 2, *level);
            blank(t, i, end);
            i = end;
        } else {
            ++i;
        }
    }
    return unicode::from_u32(t);
}

std::vector<nlohmann::json> check(std::string_view text, Side side) {
    // Kept in a variable because `lines` holds views into it.
    const std::string blanked = blank_non_code(text);
    const auto lines = pieces(blanked);
    const auto originals = pieces(text);
    const char* code = side == Side::Server ? "dialect.lua53" : "dialect.luajit";
    std::vector<nlohmann::json> out;
    for (const Rule& rule : rules(side)) {
        for (std::size_t n = 0; n < lines.size(); ++n) {
            std::string_view line = lines[n];
            if (!contains_any(line, rule.needles)) continue;
            std::string_view original = n < originals.size() ? originals[n] : std::string_view();
            // A new walk for each rule and line, since the next rule's matches start from the
            // front of the line again.
            Columns column(line, original);
            for (const auto& m : rule.pattern.find_all(line)) {
                if (m.groups.size() < 2 || !m.groups[1]) continue;
                auto [start, end] = *m.groups[1];
                // Braced lists are evaluated left to right, so `start` is asked for before `end`
                // and the walk need not go back.
                out.push_back({
                    {"code", code},
                    {"message", fmt::format("{}\n→ {}", rule.message, rule.hint)},
                    {"range",
                     {{"start", {{"line", n}, {"character", column.at(start)}}},
                      {"end", {{"line", n}, {"character", column.at(end)}}}}},
                    {"severity", 1},
                    {"source", "kiv"},
                });
            }
        }
    }
    return out;
}

} // namespace kiv_ls::dialect
