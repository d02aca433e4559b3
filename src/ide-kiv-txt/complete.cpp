// Completion at the cursor of a TXT script. The contexts are tried in a fixed order and the
// first that applies gives the whole answer: a variable after "<$", a label after "@", a
// script inside "#CALL [", a directive after "#", else a command in a check or action block.

#include <algorithm>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-txt/ide.hpp"
#include "ide-kiv-txt/lex.hpp"
#include "ide-kiv-txt/text.hpp"

namespace ide_kiv_txt::ide {

namespace uni = ide_core::unicode;
using commands::CommandInfo;
using commands::CommandKind;
using model::DirectiveKind;

// Labels use this set twice: a stop between the `@` and the cursor means the label is already
// finished, and the replaced range grows rightwards until the first stop. `@` itself is absent
// from the set.
bool is_label_stop(char32_t c) {
    if (text::is_ws(c)) return true;
    switch (c) {
    case U'"':
    case U'#':
    case U'\'':
    case U'(':
    case U')':
    case U',':
    case U'/':
    case U';':
    case U'<':
    case U'>':
    case U'[':
    case U']':
    case U'|':
        return true;
    default:
        return false;
    }
}

namespace {

// Gives the block in force after `item`. A directive that opens a block answers with that new
// block, while other directives and plain lines answer with the block they sit in. So after an
// `If` directive the next line is in `Check`, whatever block the directive itself was stored
// under.
Block block_of(const model::Item& item) {
    if (const model::Directive* d = item.directive()) {
        switch (d->kind) {
        case DirectiveKind::If:
        case DirectiveKind::Or:
            return Block::Check;
        case DirectiveKind::Act:
            return Block::Action;
        case DirectiveKind::ElseAct:
            return Block::ElseAction;
        case DirectiveKind::Say:
            return Block::Say;
        case DirectiveKind::ElseSay:
            return Block::ElseSay;
        case DirectiveKind::Define:
            return Block::Define;
        default:
            break;
        }
    }
    return item.block;
}

// The block after the last item of `section` that starts before `line`.
Block block_before(const model::Section& section, std::uint32_t line) {
    const model::Item* last = nullptr;
    // There is no early exit, so the last match in list order wins; this gives the nearest item
    // above `line` only while items are stored in source order. An item starting on `line` itself
    // is excluded, so a line being typed does not decide its own block.
    for (const model::Item& item : section.items)
        if (item.span.start.line < line) last = &item;
    return last ? block_of(*last) : Block::Body;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}

// The cursor's line with byte offsets into it turned into document spans.
struct LineAt {
    std::string_view text;
    std::uint32_t line = 0;
    std::uint32_t start = 0; // the line's offset in the document
    std::size_t cursor = 0;  // bytes into `text`

    // `offset` is in bytes, but the column is in UTF-16 units, so the two differ after non-ASCII
    // text. In a line starting at 100 with the text `<$é`, offset 4 gives column 3 and document
    // offset 104.
    Pos pos(std::size_t offset) const {
        return {line, static_cast<std::uint32_t>(uni::utf16_col(text, offset)),
                start + static_cast<std::uint32_t>(offset)};
    }
    Span span(std::size_t from, std::size_t to) const { return {pos(from), pos(to)}; }
    std::string_view head() const { return text.substr(0, cursor); }

    // From `offset`, past every character `keep` accepts.
    template <typename Keep> std::size_t extend(std::size_t offset, Keep keep) const {
        // Steps by whole decoded characters, so an `offset` that begins on a character boundary
        // also ends on one. If nothing is accepted, it is returned unchanged.
        while (offset < text.size()) {
            auto [c, size] = uni::decode_at(text, offset);
            if (!keep(c)) break;
            offset += size;
        }
        return offset;
    }
};

// `end` must be greater than 0, as there is no character before the start of the text; both
// callers check this first.
char32_t char_before(std::string_view text, std::size_t end) {
    return uni::decode_at(text, text::char_start_before(text, end)).value;
}

bool any_char(std::string_view text, bool (*test)(char32_t)) {
    for (std::size_t i = 0; i < text.size();) {
        auto [c, size] = uni::decode_at(text, i);
        if (test(c)) return true;
        i += size;
    }
    return false;
}

// "<$" with the cursor still inside the name.
std::optional<std::vector<Completion>> variables(const LineAt& at, const commands::CommandDb& db) {
    // Here and in `labels`, `nullopt` means the context does not apply and `complete` goes on to
    // the next one. An empty list means it does apply but nothing matched, which ends the search.
    const std::string_view head = at.head();
    // Searching from the right picks the variable nearest the cursor, so finished ones earlier on
    // the line are ignored.
    auto open = head.rfind("<$");
    if (open == std::string_view::npos) return std::nullopt;
    const std::string_view typed = head.substr(open + 2);
    // A `>`, space or `(` after the opener means the name is over. With `<$STR(` before the
    // cursor, no variable is offered and the label context is tried next.
    if (typed.find_first_of("> (") != std::string_view::npos) return std::nullopt;
    // The range also takes in the rest of the name to the right of the cursor. With the cursor
    // after `US` in `<$USERNAME>`, accepting an entry replaces all of `USERNAME` and keeps the
    // `>`.
    const Span range = at.span(open + 2, at.extend(at.cursor, [](char32_t c) {
        return uni::is_alphanumeric(c) || c == U'.' || c == U'_';
    }));
    const std::string prefix = uni::lower_full(typed);
    std::vector<Completion> out;
    for (const CommandInfo& info : db.commands()) {
        if (info.kind != CommandKind::Var && info.kind != CommandKind::Const) continue;
        std::string_view shown = info.name;
        // Strips every trailing pair of brackets, so `A[][]` is matched, shown and inserted as
        // `A`.
        while (shown.ends_with("[]"))
            shown.remove_suffix(2);
        std::string lower = uni::lower_full(shown);
        if (!starts_with(lower, prefix)) continue;
        // Entries from the observed source get the sort digit 1, which places them after the rest;
        // within each group the lowercased name decides.
        const bool observed = info.source == commands::OBSERVED_SOURCE;
        out.push_back({.label = std::string(shown),
                       .detail = info.description.empty() ? info.example : info.description,
                       .doc = describe_command(info, db.source()),
                       .insert = std::string(shown),
                       .sort = (observed ? "1" : "0") + lower,
                       .range = range,
                       .kind = info.kind == CommandKind::Var ? CompletionKind::Variable
                                                             : CompletionKind::Constant});
    }
    return out;
}

// Characters that may stand directly before the `@` of a label. A letter or digit is not among
// them, so the `@` in `a@b` starts no label completion.
bool opens_label(char32_t c) {
    if (text::is_ws(c)) return true;
    switch (c) {
    case U'"':
    case U'\'':
    case U'(':
    case U',':
    case U'/':
    case U'<':
    case U'=':
    case U'>':
    case U'@':
    case U'[':
    case U'|':
        return true;
    default:
        return false;
    }
}

// The file between the `[` and `]` of a "#CALL [file]" that `before` (the line up to an `@`)
// holds.
std::optional<std::string_view> call_file_before(std::string_view before) {
    std::string_view t = uni::trim_start(before);
    // The size test comes first so that the four characters after `#` exist before they are
    // compared, ignoring ASCII case.
    if (!t.starts_with('#') || t.size() < 5 || !uni::equals_ascii_ci(t.substr(1, 4), "call"))
        return std::nullopt;
    auto open = t.find('[', 1);
    if (open == std::string_view::npos) return std::nullopt;
    auto close = t.find(']', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // For `#CALL [\a\b.txt] ` this yields `\a\b.txt`. The result is a view into the caller's line
    // and must not outlive it.
    return uni::trim_white_space(t.substr(open + 1, close - open - 1));
}

// "@" with the cursor still inside the label.
std::optional<std::vector<Completion>> labels(const LineAt& at, const TxtDoc& doc,
                                              const commands::CommandDb& db,
                                              const index::TxtIndex& index) {
    const std::string_view head = at.head();
    auto a = head.rfind('@');
    if (a == std::string_view::npos) return std::nullopt;
    // An `@` at the very start of the line has nothing before it to check, hence the `a > 0`
    // guard.
    if (a > 0 && !opens_label(char_before(head, a))) return std::nullopt;
    const std::string_view typed = head.substr(a + 1);
    if (any_char(typed, is_label_stop)) return std::nullopt;
    // The range starts after the `@`, so the sign stays in the text and only the name is replaced,
    // including its part beyond the cursor.
    const Span range =
        at.span(a + 1, at.extend(at.cursor, [](char32_t c) { return !is_label_stop(c); }));
    const std::string prefix = uni::lower_full(typed);

    std::vector<Completion> out;
    // `digit` is the sort group: 0 for labels of the called file or this document, 1 for those of
    // global scripts.
    auto add = [&](const std::string& name, std::string detail, char digit) {
        std::string lower = uni::lower_full(name);
        if (!prefix.empty() && !starts_with(lower, prefix)) return;
        // Names equal apart from ASCII case are listed once and the first one added wins. This is
        // why the document's own labels go in before the global ones: a local label hides a global
        // one of the same name.
        if (std::ranges::any_of(out, [&](const Completion& c) {
                return c.label.size() == name.size() && uni::equals_ascii_ci(c.label, name);
            }))
            return;
        out.push_back({.label = name,
                       .detail = std::move(detail),
                       .insert = name,
                       .sort = digit + lower,
                       .range = range,
                       .kind = db.trigger(name) ? CompletionKind::Trigger : CompletionKind::Label});
    };
    // Once the called file resolves, only its labels are offered, even if none match. If it cannot
    // be resolved, the lookup falls through to this document's labels and the global ones.
    if (auto file = call_file_before(head.substr(0, a))) {
        if (const index::FileEntry* entry = index.resolve_call(*file)) {
            for (const index::LabelDef& def : entry->labels)
                add(def.name, fmt::format("{} 第 {} 行", entry->path, def.span.start.line + 1),
                    '0');
            return out;
        }
    }
    // Sections without a label cannot be jumped to by name and are skipped. Line numbers are
    // stored from 0, so 1 is added for display.
    for (const model::Section& s : doc.sections)
        if (!s.label.empty())
            add(s.label, fmt::format("本文件第 {} 行", s.span.start.line + 1), '0');
    for (const auto& [rel, entry] : index.files) {
        if (!entry.global) continue;
        for (const index::LabelDef& def : entry.labels)
            add(def.name, "全局脚本", '1');
    }
    return out;
}

// "#CALL [" with no "]" yet: the indexed scripts.
std::vector<Completion> files(const LineAt& at, std::string_view t, const index::TxtIndex& index) {
    // `t` must be a view into `at.text`, since the pointer difference turns its position into an
    // offset in the line. The caller has already made sure that `t` contains a `[`.
    std::size_t from = static_cast<std::size_t>(t.data() - at.text.data()) + t.find('[') + 1;
    // Leading slashes stay in the text and take no part in matching, because the offered paths are
    // compared without one. For `[\Sys` the prefix is `sys`.
    while (from < at.cursor && (at.text[from] == '\\' || at.text[from] == '/'))
        ++from;
    // Without a `]` after the cursor, the rest of the line counts as the path and is replaced.
    auto close = at.text.find(']', at.cursor);
    const Span range = at.span(from, close == std::string_view::npos ? at.text.size() : close);
    std::string typed(at.text.substr(from, at.cursor - from));
    // Typed text and indexed paths are both brought to backslashes before comparison, so either
    // slash may be typed.
    std::ranges::replace(typed, '/', '\\');
    const std::string prefix = uni::lower_full(typed);
    std::vector<Completion> out;
    for (const auto& [rel, entry] : index.files) {
        // 11 is the length of `QuestDiary/`, so `QuestDiary/a/b.txt` is offered as `a\b.txt`.
        // Paths outside that folder are shown in full.
        std::string shown = std::string_view(entry.path).starts_with("QuestDiary/")
                                ? entry.path.substr(11)
                                : entry.path;
        std::ranges::replace(shown, '/', '\\');
        std::string lower = uni::lower_full(shown);
        if (!prefix.empty() && !starts_with(lower, prefix)) continue;
        out.push_back({.label = shown,
                       .detail = fmt::format("{} 个标签", entry.labels.size()),
                       .insert = shown,
                       .sort = std::move(lower),
                       .range = range,
                       .kind = CompletionKind::File});
    }
    return out;
}

// "#" with the cursor still inside the directive's word.
std::vector<Completion> directives(const LineAt& at, std::string_view t,
                                   const commands::CommandDb& db) {
    const std::size_t hash = static_cast<std::size_t>(t.data() - at.text.data());
    // The range begins after the `#`, which is why the inserted text is the name without it, while
    // the label shows the name as stored.
    const Span range = at.span(hash + 1, at.extend(at.cursor, [](char32_t c) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    }));
    const std::string prefix = uni::lower_full(t.substr(1));
    std::vector<Completion> out;
    for (const commands::DirectiveInfo& d : db.directives()) {
        std::string_view key = d.name;
        while (key.starts_with('#'))
            key.remove_prefix(1);
        std::string lower = uni::lower_full(key);
        if (!starts_with(lower, prefix)) continue;
        out.push_back({.label = d.name,
                       .detail = d.description,
                       .doc = d.example,
                       .insert = std::string(key),
                       .sort = std::move(lower),
                       .range = range,
                       .kind = CompletionKind::Directive});
    }
    return out;
}

bool ends_with_ws(std::string_view t) {
    return !t.empty() && text::is_ws(char_before(t, t.size()));
}

// A command word in a check or action block.
std::vector<Completion> commands_at(const LineAt& at, std::string_view t, Block block,
                                    const commands::CommandDb& db, const index::TxtIndex& index) {
    if (block != Block::Check && block != Block::Action && block != Block::ElseAction) return {};
    if (t.starts_with(';') || t.starts_with('/')) return {};
    const std::vector<lex::Token> tokens = lex::tokenize(t);
    std::size_t skip = 0;
    // A leading `not` is stepped over only when whitespace follows it. While `not` itself is still
    // being typed, it is treated as an ordinary command prefix.
    if (!tokens.empty() && tokens[0].end - tokens[0].start == 3 &&
        uni::equals_ascii_ci(t.substr(tokens[0].start, 3), "not") && tokens[0].end < t.size() &&
        text::ws_len(t, tokens[0].end) > 0)
        skip = 1;
    // Index of the token the cursor is on, or of the one about to start after whitespace. It must
    // equal `skip`, the command's place: `not ch` gives 1 and 1 and goes on, while `give ` gives 1
    // against 0 and offers nothing, as an argument comes next.
    const std::size_t typing = t.empty() || ends_with_ws(t) ? tokens.size() : tokens.size() - 1;
    if (!t.empty() && typing != skip) return {};

    const std::size_t base = static_cast<std::size_t>(t.data() - at.text.data());
    std::string_view word;
    std::size_t word_start = at.cursor;
    // When no word has been started, as after `not `, `word` stays empty and the range begins at
    // the cursor, so the whole list is offered.
    if (skip < tokens.size() && tokens[skip].end == t.size()) {
        word = t.substr(tokens[skip].start);
        word_start = base + tokens[skip].start;
    }
    // Only the part after the last dot is matched and replaced. In `H.GI` the prefix is `gi`, and
    // `H.` is left as typed.
    if (auto dot = word.rfind('.'); dot != std::string_view::npos) {
        word_start += dot + 1;
        word.remove_prefix(dot + 1);
    }
    const Span range =
        at.span(word_start, at.extend(at.cursor, [](char32_t c) { return !text::is_ws(c); }));
    const std::string prefix = uni::lower_full(word);

    std::vector<Completion> out;
    for (const CommandInfo& info : db.commands()) {
        if (info.kind != CommandKind::Check && info.kind != CommandKind::Action) continue;
        std::string lower = uni::lower_full(info.name);
        if (!starts_with(lower, prefix)) continue;
        const bool check = info.kind == CommandKind::Check;
        // Both action blocks accept actions. A command of the wrong kind is still offered, but its
        // leading sort digit 1 puts it below those that fit; the second digit puts observed
        // commands last within each half.
        const bool fits = check ? block == Block::Check : block != Block::Check;
        std::string sort;
        sort += fits ? '0' : '1';
        sort += info.source == commands::OBSERVED_SOURCE ? '1' : '0';
        out.push_back({.label = info.name,
                       .detail = info.signature(),
                       .doc = describe_command(info, db.source()),
                       .insert = info.name,
                       .sort = sort + lower,
                       .range = range,
                       .kind = check ? CompletionKind::Check : CompletionKind::Action});
    }
    for (const std::string& name : index.lua_func_names()) {
        // A name the command database already knows is left to its entry there, so it is not
        // described a second time as a Lua function. The `01` key ranks the remaining functions
        // alongside fitting observed commands, in check and action blocks alike.
        if (db.command(name)) continue;
        std::string lower = uni::lower_full(name);
        if (!starts_with(lower, prefix)) continue;
        out.push_back({.label = name,
                       .detail = "Lua 函数（LuaFuncList.txt）",
                       .doc = lua_function_doc(name),
                       .insert = name,
                       .sort = "01" + lower,
                       .range = range,
                       .kind = CompletionKind::LuaFunction});
    }
    return out;
}

} // namespace

// Finds the block that `line` belongs to. Lines before the first section, or in a document without
// sections, are `Head`; a section's opening line is `Body`; a line inside a section takes its
// block from the items above it.
Block ctx_at(const std::vector<model::Section>& sections, std::uint32_t line) {
    if (sections.empty()) return Block::Head;
    for (const model::Section& s : sections) {
        if (s.span.start.line <= line && s.span.end.line >= line)
            return line == s.span.start.line ? Block::Body : block_before(s, line);
    }
    if (line < sections.front().span.start.line) return Block::Head;
    // Reached when the line lies outside every section span, for instance below the last one. It
    // then continues the nearest section that starts above it, in the block its last item leaves
    // open.
    const model::Section* last = nullptr;
    for (const model::Section& s : sections)
        if (s.span.start.line < line) last = &s;
    if (last) return last->items.empty() ? Block::Body : block_of(last->items.back());
    return Block::Body;
}

std::vector<Completion> complete(const TxtDoc& doc, const commands::CommandDb& db,
                                 const index::TxtIndex& index, std::uint32_t line,
                                 std::uint32_t col) {
    LineAt at{.text = doc.line_text(line), .line = line};
    // A line number beyond the table is placed at the end of the document instead of being read
    // out of bounds.
    if (line < doc.line_starts.size())
        at.start = doc.line_starts[line];
    else
        at.start = static_cast<std::uint32_t>(doc.text.size());
    // The caller's column counts UTF-16 units, while everything below works on byte offsets, so it
    // is converted once here.
    at.cursor = uni::byte_at_utf16(at.text, col);

    // Variables and labels come before the `#` test because both can occur inside a directive
    // line, such as the `@` after `#CALL [file]`.
    if (auto found = variables(at, db)) return std::move(*found);
    if (auto found = labels(at, doc, db, index)) return std::move(*found);
    const std::string_view t = uni::trim_start(at.head());
    if (t.starts_with('#')) {
        if (t.size() >= 5 && uni::equals_ascii_ci(t.substr(1, 4), "call") &&
            t.find('[', 1) != std::string_view::npos && t.find(']', 1) == std::string_view::npos)
            return files(at, t, index);
        // Whitespace after the `#` means the directive's word is finished. Its arguments get no
        // suggestions, and the line never reaches command completion.
        if (!any_char(t.substr(1), text::is_ws)) return directives(at, t, db);
        return {};
    }
    return commands_at(at, t, ctx_at(doc.sections, line), db, index);
}

} // namespace ide_kiv_txt::ide
