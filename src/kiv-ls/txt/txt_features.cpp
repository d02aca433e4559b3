// What the editor sees in an open TXT script: completion, hover with the help page's
// section, the outline; and the frame every TXT feature shares: a bounded wait for the
// first scan, then the locked, flushed state.

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-txt/check.hpp"
#include "kiv-ls/lsp/uri.hpp"
#include "kiv-ls/txt/chm.hpp"
#include "kiv-ls/txt/txt_service.hpp"

namespace kiv_ls::txt {

namespace tx = ide_kiv_txt;
namespace ide = ide_kiv_txt::ide;
namespace uni = ide_core::unicode;
using nlohmann::json;
using tx::commands::CommandInfo;

// The longest a request is held up by the first scan. After that it goes on with whatever the
// index holds so far.
constexpr auto FIRST_SCAN_WAIT = std::chrono::seconds(2);

// Returns at once when no scan is running. The predicate covers spurious wake-ups and a scan that
// finished before the wait began. A timeout is not reported to the caller, so a caller must cope
// with an incomplete index.
void Service::wait_ready() {
    std::unique_lock lock(shared_->scanned_mutex);
    if (!shared_->scan_running) return;
    shared_->scan_done.wait_until(lock, std::chrono::steady_clock::now() + FIRST_SCAN_WAIT,
                                  [&] { return shared_->scanned; });
}

// The lock is taken first and handed to the caller, who may use `inner` only while holding it.
// Pending work is flushed and the command table refreshed under that same lock; if the refresh
// reports a change, a check of everything is queued, since earlier results rest on the old table.
std::unique_lock<std::mutex> Service::state() {
    std::unique_lock lock(shared_->inner_mutex);
    flush(*shared_, shared_->inner);
    if (refresh_commands(*shared_, shared_->inner)) shared_->checks.send(CheckAll{});
    return lock;
}

namespace {

// Passes line and column through unchanged and needs no document, unlike range_of. That makes it
// usable for spans in files of which only the index entry is at hand.
json exact_range(const model::Span& span) {
    return {{"start", {{"line", span.start.line}, {"character", span.start.col}}},
            {"end", {{"line", span.end.line}, {"character", span.end.col}}}};
}

// The numbers are LSP CompletionItemKind values: 3 Function, 2 Method, 18 Reference, 21 Constant,
// 6 Variable, 14 Keyword, 23 Event, 17 File. Check commands and Lua functions share 3.
int item_kind(ide::CompletionKind kind) {
    switch (kind) {
    case ide::CompletionKind::Check:
        return 3;
    case ide::CompletionKind::Action:
        return 2;
    case ide::CompletionKind::Label:
        return 18;
    case ide::CompletionKind::Constant:
        return 21;
    case ide::CompletionKind::Variable:
        return 6;
    case ide::CompletionKind::Directive:
        return 14;
    case ide::CompletionKind::Trigger:
        return 23;
    case ide::CompletionKind::File:
        return 17;
    case ide::CompletionKind::LuaFunction:
        return 3;
    }
    // Text, the protocol's plainest kind, for a value that no case above takes.
    return 1;
}

json markdown(std::string text) {
    return {{"kind", "markdown"}, {"value", std::move(text)}};
}

// The hover text of a label reference.
std::string label_hover(const model::Ref& ref, const Inner& inner, const model::TxtDoc& doc) {
    std::string out = fmt::format("**@{}**\n\n", ref.name);
    // With only a prefix known, no single definition can be named, so the lookups below are
    // skipped.
    if (ref.dynamic) return out + "名字的后半段在运行时由 `<$..>` 补全，这里只能确定前缀。\n";
    // Candidate names for the reference, tried in order; the first with a hit decides.
    const auto keys = ide::label_names(ref);
    const auto& index = inner.index;
    // A reference that names a file is looked up in that file alone. Neither this document nor the
    // global scripts are consulted, even when the file has no such label.
    if (ref.file) {
        const tx::index::FileEntry* target = index.resolve_call(*ref.file);
        std::string found;
        for (const std::string& key : keys) {
            // An unresolved file leaves `found` empty and so ends in the same "no such label" text
            // as a file without the label.
            if (!target) break;
            auto defs = target->labels_where([&](const tx::index::LabelDef& d) {
                return ide::label_matches(d.name, key, false);
            });
            if (!defs.empty()) {
                found = fmt::format("定义在 {} 第 {} 行\n", target->path,
                                    defs.front()->span.start.line + 1);
                break;
            }
        }
        out += found.empty() ? fmt::format("{} 里没有这个标签\n", *ref.file) : found;
    } else {
        // Without a file, all candidates are tried in this document before one is tried in the
        // global scripts, so a local section wins even if its name comes later in the list.
        // Built-in labels are asked about only when both fail.
        std::string found;
        for (const std::string& key : keys) {
            if (const model::Section* s = doc.section(key)) {
                std::string lines;
                for (const std::string& line : ide::first_lines(doc, s->span))
                    lines += (lines.empty() ? "" : "\n") + line;
                found =
                    fmt::format("本文件第 {} 行\n\n```\n{}\n```\n", s->span.start.line + 1, lines);
                break;
            }
        }
        for (const std::string& key : keys) {
            if (!found.empty()) break;
            auto global = index.global_labels(key);
            if (!global.empty())
                found = fmt::format("定义在 {} 第 {} 行（全局脚本）\n", global.front().first->path,
                                    global.front().second->span.start.line + 1);
        }
        if (found.empty()) {
            bool builtin = std::ranges::any_of(
                keys, [](const std::string& k) { return tx::check::is_builtin_label(k); });
            found = builtin ? "引擎内置标签\n" : "未找到定义\n";
        }
        out += found;
    }
    // Done after either branch, so a trigger label keeps its description even when no definition
    // was found.
    if (const CommandInfo* trigger = inner.commands.trigger(ref.name))
        out += fmt::format("\n触发标签：{}\n", trigger->description);
    return out;
}

// Sources in order of precedence: the command table, then the generic text for names starting with
// cfg_, then usage counts from the index. A table entry whose name starts with cfg_ therefore
// shows its own description. A dynamic name stops before all of these, as it is only a prefix.
std::string var_hover(const model::Ref& ref, const Inner& inner) {
    const std::string& n = ref.name;
    if (ref.dynamic)
        return fmt::format(
            "**<${}…>**\n\n变量名的后半段在运行时由 `<$..>` 补全，这里只能确定前缀。", n);
    if (const CommandInfo* info = inner.commands.const_like(n))
        return ide::describe_command(*info, inner.commands.source());
    // Lower-cased for the test only, so `CFG_Drop` qualifies too and is still shown as written.
    if (uni::lower_full(n).starts_with("cfg_"))
        return fmt::format("**<${}>**\n\n读取自定义配置表 `{}` 的单元格。", n, n);
    std::string note;
    if (auto used = inner.index.const_usage(n)) note = ide::usage_note(used->uses, used->files);
    return fmt::format("**<${}>**\n\n帮助文档里没有这个常量{}", n, note);
}

// The table comes first, then Lua functions, then what the project's scripts show by use. A name
// with none of these is called unknown.
std::string command_hover(const model::Command& cmd, const Inner& inner) {
    const std::string& n = cmd.name;
    if (const CommandInfo* info = inner.commands.command(n))
        return ide::describe_command(*info, inner.commands.source());
    if (inner.index.has_lua_func(n)) return ide::lua_function_doc(n);
    if (const tx::index::Usage* usage = inner.index.command_usage(n)) {
        std::string counts;
        // Lists the argument counts seen: keys 2 and 3 give "2, 3". The separator is left out
        // before the first.
        for (const auto& [args, count] : usage->args)
            counts += fmt::format("{}{}", counts.empty() ? "" : ", ", args);
        return fmt::format("**{}**\n\n帮助文档里没有，本工程用了 {} 次（{} 个文件），参数个数 [{}]",
                           n, usage->uses, usage->files, counts);
    }
    return fmt::format("**{}**\n\n未知命令", n);
}

// The text and span of a hover, or none (a directive the table does not list).
std::optional<std::pair<std::string, model::Span>>
hover_text(const ide::Spot& spot, const Inner& inner, const model::TxtDoc& doc) {
    // Each case reads the member that goes with its kind (section, ref, command or directive)
    // without a null check, so the spot must come from ide::at or be filled the same way.
    switch (spot.kind) {
    case ide::SpotKind::Header: {
        const model::Section& s = *spot.section;
        std::string text = fmt::format("**@{}**\n\n第 {} 行", s.label, s.span.start.line + 1);
        if (const CommandInfo* trigger = inner.commands.trigger(s.label)) {
            text += fmt::format("\n\n触发标签：{}", trigger->description);
            if (!trigger->doc_page.empty()) text += fmt::format("\n\n文档：{}", trigger->doc_page);
        }
        return std::pair(std::move(text), s.label_span);
    }
    case ide::SpotKind::Ref: {
        const model::Ref& ref = *spot.ref;
        switch (ref.kind) {
        case model::RefKind::Label:
            return std::pair(label_hover(ref, inner, doc), ref.span);
        case model::RefKind::Var:
            return std::pair(var_hover(ref, inner), ref.span);
        case model::RefKind::Define:
            return std::pair(fmt::format("**$({})**\n\n`#DEFINE` 定义的文本常量。", ref.name),
                             ref.span);
        }
        return std::nullopt;
    }
    case ide::SpotKind::Command:
        return std::pair(command_hover(*spot.command, inner), spot.command->name_span);
    case ide::SpotKind::CallPath: {
        // Covers the file name inside the directive, so the editor highlights the path and not the
        // whole line.
        const model::Span span = spot.directive->call->file_span;
        if (const auto* e = inner.index.resolve_call(spot.call_file))
            return std::pair(
                fmt::format("**{}**\n\n{} 个标签 · {} 行", e->path, e->labels.size(), e->lines),
                span);
        return std::pair(fmt::format("**{}**\n\n找不到这个脚本", spot.call_file), span);
    }
    case ide::SpotKind::Directive: {
        // Both sides go through this, so a table entry "#DEFINE" matches a directive written
        // "define": leading # signs are dropped and case is folded.
        auto key = [](std::string_view name) {
            while (name.starts_with('#'))
                name.remove_prefix(1);
            return uni::lower_full(name);
        };
        const std::string& d = spot.directive->name;
        const std::string want = key(d);
        for (const auto& info : inner.commands.directives()) {
            if (key(info.name) != want) continue;
            std::string text = fmt::format("**#{}**\n\n{}", d, info.description);
            if (!info.example.empty()) text += fmt::format("\n\n```\n{}\n```", info.example);
            return std::pair(std::move(text), spot.directive->name_span);
        }
        return std::nullopt;
    }
    }
    return std::nullopt;
}

// The command-table record whose help page a hover shows.
const CommandInfo* help_record(const ide::Spot& spot, const tx::commands::CommandDb& db) {
    // Uses the same table lookups as the hover text, so the help page belongs to the record
    // described above it. Kinds that reach the default have no page.
    switch (spot.kind) {
    case ide::SpotKind::Header:
        return db.trigger(spot.section->label);
    case ide::SpotKind::Ref:
        if (spot.ref->kind == model::RefKind::Label) return db.trigger(spot.ref->name);
        // A dynamic variable is left out: its name is a prefix and could hit the record of a
        // shorter, unrelated constant.
        if (spot.ref->kind == model::RefKind::Var && !spot.ref->dynamic)
            return db.const_like(spot.ref->name);
        return nullptr;
    case ide::SpotKind::Command:
        return db.command(spot.command->name);
    default:
        return nullptr;
    }
}

} // namespace

json Service::locations(const std::vector<ide::Location>& found, const Open& open) const {
    json out = json::array();
    for (const ide::Location& loc : found) {
        // No file means the open document, whose own URI and parsed text are used. Otherwise the
        // path is relative to the project root and is joined to it before it becomes a URI.
        if (!loc.file) {
            out.push_back({{"uri", open.uri}, {"range", range_of(loc.span, open.doc)}});
        } else {
            out.push_back({{"uri", uri::lsp_uri(shared_->root + "/" + *loc.file)},
                           {"range", exact_range(loc.span)}});
        }
    }
    return out;
}

json Service::completion(const TxtDoc& doc, protocol::Position at) {
    return answer(doc, true, [&](const Inner& inner, const Open& open) -> json {
        auto found = ide::complete(open.doc, inner.commands, inner.index, at.line, at.character);
        // Becomes JSON null, the protocol's way of saying there is no result.
        if (found.empty()) return nullptr;
        json items = json::array();
        // Taken by non-const reference because the strings are moved out; `found` must not be read
        // after the loop.
        for (ide::Completion& c : found) {
            // The edit replaces exactly what the candidate covers: an empty range stays empty,
            // or accepting "<$|>" would eat the ">".
            json item = {{"label", c.label},
                         {"kind", item_kind(c.kind)},
                         {"sortText", std::move(c.sort)},
                         {"textEdit", {{"range", exact_range(c.range)}, {"newText", c.insert}}}};
            // Optional fields are left out when empty, so the editor shows no blank detail or
            // documentation.
            if (!c.detail.empty()) item["detail"] = std::move(c.detail);
            if (!c.doc.empty()) item["documentation"] = markdown(std::move(c.doc));
            items.push_back(std::move(item));
        }
        // Not incomplete: the client may narrow this list by itself while the user types, without
        // asking again.
        return {{"isIncomplete", false}, {"items", std::move(items)}};
    });
}

json Service::document_symbols(const TxtDoc& doc) {
    // Only the document and the table: no wait for the scan.
    return answer(doc, false, [&](const Inner& inner, const Open& open) -> json {
        const model::TxtDoc& parsed = open.doc;
        json out = json::array();
        for (const ide::DocSymbol& s : ide::symbols(parsed, inner.commands)) {
            // A flat list without children. Kind 24 is Event, for trigger labels, and 12 is
            // Function, for the others. The protocol requires selectionRange to lie within range.
            out.push_back({{"name", s.name},
                           {"detail", s.detail},
                           {"kind", s.trigger ? 24 : 12},
                           {"range", range_of(s.range, parsed)},
                           {"selectionRange", range_of(s.selection, parsed)}});
        }
        return out;
    });
}

json Service::hover(const TxtDoc& doc, protocol::Position at) {
    return answer(doc, true, [&](const Inner& inner, const Open& open) -> json {
        const model::TxtDoc& parsed = open.doc;
        auto spot = ide::at(parsed, at.line, at.character);
        if (!spot) return nullptr;
        auto shown = hover_text(*spot, inner, parsed);
        if (!shown) return nullptr;
        // Bound by reference, so the help section is appended to the string inside `shown`, which
        // is then moved into the answer.
        auto& [text, span] = *shown;
        // Both steps may fail, with no record for the spot or no section for the record; the hover
        // then stays as it was.
        if (const CommandInfo* record = help_record(*spot, inner.commands)) {
            if (auto section = chm::help_section(*record)) text += "\n\n---\n\n" + *section;
        }
        return {{"contents", markdown(std::move(text))}, {"range", range_of(span, parsed)}};
    });
}

} // namespace kiv_ls::txt
