/*
 * Builds the hover text for a command. A help page is chosen first, from the recorded page id or
 * else from the search. Its images are then removed, its lines cut down to one section, and that
 * section is limited, redacted and framed between a path header and a link. The section steps pass
 * string views around, so the stripped page text must stay alive until the limited body has been
 * copied out of it. Nothing is returned when no page is found, while a page with no visible text
 * still gives header and link.
 */
#include "kiv-ls/txt/chm.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-chm/redact.hpp"

namespace kiv_ls::chm {

namespace {

using ide_kiv_chm::db::ChmDb;
using ide_kiv_chm::model::ChmPage;
using ide_kiv_txt::commands::CommandInfo;
using ide_kiv_txt::commands::CommandKind;

constexpr std::size_t MAX_LINES = 14;
constexpr std::size_t MAX_CHARS = 420;
constexpr std::string_view ELLIPSIS = "…";
constexpr std::string_view HEADER = "**996 帮助文档** · ";
constexpr std::string_view PATH_JOIN = " › ";
constexpr std::string_view FENCE = "```";
constexpr std::string_view FENCE_STAND_IN = "'''";
constexpr std::string_view SYNTAX_WORD = "格式";

// Bytes of multi-byte UTF-8 characters fall outside these ranges, so Chinese text touching a name
// counts as a boundary: "中SendMsg中" holds SendMsg as a word.
bool is_word_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// `name` followed by the end or by a character that is not a word character.
bool starts_with_name(std::string_view text, std::string_view name) {
    return text.starts_with(name) &&
           (text.size() == name.size() || !is_word_byte(text[name.size()]));
}

// Some occurrence of `key` in `text` stands alone: no word character touches it.
bool contains_word(std::string_view text, std::string_view key) {
    // The search resumes one byte after a rejected hit, so a longer name does not hide a later
    // match: in "sendmsgex sendmsg" the hit at 0 fails on the "e" after it and the hit at 10 is
    // accepted.
    for (std::size_t at = text.find(key); at != std::string_view::npos;
         at = text.find(key, at + 1)) {
        const bool before_ok = at == 0 || !is_word_byte(text[at - 1]);
        const std::size_t after = at + key.size();
        const bool after_ok = after == text.size() || !is_word_byte(text[after]);
        if (before_ok && after_ok) return true;
    }
    return false;
}

// A line that states the command's syntax: optionally "格式" and colons, then the name.
bool line_names_command(std::string_view line, std::string_view lower_name) {
    // Only the line is lowered here, so the caller must pass a name that is already lowered.
    // `rest` views this string.
    const std::string lower =
        ide_core::unicode::lower_full(ide_core::unicode::trim_white_space(line));
    std::string_view rest = lower;
    if (rest.starts_with(SYNTAX_WORD)) {
        rest.remove_prefix(SYNTAX_WORD.size());
        // Colons of both widths and white space may follow in any mix. "格式：SENDMSG 模式" is reduced
        // to "sendmsg 模式", which then matches the name "sendmsg".
        while (!rest.empty()) {
            if (rest.starts_with(":")) {
                rest.remove_prefix(1);
            } else if (rest.starts_with("：")) {
                rest.remove_prefix(std::string_view("：").size());
            } else {
                const auto s = ide_core::unicode::decode_at(rest, 0);
                if (!ide_core::unicode::is_white_space(s.value)) break;
                rest.remove_prefix(s.size);
            }
        }
    }
    return starts_with_name(rest, lower_name);
}

// A search hit may merely mention the command. It is accepted when its whole title equals the name
// or one of its lines begins with it.
bool page_documents(const ChmPage& page, std::string_view lower_name) {
    if (ide_core::unicode::lower_full(page.title) == lower_name) return true;
    for (std::string_view line :
         ide_core::unicode::split_lines_keeping_final_empty(page.markdown)) {
        if (line_names_command(line, lower_name)) return true;
    }
    return false;
}

// A recorded page is taken without checking that it names the command. If it is not found,
// variables and constants give up, while other kinds take the first search hit, in the order
// returned, that documents the name.
const ChmPage* find_page(const ChmDb& db, const CommandInfo& command) {
    if (!command.doc_page.empty()) {
        if (const ChmPage* page = db.get(command.doc_page)) return page;
    }
    if (command.kind == CommandKind::Var || command.kind == CommandKind::Const) return nullptr;

    const std::string lower_name = ide_core::unicode::lower_full(command.name);
    for (const auto& hit : db.search(command.name)) {
        const ChmPage* page = db.get(hit.id);
        if (page && page_documents(*page, lower_name)) return page;
    }
    return nullptr;
}

// Only the start of a line counts, after any indentation. A script label such as "[@main]" opens
// an example too.
bool opens_example(std::string_view line) {
    const std::string_view rest = ide_core::unicode::trim_start(line);
    for (std::string_view word : {"例子", "例如", "示例", "举例", "[@"}) {
        if (rest.starts_with(word)) return true;
    }
    return false;
}

bool is_blank(std::string_view line) {
    return ide_core::unicode::trim_white_space(line).empty();
}

// The lines of the section about `name`, examples and surplus blank lines left out.
std::vector<std::string_view> section_lines(const std::vector<std::string_view>& lines,
                                            std::string_view name) {
    // "USEITEM[]" is searched as "useitem", so it can match "USEITEM[1]", where "[" is no word
    // character.
    std::string_view bare = name;
    while (bare.ends_with("[]"))
        bare.remove_suffix(2);
    const std::string key = ide_core::unicode::lower_full(bare);

    // Stays at the first line when no line holds the name as a word, so a page that never mentions
    // the command still yields its opening section.
    std::size_t anchor = 0;
    if (!key.empty()) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (contains_word(ide_core::unicode::lower_full(lines[i]), key)) {
                anchor = i;
                break;
            }
        }
    }

    // The section runs from just after the nearest rule line above the anchor to just before the
    // next one at or below it. Without such rules it reaches to the start or end of the page.
    std::size_t first = 0;
    for (std::size_t i = anchor; i > 0; --i) {
        if (is_separator(lines[i - 1])) {
            first = i;
            break;
        }
    }
    std::size_t last = lines.size();
    for (std::size_t i = anchor; i < lines.size(); ++i) {
        if (is_separator(lines[i])) {
            last = i;
            break;
        }
    }

    std::vector<std::string_view> kept;
    bool seen_visible = false;
    for (std::size_t i = first; i < last; ++i) {
        const std::string_view line = lines[i];
        // An example opener ends the section only after some visible line. A page that begins with
        // "[@main]" would otherwise come out empty.
        if (seen_visible && opens_example(line)) break;
        if (!is_blank(line)) {
            kept.push_back(line);
            // Leading blank lines are dropped here and a run of them shrinks to one; the loop
            // below removes a trailing one.
            seen_visible = true;
        } else if (!kept.empty() && !is_blank(kept.back())) {
            kept.push_back(line);
        }
    }
    while (!kept.empty() && is_blank(kept.back()))
        kept.pop_back();
    return kept;
}

// At most 14 lines and 420 characters; a cut is marked by "…".
std::string limited_body(const std::vector<std::string_view>& kept) {
    if (kept.empty()) return {};
    const std::size_t first_chars = ide_core::unicode::scalar_count(kept.front());
    // A first line that is too long is cut in the middle, since there is no earlier line to fall
    // back on. Later lines are kept whole or left out.
    if (first_chars > MAX_CHARS) {
        return ide_core::unicode::truncate_chars(kept.front(), MAX_CHARS) + std::string(ELLIPSIS);
    }
    std::string body(kept.front());
    std::size_t chars = first_chars;
    for (std::size_t i = 1; i < kept.size(); ++i) {
        // The extra 1 is the line feed. Lines of 300 and 119 characters make exactly 420 and fit;
        // the ellipsis itself is not counted.
        const std::size_t added = 1 + ide_core::unicode::scalar_count(kept[i]);
        // `i` equals the number of lines already in the body, so at 14 the limit is reached.
        if (i >= MAX_LINES || chars + added > MAX_CHARS) {
            body += '\n';
            body += ELLIPSIS;
            break;
        }
        body += '\n';
        body += kept[i];
        chars += added;
    }
    return body;
}

// The page id as a Markdown link target: characters that would end or break
// the target are percent-encoded; everything else, non-ASCII too, stays.
std::string link_target(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    for (char c : id) {
        switch (c) {
        case ' ':
        case '%':
        case '(':
        case ')':
        case '<':
        case '>':
        case '[':
        case ']':
            // "%" is encoded as well, so that a literal percent sign in an id is not read as an
            // escape: "a b%" becomes "a%20b%25".
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

const ide_core::regex::Regex& images() {
    // The same image syntax the help database strips from its search texts.
    return ide_kiv_chm::db::image_re();
}

bool is_separator(std::string_view line) {
    std::string_view rest = ide_core::unicode::trim_white_space(line);
    while (rest.starts_with(';'))
        rest.remove_prefix(1);
    // Trimmed a second time because white space may stand between the semicolons and the rule, as
    // in ";;; ====".
    rest = ide_core::unicode::trim_white_space(rest);
    if (rest.size() < 3) return false;
    return rest.find_first_not_of("*-=_") == std::string_view::npos;
}

std::optional<std::string> help_section(const CommandInfo& command) {
    return help_section(*ChmDb::builtin(), command);
}

std::optional<std::string> help_section(const ChmDb& db, const CommandInfo& command) {
    const ChmPage* page = find_page(db, command);
    if (!page) return std::nullopt;

    // Images go before the split, so a line that held only an image becomes blank and is dropped
    // like one. `lines` views this string.
    const std::string markdown = images().replace_all(page->markdown, "");
    std::vector<std::string_view> lines =
        ide_core::unicode::split_lines_keeping_final_empty(markdown);
    for (auto& line : lines)
        line = ide_core::unicode::trim_end(line);
    // The limits apply before redaction, so replacement marks can make the shown body longer or
    // shorter than 420 characters.
    const std::string body =
        ide_kiv_chm::sensitive::redact(limited_body(section_lines(lines, command.name)));

    // Everything shown passes the redactor; only the link target stays as stored.
    std::string out(HEADER);
    for (std::size_t i = 0; i < page->path.size(); ++i) {
        if (i > 0) out += PATH_JOIN;
        out += ide_kiv_chm::sensitive::redact(page->path[i]);
    }
    if (!body.empty()) {
        // A fence inside the page text could close the block early, so each one is swapped for
        // quotes.
        out += fmt::format("\n\n```text\n{}\n```",
                           ide_core::unicode::replace_all(body, FENCE, FENCE_STAND_IN));
    }
    out += fmt::format("\n\n完整页面：[{}]({})", ide_kiv_chm::sensitive::redact(page->title),
                       link_target(page->id));
    return out;
}

} // namespace kiv_ls::chm
