// Two hover sections: the official-table rows a call argument names (with the row under
// the cursor as a table of its fields, read from the table's source file), and what a
// framework listener registration listens to with the rules of its kind.

#include <algorithm>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-model/fill.hpp"
#include "kiv-ls/lsp/lsp_values.hpp"
#include "kiv-ls/lsp/text.hpp"
#include "kiv-ls/lua/hover.hpp"
#include "kiv-ls/lua/nav.hpp"

namespace kiv_ls::hover {

namespace {

namespace unicode = ide_core::unicode;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Indexed by the reference's table kind, 0 to 7.
constexpr std::string_view KIND_LABELS[] = {"物品", "怪物", "地图", "技能",
                                            "BUFF", "NPC",  "称号", "货币"};

// Limits the rows of the field table; ref_row_markdown reports the rest as a count beneath it.
constexpr std::size_t SHOWN_FIELDS = 12;
// Counted in Unicode characters, with the backslashes added by escaping and the closing ellipsis
// included.
constexpr std::size_t CELL_CHARS = 40;

// Inclusive at both ends, the same rule as `holds` in hover.cpp, so these sections and the ones
// there agree on where a range stops.
bool section_holds(const ide_kiv_model::Range& r, protocol::Position at) {
    auto p = lsp::model_position(at);
    return r.start <= p && p <= r.end;
}

// Separates three outcomes: a known row, a loaded table that lacks the piece, and a table not
// loaded well enough to tell. A known row without a name shows the piece alone, even if it has an
// id.
std::string piece_line(std::string_view piece, const ide_kiv_model::RefInfo& info) {
    if (info.known) {
        if (info.name && info.id)
            return fmt::format("`{}`：{} · 编号 {}", piece, *info.name, *info.id);
        if (info.name) return fmt::format("`{}`：{}", piece, *info.name);
        return fmt::format("`{}`", piece);
    }
    if (info.loaded) return fmt::format("`{}`：{} 里找不到", piece, info.label);
    return fmt::format("`{}`：客户端表不全，没法核对", piece);
}

// The characters of a row's table body: from the row's line to the brace that closes it.
// Not lua::scan: a table row is read as data, where a quote closes at the same quote with no
// escapes and comments and long brackets are not looked for; a CR before a line feed is dropped.
std::string row_body(std::string_view text, std::size_t from) {
    std::string out;
    // Nothing is collected while the depth is 0, which drops the `[key] =` in front of the first
    // brace. For `[1] = { id = 5, pos = { 1, 2 } },` the result is ` id = 5, pos = { 1, 2 } `.
    int depth = 0;
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        // Quotes are tracked from the start of the row, so a brace inside a quoted key or value
        // does not change the depth.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // Breaks before the character is appended, so the closing brace stays out. If the text
            // ends first, whatever was collected is returned.
            if (--depth == 0) break;
        }
        if (depth > 0) out += c;
    }
    // The opening brace was appended because the depth had already risen to 1; nested braces stay.
    if (out.starts_with('{')) out.erase(0, 1);
    return out;
}

// The row's quote rule again (no escapes), on the body `row_body` collected.
Pairs split_fields(std::string_view body) {
    // Splits at commas and line feeds that lie outside quotes and nested braces. The body ` id =
    // 5, pos = { 1, 2 } ` gives the pairs id with 5 and pos with {…}, because the comma between 1
    // and 2 sits at depth 1.
    Pairs pairs;
    std::string field;
    int depth = 0;
    char quote = 0;
    for (char c : body) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            --depth;
        } else if (depth == 0 && (c == ',' || c == '\n')) {
            // Empties the buffer for the next field, and `continue` keeps the separator out of it.
            // A comma followed by a line feed yields a blank field, which adds no pair.
            row_fields(field, pairs);
            continue;
        }
        field += c;
    }
    // The last field may have no separator after it, so it is handed over here.
    row_fields(field, pairs);
    return pairs;
}

// A bare pipe would end the markdown cell, so it is escaped before the length is measured. Text of
// 41 characters becomes the first 39 plus the ellipsis, 40 in all.
std::string cell(std::string_view value) {
    std::string escaped = unicode::replace_all(value, "|", "\\|");
    if (unicode::scalar_count(escaped) <= CELL_CHARS) return escaped;
    return unicode::truncate_chars(escaped, CELL_CHARS - 1) + "…";
}

} // namespace

std::string short_path(std::string_view path) {
    auto last = path.rfind('/');
    if (last == std::string_view::npos) return std::string(path);
    // The ternary keeps `last - 1` from wrapping when the only slash is the first character. `/a`
    // and `a/b` come back whole, while `/a/b` gives `a/b`.
    auto before = path.rfind('/', last == 0 ? 0 : last - 1);
    if (before == std::string_view::npos || last == 0) return std::string(path);
    return std::string(path.substr(before + 1));
}

// Splits at the first equals sign, so a value may contain more of them. The key is trimmed but
// otherwise kept as written, brackets included.
void row_fields(std::string& field, Pairs& pairs) {
    auto eq = field.find('=');
    if (eq != std::string::npos) {
        auto key = unicode::trim_white_space(std::string_view(field).substr(0, eq));
        auto value = unicode::trim_white_space(std::string_view(field).substr(eq + 1));
        // A field with nothing on one side of the equals sign adds no pair, and neither does a
        // positional value without one.
        if (!key.empty() && !value.empty()) {
            std::string shown;
            if (value.starts_with('{')) {
                shown = "{…}";
            } else {
                auto from = value.find_first_not_of("\"'");
                auto to = value.find_last_not_of("\"'");
                // A value made only of quotes, such as `""`, leaves `shown` empty. The pair is
                // still added, so ref_row_markdown can count it among the empty fields.
                if (from != std::string_view::npos) shown = value.substr(from, to - from + 1);
            }
            pairs.emplace_back(std::string(key), std::move(shown));
        }
    }
    // Done even when no pair was added, because split_fields keeps filling the same buffer.
    field.clear();
}

// Writes one line per piece of the argument and, if the cursor resolves to a single row, adds that
// row's field table. A row that cannot be read costs only the table; the heading is still
// returned.
std::optional<std::string> ref_markdown(const state::State& state, const std::string& path,
                                        const ide_kiv_model::FileModel& file,
                                        protocol::Position at) {
    const auto& refs = file.extra.refs;
    auto use = std::find_if(refs.begin(), refs.end(),
                            [&](const auto& r) { return section_holds(r.range, at); });
    if (use == refs.end()) return std::nullopt;
    // Dereferenced without a test: the caller must make sure a project is loaded, as State::hover
    // does.
    const auto& model = state.loaded->model;
    auto table = static_cast<ide_kiv_model::official::RefTable>(use->ref_kind);
    std::vector<std::string> lines;
    for (auto piece : nav::ref_pieces(*use)) {
        auto info = model.ref_info(table, piece);
        // One piece without information drops the whole section, not just its own line.
        if (!info) return std::nullopt;
        lines.push_back(piece_line(piece, *info));
    }
    if (lines.empty()) return std::nullopt;
    // Looks up the undivided argument only for the source label; if that finds nothing, the label
    // is left empty.
    auto whole = model.ref_info(table, use->text);
    auto kind = static_cast<std::size_t>(use->ref_kind);
    std::string head =
        fmt::format("**{}引用** · 参数 `{}`（{}）· 来源 {}\n\n{}",
                    kind < std::size(KIND_LABELS) ? KIND_LABELS[kind] : "", use->param.view(),
                    use->api.view(), whole ? whole->label : "", ide_kiv_model::join(lines, "  \n"));
    if (auto row = nav::ref_at(*state.loaded, path, at)) {
        if (auto rows = state.ref_row_markdown(row->first, row->second))
            return head + "\n\n" + *rows;
    }
    return head;
}

// Builds a heading for the registration or cancellation at the cursor, then notes by listener
// family. Only the Cache family has a note for cancelling; in the others a cancellation leaves the
// heading alone.
std::optional<std::string> listen_markdown(const ide_kiv_model::KivModel& model,
                                           const std::vector<ide_kiv_model::ListenSite>& listens,
                                           protocol::Position at) {
    using ide_kiv_model::ListenFamily;
    auto site = std::find_if(listens.begin(), listens.end(),
                             [&](const auto& l) { return section_holds(l.range, at); });
    if (site == listens.end()) return std::nullopt;
    std::string head =
        fmt::format("**{}** {} · `{}`", ide_kiv_model::listen_family_label(site->family),
                    site->cancel ? "注销" : "注册", site->raw_key.value_or(site->key));
    if (site->tag) head += fmt::format(" · tag `{}`", *site->tag);
    std::vector<std::string> notes;
    switch (site->family) {
    case ListenFamily::Cache:
        if (site->cancel) {
            notes.push_back("注销要用带缓存前缀的键（int_ / str_ / tab_ …）");
            break;
        }
        notes.push_back(site->bound ? "绑定了窗口：控件销毁时框架自动注销"
                                    : "没绑窗口（第 4 参）：要自己注销，或自己防重");
        // Pushes are searched by exact key, so a key marked dynamic gets no push line at all,
        // rather than a count of zero.
        if (!site->dynamic) {
            std::vector<std::string> places;
            std::size_t pushes = 0;
            ide_kiv_model::Key key{ide_kiv_model::KeyTag::SyncKey, site->key};
            for (const auto& s : model.sites_matching(key, 0)) {
                if (s.fact.role != ide_kiv_model::ROLE_WRITE) continue;
                // Counts every push but keeps only the first three places, so five pushes print 5
                // with three locations.
                if (++pushes <= 3)
                    places.push_back(
                        fmt::format("{}:{}", short_path(s.path), s.fact.range.start.line + 1));
            }
            notes.push_back(pushes ? fmt::format("服务端推送处 {} 处：{}", pushes,
                                                 ide_kiv_model::join(places, "、"))
                                   : "服务端没有 set*(…, true) 推送这个键，回调不会因服务端而触发");
        }
        notes.push_back("回调签名 (key, old, new)，值真变才回调");
        break;
    case ListenFamily::Tag:
        if (!site->cancel)
            notes.push_back("每秒级驱动；tag 全局唯一，重复注册会先停掉旧的；回调 (serverTime)");
        break;
    case ListenFamily::Handle:
        if (!site->cancel) notes.push_back("绑控件的秒级监听；重复注册被忽略，控件销毁自动停");
        break;
    case ListenFamily::NpcClick:
        if (!site->cancel) notes.push_back("回调 (npcid, name, …)，return false 拦截自动开窗");
        break;
    case ListenFamily::Task:
        if (!site->cancel) notes.push_back("任务数据变化时触发；handle 绑定的控件销毁自动摘除");
        break;
    case ListenFamily::Sl:
        if (!site->cancel) notes.push_back("挂进官方界面：只开放 8 个界面名");
        break;
    }
    return fmt::format("{}\n\n{}", head, ide_kiv_model::join(notes, "  \n"));
}

} // namespace kiv_ls::hover

namespace kiv_ls::state {

// Finds the row's location, reads that file and turns the row into a markdown table. Each step
// that fails gives nullopt, which ref_markdown takes as no table to add.
std::optional<std::string> State::ref_row_markdown(std::uint8_t table,
                                                   std::string_view text) const {
    using namespace hover;
    if (!loaded) return std::nullopt;
    auto loc =
        loaded->model.ref_location(static_cast<ide_kiv_model::official::RefTable>(table), text);
    if (!loc) return std::nullopt;
    auto file_text = product_text(loc->path);
    if (!file_text) return std::nullopt;
    const std::uint32_t line_no = loc->range.start.line;
    // The stored line may lie beyond the text at hand, so it is checked before the line is
    // fetched. A text with 3 line feeds has 4 lines, and 0 to 3 are accepted.
    if (line_no >=
        static_cast<std::size_t>(std::count(file_text->begin(), file_text->end(), '\n')) + 1)
        return std::nullopt;
    std::string_view line = text::line_at(*file_text, line_no);
    // A table row begins with a bracketed key. If the location lands on anything else, no table is
    // built from it.
    if (!unicode::trim_white_space(line).starts_with('[')) return std::nullopt;
    if (loc->path.ends_with("MapInfo.txt"))
        return fmt::format("`{}`", unicode::trim_white_space(line));

    // `line` is a view into `file_text`, so the pointer difference is the row's byte offset. This
    // holds only while both share one buffer; a copied line would break it.
    std::size_t from = static_cast<std::size_t>(line.data() - file_text->data());
    Pairs pairs = split_fields(row_body(*file_text, from));
    Pairs kept;
    for (const auto& p : pairs) {
        // Fields that are empty, 0 or nil are left out of the table, but `pairs` keeps them so the
        // tail can say how many there were.
        if (!p.second.empty() && p.second != "0" && p.second != "nil") kept.push_back(p);
    }
    if (kept.empty()) return std::nullopt;
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < kept.size() && i < SHOWN_FIELDS; ++i)
        rows.push_back(fmt::format("| `{}` | {} |", kept[i].first, cell(kept[i].second)));
    std::string tail;
    const std::size_t all = pairs.size(), k = kept.size();
    // The tail separates fields cut by the limit from those left out as empty. With 20 fields of
    // which 15 have content, 12 are shown, 3 are reported as further fields and 5 as 0 or empty.
    if (k > SHOWN_FIELDS && k == all) {
        tail = fmt::format("\n\n还有 {} 个字段：Ctrl+点击打开这一行", k - SHOWN_FIELDS);
    } else if (k > SHOWN_FIELDS) {
        tail = fmt::format("\n\n还有 {} 个字段，另有 {} 个是 0 或空：Ctrl+点击打开这一行",
                           k - SHOWN_FIELDS, all - k);
    } else if (k < all) {
        tail = fmt::format("\n\n另有 {} 个字段是 0 或空", all - k);
    }
    return fmt::format("| 字段 | 值 |\n| --- | --- |\n{}{}", ide_kiv_model::join(rows, "\n"), tail);
}

} // namespace kiv_ls::state
