/*
 * Checks server Lua by pattern over masked text: each rule first makes a cheap substring test on
 * the file's code view, then runs a regex through `each_match` and turns matches into hits that
 * span bytes of that view. The missing-method rule also needs the whole project, so
 * `collect_zaz996` gathers definitions from the framework and the dev files, and `zaz996_defs`
 * keeps their union with the corpus. Nothing here knows Lua types; the rules judge by spelling and
 * leave alone what spelling cannot settle.
 */
#include "ide-kiv-rules/rules/api.hpp"

#include <algorithm>
#include <map>

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-rules/lua.hpp"
#include "ide-kiv-rules/rules/common.hpp"

namespace ide_kiv_rules::rules::api {

namespace fs = std::filesystem;
using corpus::Corpus;
using corpus::SourceFile;
using ide_core::regex::Match;
using ide_core::regex::Regex;

namespace {

struct Zaz996Defs {
    std::unordered_set<std::string> names;
};

// A byte offset moved back to the start of the character it falls in.
std::size_t char_start(std::string_view s, std::size_t i) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so the loop steps back over them to the
    // lead byte: offset 2 inside a three-byte character becomes 0. An offset at the end of the
    // text is already a boundary and stays.
    while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    return i;
}

} // namespace

bool server_lua(const Corpus& corpus, const SourceFile& f) {
    const std::string& dev = corpus.dirs.server_dev;
    // Every path starts with the empty string, so without the `empty` test a project with no dev
    // folder would have all its Lua files taken for server code.
    return f.ext == "lua" && !dev.empty() && f.rel.starts_with(dev);
}

std::unordered_set<std::string> collect_zaz996(const Corpus& corpus) {
    static const Regex DECLARED = Regex::fixed(R"(\bfunction\s+zaz996\s*[:.]\s*([A-Za-z_]\w*))");
    // The tail `=(?:[^=]|$)` accepts an assignment, even at the end of the text, but not `==`; `if
    // zaz996.cmp == 1` therefore defines nothing.
    static const Regex KEYED =
        Regex::fixed(R"re(\bzaz996\s*\[\s*["']([A-Za-z_]\w*)["']\s*\]\s*=(?:[^=]|$))re");
    static const Regex DOTTED = Regex::fixed(R"(\bzaz996\s*\.\s*([A-Za-z_]\w*)\s*=(?:[^=]|$))");
    auto defined = [](std::string_view text, auto&& take) {
        // Most of the cost is in scanning and masking, so a text without the word is turned away
        // first.
        if (text.find("zaz996") == std::string_view::npos) return;
        // Masked so that a commented-out definition does not count while quoted text stays
        // readable, which KEYED needs to see the name in `zaz996['keyed'] = f`.
        const std::string view = lua::mask(text, lua::scan(text), false);
        for (const Regex* re : {&DECLARED, &KEYED, &DOTTED})
            for (const Match& m : re->find_all(decoded(view)))
                take(*m.group(view, 1));
    };
    std::unordered_set<std::string> names;
    auto take = [&](std::string_view name) { names.emplace(name); };
    const std::string& kiv = corpus.dirs.server_kiv;
    // An unset framework prefix skips this part; the dev files below are still read.
    if (!kiv.empty())
        for (const fs::path& p : Corpus::walk_lua_files(corpus::under(corpus.root, kiv) / "main"))
            if (auto text = Corpus::read_lua(p)) defined(*text, take);
    // Each dev file's names are kept with its views: a save's check, which asks for them,
    // reads none of the files a stamp proves unchanged.
    struct Defined {
        std::vector<std::string> names;
    };
    static constexpr corpus::DerivedKey<Defined> DEFINED;
    const std::string& dev = corpus.dirs.server_dev;
    if (!dev.empty())
        for (const SourceFile& f : corpus.files_under(dev)) {
            if (f.ext != "lua") continue;
            const Defined& d = f.derived<DEFINED>([&] {
                Defined made;
                // Copied into strings, since the view handed over comes from the masked text, a
                // local of `defined`.
                defined(f.text(), [&](std::string_view n) { made.names.emplace_back(n); });
                return made;
            });
            names.insert(d.names.begin(), d.names.end());
        }
    return names;
}

const std::unordered_set<std::string>& zaz996_defs(const Corpus& corpus) {
    // The reference points into what the corpus holds, so it must not outlive the corpus.
    return corpus.lazy<Zaz996Defs>([&] { return Zaz996Defs{collect_zaz996(corpus)}; }).names;
}

void client_in_server(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    // The leading `[^\w.]` keeps out `x.SL:a()` and `aGUI:b()`. Group 1 runs from the namespace to
    // the first character of the method, so `SL:Print(1)` is marked as `SL:P`, columns 1 to 5.
    static const Regex CLIENT_CALL = Regex::fixed(R"((?:^|[^\w.])((?:SL|GUI|AUI)\s*:\s*\w))");
    const std::string& code = f.code();
    if (!has_any(code, {"SL", "GUI", "AUI"})) return;
    each_match(CLIENT_CALL, decoded(code), "api.client-in-server", f, out, [&](const Match& m) {
        const auto g = *m.groups[1];
        // Takes the leading letters only, so `AUI : f` is shown as `AUI` without the blanks.
        std::size_t n = g.first;
        while (n < g.second && std::isalpha(static_cast<unsigned char>(code[n])))
            ++n;
        out.push_back(
            span_hit(f, fill("服务端出现客户端调用 `{}:`", {code.substr(g.first, n - g.first)}),
                     "服务端不能用 SL:/GUI:/AUI:；要影响客户端用 "
                     "client:*（callfunction/updateui/sendcache）或 sendluamsg",
                     g.first, g.second));
    });
}

void zaz996_missing(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex CALL = Regex::fixed(R"((?:^|[^\w.])zaz996\s*[:.]\s*([A-Za-z_]\w*))");
    static const Regex DEFINING = Regex::fixed(R"(function\s+zaz996\s*[:.]\s*$)");
    static const Regex ASSIGNED = Regex::fixed(R"(^\s*=(?:[^=]|$))");
    const std::string& code = f.code();
    if (code.find("zaz996") == std::string::npos) return;
    // Asked for only after the substring test, so a file that never names zaz996 does not set off
    // the project-wide collection.
    const auto& defs = zaz996_defs(corpus);
    // With no definitions at all every call would look missing, so one note replaces a hit for
    // each call.
    if (defs.empty()) {
        out.push_back(Hit::file("[跳过] 没找到任何 zaz996 定义，api.zaz996-missing 未检查", ""));
        return;
    }
    // The map sorts by name; `order` remembers which name came first in the file, so hits follow
    // the text.
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::size_t>> starts;
    const std::string_view view = code;
    const bool checked =
        each_match(CALL, decoded(code), "api.zaz996-missing", f, out, [&](const Match& m) {
            const auto [s, e] = *m.groups[1];
            const std::string name = code.substr(s, e - s);
            if (defs.contains(name)) return;
            // Looks at up to 40 bytes before the name for `function zaz996:`, which makes this a
            // definition and not a call. The cut is moved to a character start so that the regex
            // is not handed half a character.
            const std::size_t from = char_start(view, s < 40 ? 0 : s - 40);
            if (DEFINING.is_match(view.substr(from, s - from))) return;
            // Likewise up to 8 bytes after the name: `zaz996.mine = 1` assigns and is passed over,
            // while `==` still counts as a use.
            const std::size_t to = char_start(view, std::min(view.size(), e + 8));
            if (ASSIGNED.is_match(view.substr(e, to - e))) return;
            auto& list = starts[name];
            if (list.empty()) order.push_back(name);
            list.push_back(s);
        });
    // On a false result the gathered names are dropped before any of them becomes a hit.
    if (!checked) return;
    for (const std::string& name : order) {
        const auto& list = starts[name];
        const std::string suffix =
            list.size() >= 2 ? fill("（本文件共 {} 处）", {std::to_string(list.size())}) : "";
        // One hit a name, placed at its first use; the suffix carries the count from two uses up.
        out.push_back(span_hit(
            f,
            fill("zaz996:{} 在项目里没有定义，调用即 attempt to call a nil value{}",
                 {name, suffix}),
            "改用已有方法，或在 公共/ 里补定义", list.front(), list.front() + name.size()));
    }
}

void modfint_arg(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex CALL = Regex::fixed(R"((?:^|[^\w.])math\s*\.\s*(modfint|ceilint)\s*\()");
    static const Regex NUMBER = Regex::fixed(R"(^-?\d+(\.\d+)?$)");
    static const Regex OR_NUMBER = Regex::fixed(R"(\bor\s+-?\d+(\.\d+)?\s*$)");
    static const Regex NUMERIC_CALL = Regex::fixed(R"(^(?:tonumber|math\.\w+)\s*\()");
    static const Regex OPERATOR = Regex::fixed(R"([+*/%^])");
    static const Regex MINUS = Regex::fixed(R"([\w)\]]\s*-\s*[\w(])");
    const std::string& code = f.code();
    if (!has_any(code, {"modfint", "ceilint"})) return;
    each_match(CALL, decoded(code), "api.modfint-arg", f, out, [&](const Match& m) {
        // CALL ends on the opening parenthesis, so `m.end - 1` is its offset.
        const auto args = lua::call_args(code, m.end - 1);
        if (!args || args->empty()) return;
        const auto [a, b] = args->front();
        // The range found in the code view is cut from the comment-free view too, which works only
        // while both keep the same byte offsets. `arg` is for literals and for showing, `depth0`
        // for operators outside nested brackets.
        const std::string arg(
            ide_core::unicode::trim_white_space(std::string_view(f.nocomment()).substr(a, b - a)));
        const std::string depth0(ide_core::unicode::trim_white_space(
            lua::depth0_view(std::string_view(code).substr(a, b - a))));
        std::string kind;
        // The order of the cases matters. A whole literal such as `-1.5` is settled first; then
        // `..` ends the check, because concatenation gives a string even in `a .. 1`; only then do
        // fallbacks and operators count. An operator inside a nested call, as in `f(a + b)`, says
        // nothing about the argument, and a bare name is left alone.
        if (NUMBER.is_match(arg))
            kind = "数字字面量";
        else if (depth0.find("..") != std::string::npos)
            return;
        else if (OR_NUMBER.is_match(depth0))
            kind = "`x or 数字` 回退值（x 为 nil 时传入数字）";
        else if (depth0.starts_with('#'))
            kind = "数值表达式";
        else if (NUMERIC_CALL.is_match(arg) && arg.ends_with(')'))
            kind = "数值表达式";
        else if (OPERATOR.is_match(depth0) || MINUS.is_match(depth0))
            kind = "算术表达式";
        else
            return;
        const std::string fn(*m.group(code, 1));
        const std::string shown = ide_core::unicode::truncate_chars(arg, 40);
        // The span covers the whole first argument, though the message shows at most 40 characters
        // of it.
        out.push_back(span_hit(
            f,
            fill("math.{}({}) 的实参是{}；框架内部会 var:lower()，传 number 报 attempt to index a "
                 "number value",
                 {fn, shown, kind}),
            fill("math.{}(tostring({}))", {fn, shown}), a, b));
    });
}

} // namespace ide_kiv_rules::rules::api
