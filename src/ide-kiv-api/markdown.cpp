/*
 * Renders one API entry as Markdown. `to_markdown_opts` appends the sections in a fixed order to
 * one string, from the signature in a Lua block through tables, examples and changes to the source
 * place and the link, and skips sections without data. `table_md` writes the table for parameters
 * or return values and uses `cell` and `reference` to fill its columns.
 */
#include "ide-kiv-api/markdown.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"

namespace ide_kiv_api {

namespace {

using model::ApiChangeKind;
using model::ApiRefBy;
using model::ApiRefKind;

// Each fence brings the newline next to the code, so the text between them needs none of its own
// at the end.
constexpr std::string_view open_fence = "```lua\n";
constexpr std::string_view close_fence = "\n```\n";
constexpr std::size_t shown_changes = 6;

// The empty label after the switch is for values outside the enumerators; the caller's prefix test
// then holds and the text stays as it is.
std::string_view change_label(ApiChangeKind kind) {
    switch (kind) {
    case ApiChangeKind::Added:
        return "新增";
    case ApiChangeKind::Changed:
        return "变更";
    case ApiChangeKind::Fixed:
        return "修复";
    case ApiChangeKind::Removed:
        return "移除";
    }
    return "";
}

std::string_view ref_kind_label(ApiRefKind kind) {
    switch (kind) {
    case ApiRefKind::Item:
        return "物品";
    case ApiRefKind::Monster:
        return "怪物";
    case ApiRefKind::Map:
        return "地图";
    case ApiRefKind::Skill:
        return "技能";
    case ApiRefKind::Buff:
        return "BUFF";
    case ApiRefKind::Npc:
        return "NPC";
    case ApiRefKind::Title:
        return "称号";
    case ApiRefKind::Currency:
        return "货币";
    }
    return "";
}

std::string_view ref_by_label(ApiRefBy by) {
    switch (by) {
    case ApiRefBy::Name:
        return "名称";
    case ApiRefBy::Id:
        return "ID";
    case ApiRefBy::Either:
        return "名称或ID";
    }
    return "";
}

// Without a kind the other two fields are ignored. An item given by either key in a list reads
// "物品名称或ID（可多个）".
std::string reference(const model::Param& p) {
    if (!p.ref_kind) return {};
    std::string out(ref_kind_label(*p.ref_kind));
    if (p.ref_by) out += ref_by_label(*p.ref_by);
    if (p.ref_list && !out.empty()) out += "（可多个）";
    return out;
}

} // namespace

// Keeps a text within one table cell, where a bare "|" or line break would end the cell or the
// row. Dropping "\r" makes "\r\n" a single "<br>". Working by bytes suits UTF-8, whose multi-byte
// characters contain no ASCII bytes.
std::string cell(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '|') {
            out += "\\|";
        } else if (c == '\n') {
            out += "<br>";
        } else if (c != '\r') {
            out += c;
        }
    }
    return out;
}

void table_md(std::string& out, std::string_view caption, std::span<const model::Param> params) {
    if (params.empty()) return;
    out += fmt::format("**{}**\n\n", caption);
    // Decided once for the table, so header and rows have the same number of columns; a parameter
    // without a reference then gets an empty cell.
    bool with_ref = std::any_of(params.begin(), params.end(),
                                [](const model::Param& p) { return p.ref_kind.has_value(); });
    out += with_ref ? "| 名称 | 类型 | 引用 | 说明 |\n| --- | --- | --- | --- |\n"
                    : "| 名称 | 类型 | 说明 |\n| --- | --- | --- |\n";
    for (const model::Param& p : params) {
        std::string name = p.optional ? fmt::format("{}（可选）", p.name) : p.name;
        if (with_ref) {
            out += fmt::format("| {} | {} | {} | {} |\n", cell(name), cell(p.ty), reference(p),
                               cell(p.desc));
        } else {
            out += fmt::format("| {} | {} | {} |\n", cell(name), cell(p.ty), cell(p.desc));
        }
    }
    // The blank line ends the table; text right after the last row would be read as another row.
    out += "\n";
}

std::string to_markdown_opts(const model::ApiEntry& e) {
    std::string out;
    out += open_fence;
    out += e.signature.empty() ? e.name : e.signature;
    out += close_fence;

    // A title equal to the name would repeat it. The category belongs to this branch and is shown
    // just together with a title.
    if (!e.title.empty() && e.title != e.name) {
        out += fmt::format("**{}**", e.title);
        if (!e.category.empty()) out += fmt::format("  \n_{}_", e.category);
        out += "\n\n";
    }

    if (e.since) {
        const model::ApiSince& s = *e.since;
        std::string when = !s.version.empty() && !s.date.empty()
                               ? fmt::format("{}（{}）", s.version, s.date)
                           : !s.version.empty() ? s.version
                                                : s.date;
        out += fmt::format("_引擎版本：自 {} 起_\n\n", when);
    }

    std::string_view description = ide_core::unicode::trim_white_space(e.description);
    if (!description.empty()) {
        out += description;
        out += "\n\n";
    }

    table_md(out, "参数", e.params);
    table_md(out, "返回值", e.returns);

    if (!e.result_events.empty()) {
        out += "**结果事件** ";
        for (std::size_t i = 0; i < e.result_events.size(); ++i) {
            if (i > 0) out += ' ';
            out += fmt::format("`{}`", e.result_events[i]);
        }
        out += "\n\n";
    }

    if (e.kind == model::ApiKind::Event) {
        out += fmt::format("**注册** `SL:RegisterLUAEvent({}, \"tag\", function(data) end)`\n\n",
                           e.name);
    }

    for (const std::string& example : e.examples) {
        out += "**示例**\n";
        out += open_fence;
        out += ide_core::unicode::trim_end(example);
        out += close_fence;
    }

    if (!e.changes.empty()) {
        out += "\n**更新记录**\n\n";
        // Keeps the last six: with 8 changes `from` is 2 and positions 2 to 7 are shown. The
        // comparison comes first because the unsigned subtraction would wrap for shorter lists.
        std::size_t from = e.changes.size() > shown_changes ? e.changes.size() - shown_changes : 0;
        for (std::size_t i = from; i < e.changes.size(); ++i) {
            const model::ApiChange& c = e.changes[i];
            std::string_view label = change_label(c.kind);
            // A text that already begins with its label, such as "修复" for a fix, is taken
            // unchanged so that the label is not written twice.
            std::string text =
                c.text.starts_with(label) ? c.text : fmt::format("{}：{}", label, c.text);
            out += fmt::format("- {} {}\n", c.date, text);
        }
    }

    if (e.file) {
        out += e.line ? fmt::format("\n_{}:{}_", *e.file, *e.line) : fmt::format("\n_{}_", *e.file);
    }

    if (e.url) out += fmt::format("\n[官方文档原页]({})", *e.url);
    return out;
}

} // namespace ide_kiv_api
