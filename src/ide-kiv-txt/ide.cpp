// What lies under a position, the Markdown of a command, the labels a jump may mean and the
// outline of a script. Completion lives in complete.cpp.

#include "ide-kiv-txt/ide.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"

namespace ide_kiv_txt::ide {

namespace uni = ide_core::unicode;
using commands::CommandInfo;
using commands::CommandKind;
using model::DirectiveKind;
using model::RefKind;

// Pairs compare the line first and the column only on equal lines. A span from 2:5 to 4:1
// therefore holds 3:90, which a test of the columns alone would refuse.
bool within(const Span& span, std::uint32_t line, std::uint32_t col) {
    auto p = std::pair(line, col);
    return std::pair(span.start.line, span.start.col) <= p &&
           p <= std::pair(span.end.line, span.end.col);
}

// The first hit wins, and the order of the tests decides between spans that touch or overlap:
// headers, then for each item its references, and only then the call path and the name of the
// command or directive.
std::optional<Spot> at(const TxtDoc& doc, std::uint32_t line, std::uint32_t col) {
    for (const model::Section& s : doc.sections) {
        const Span& l = s.label_span;
        if (l.start.line == line && col >= l.start.col && within(l, line, col))
            return Spot{.kind = SpotKind::Header, .section = &s};
    }
    for (const model::Item* item : doc.all_items()) {
        // An item may reach over several lines, so both its ends are compared. Skipping here saves
        // looking through the references of items elsewhere.
        if (item->span.start.line > line || item->span.end.line < line) continue;
        for (const model::Ref& ref : item->refs)
            if (within(ref.span, line, col)) return Spot{.kind = SpotKind::Ref, .ref = &ref};
        if (const model::Command* c = item->command()) {
            if (within(c->name_span, line, col))
                return Spot{.kind = SpotKind::Command, .command = c};
        } else if (const model::Directive* d = item->directive()) {
            // The span of the path is looked at only when the call names a file. A hit copies the
            // path into the Spot, while the directive stays a pointer into the document.
            if (d->call && d->call->file && within(d->call->file_span, line, col))
                return Spot{
                    .kind = SpotKind::CallPath, .directive = d, .call_file = *d->call->file};
            if (within(d->name_span, line, col))
                return Spot{.kind = SpotKind::Directive, .directive = d};
        }
    }
    return std::nullopt;
}

namespace {

// There is no default case, so a compiler that warns about unhandled enumerators can point here
// when a kind is added. The last return serves a value outside the enumeration.
std::string_view kind_label(CommandKind kind) {
    switch (kind) {
    case CommandKind::Check:
        return "检测命令（#IF）";
    case CommandKind::Action:
        return "执行命令（#ACT）";
    case CommandKind::Trigger:
        return "触发标签";
    case CommandKind::Var:
        return "变量函数";
    case CommandKind::Const:
        return "常量";
    }
    return "";
}

// Variadic is tested first because the upper bound is then left out of the text. Bounds of 3 and 4
// give "3–4 个", equal bounds a single number.
std::string count_text(const CommandInfo& info) {
    if (info.variadic) return fmt::format("{} 个及以上", info.min_args);
    if (info.min_args == info.max_args) return fmt::format("{} 个", info.min_args);
    return fmt::format("{}\u2013{} 个", info.min_args, info.max_args);
}

// Empty input is no number, which keeps "buy_" from having the stem "buy".
bool all_ascii_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// The stem of "stem_12": the part before the last `_` when ASCII digits alone follow it.
std::optional<std::string_view> numbered_stem(std::string_view name) {
    // The search runs from the end, so "a_b_12" gives "a_b". A name that starts with its only
    // underscore, such as "_12", would leave an empty stem and gives nothing. The result is a view
    // into `name`.
    auto us = name.rfind('_');
    if (us == std::string_view::npos || us == 0 || !all_ascii_digits(name.substr(us + 1)))
        return std::nullopt;
    return name.substr(0, us);
}

} // namespace

// Empty parts are left out together with their headings. The line breaks are part of the result,
// since the tests compare the whole text.
std::string describe_command(const CommandInfo& info, std::string_view source) {
    std::string out = fmt::format("```\n{}\n```\n", info.signature());
    out += fmt::format("**{}** · {}\n\n", info.name, kind_label(info.kind));
    if (!info.description.empty()) out += info.description + "\n\n";
    // An argument without a description is skipped here; the signature on top still shows it.
    for (const commands::ArgInfo& arg : info.args) {
        if (arg.desc.empty()) continue;
        out += fmt::format("- `{}`：{}{}\n", arg.name, arg.desc, arg.optional ? "（可选）" : "");
    }
    if (info.kind == CommandKind::Check || info.kind == CommandKind::Action)
        out += fmt::format("\n参数：{}\n", count_text(info));
    if (!info.example.empty()) out += fmt::format("\n示例：\n```\n{}\n```\n", info.example);
    if (info.source == commands::OBSERVED_SOURCE)
        out += "\n帮助文档未收录，按真实脚本的用法推断。\n";
    if (!info.doc_page.empty()) out += fmt::format("\n文档：{}（{}）\n", info.doc_page, source);
    return out;
}

// The full name comes first and the stem second, and only a `@@` label gets a stem. The names are
// lowered because label_matches compares them as they are.
std::vector<std::string> label_names(const model::Ref& ref) {
    std::vector<std::string> out{uni::lower_full(ref.name)};
    if (ref.double_at) {
        if (auto stem = numbered_stem(ref.name)) out.push_back(uni::lower_full(*stem));
    }
    return out;
}

// Only `name` is lowered here, so `key` must arrive in lower case. A dynamic key "buy_" takes
// "Buy_12"; a fixed one has to match the whole name.
bool label_matches(std::string_view name, std::string_view key, bool dynamic) {
    const std::string lower = uni::lower_full(name);
    return dynamic ? std::string_view(lower).starts_with(key) : lower == key;
}

// A name counts as known in the called script when the jump names a file, otherwise in this
// document or among the global labels. The full name wins over its stem. When neither is known, or
// the file cannot be resolved, the name comes back as written.
std::pair<std::string, std::optional<std::string>>
callback_target(const model::Ref& ref, const TxtDoc& doc, const index::TxtIndex& index) {
    auto known = [&](std::string_view name) {
        const std::string lower = uni::lower_full(name);
        if (ref.file) {
            const index::FileEntry* e = index.resolve_call(*ref.file);
            return e != nullptr && e->label_set.contains(lower);
        }
        return doc.section(name) != nullptr || index.global_label_set.contains(lower);
    };
    if (ref.double_at && !known(ref.name)) {
        if (auto stem = numbered_stem(ref.name); stem && known(*stem))
            return {std::string(*stem), ref.file};
    }
    return {ref.name, ref.file};
}

std::vector<std::string> first_lines(const TxtDoc& doc, const Span& span) {
    std::vector<std::string> out;
    const std::uint32_t last = std::min(span.start.line + 8, span.end.line);
    for (std::uint32_t line = span.start.line; line <= last; ++line)
        out.emplace_back(uni::trim_end(doc.line_text(line)));
    return out;
}

std::string lua_function_doc(std::string_view name) {
    return fmt::format("**{}**\n\nLuaFuncList.txt 登记的 Lua 函数：脚本里按命令的写法调用，"
                       "实现在 Lua 脚本里。",
                       name);
}

std::string usage_note(std::uint32_t uses, std::uint32_t files) {
    return fmt::format("，本工程用了 {} 次（{} 个文件）", uses, files);
}

std::vector<DocSymbol> symbols(const TxtDoc& doc, const commands::CommandDb& db) {
    std::vector<DocSymbol> out;
    for (const model::Section& s : doc.sections) {
        if (s.label.empty()) continue;
        DocSymbol sym{
            .name = fmt::format("@{}", s.label), .range = s.span, .selection = s.label_span};
        std::string lines = fmt::format("{} 行", s.span.end.line - s.span.start.line + 1);
        if (const CommandInfo* trigger = db.trigger(s.label)) {
            sym.detail = fmt::format("{} · {}", trigger->description, lines);
            sym.trigger = true;
        } else {
            sym.detail = std::move(lines);
        }
        // Only #CALL is counted; an include is a different kind and adds nothing.
        auto calls = std::ranges::count_if(s.items, [](const model::Item& item) {
            const model::Directive* d = item.directive();
            return d && d->kind == DirectiveKind::Call;
        });
        if (calls > 0) sym.detail += fmt::format(" · #CALL ×{}", calls);
        out.push_back(std::move(sym));
    }
    return out;
}

} // namespace ide_kiv_txt::ide
