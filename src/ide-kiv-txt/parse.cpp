/*
 * Turns script text into items line by line, driven by a small state machine: the block opened by
 * the latest header or directive decides how the next plain line is read. Each line is classified,
 * cut into commands or scanned for references, and pushed either into the document or to a sink.
 * Positions are computed through the line object, which turns byte offsets into UTF-16 columns.
 * Lines must arrive in order, and the finishing step must follow the last one, because it closes
 * the open section and reports braces left open.
 */
#include "ide-kiv-txt/parse.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-txt/lex.hpp"
#include "ide-kiv-txt/text.hpp"

namespace ide_kiv_txt::parse {

namespace uni = ide_core::unicode;
using namespace model;

// `offset` counts bytes within the line; the result holds the line index, the column and the byte
// offset in the whole text.
Pos Line::pos(std::size_t offset) const {
    return {index_, col(offset), static_cast<std::uint32_t>(start_ + offset)};
}

// Columns count UTF-16 units, so a character above U+FFFF counts as two. In `金币 10` byte offset 7
// is column 3. An ASCII line needs no counting, and otherwise the walk resumes from the last
// counted place, which makes rising offsets cheap.
std::uint32_t Line::col(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    if (ascii_ < 0) ascii_ = text::is_ascii(text_) ? 1 : 0;
    if (ascii_ == 1) return static_cast<std::uint32_t>(offset);
    // The remembered place lies beyond the wanted offset, and the walk only goes forward, so it
    // starts over.
    if (offset < counted_) counted_ = counted_units_ = 0;
    std::size_t pos = counted_;
    std::uint32_t units = counted_units_;
    while (pos < offset) {
        if (static_cast<unsigned char>(text_[pos]) < 0x80) {
            ++units;
            ++pos;
            continue;
        }
        const uni::Scalar c = uni::decode_at(text_, pos);
        // An offset inside a character yields the column where that character begins, and the
        // remembered place stays on a character boundary.
        if (pos + c.size > offset) break;
        units += c.value > 0xFFFF ? 2 : 1;
        pos += c.size;
    }
    counted_ = static_cast<std::uint32_t>(pos);
    counted_units_ = units;
    return units;
}

// `base` is where `text` begins within the line; without it the spans would be relative to the
// fragment. `file`, when given, is attached to every reference whatever its kind.
std::vector<Ref> refs_of(const Line& line, std::size_t base, std::string_view text,
                         std::optional<std::string_view> file) {
    // Kept between calls so that a text without references costs no allocation.
    thread_local std::vector<lex::RawRef> raw;
    lex::scan_refs(text, raw);
    std::vector<Ref> out;
    out.reserve(raw.size());
    for (lex::RawRef& r : raw) {
        Ref ref{std::move(r.name), std::nullopt, {line.pos(base + r.start), line.pos(base + r.end)},
                r.dynamic,         r.double_at,  r.kind};
        if (file) ref.file = std::string(*file);
        out.push_back(std::move(ref));
    }
    return out;
}

namespace {

// The script that references on an `#AutoRun` line are attached to, since they go to refs_of with
// this name.
constexpr std::string_view AUTORUN_FILE = "Robot_def/RobotManage.txt";

// Holds what must survive from one line to the next: the open section, the current block and the
// unmatched braces. The document and the sink are borrowed and must outlive the parser.
// Diagnostics go to the document even when items go to a sink.
class Parser {
public:
    // Items go to `sink` when there is one, else into `doc`.
    Parser(TxtDoc& doc, ItemSink* sink) : doc_(doc), sink_(sink) {}

    void line(const Line& line);
    void finish();

private:
    void header(const Line& line, std::size_t start, std::string_view trimmed, Span span);
    void brace(char c, Span span);
    // False when the line turns out to be a body line.
    bool directive(const Line& line, std::size_t start, std::string_view trimmed, Span span);
    void call(const Line& line, std::size_t rest_at, std::string_view rest, Directive& d,
              std::vector<Ref>& refs, Span span);
    void body(const Line& line, std::size_t start, std::string_view trimmed, Span span);
    void command(const Line& line, std::size_t base, std::string_view text);
    void push(Item item);
    void open_section(Section header);
    void close_section();
    void diag(std::string code, std::string message, Span span, std::uint8_t severity) {
        doc_.diagnostics.push_back(
            TxtDiagnostic::make(std::move(code), std::move(message), span, severity));
    }
    // Tokens are relative to `text`, so `base` is added to place them in the line.
    std::vector<Arg> args_of(const Line& line, std::size_t base, std::string_view text,
                             std::span<const lex::Token> tokens) const {
        std::vector<Arg> out;
        out.reserve(tokens.size());
        for (const lex::Token& t : tokens)
            out.push_back({std::string(text.substr(t.start, t.end - t.start)),
                           {line.pos(base + t.start), line.pos(base + t.end)}});
        return out;
    }

    TxtDoc& doc_;
    ItemSink* sink_;
    // Shared by directive() and command(): directive() copies its arguments out before command()
    // overwrites the buffer for the same line.
    std::vector<lex::Token> tokens_; // of the line at hand, kept to spare an allocation a line
    // Open `{` across the whole text; a new section header does not clear it.
    std::vector<Span> braces_;
    // Empty until the first header, and then push() files items under the document itself.
    std::optional<Section> current_;
    // Whether the current section has had an `#IF` or `#OR`; each header resets it.
    bool seen_if_ = false;
    Block block_ = Block::Head;
};

// With a sink the item is handed over and not kept, and the section's span does not grow.
// Otherwise the section is stretched to the end of its newest item.
void Parser::push(Item item) {
    if (sink_) {
        sink_->item(item);
        return;
    }
    if (current_) {
        current_->span.end = item.span.end;
        current_->items.push_back(std::move(item));
    } else {
        doc_.items.push_back(std::move(item));
    }
}

// The order of tests matters: comments go first, then the length limit, so an overlong line is
// never taken for a header or directive.
void Parser::line(const Line& line) {
    std::string_view trimmed = text::trim_ws(line.text());
    if (trimmed.empty()) return;
    // The trimmed view points into the line's own buffer, so the pointer difference is the number
    // of bytes cut from the front.
    const std::size_t start = static_cast<std::size_t>(trimmed.data() - line.text().data());
    const Span span{line.pos(start), line.pos(start + trimmed.size())};
    if (trimmed.starts_with(';') || trimmed.starts_with("//")) return;
    if (trimmed.size() > MAX_LINE_BYTES) {
        // The size is rounded up, so 2049 bytes are reported as 3 KB.
        diag("txt.line-too-long",
             fmt::format("这一行有 {} KB，超过 {} KB，不做解析", (trimmed.size() + 1023) / 1024,
                         MAX_LINE_BYTES / 1024),
             span, WARNING);
        // The line keeps its place as a text item without references; before the first header or
        // directive block it leaves only the diagnostic.
        if (block_ != Block::Head) push({Text{}, {}, span, block_});
        return;
    }
    if (trimmed.size() >= 2 && trimmed.starts_with("[@")) return header(line, start, trimmed, span);
    // A `#` line that directive() declines falls through and is read as body text.
    if (trimmed.starts_with('#') && directive(line, start, trimmed, span)) return;
    if (trimmed == "{" || trimmed == "}") return brace(trimmed[0], span);
    body(line, start, trimmed, span);
}

// The sink hears of a section before its items, when the span covers just the header.
void Parser::open_section(Section header) {
    current_ = std::move(header);
    if (sink_) sink_->section(*current_);
}

// With a sink the section has already been announced, so it is simply dropped here.
void Parser::close_section() {
    if (current_ && !sink_) doc_.sections.push_back(std::move(*current_));
    current_.reset();
}

void Parser::header(const Line& line, std::size_t start, std::string_view trimmed, Span span) {
    close_section();
    seen_if_ = false;
    block_ = Block::Body;
    const std::size_t k = trimmed.find(']');
    // A header without `]` still opens a section, with an empty label, so the lines below it are
    // not added to the previous one.
    if (k == std::string_view::npos) {
        diag("txt.bad-label-header", "段标签缺少 `]`", span, ERROR);
        open_section(Section{"", {}, span, span});
        return;
    }
    // For `[@main]` the `]` is at 6: the label is `main`, its span runs from 1 to 6 and the
    // header's from 0 to 7. The name is trimmed, but its span is not.
    std::string_view label = uni::trim_white_space(trimmed.substr(2, k - 2));
    const Span whole{span.start, line.pos(start + k + 1)};
    open_section(
        Section{std::string(label), {}, {line.pos(start + 1), line.pos(start + k)}, whole});
    if (label.empty()) diag("txt.bad-label-header", "段标签的名字为空", whole, ERROR);
    // Only a lone `{` after the `]` has meaning; other text there is ignored. The trimmed line
    // then ends in that brace, which gives its position.
    if (text::trim_ws(trimmed.substr(k + 1)) == "{") {
        const Span brace{line.pos(start + trimmed.size() - 1), span.end};
        braces_.push_back(brace);
        push({OpenBrace{}, {}, brace, Block::Body});
    }
}

void Parser::brace(char c, Span span) {
    if (c == '{') {
        braces_.push_back(span);
        push({OpenBrace{}, {}, span, block_});
        return;
    }
    // A surplus `}` is reported but still becomes an item.
    if (braces_.empty())
        diag("txt.unbalanced-block", "多余的 `}`：前面没有匹配的 `{`", span, ERROR);
    else
        braces_.pop_back();
    // Closing a define block returns to the body before the push, so the brace itself is already
    // marked as body. The other blocks carry on after a `}`.
    if (block_ == Block::Define) block_ = Block::Body;
    push({CloseBrace{}, {}, span, block_});
}

// The name is the run of ASCII letters after `#`. The directive is pushed first and the block
// switched afterwards; text left on the line then becomes an item of its own in the new block.
bool Parser::directive(const Line& line, std::size_t start, std::string_view trimmed, Span span) {
    std::size_t name_end = 1;
    while (name_end < trimmed.size() && ((trimmed[name_end] >= 'a' && trimmed[name_end] <= 'z') ||
                                         (trimmed[name_end] >= 'A' && trimmed[name_end] <= 'Z')))
        ++name_end;
    if (name_end == 1) return false;
    std::string name(trimmed.substr(1, name_end - 1));
    for (char& ch : name)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    const DirectiveKind kind = directive_from_name(name);
    // In spoken, body and define blocks an unlisted `#word` is ordinary text. In check and action
    // blocks it becomes a directive with a warning, and in the head it becomes one silently.
    if (kind == DirectiveKind::Other && (block_ == Block::Body || block_ == Block::Say ||
                                         block_ == Block::ElseSay || block_ == Block::Define))
        return false;

    Directive d{kind, name, {span.start, line.pos(start + name_end)}, {}, std::nullopt};
    std::size_t rest_at = name_end;
    // A parenthesised part directly after the name is skipped: in `#IF(x) CHECK` the rest starts
    // at `CHECK`. Without a `)` the rest begins at the `(`.
    if ((kind == DirectiveKind::If || kind == DirectiveKind::Or) && rest_at < trimmed.size() &&
        trimmed[rest_at] == '(') {
        std::size_t close = trimmed.find(')', rest_at + 1);
        if (close != std::string_view::npos) rest_at = close + 1;
    }
    while (rest_at < trimmed.size()) {
        std::size_t w = text::ws_len(trimmed, rest_at);
        if (w == 0) break;
        rest_at += w;
    }
    const std::string_view rest = trimmed.substr(rest_at);
    const std::size_t rest_base = start + rest_at;

    std::vector<Ref> refs;
    switch (kind) {
    case DirectiveKind::Call:
        call(line, rest_base, rest, d, refs, span);
        break;
    case DirectiveKind::Other:
        if (block_ != Block::Head)
            diag("txt.unknown-directive", fmt::format("未知的指令 `#{}`", name), d.name_span,
                 WARNING);
        refs = refs_of(line, rest_base, rest);
        break;
    default: {
        lex::tokenize(rest, tokens_);
        d.args = args_of(line, rest_base, rest, tokens_);
        // For `#IF`, `#ACT`, `#SAY` and their kin the references come with the item pushed further
        // down, so taking them here would record them twice.
        if (kind == DirectiveKind::Include) refs = refs_of(line, rest_base, rest);
        if (kind == DirectiveKind::AutoRun) refs = refs_of(line, rest_base, rest, AUTORUN_FILE);
        break;
    }
    }
    // The directive is filed under the block it stands in, not the one it opens: an `#ACT` after
    // an `#IF` belongs to the check block.
    const Block before = block_;
    push({std::move(d), std::move(refs), span, before});

    switch (kind) {
    case DirectiveKind::If:
    case DirectiveKind::Or:
        seen_if_ = true;
        block_ = Block::Check;
        break;
    case DirectiveKind::Act:
        block_ = Block::Action;
        break;
    case DirectiveKind::Say:
        block_ = Block::Say;
        break;
    case DirectiveKind::Define:
        block_ = Block::Define;
        break;
    case DirectiveKind::ElseAct:
    case DirectiveKind::ElseSay:
        // The missing `#IF` only draws a warning; the block is switched all the same.
        if (!seen_if_)
            diag("txt.else-without-if", fmt::format("`#{}` 前面没有 `#IF`", name),
                 {span.start, line.pos(start + name_end)}, WARNING);
        block_ = kind == DirectiveKind::ElseAct ? Block::ElseAction : Block::ElseSay;
        break;
    default:
        break;
    }
    // `#ACT GIVE 金币 1` yields the directive and then a command in the action block, which relies
    // on `block_` having been switched above.
    if (rest.empty()) return true;
    switch (kind) {
    case DirectiveKind::If:
    case DirectiveKind::Or:
    case DirectiveKind::Act:
    case DirectiveKind::ElseAct:
        command(line, rest_base, rest);
        break;
    case DirectiveKind::Say:
    case DirectiveKind::ElseSay:
        push({Text{}, refs_of(line, rest_base, rest), {line.pos(rest_base), span.end}, block_});
        break;
    default:
        break;
    }
    return true;
}

// For `#CALL [\x.txt] @main` the rest starts at 6 and its `]` is at 7 within it, so the label part
// starts at 6 + 7 + 1 = 14 and the label itself is found at 15.
void Parser::call(const Line& line, std::size_t rest_at, std::string_view rest, Directive& d,
                  std::vector<Ref>& refs, Span span) {
    CallTarget target;
    std::string_view label_part = rest;
    std::size_t label_at = rest_at;
    const std::size_t close = rest.starts_with('[') ? rest.find(']') : std::string_view::npos;
    if (close != std::string_view::npos) {
        std::string_view inner = rest.substr(1, close - 1);
        std::string_view file = uni::trim_white_space(inner);
        // The trimmed name is a view into `inner`, so its distance from there restores the spaces
        // cut from the front.
        const std::size_t file_at =
            rest_at + 1 + static_cast<std::size_t>(file.data() - inner.data());
        target.file = std::string(file);
        target.file_span = {line.pos(file_at), line.pos(file_at + file.size())};
        label_part = rest.substr(close + 1);
        label_at = rest_at + close + 1;
    }
    bool labelled = false;
    for (Ref& ref : refs_of(line, label_at, label_part)) {
        // Only the first label is the target and belongs to the called file. Further labels and
        // any variables are kept as references without a file.
        if (!labelled && ref.kind == RefKind::Label) {
            labelled = true;
            target.label = ref.name;
            target.label_span = ref.span;
            target.label_dynamic = ref.dynamic;
            ref.file = target.file;
        }
        refs.push_back(std::move(ref));
    }
    // Raised when no bracketed part was found; an empty `[]` counts as present, and a missing
    // label is not reported here.
    if (!target.file)
        diag("txt.bad-call", "`#CALL` 的格式是 `#CALL [\\路径\\文件.txt] @标签`", span, WARNING);
    d.call = std::move(target);
}

// Check and action blocks hold commands, body and spoken blocks hold text with references. Define
// lines are kept without scanning for references, and in the head only lines starting with `(` are
// kept.
void Parser::body(const Line& line, std::size_t start, std::string_view trimmed, Span span) {
    switch (block_) {
    case Block::Check:
    case Block::Action:
    case Block::ElseAction:
        command(line, start, trimmed);
        break;
    case Block::Body:
    case Block::Say:
    case Block::ElseSay:
        push({Text{}, refs_of(line, start, trimmed), span, block_});
        break;
    case Block::Define:
        push({Text{}, {}, span, block_});
        break;
    case Block::Head:
        if (trimmed.starts_with('('))
            push({Paren{}, refs_of(line, start, trimmed), span, Block::Head});
        break;
    }
}

// Where the name of a command token starts after its prefix, or 0 when it has none.
std::size_t prefix_end(std::string_view token) {
    // A variable prefix ends at the `>` balancing its first `<$`, and the dot must follow at once.
    // For `<$HUMAN(X)>.GIVE` that `>` is at 10, so the result is 11, the index of the dot.
    if (token.starts_with("<$")) {
        std::size_t depth = 0;
        for (std::size_t i = 0; i < token.size();) {
            if (token.substr(i).starts_with("<$")) {
                ++depth;
                i += 2;
                continue;
            }
            if (token[i] == '<' && depth > 0) {
                ++depth;
            } else if (token[i] == '>' && depth > 0 && --depth == 0) {
                const bool dotted = i + 1 < token.size() && token[i + 1] == '.' &&
                                    lex::is_ident(token.substr(i + 2));
                return dotted ? i + 1 : 0;
            }
            ++i;
        }
        return 0;
    }
    // The last dot separates, so `a.b.C` has the prefix `a.b`. What follows must be an identifier,
    // which leaves `1.5` whole.
    const std::size_t dot = token.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return 0;
    if (!lex::is_ident(token.substr(dot + 1))) return 0;
    if (token.substr(0, dot).find_first_of("<>") != std::string_view::npos) return 0;
    return dot;
}

// `base` is the offset of `text` in the line, whether it is a whole line or what followed a
// directive.
void Parser::command(const Line& line, std::size_t base, std::string_view text) {
    lex::tokenize(text, tokens_);
    const std::vector<lex::Token>& tokens = tokens_;
    // Happens when the text is just a comment, as in `#ACT ; note`.
    if (tokens.empty()) return;
    auto tok = [&](std::size_t i) {
        return text.substr(tokens[i].start, tokens[i].end - tokens[i].start);
    };
    Command c;
    std::size_t at = 0;
    // A lone `NOT` has nothing to negate and is taken as the command's name.
    if (tokens.size() >= 2 && uni::equals_ascii_ci(tok(0), "NOT")) {
        c.negated = true;
        at = 1;
    }
    const std::string_view token = tok(at);
    const std::size_t token_at = base + tokens[at].start;
    const std::size_t cut = prefix_end(token);
    if (cut > 0) {
        c.prefix = std::string(token.substr(0, cut));
        c.prefix_span = {line.pos(token_at), line.pos(token_at + cut)};
        // `cut` is the index of the dot, which goes into neither the prefix nor the name.
        c.name = std::string(token.substr(cut + 1));
        c.name_span = {line.pos(token_at + cut + 1), line.pos(token_at + token.size())};
    } else {
        c.name = std::string(token);
        c.name_span = {line.pos(token_at), line.pos(token_at + token.size())};
    }
    c.args = args_of(line, base, text, std::span(tokens).subspan(at + 1));
    // Stopping at the last token keeps a trailing comment out: `GIVE 1 ; @x` ends at 6 and yields
    // no label.
    const std::size_t end = tokens.back().end;
    std::vector<Ref> refs = refs_of(line, base, text.substr(0, end));
    push({std::move(c), std::move(refs), {line.pos(base), line.pos(base + end)}, block_});
}

// Braces are checked only here because a `{` may be closed in a later section.
void Parser::finish() {
    close_section();
    for (const Span& open : braces_)
        diag("txt.unbalanced-block", "`{` 没有匹配的 `}`", open, ERROR);
    braces_.clear();
}

} // namespace

TxtDoc parse(std::string_view text) {
    return parse_owned(std::string(text));
}

namespace {

// Every line of `text` through `parser`; the number of lines.
std::uint32_t run(Parser& parser, std::string_view text) {
    // Splits at each `\n` and also drops a `\r` before it. The part after the last break is a line
    // too, so empty text counts as 1 line and `a\n` as 2, in step with `line_starts`.
    std::uint32_t index = 0;
    for (std::size_t start = 0;; ++index) {
        const std::size_t nl = text.find('\n', start);
        std::string_view s = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.remove_suffix(1);
        parser.line(Line(s, index, static_cast<std::uint32_t>(start)));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    parser.finish();
    return index + 1;
}

} // namespace

TxtDoc parse_owned(std::string owned) {
    TxtDoc doc;
    doc.text = std::move(owned);
    // The view is taken after the move, since it must refer to the document's own copy.
    const std::string_view text = doc.text;
    doc.line_starts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
                            1);
    // Line starts are byte offsets: `a\nbc` gives 0 and 2.
    doc.line_starts.push_back(0);
    for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
        doc.line_starts.push_back(static_cast<std::uint32_t>(i + 1));
    Parser parser(doc, nullptr);
    run(parser, text);
    return doc;
}

std::uint32_t parse_into(std::string_view text, ItemSink& sink) {
    // Serves only to receive the diagnostics, which are discarded on return; sections and items
    // reach the caller through the sink.
    TxtDoc diagnostics;
    Parser parser(diagnostics, &sink);
    return run(parser, text);
}

} // namespace ide_kiv_txt::parse
