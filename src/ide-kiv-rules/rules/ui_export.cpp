/*
 * Scans exported layouts and window code with fixed patterns and appends a Hit per finding to the
 * caller's vector. Two predicates choose files by extension, zone and path, and the three rule
 * bodies do not repeat those tests. Loop and font calls are matched in f.code(), while whatever
 * needs the content of a literal is read from f.nocomment(). font_min applies offsets found in one
 * text to the other, so both must keep the same byte positions.
 */
#include "ide-kiv-rules/rules/ui_export.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_set>

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-rules/rules/common.hpp"

namespace ide_kiv_rules::rules::ui {

namespace uni = ide_core::unicode;
using ide_core::regex::Match;
using ide_core::regex::Regex;

bool gui_export_applies(const Corpus&, const SourceFile& f) {
    return f.ext == "lua" && f.zone == corpus::Zone::guiExport;
}

bool font_applies(const Corpus& corpus, const SourceFile& f) {
    if (f.ext != "lua") return false;
    const std::string& dev = corpus.dirs.client_kiv_dev;
    // An empty dev prefix would match every path, since starts_with("") is true, so it is ruled
    // out first.
    if (!dev.empty() && f.rel.starts_with(dev) && f.zone != corpus::Zone::clientProduct &&
        f.zone != corpus::Zone::serverProduct)
        return true;
    // The export folder has to end in a slash: cli/GUIExport/ becomes cli/GUIExport/kiv/, which
    // leaves cli/GUIExport/other/a.lua out.
    return f.zone == corpus::Zone::guiExport &&
           f.rel.starts_with(fill("{}kiv/", {corpus.dirs.gui_export}));
}

void export_loop(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex PATTERN =
        Regex::fixed(R"(\b(for|while|do|repeat|until|function|if|end)\b|GUI\s*:\s*\w+_Create\b)");
    // Only Loop leads to a finding; the other kinds are pushed so that their end does not pop an
    // enclosing loop.
    enum class Block { Loop, Do, If, Function };
    std::vector<Block> stack;
    bool pending_do = false; // the next `do` opens the loop just pushed
    const std::string& code = f.code();
    each_match(PATTERN, decoded(code), "gui.export-loop", f, out, [&](const Match& m) {
        const auto keyword = m.group(code, 1);
        if (!keyword) {
            // The whole stack is searched, not just its top, so a call in an if or a function
            // nested in a loop still counts.
            if (std::find(stack.begin(), stack.end(), Block::Loop) == stack.end()) return;
            const std::string_view call = std::string_view(code).substr(m.start, m.end - m.start);
            out.push_back(span_hit(f, fill("循环体内调用 `{}`", {without_white_space(call)}),
                                   "控件逐个展开写（导出器的产物不含循环）；动态列表请放 public/ "
                                   "或 ui/ 代码里创建",
                                   m.start, m.end));
            return;
        }
        if (*keyword == "for" || *keyword == "while") {
            stack.push_back(Block::Loop);
            pending_do = true;
        } else if (*keyword == "do") {
            // A for or while shares one end with its do, so that do pushes nothing; a second entry
            // would leave the Loop on the stack after the end and flag later calls.
            if (pending_do)
                pending_do = false;
            else
                stack.push_back(Block::Do);
        } else if (*keyword == "repeat") {
            stack.push_back(Block::Loop);
        } else if (*keyword == "if") {
            // An elseif does not get here: the pattern's word boundary refuses the if inside it,
            // and the chain has a single end.
            stack.push_back(Block::If);
        } else if (*keyword == "function") {
            stack.push_back(Block::Function);
        } else if (!stack.empty()) { // end, until
            // The innermost block goes whatever its kind; the emptiness test lets surplus closers
            // pass.
            stack.pop_back();
        }
    });
}

void res_concat(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex PATTERN = Regex::fixed(
        R"((?i)["'](?:res|[\w/\-]*/)[^"'\n]*["']\s*\.\.|\.\.\s*["'][^"'\n]*\.(?:png|jpg|jpeg|plist|mp3|ExportJson|csb)["'])");
    std::unordered_set<std::uint32_t> reported;
    const std::string& text = f.nocomment();
    each_match(PATTERN, decoded(text), "gui.res-concat", f, out, [&](const Match& m) {
        // The first match of a line wins: "res/ui/" .. n .. ".png" matches twice but gives one
        // finding.
        if (!reported.insert(f.position(m.start).line).second) return;
        const std::string shown =
            uni::truncate_chars(std::string_view(text).substr(m.start, m.end - m.start), 40);
        out.push_back(span_hit(f, fill("资源路径用 `..` 拼接: {}", {shown}),
                               "资源路径写成完整字符串常量", m.start, m.end));
    });
}

void font_min(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex CALL = Regex::fixed(
        R"((?:^|[^\w.])GUI\s*:\s*(Text_Create|RichText_Create|TextInput_Create)\s*\()");
    static const Regex LITERAL = Regex::fixed(R"(^\d+(?:\.\d+)?$)");
    const std::string& code = f.code();
    const std::string masked = f.nocomment();
    const std::string_view nocomment = masked;
    each_match(CALL, decoded(code), "ui.font-min", f, out, [&](const Match& m) {
        const std::string_view method = m.group(code, 1).value_or("");
        // Zero-based: the size is the fifth argument of Text_Create and the seventh of the other
        // two.
        const std::size_t index = method == "Text_Create" ? 4 : 6;
        // The match ends with the opening parenthesis, so m.end - 1 points at it.
        const auto args = lua::call_args(code, m.end - 1);
        if (!args || args->size() <= index) return;
        const auto [start, end] = (*args)[index];
        const std::string_view size = uni::trim_white_space(nocomment.substr(start, end - start));
        // Just plain decimal literals are judged; size, 12 + 2, -12 and 0x0C are passed over.
        if (!LITERAL.is_match(size)) return;
        // Unicode digits pass the pattern but are no number.
        double value = 0;
        const auto parsed = std::from_chars(size.data(), size.data() + size.size(), value);
        if (parsed.ec != std::errc() || parsed.ptr != size.data() + size.size()) return;
        if (value >= 14) return;
        out.push_back(span_hit(f, fill("`GUI:{}` 字号 {} < 14（界面文字最小 14）", {method, size}),
                               "字号改成 ≥14（自己的功能窗）；引擎原生 tips/官方窗口不适用", start,
                               end));
    });
}

} // namespace ide_kiv_rules::rules::ui
