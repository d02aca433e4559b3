/*
 * Checks Lua sources of the form channel between client and server, and of messages, outgoing
 * calls and login pushes, and appends hits with byte spans. A typical check matches a pattern on
 * the code() or nocomment() view, cuts out arguments with lua::call_args and judges them as text.
 * The views share byte offsets, so a span found in one is valid in the other and in span_hit.
 * login_push builds on login_fn_names for callback names and on top_level_spans for the
 * unconditional parts of their bodies. guard_incomplete differs in looking over the whole corpus
 * for one trigger file.
 */
#include "ide-kiv-rules/rules/form.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ide-core/unicode.hpp"
#include "ide-kiv-rules/lua.hpp"
#include "ide-kiv-rules/rules/common.hpp"

namespace ide_kiv_rules::rules::form {

namespace uni = ide_core::unicode;
using ide_core::regex::Match;
using ide_core::regex::Regex;

namespace {

// The group must have taken part in the match; an absent one would be dereferenced here without a
// check.
std::pair<std::size_t, std::size_t> span_of(const Match& m, std::size_t group) {
    return *m.groups.at(group);
}

} // namespace

bool is_form(const Corpus& corpus, const SourceFile& f) {
    const std::string& dev = corpus.dirs.server_dev;
    // The product zones are left out even when they lie below the development folder. /表单/ is
    // searched in the whole path, so the form folder may sit at any depth.
    return f.ext == "lua" && !dev.empty() && f.rel.starts_with(dev) &&
           f.zone != corpus::Zone::serverProduct && f.zone != corpus::Zone::clientProduct &&
           f.rel.find("/表单/") != std::string::npos;
}

// Finds functions that start in the first column, which leaves out local and indented ones. A
// definition fills groups 1 and 2 (name, parameters) in the form function f(a), or groups 3 and 4
// in the form f = function(a). The result is absent if the search gave up, and empty if there are
// no such functions.
std::optional<std::vector<Match>> form_defs(ide_core::regex::ValidUtf8 text) {
    static const Regex DEFS = Regex::fixed(
        R"((?m)^function\s+([A-Za-z_]\w*)\s*\(([^)]*)\)|^([A-Za-z_]\w*)\s*=\s*function\s*\(([^)]*)\))");
    return all_matches(DEFS, text);
}

void no_allowlist(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex ALLOW = Regex::fixed(R"(\bsetclientallowfun\s*\(\s*(\{[^}]*\}|[^)]*)\))");
    static const Regex EMPTY_TABLE = Regex::fixed(R"(^\{\s*\}$)");
    constexpr std::string_view rule = "form.no-allowlist";
    if (f.is_framework_demo()) return;
    const auto defs = form_defs(decoded(f.code()));
    if (!defs) return out.push_back(gave_up_note(rule, f));
    // Without a top-level function there is nothing to open to the client, so an allowlist is not
    // asked for.
    if (defs->empty()) return;
    // The call is searched in nocomment(), so one that is commented out does not count as a
    // declaration.
    const std::string& view = f.nocomment();
    const auto first = ALLOW.try_find_at(decoded(view), 0);
    if (!first) return out.push_back(gave_up_note(rule, f));
    if (!*first) {
        // With no call to point at, the hit is placed on the first definition and the message
        // gives their number.
        const Match& d = defs->front();
        out.push_back(span_hit(
            f,
            fill("表单有 {} 个顶层函数但没有 setclientallowfun({...})，全部会被客户端直接调用",
                 {std::to_string(defs->size())}),
            "文件末尾加 setclientallowfun({\"只列客户端要调的函数名\"});", d.start, d.end));
        return;
    }
    const Match& m = **first;
    // Trimming matters for a call like setclientallowfun({} ), where the group also holds the
    // blank before the parenthesis. An empty argument and an empty table are both reported; a
    // variable is accepted without knowing what it holds, and only the first call is examined.
    const std::string_view arg = uni::trim_white_space(m.group(view, 1).value_or(""));
    if (!arg.empty() && !EMPTY_TABLE.is_match(arg)) return;
    out.push_back(span_hit(f, "setclientallowfun 参数是空表，等于未声明（全开）",
                           "列出客户端真正要调用的函数名", m.start, m.end));
}

void actor_first(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    const std::string& code = f.code();
    const auto defs = form_defs(decoded(code));
    if (!defs) return out.push_back(gave_up_note("form.actor-first", f));
    for (const Match& d : *defs) {
        // Group 1 tells which of the two spellings matched, and so which pair of groups holds the
        // name and parameters.
        const bool plain = d.groups.at(1).has_value();
        const std::string_view name = *d.group(code, plain ? 1 : 3);
        const std::string_view params = *d.group(code, plain ? 2 : 4);
        // Without a comma, find returns npos and the whole list is taken. For f = function(player,
        // n) this gives player, which is reported; an empty list gives an empty name, shown as
        // （无）.
        const std::string_view first = uni::trim_white_space(params.substr(0, params.find(',')));
        if (first == "actor") continue;
        out.push_back(span_hit(
            f,
            fill("表单函数 {} 的第一个参数是 `{}`，框架调用时第一个实参固定是玩家(actor)",
                 {name, first.empty() ? std::string_view("（无）") : first}),
            "第一个形参改名 actor；不是对客户端开放的辅助函数请改 local function", d.start, d.end));
    }
}

void native_allow(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex NATIVE =
        Regex::fixed(R"((?i)(?:^|[^\w.:])(SetFormAllowFunc|ShowFormWithContent)\s*\()");
    const std::string& code = f.code();
    // A plain text search first, so that files without either name skip the regular expression.
    if (!has_any(code, {"SetFormAllowFunc", "ShowFormWithContent"}, true)) return;
    each_match(NATIVE, decoded(code), "form.native-allow", f, out, [&](const Match& m) {
        // The match may include the character before the name, so the span comes from group 1.
        // That character may not be a dot or colon, which leaves methods of the same name alone.
        const auto [start, end] = span_of(m, 1);
        out.push_back(
            span_hit(f,
                     fill("`{}(` 是引擎原生表单通道：登记的是全局函数名，客户端直接调到，不走 kiv "
                          "表单的白名单/限频/参数清洗",
                          {std::string_view(code).substr(start, end - start)}),
                     "走 kiv 表单通道：表单文件里 setclientallowfun({\"函数名\"})，客户端 "
                     "kiv:formPost(\"表单名/函数名\", 回调, "
                     "参数…)",
                     start, end));
    });
}

bool upstream_applies(const Corpus& corpus, const SourceFile& f) {
    const std::string& dev = corpus.dirs.client_kiv_dev;
    // The slash put in front lets a demo folder at the very start of the path match like one
    // further down.
    return f.ext == "lua" && !dev.empty() && f.rel.starts_with(dev) &&
           f.zone != corpus::Zone::serverProduct && f.zone != corpus::Zone::clientProduct &&
           ("/" + f.rel).find("/demo/") == std::string::npos;
}

void upstream_cjk(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex CALL =
        Regex::fixed(R"((?:^|[^\w.])kiv\s*[:.]\s*(submitform|formPost)\s*\()");
    static const Regex NAME =
        Regex::fixed(R"((?:^|[.:])(?:\w*[nN]ame|title|panel|label|text|desc)\s*$)");
    const std::string& code = f.code();
    const std::string& plain = f.nocomment();
    each_match(CALL, decoded(code), "form.upstream-cjk", f, out, [&](const Match& m) {
        // The match ends just after the opening parenthesis, so m.end - 1 is its position, where
        // call_args has to start.
        const auto args = lua::call_args(code, m.end - 1);
        if (!args) return;
        const std::string_view method = *m.group(code, 1);
        // Arguments 0 and 1, the form path and the callback, may hold anything; checking begins
        // with the third, and i + 1 gives the number shown to the reader.
        for (std::size_t i = 2; i < args->size(); ++i) {
            const auto [start, end] = (*args)[i];
            const std::string_view a =
                uni::trim_white_space(std::string_view(plain).substr(start, end - start));
            // An argument that contains a hex( call anywhere is taken as already encoded and
            // passes.
            if (a.empty() || a.find("hex(") != std::string_view::npos) continue;
            std::string detail;
            const std::string top = lua::depth0_view(a);
            bool cjk = false;
            // Steps by whole decoded characters, not bytes, and stops at the first CJK one.
            for (std::size_t k = 0; k < top.size() && !cjk;) {
                const auto c = uni::decode_at(top, k);
                cjk = text::is_cjk(c.value);
                k += c.size;
            }
            if (cjk) {
                detail = "含中文字面量";
            } else {
                const std::string_view b =
                    uni::trim_white_space(std::string_view(code).substr(start, end - start));
                // Without CJK text the argument is judged by how it ends: player.userName and
                // self.title look like names, while item.id and nameList do not. This is a guess
                // from spelling, and the message says so.
                if (!NAME.is_match(b)) continue;
                detail = fill("疑似传名字（`{}`）", {a});
            }
            out.push_back(
                span_hit(f,
                         fill("`{}` 第 {} 个参数{}：上行中文跨 UTF-8→GBK 会乱码、匹配不上",
                              {method, std::to_string(i + 1), detail}),
                         "上行只传 ASCII：配置行 id / 编号 / makeIndex，名字让服务端按 id "
                         "查；确需传玩家输入的文字先编码成 hex 再上行",
                         start, end));
        }
    });
}

namespace {

// Absent for an empty string, for a value beyond 64 bits and for digits other than ASCII ones, so
// a caller cannot mistake a partly read number for the whole.
std::optional<std::int64_t> decimal(std::string_view digits) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

} // namespace

bool msg_applies(const Corpus& corpus, const SourceFile& f) {
    const auto under = [&](const std::string& dir) {
        // An unset folder must be refused explicitly, because every path starts with the empty
        // string and all Lua files would qualify.
        return !dir.empty() && f.rel.starts_with(dir);
    };
    return f.ext == "lua" && (under(corpus.dirs.server_dev) || under(corpus.dirs.client_kiv_dev));
}

void reserved_id(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex CONSTANT = Regex::fixed(
        R"((?m)^[ \t]*(?:local[ \t]+)?([A-Za-z_]\w*)[ \t]*=[ \t]*(\d+)[ \t]*;?[ \t]*$)");
    static const Regex CALL = Regex::fixed(
        R"((?i)(?:^|[^\w])(sendluamsg|SendLuaNetMsg|RegisterLuaNetMsg|UnRegisterLuaNetMsg)\s*\()");
    static const Regex NUMBER = Regex::fixed(R"(^\d+$)");
    static const Regex NAME = Regex::fixed(R"(^[A-Za-z_]\w*$)");
    constexpr std::string_view rule = "msg.reserved-id";
    const std::string& code = f.code();
    // Filled from the entire file before any call is looked at, so a constant may stand below its
    // use. Scope is ignored, and when a name is assigned several numbers the last one in the file
    // wins.
    std::unordered_map<std::string, std::int64_t> constants;
    if (!each_match(CONSTANT, decoded(code), rule, f, out, [&](const Match& m) {
            if (auto v = decimal(*m.group(code, 2))) constants[std::string(*m.group(code, 1))] = *v;
        }))
        return;
    if (!has_any(code, {"sendluamsg", "LuaNetMsg"}, true)) return;
    each_match(CALL, decoded(code), rule, f, out, [&](const Match& m) {
        // sendluamsg carries the message number as its second argument, the other functions as
        // their first. The comparison ignores case because the pattern does.
        const std::size_t which = uni::equals_ascii_ci(*m.group(code, 1), "sendluamsg") ? 1 : 0;
        const auto args = lua::call_args(code, m.end - 1);
        if (!args || args->size() <= which) return;
        const auto [start, end] = (*args)[which];
        const std::string_view a =
            uni::trim_white_space(std::string_view(code).substr(start, end - start));
        std::optional<std::int64_t> v;
        // Only a bare number or a bare name is resolved. With MSG = 9001 above, SendLuaNetMsg(MSG)
        // is reported, but MSG + 1 is neither form and is skipped.
        if (NUMBER.is_match(a)) {
            v = decimal(a);
        } else if (NAME.is_match(a)) {
            if (auto it = constants.find(std::string(a)); it != constants.end()) v = it->second;
        }
        // Both ends belong to the reserved range: 8999 and 10001 pass, 9000 and 10000 do not. A
        // name with no known number passes too.
        if (!v || *v < 9000 || *v > 10000) return;
        out.push_back(span_hit(
            f, fill("消息号 {} 落在框架保留段 9000–10000", {std::to_string(*v)}),
            "业务数据走表单通道(kiv:formPost/回包)；确需自定义消息号，先查框架手册并避开该段",
            start, end));
    });
}

void net_outbound(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex OUTBOUND = Regex::fixed(
        R"((?i)(?:^|[^\w])(setNetGatherAccount|sendGatherTable|setNetCount|getNetworkVar|setNetworkVar|httppost)\s*\(|(?:^|[^\w.])(client\s*:\s*sendpost)\s*\()");
    static const Regex DEFINITION = Regex::fixed(R"(\bfunction\s+[\w.:]*$)");
    const std::string& dev = corpus.dirs.server_dev;
    if (!dev.empty() && f.rel.starts_with(dev)) {
        const std::string_view rest = std::string_view(f.rel).substr(dev.size());
        // Example files below the server folder are exempt, unless their path also contains NPC.
        if (rest.find("示例") != std::string_view::npos &&
            rest.find("NPC") == std::string_view::npos)
            return;
    }
    const std::string& code = f.code();
    if (!has_any(code, {"setNet", "sendGatherTable", "getNetworkVar", "httppost", "sendpost"},
                 true))
        return;
    std::unordered_set<std::uint32_t> lines;
    each_match(OUTBOUND, decoded(code), "net.outbound", f, out, [&](const Match& m) {
        // Exactly one of the two groups is set: group 1 for the plain function names, group 2 for
        // client:sendpost.
        const auto [start, end] = m.groups.at(1) ? *m.groups[1] : *m.groups.at(2);
        std::size_t from = start >= 40 ? start - 40 : 0;
        // The cut 40 bytes back may land inside a multi-byte character. Bytes of the form 10xxxxxx
        // are skipped so that the slice handed to the regular expression begins on a character
        // boundary.
        while (from < start && (static_cast<unsigned char>(code[from]) & 0xC0) == 0x80)
            ++from;
        // A definition such as function M.httppost( is no call. It is left out before its line is
        // recorded below, so a real call on the same line can still be reported.
        if (DEFINITION.is_match(std::string_view(code).substr(from, start - from))) return;
        const auto line = f.position(start).line;
        // One hit per line is enough; insert reports false for a line already seen.
        if (!lines.insert(line).second) return;
        std::string name;
        // White space is taken out of the shown name, so client : sendpost reads client:sendpost.
        for (char c : std::string_view(code).substr(start, end - start))
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
                name += c;
        out.push_back(span_hit(f, fill("调用 `{}(`：会把数据发出服务器 / 读写外部变量", {name}),
                               "外发数据是红线：删掉；确需使用（统计上报等）先和负责人确认，再在 "
                               ".kiv/rules.toml 里豁免",
                               start, end));
    });
}

void guard_incomplete(const Corpus& corpus, registry::Pairs& out) {
    static const Regex REGISTERED =
        Regex::fixed(R"re((?m)^trigger\s*=\s*["']kiv_form_submit_before["'])re");
    constexpr std::string_view hint =
        "恢复框架的 触发/KIV/表单提交前触发.lua（trigger=\"kiv_form_submit_before\"），"
        "保留节流、_lock_form 和 GM 检查三段";
    const std::string& dev = corpus.dirs.server_dev;
    const std::string forms = dev + "表单/";
    const bool has_forms =
        std::any_of(corpus.files.begin(), corpus.files.end(), [&](const SourceFile& f) {
            return f.ext == "lua" && f.rel.starts_with(forms) && !f.is_framework_demo();
        });
    // A project without forms of its own does not need the trigger; framework templates do not
    // count as forms.
    if (!has_forms) return;
    const std::string path = dev + "触发/KIV/表单提交前触发.lua";
    const SourceFile* trigger = corpus.get(path);
    if (!trigger) {
        // The hit is filed under the path where the trigger belongs, although the corpus holds
        // nothing there.
        out.emplace_back(path, Hit::file("没有 触发/KIV/表单提交前触发.lua：表单没有 200ms "
                                         "节流，GM 命名的表单也没有权限拦截",
                                         hint));
        return;
    }
    // What the trigger lacks is kept with its views: every run asks, a save's too.
    struct Lacks {
        std::string missing;
        // Set when the search for the registration line did not finish, in which case missing may
        // be incomplete.
        bool gave_up = false;
    };
    static constexpr corpus::DerivedKey<Lacks> LACKS;
    const Lacks& lacks = trigger->derived<LACKS>([&] {
        Lacks made;
        const std::string& t = trigger->nocomment();
        // These are plain text searches in the comment-free view: they prove that a name occurs,
        // not that the logic around it works, but a commented-out part does count as lacking.
        const auto has = [&](std::string_view s) { return t.find(s) != std::string::npos; };
        const auto add = [&](std::string_view name) {
            if (!made.missing.empty()) made.missing += "；";
            made.missing += name;
        };
        if (!has("_lastClick")) add("200ms 节流（_lastClick）");
        if (!has("_lock_form")) add("账号锁（_lock_form，_un_find_fun 超过 10 次会设它）");
        // Both words are needed: the search is case-sensitive, so getgmlevel alone does not
        // contain GM.
        if (!has("getgmlevel") || !has("GM")) add("文件名含 GM 的表单要 getgmlevel >= 10");
        const auto registered = REGISTERED.try_find_at(decoded(t), 0);
        made.gave_up = !registered;
        if (registered && !*registered)
            add("顶层 trigger=\"kiv_form_submit_before\"（否则不挂载）");
        return made;
    });
    // Giving up comes before the list, so a partial list is not presented as the full finding.
    if (lacks.gave_up) {
        out.emplace_back(path, gave_up_note("form.guard-incomplete", *trigger));
        return;
    }
    if (lacks.missing.empty()) return;
    out.emplace_back(path, Hit::file(fill("表单提交前触发缺少：{}", {lacks.missing}), hint));
}

// Collects the functions registered under login in RegisterTrigger tables, by their last name
// part: login = M.onEnter gives onEnter. That matches how login_push captures a definition's name.
// Inline functions are not collected, since the pattern allows no parenthesis after the name;
// login_push finds those itself. Text that is not valid UTF-8 gives an empty set.
std::unordered_set<std::string> login_fn_names(std::string_view code) {
    static const Regex TABLE = Regex::fixed(R"(\bRegisterTrigger\s*=\s*\{)");
    static const Regex LOGIN = Regex::fixed(R"(\blogin\s*=\s*([A-Za-z_][\w.]*)\s*(?:[,}\n]|$))");
    std::unordered_set<std::string> names;
    const auto valid = ide_core::regex::ValidUtf8::check(code);
    if (!valid) return names;
    for (const Match& t : TABLE.find_all(*valid)) {
        const std::size_t open = t.end - 1;
        // Stays at the end of the text if the table is never closed, so everything after the
        // opening brace is then searched.
        std::size_t close = code.size();
        int depth = 0;
        for (std::size_t k = open; k < code.size(); ++k) {
            if (code[k] == '{') ++depth;
            if (code[k] == '}' && --depth == 0) {
                close = k;
                break;
            }
        }
        // Both braces are cut off, so a last entry without a comma is matched by the end of the
        // text.
        const std::string_view inner = code.substr(open + 1, close - open - 1);
        // Cut at braces of a valid text.
        for (const Match& m : LOGIN.find_all(ide_core::regex::ValidUtf8::trusted(inner))) {
            const std::string_view name = *m.group(inner, 1);
            const std::size_t dot = name.rfind('.');
            names.emplace(dot == std::string_view::npos ? name : name.substr(dot + 1));
        }
    }
    return names;
}

std::vector<std::pair<std::size_t, std::size_t>> top_level_spans(std::string_view code,
                                                                 std::size_t start) {
    const auto valid = ide_core::regex::ValidUtf8::check(code);
    // No keyword is found in what is not valid UTF-8.
    if (!valid) return {{start, code.size()}};
    return top_level_spans(*valid, start);
}

// Returns the parts of a function body that lie outside nested blocks; start must be just past the
// parameter list. For the body a() if x then b() end c() end, the spans hold a() and c() but not
// b(). A for or while loop is counted through its do, so its end closes exactly one level, and
// elseif does not match as a whole word.
std::vector<std::pair<std::size_t, std::size_t>> top_level_spans(ide_core::regex::ValidUtf8 valid,
                                                                 std::size_t start) {
    static const Regex KEYWORD = Regex::fixed(R"(\b(function|if|do|end)\b)");
    const std::string_view code = valid.view();
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // Starts at 1 for the function itself, whose own end brings it to 0 and finishes the scan.
    int depth = 1;
    std::size_t seg = start;
    std::size_t at = start;
    while (true) {
        const auto m = KEYWORD.find_at(valid, at);
        if (!m) {
            spans.emplace_back(seg, code.size());
            return spans;
        }
        at = m->end;
        if (*m->group(code, 1) == "end") {
            if (--depth == 0) {
                spans.emplace_back(seg, m->start);
                return spans;
            }
            // Back in the function's own body, a new segment begins after the end that closed the
            // block.
            if (depth == 1) seg = m->end;
        } else {
            // Only a block opened directly in the body closes a segment; deeper ones just raise
            // the depth.
            if (depth == 1) spans.emplace_back(seg, m->start);
            ++depth;
        }
    }
}

// Looks for pushes that run on each login. It gathers login callbacks as a name and the offset
// after the opening parenthesis, then searches the unconditional spans of each body. For function
// M.onLogin(actor) setint(actor, "k", 1, true) end, the name fits LOGIN_LIKE and the fourth
// argument is true, so the call is reported; inside an if it would not be.
void login_push(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex FUNCTION =
        Regex::fixed(R"(\bfunction\s+(?:[A-Za-z_]\w*[.:])*([A-Za-z_]\w*)\s*\()");
    static const Regex LOGIN_LIKE = Regex::fixed(R"((?i)^(?:on_?)?login$)");
    static const Regex INLINE = Regex::fixed(R"(\blogin\s*=\s*function\s*\()");
    static const Regex WRITE = Regex::fixed(
        R"((?:^|[^\w.:])(set(?:int|str|table|dayint|daystr|daytable|temptable)\s*\())");
    static const Regex PUSH = Regex::fixed(
        R"((?:^|[^\w])(client\s*:\s*(?:sendcache|sendallplayercache)\s*\(|kiv\s*:\s*syncVarClient\s*\())");
    constexpr std::string_view rule = "sync.login-push";
    const std::string& code = f.code();
    const auto names = login_fn_names(code);
    std::vector<std::pair<std::string, std::size_t>> callbacks;
    if (!each_match(FUNCTION, decoded(code), rule, f, out, [&](const Match& m) {
            const std::string name(*m.group(code, 1));
            if (LOGIN_LIKE.is_match(name) || names.contains(name))
                callbacks.emplace_back(name, m.end);
        }))
        return;
    // The named pattern needs a name after the keyword, so login = function( is picked up
    // separately.
    if (!each_match(INLINE, decoded(code), rule, f, out,
                    [&](const Match& m) { callbacks.emplace_back("login", m.end); }))
        return;
    for (const auto& [name, offset] : callbacks) {
        // A parameter list holds no nested parentheses, so the next closing one ends it and the
        // body starts right after.
        const std::size_t close = code.find(')', offset);
        if (close == std::string::npos) continue;
        for (const auto& [start, end] : top_level_spans(decoded(code), close + 1)) {
            const std::string_view seg = std::string_view(code).substr(start, end - start);
            const auto writes = all_matches(WRITE, decoded(seg));
            const auto pushes = all_matches(PUSH, decoded(seg));
            if (!writes || !pushes) return out.push_back(gave_up_note(rule, f));
            for (const Match& m : *writes) {
                const auto [g0, g1] = *m.groups.at(1);
                // Match offsets are relative to the segment, so start is added, and g1 - 1 is the
                // opening parenthesis included in the group. The arguments are read from the whole
                // text because one holding a function literal runs past the segment's end.
                const auto args = lua::call_args(code, start + g1 - 1);
                // A set call pushes only with a literal true as its fourth argument; fewer
                // arguments or any other expression are passed over.
                if (!args || args->size() < 4) continue;
                const auto [a0, a1] = (*args)[3];
                if (uni::trim_white_space(std::string_view(code).substr(a0, a1 - a0)) != "true")
                    continue;
                std::string_view call = seg.substr(g0, g1 - g0);
                while (call.ends_with('('))
                    call.remove_suffix(1);
                call = uni::trim_white_space(call);
                out.push_back(
                    span_hit(f,
                             fill("`{}` 回调顶层无条件 `{}…, "
                                  "true)`：框架登录整包刚推过已登记的个人键，这里是第二次推送",
                                  {name, call}),
                             "只在「键没写过(gettable==nil/首登)」或「值与 get* 现值不同」时才写 "
                             "true（放进 if）；个人状态已登记就不补推",
                             start + g0, start + g1));
            }
            // These calls send by themselves, so their arguments are not examined and each one at
            // top level is reported.
            for (const Match& m : *pushes) {
                const auto [g0, g1] = *m.groups.at(1);
                std::string call;
                for (char c : seg.substr(g0, g1 - g0))
                    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
                        call += c;
                while (call.ends_with('('))
                    call.pop_back();
                out.push_back(
                    span_hit(f, fill("`{}` 回调顶层无条件 `{}…)`：每次登录每人一包", {name, call}),
                             "个人状态靠 set*(…,true) "
                             "的登录整包；窗内用的全服数据随开窗下发；确属窗外常驻 HUD 值才补推",
                             start + g0, start + g1));
            }
        }
    }
}

} // namespace ide_kiv_rules::rules::form
