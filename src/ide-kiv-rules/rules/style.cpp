/*
 * Reports Lua that breaks the writing conventions by running patterns over views of a file: code
 * with strings and comments hidden, text with just the comments hidden, and the comment lines one
 * by one. The predicates decide from path and zone whether a file is examined; a rule then appends
 * its hits in scan order, code before comments, not sorted by line. The two masked views share the
 * file's offsets, so a match in one can be read in the other. A pattern that gives up leaves a
 * note instead of a silent empty result.
 */
#include "ide-kiv-rules/rules/style.hpp"

#include <algorithm>
#include <array>

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-rules/rules/common.hpp"

namespace ide_kiv_rules::rules::style {

namespace uni = ide_core::unicode;
using ide_core::regex::Match;
using ide_core::regex::Regex;

namespace {

bool outside_products(const SourceFile& f) {
    return f.ext == "lua" && f.zone != corpus::Zone::serverProduct &&
           f.zone != corpus::Zone::clientProduct;
}

// An unset directory is the empty string, which every path starts with, so it is refused before
// the prefix test.
bool starts_with_dir(const SourceFile& f, const std::string& dir) {
    return !dir.empty() && f.rel.starts_with(dir);
}

Hit line_hit(std::string message, std::string_view hint, std::uint32_t line) {
    Hit h = Hit::file(message, hint);
    h.line = line;
    return h;
}

std::vector<lua::CommentLine> comments(const SourceFile& f) {
    return lua::comment_lines(f.text(), f.spans(), f.line_starts());
}

// Steps back over at most three characters, not bytes: a UTF-8 continuation byte has the form
// 10xxxxxx, so the inner loop runs on to the lead byte. For 无需回滚 it meets 需, then 无, and answers
// true; for 停止并回滚 it meets 并, 止 and 停 and answers false. Spaces use up steps too.
bool negated_before(std::string_view text, std::size_t at) {
    static constexpr std::string_view NEGATIONS = "不无勿禁没免非";
    std::size_t i = at;
    for (int n = 0; n < 3 && i > 0; ++n) {
        --i;
        while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            --i;
        const auto c = uni::decode_at(text, i);
        if (NEGATIONS.find(text.substr(i, c.size)) != std::string_view::npos) return true;
    }
    return false;
}

std::string_view line_around(std::string_view text, std::size_t at) {
    const std::size_t prev = text.rfind('\n', at);
    const std::size_t start = prev == std::string_view::npos ? 0 : prev + 1;
    const std::size_t end = std::min(text.find('\n', at), text.size());
    return text.substr(start, end - start);
}

} // namespace

bool disable_applies(const Corpus& corpus, const SourceFile& f) {
    return outside_products(f) &&
           (starts_with_dir(f, corpus.dirs.client_kiv_dev) || f.zone == corpus::Zone::guiExport);
}

bool runtime_check_applies(const Corpus& corpus, const SourceFile& f) {
    if (!outside_products(f)) return false;
    const auto under = [&](const std::string& dir, std::initializer_list<std::string_view> subs) {
        if (dir.empty()) return false;
        for (std::string_view sub : subs)
            if (f.rel.starts_with(fill("{}{}/", {dir, sub}))) return true;
        return false;
    };
    return under(corpus.dirs.client_kiv_dev, {"ui", "public"}) ||
           under(corpus.dirs.server_dev, {"业务", "公共", "NPC", "表单"});
}

void comment_history(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex HISTORY =
        Regex::fixed("改为|原来|原先|之前|旧版|不再|换成|沿用|以前|修复了");
    static const Regex CORROBORATING =
        Regex::fixed("原|曾|现在|后来|以前|此前|改动|本次|这次|重构|版本");
    // These words also describe plain behaviour, so they count only when CORROBORATING matches in
    // the same comment line: 之前是 3 秒 passes, 之前的版本用 3 秒 is reported because of 版本.
    static constexpr std::array<std::string_view, 3> AMBIGUOUS = {"之前", "不再", "换成"};
    for (const lua::CommentLine& c : comments(f)) {
        // The outer optional is empty when the engine gave up, the inner one when the line has no
        // such word. Only the first word found is judged, so a line gives at most one hit.
        auto found = HISTORY.try_find_at(c.text, 0);
        if (!found) {
            out.push_back(gave_up_note("style.comment-history", f));
            return;
        }
        if (!*found) continue;
        const std::string_view word =
            c.text.substr((*found)->start, (*found)->end - (*found)->start);
        if (std::find(AMBIGUOUS.begin(), AMBIGUOUS.end(), word) != AMBIGUOUS.end() &&
            !CORROBORATING.is_match(c.text))
            continue;
        const std::string excerpt = uni::truncate_chars(uni::trim_white_space(c.text), 40);
        out.push_back(line_hit(fill("注释含改动史措辞「{}」: {}", {word, excerpt}),
                               "改成只讲当前设计的原因；改动史交给 git", c.line));
    }
}

// The pattern bounds refund but not rollback: doRollback() yields Rollback, while refund_id yields
// nothing because _ is an ASCII word byte.
std::optional<std::vector<std::pair<std::size_t, std::string>>>
rollback_scan(std::string_view text) {
    // refund as a whole ASCII word: the boundaries test ASCII word bytes only.
    static const Regex WORDS = Regex::fixed(
        R"((?i)退款|退回|回滚|补偿|(?<!(?-i:[A-Za-z0-9_]))refund(?!(?-i:[A-Za-z0-9_]))|rollback)");
    static const Regex BUSINESS =
        Regex::fixed("物品|道具|元宝|货币|金币|扣|奖|材料|数量|发放|返还|玩家|背包");
    auto found = all_matches(WORDS, text);
    if (!found) return std::nullopt;
    std::vector<std::pair<std::size_t, std::string>> kept;
    for (const Match& m : *found) {
        if (negated_before(text, m.start)) continue;
        const std::string_view word = text.substr(m.start, m.end - m.start);
        // 退回 can also mean going back a page: 退回上一页 is dropped, while 退回玩家的道具 is kept because 玩家
        // is on its line.
        if (word == "退回" && !BUSINESS.is_match(line_around(text, m.start))) continue;
        kept.emplace_back(m.start, std::string(word));
    }
    return kept;
}

void rollback(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    constexpr std::string_view rule = "style.rollback";
    // Offsets into code() are also offsets into the file, so position() can place them. Comment
    // lines are scanned singly, so neither a negation nor a business word reaches over from the
    // line before.
    auto in_code = rollback_scan(f.code());
    if (!in_code) {
        out.push_back(gave_up_note(rule, f));
        return;
    }
    for (const auto& [offset, word] : *in_code)
        out.push_back(line_hit(fill("出现「{}」", {word}),
                               "改成先校验后扣费再发放、失败只提示并停止，不做回滚/补偿",
                               f.position(offset).line));
    for (const lua::CommentLine& c : comments(f)) {
        auto in_comment = rollback_scan(c.text);
        if (!in_comment) {
            out.push_back(gave_up_note(rule, f));
            return;
        }
        for (const auto& kept : *in_comment)
            out.push_back(line_hit(fill("注释里出现「{}」", {kept.second}),
                                   "确认是否在描述回滚逻辑；本团队约定不回滚", c.line));
    }
}

void disable_button(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    // `false` has to be the first or second argument, and a first argument before it may hold no
    // comma or parenthesis. The match ends at `false`, so the hit leaves out the closing
    // parenthesis.
    static const Regex CALL =
        Regex::fixed(R"((setBright|setTouchEnabled)\s*\(\s*(?:([^(),]*),\s*)?false\b)");
    static const Regex BUTTON = Regex::fixed("(?i)btn|button|按钮");
    const std::string& code = f.code();
    if (!each_match(CALL, decoded(code), "style.disable-button", f, out, [&](const Match& m) {
            const std::string_view method = m.group(code, 1).value_or("");
            const std::string_view first = m.group(code, 2).value_or("");
            // setBright counts on any control, setTouchEnabled only when the first argument names
            // a button. GUI:setTouchEnabled(self.btnOk, false) counts; node:setTouchEnabled(false)
            // has no group 2 and does not, nor does a quoted 'btnOk', whose text code() hides.
            if (method == "setTouchEnabled" && !BUTTON.is_match(first)) return;
            const std::string_view whole = std::string_view(code).substr(m.start, m.end - m.start);
            out.push_back(span_hit(f, fill("`{}` 把控件禁用/置灰", {without_white_space(whole)}),
                                   "按钮保持可点，点击后用提示说明原因；若是遮罩/非按钮控件可忽略",
                                   m.start, m.end));
        }))
        return;
    for (const lua::CommentLine& c : comments(f))
        if (c.text.find("置灰") != std::string_view::npos)
            out.push_back(
                line_hit("注释提到「置灰」", "确认是否在做按钮置灰；本团队偏好常亮可点", c.line));
}

void new_log(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    // The character before the call is consumed to rule out myprint( and obj.print(, so the hit is
    // placed by group 1, not by the whole match. A newline can be that character; ^ covers the
    // very start of the file.
    static const Regex CALL = Regex::fixed(
        R"((?:^|[^\w.:])(log\s*:\s*(?:ferror|fdebug|finfo|fwarn)\b|release_print\s*\(|print\s*\())");
    const std::string& code = f.code();
    each_match(CALL, decoded(code), "style.new-log", f, out, [&](const Match& m) {
        const auto [start, end] = *m.groups.at(1);
        const std::string_view call = std::string_view(code).substr(start, end - start);
        out.push_back(span_hit(f, fill("日志/打印调用 `{}`", {without_white_space(call)}),
                               "确认用户要求才加；排障用的临时日志用完删掉", start, end));
    });
}

// Calls are split into arguments in code(), where a comma or parenthesis inside a string cannot
// mislead; the wording is then read at the same offsets in nocomment(), where strings keep their
// text.
void runtime_check(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex CALL = Regex::fixed(R"((?:^|[^\w.:])(error|assert)\s*\()");
    static const Regex CONFIG_INDEX = Regex::fixed(R"(^\s*config\s*\[)");
    static const Regex PHRASE = Regex::fixed("请先转表|需先转表|重新转表|超出界面|配置超出|需重导");
    const std::string& code = f.code();
    const std::string masked = f.nocomment();
    const std::string_view nocomment = masked;
    each_match(CALL, decoded(code), "cfg.runtime-check", f, out, [&](const Match& m) {
        const auto args = lua::call_args(code, m.end - 1);
        if (!args || args->empty()) return;
        const auto [first_start, first_end] = args->front();
        const std::string_view first =
            std::string_view(code).substr(first_start, first_end - first_start);
        // Tested before the wording, so assert(config[id], '请先转表') gives one hit, not two.
        const bool config = m.group(code, 1) == "assert" && CONFIG_INDEX.is_match(first);
        std::string detail;
        if (config) {
            detail = "`assert(config[…])` 校验配置存在";
        } else {
            // Reaches to the end of the last argument because the wording may come second:
            // assert(x, '配置超出上限') is found this way, though the hit covers just x.
            const std::string_view region =
                nocomment.substr(first_start, args->back().second - first_start);
            const auto phrase = PHRASE.find_at(region, 0);
            if (!phrase) return;
            detail = fill("报错文案「{}」是在运行时校验配置",
                          {region.substr(phrase->start, phrase->end - phrase->start)});
        }
        out.push_back(span_hit(f, fill("{}：配置合法性只在转表期（ZT）校验", {detail}),
                               "删掉这行校验（缺了让下一行 index nil 自然报错）；条数 / 上限 / "
                               "引用关系补进 ZT schema 转表期拒转",
                               first_start, first_end));
    });
}

} // namespace ide_kiv_rules::rules::style
