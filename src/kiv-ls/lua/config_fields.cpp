// Configuration-field lookup: the editor sees the keys of a configuration table after
// config["T"]. or an alias of it, and hover and definition find the product file's key
// under the cursor. Plain text work with patterns and a light brace scanner.

#include "kiv-ls/lua/config_fields.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-model/fill.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::config_fields {

namespace {

using ide_core::regex::Match;
using ide_core::regex::Regex;

// Contributes one capturing group, the table name, while PATH_PIECE contributes none. The group
// numbers used by `context` and `locals` rest on this, so a new group in either piece would shift
// them.
constexpr std::string_view TABLE_PIECE = R"re(config\s*\[\s*["']([^"']+)["']\s*\])re";
// Brackets may nest one level, so `[ids[2]]` counts as a single step, and a bracket may not run
// over a line break.
constexpr std::string_view PATH_PIECE =
    R"re((?:\s*\.\s*[A-Za-z_]\w*|\s*\[(?:[^\[\]\n]|\[[^\[\]\n]*\])*\])*)re";

Regex assembled(std::string_view tmpl) {
    return Regex::fixed(ide_kiv_model::fill(tmpl, {TABLE_PIECE, PATH_PIECE}));
}

// Groups 1 to 4 are the table, the alias name, the path and the partial word. The `$` ties the
// match to the cursor, and no blank may stand between the last dot and the partial word, so
// `config["A"]. na` gives nothing.
const Regex& access_re() {
    static const Regex re = assembled(R"re((?:{}|\b([A-Za-z_]\w*))({})\s*\.(\w*)$)re");
    return re;
}
// Groups 1 to 4 are the new name, the table, the source name and the path, the same layout as in
// alias_loop_re because `collect` reads both. The right side must end at `;`, a comment or the
// line end, after an optional `or {}`. A longer expression such as `c.n + 1` fails here and falls
// to plain_assign_re, which makes the name unknown.
const Regex& alias_assign_re() {
    static const Regex re = assembled(
        R"re((?m)\b([A-Za-z_]\w*)\s*=\s*(?:{}|([A-Za-z_]\w*))({})\s*(?:or\s*\{\s*\}\s*)?(?:;|--|$))re");
    return re;
}
// Group 1 is the second loop variable, the one that receives the value. A loop with a single
// variable does not match, so its key is not taken for a row.
const Regex& alias_loop_re() {
    static const Regex re = assembled(
        R"re(\bfor\s+[A-Za-z_]\w*\s*,\s*([A-Za-z_]\w*)\s+in\s+i?pairs\(\s*(?:{}|([A-Za-z_]\w*))({})\s*\))re");
    return re;
}
// The final character class keeps the comparison `a == b` from counting as an assignment to `a`.
const Regex& plain_assign_re() {
    static const Regex re = Regex::fixed(R"re(\b([A-Za-z_]\w*)\s*=\s*[^=\s])re");
    return re;
}
const Regex& loop_vars_re() {
    static const Regex re =
        Regex::fixed(R"re(\bfor\s+([A-Za-z_]\w*)(?:\s*,\s*([A-Za-z_]\w*))?\s+in\b)re");
    return re;
}
const Regex& params_re() {
    static const Regex re = Regex::fixed(R"re(\bfunction\b[^(\n]*\(([^)]*)\))re");
    return re;
}
const Regex& ident_re() {
    static const Regex re = Regex::fixed(R"re([A-Za-z_]\w*)re");
    return re;
}
// The quoted key has to be tried before the general bracket. The general form has no group, which
// is how `segments` tells an unknown index from a named key.
const Regex& segment_re() {
    static const Regex re = Regex::fixed(
        R"re(\.\s*([A-Za-z_]\w*)|\[\s*["']([^"']+)["']\s*\]|\[(?:[^\[\]]|\[[^\[\]]*\])*\])re");
    return re;
}
// The match ends just past the opening brace, and `fields` relies on that to find the brace at
// `end - 1`.
const Regex& outer_table_re() {
    static const Regex re = Regex::fixed(R"re((?m)^\s*(?:local\s+[A-Za-z_]\w*\s*=|return)\s*\{)re");
    return re;
}
// May match nothing. It skips blanks and whole comments before a key, such as a comment that
// trails the comma of the previous element.
const Regex& element_lead_re() {
    static const Regex re = Regex::fixed(R"re(^(?:\s|--[^\n]*\n)*)re");
    return re;
}
const Regex& element_key_re() {
    static const Regex re =
        Regex::fixed(R"re(^(?:([A-Za-z_]\w*)|\[\s*["']([^"']+)["']\s*\]|\[\s*(\d+)\s*\])\s*=)re");
    return re;
}

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The offset is clamped because `substr` throws when it starts beyond the end of the text.
std::string_view value_text(std::string_view text, std::size_t value_offset) {
    return ide_core::unicode::trim_start(text.substr(std::min(value_offset, text.size())));
}

bool value_is_table(std::string_view text, std::size_t value_offset) {
    return value_text(text, value_offset).starts_with('{');
}

// The offset of the value's opening brace.
std::size_t value_brace(std::string_view text, std::size_t value_offset) {
    // Trimming only removes bytes at the front, so the difference in size is the offset of the
    // first non-blank byte. That byte is a brace only if `value_is_table` held for the same
    // offset.
    return text.size() - value_text(text, value_offset).size();
}

// Reads the element [start, end); none for blanks, comparisons and anything without a key.
std::optional<Entry> key_of(std::string_view text, std::size_t start, std::size_t end) {
    std::string_view element = text.substr(start, end - start);
    std::size_t lead = 0;
    if (auto m = element_lead_re().find_at(element, 0)) lead = m->end;
    std::string_view rest = element.substr(lead);
    if (rest.empty()) return std::nullopt;
    // A nested table without a key counts as a positional row. Other positional values, such as
    // the numbers in `{ 1, 2 }`, yield no entry.
    if (rest.front() == '{') return Entry{"", start + lead, start + lead, true};
    auto m = element_key_re().find_at(rest, 0);
    if (!m) return std::nullopt;
    // The pattern stops after one `=`, so `x == 1` matches up to the first sign and is turned away
    // by this look at the next byte.
    if (m->end < rest.size() && rest[m->end] == '=') return std::nullopt;
    for (std::size_t g = 1; g <= 3; ++g) {
        if (auto span = m->groups[g]) {
            // Offsets are moved from `rest` back to the whole text. For `  name = 1` starting at
            // 10, the lead is 2 and the match is 6 bytes long, so the key is at 12 and the value
            // offset is 18, just after the `=`. For a quoted key the offset points inside the
            // quotes.
            return Entry{std::string(rest.substr(span->first, span->second - span->first)),
                         start + lead + span->first, start + lead + m->end, g == 3};
        }
    }
    return std::nullopt;
}

// One event in the life of a name. With `table` set it binds to a configuration table, with
// `source` set it derives from another name, and with neither it makes the name unknown from
// `offset` on.
struct AliasRecord {
    std::size_t offset = 0;
    std::string name;
    std::optional<std::string> table;
    std::optional<std::string> source;
    std::vector<Seg> path;
    bool loop = false;
};

std::string group_text(std::string_view subject, const Match& m, std::size_t g) {
    return std::string(m.group(subject, g).value_or(""));
}

} // namespace

// Blanks and tabs before the name are skipped but line breaks are not, so a name at the start of a
// line is not a member even if the line above ends in a dot.
bool is_member(std::string_view text, std::size_t offset) {
    std::size_t i = std::min(offset, text.size());
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t'))
        --i;
    return i > 0 && (text[i - 1] == '.' || text[i - 1] == ':');
}

std::vector<Seg> segments(std::string_view path) {
    std::vector<Seg> out;
    for (const auto& m : segment_re().find_all(path)) {
        if (m.groups[1]) {
            out.push_back(Seg::key(group_text(path, m, 1)));
        } else if (m.groups[2]) {
            out.push_back(Seg::key(group_text(path, m, 2)));
        } else {
            out.push_back(Seg::any());
        }
    }
    return out;
}

// Gathers bindings and rebindings from the whole text, sorts them by offset and replays them, so
// the map shows what each name stands for at the end of `text`. Block scope is not tracked: a
// parameter or loop variable hides an earlier alias of the same name from there on.
AliasMap locals(std::string_view text) {
    std::vector<AliasRecord> records;
    // Checked once for the five walks below: none matches in what is not valid UTF-8.
    const auto valid = ide_core::regex::ValidUtf8::check(text);
    auto all = [&](const Regex& re) { return valid ? re.find_all(*valid) : std::vector<Match>{}; };
    auto collect = [&](const Regex& re, bool loop) {
        for (const auto& m : all(re)) {
            std::size_t offset = m.groups[1]->first;
            // `self.c = config["A"]` sets a field, so it must not make a plain `c` an alias.
            if (is_member(text, offset)) continue;
            // Bare `config` names no table through a quoted key. Skipping it leaves the assigned
            // name to the plain patterns below, which forget it.
            if (m.group(text, 3) == std::optional<std::string_view>("config")) continue;
            AliasRecord r{offset,
                          group_text(text, m, 1),
                          std::nullopt,
                          std::nullopt,
                          segments(m.group(text, 4).value_or("")),
                          loop};
            if (m.groups[2]) r.table = group_text(text, m, 2);
            if (m.groups[3]) r.source = group_text(text, m, 3);
            records.push_back(std::move(r));
        }
    };
    collect(alias_assign_re(), false);
    collect(alias_loop_re(), true);

    std::vector<std::size_t> alias_offsets;
    for (const auto& r : records)
        alias_offsets.push_back(r.offset);
    // Loop records were appended after assignment records, so the offsets are not yet in the order
    // that `binary_search` needs.
    std::sort(alias_offsets.begin(), alias_offsets.end());
    auto forget = [&](std::size_t offset, std::string name) {
        // plain_assign_re and loop_vars_re also match the statements that created aliases. Without
        // this check an erasing record at the same offset would be replayed after the alias and
        // remove it at once.
        if (std::binary_search(alias_offsets.begin(), alias_offsets.end(), offset)) return;
        records.push_back({offset, std::move(name), std::nullopt, std::nullopt, {}, false});
    };
    for (const auto& m : all(plain_assign_re())) {
        if (!is_member(text, m.groups[1]->first))
            forget(m.groups[1]->first, group_text(text, m, 1));
    }
    for (const auto& m : all(loop_vars_re())) {
        forget(m.groups[1]->first, group_text(text, m, 1));
        if (m.groups[2]) forget(m.groups[2]->first, group_text(text, m, 2));
    }
    for (const auto& m : all(params_re())) {
        auto [from, to] = *m.groups[1];
        std::string_view list = text.substr(from, to - from);
        for (const auto& id : ident_re().find_all(list))
            forget(from + id.start, std::string(list.substr(id.start, id.end - id.start)));
    }
    // Records were collected pattern by pattern, but the replay has to see them in text order: `c
    // = config["A"]` followed by `c = 5` must end with `c` unknown.
    std::stable_sort(
        records.begin(), records.end(),
        [](const AliasRecord& a, const AliasRecord& b) { return a.offset < b.offset; });

    AliasMap map;
    for (auto& r : records) {
        if (r.table) {
            Alias a{*r.table, std::move(r.path)};
            // The loop variable holds one element of the table being walked, hence one more step
            // than the path in the call.
            if (r.loop) a.path.push_back(Seg::any());
            map.insert_or_assign(r.name, std::move(a));
        } else if (auto src = r.source ? map.find(*r.source) : map.end(); src != map.end()) {
            // Works on a copy so that a name can extend itself: after `t = config["A"]`, the line
            // `t = t.sub` turns A into A.sub.
            Alias a = src->second;
            a.path.insert(a.path.end(), r.path.begin(), r.path.end());
            if (r.loop) a.path.push_back(Seg::any());
            map.insert_or_assign(r.name, std::move(a));
        } else {
            // A plain rebinding or an unknown source ends the alias. Keeping the old one would
            // offer keys of a table the name no longer holds.
            map.erase(r.name);
        }
    }
    return map;
}

// `line_prefix` must be the tail of `prefix`, since offsets are carried from one to the other by
// their difference in length. The line alone gives the access, and the full prefix is scanned only
// when the access starts from a name.
std::optional<Context> context(std::string_view prefix, std::string_view line_prefix) {
    auto m = access_re().find_at(line_prefix, 0);
    if (!m) return std::nullopt;
    Context out;
    if (m->groups[1]) {
        out.table = group_text(line_prefix, *m, 1);
    } else {
        std::size_t at = prefix.size() - line_prefix.size() + m->groups[2]->first;
        // In `f().c.` the pattern picks up `c`, which is a field of some other value and not the
        // local alias `c`.
        if (is_member(prefix, at)) return std::nullopt;
        auto aliases = locals(prefix);
        auto it = aliases.find(group_text(line_prefix, *m, 2));
        if (it == aliases.end()) return std::nullopt;
        out.table = it->second.table;
        out.path = it->second.path;
    }
    // The steps written at the cursor follow those of the alias: with `row` standing for
    // cfg_item[*], `row.drops.` addresses cfg_item[*].drops.
    auto more = segments(m->group(line_prefix, 3).value_or(""));
    out.path.insert(out.path.end(), more.begin(), more.end());
    out.partial = group_text(line_prefix, *m, 4);
    return out;
}

std::optional<std::pair<std::size_t, std::size_t>> name_after_dot(std::string_view line,
                                                                  std::uint32_t character) {
    std::size_t at = text::byte_at_column(line, character);
    std::size_t start = at;
    // Walking both ways from the cursor accepts a position at either edge of the word as well as
    // inside it.
    while (start > 0 && is_word_byte(line[start - 1]))
        --start;
    std::size_t end = at;
    while (end < line.size() && is_word_byte(line[end]))
        ++end;
    if (end <= start) return std::nullopt;
    if (!ide_core::unicode::trim_end(line.substr(0, start)).ends_with('.')) return std::nullopt;
    return std::pair{start, end};
}

// `brace` must be the offset of a `{`, which raises the depth to 1 on the first step. Separators
// count only at depth 1, so nested tables stay inside their element. With `stop_at_table_element`
// the scan ends at the first numeric or positional row that is a table, which spares reading the
// rest of a large product.
std::vector<Entry> keys_at(std::string_view text, std::size_t brace, bool stop_at_table_element) {
    std::vector<Entry> out;
    int depth = 0;
    std::size_t element = brace + 1;
    // True when the element [element, end) asks the scan to stop.
    auto read = [&](std::size_t end) {
        auto entry = key_of(text, element, end);
        if (!entry) return false;
        bool stop =
            stop_at_table_element && entry->numeric && value_is_table(text, entry->value_offset);
        out.push_back(std::move(*entry));
        return stop;
    };
    for (std::size_t i = brace; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            // An escape skips two bytes, so `\"` does not close the string. This may step past the
            // end of the text, which the next test catches along with an unclosed string.
            while (j < text.size() && text[j] != c)
                j += text[j] == '\\' ? 2 : 1;
            if (j >= text.size()) break;
            i = j;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            // Commas, quotes and braces inside a comment must not reach the tests below.
            std::size_t nl = text.find('\n', i);
            if (nl == std::string_view::npos) break;
            i = nl;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth > 1) {
                --depth;
            } else {
                // The last element may have no separator after it, so the closing brace also
                // finishes an element. After a trailing comma the rest is blank and gives no
                // entry.
                read(i);
                break;
            }
        } else if ((c == ',' || c == ';') && depth == 1) {
            if (read(i)) break;
            element = i + 1;
        }
    }
    return out;
}

// Renders a table as `{…}`, a string up to its closing quote, and any other value up to a line
// break, separator or closing brace, less a trailing comment.
std::string preview(std::string_view text, std::size_t value_offset) {
    std::string_view v = value_text(text, value_offset);
    std::string_view shown;
    if (v.empty()) return {};
    if (v.front() == '{') {
        shown = "{…}";
    } else if (v.front() == '"' || v.front() == '\'') {
        std::size_t j = 1;
        while (j < v.size() && v[j] != v.front())
            j += v[j] == '\\' ? 2 : 1;
        shown = j < v.size() ? v.substr(0, j + 1) : v;
    } else {
        shown = v.substr(0, v.find_first_of("\n,;}"));
        shown = ide_core::unicode::trim_white_space(shown.substr(0, shown.find("--")));
    }
    // The limit counts characters, not bytes, so multi-byte text is not split. The opening quote
    // is one of the 24, and a cut string loses its closing quote.
    if (ide_core::unicode::scalar_count(shown) > 24)
        return ide_kiv_model::fill("{}…", {ide_core::unicode::truncate_chars(shown, 24)});
    return std::string(shown);
}

// Walks `path` from the outer table, rescanning one table per step, then lists the named keys of
// the table it reaches. Any step that finds no table ends in an empty result.
std::vector<Field> fields(std::string_view text, const std::vector<Seg>& path) {
    auto outer = outer_table_re().find_at(text, 0);
    if (!outer) return {};
    std::size_t table = outer->end - 1;
    for (const auto& seg : path) {
        auto entries = keys_at(text, table, seg.kind == Seg::Any);
        const Entry* chosen = nullptr;
        for (const auto& e : entries) {
            // A named step never matches a numeric key, even if the digits are equal. An Any step
            // takes the first numeric row that is a table, so that row stands as the sample for
            // all rows.
            bool hit = seg.kind == Seg::Key ? !e.numeric && e.key == seg.name
                                            : e.numeric && value_is_table(text, e.value_offset);
            if (hit) {
                chosen = &e;
                break;
            }
        }
        // Tables keyed by names have no numeric rows, so the first element with a table value
        // serves as the sample.
        if (!chosen && seg.kind == Seg::Any) {
            for (const auto& e : entries) {
                if (value_is_table(text, e.value_offset)) {
                    chosen = &e;
                    break;
                }
            }
        }
        if (!chosen || !value_is_table(text, chosen->value_offset)) return {};
        table = value_brace(text, chosen->value_offset);
    }
    std::vector<Field> out;
    for (const auto& e : keys_at(text, table, false)) {
        if (!e.numeric) out.push_back({e.key, preview(text, e.value_offset), e.key_offset});
    }
    return out;
}

ide_kiv_project::classify::Side file_side(const state::Loaded& loaded, const std::string& path) {
    if (!loaded.project || !loaded.project->classifier)
        return ide_kiv_project::classify::Side::none;
    return loaded.project->classifier->classify(path).side;
}

// Keeps the first server site and the first client site. A client file prefers the client product
// and any other file the server one; each falls back to the other when its own is absent.
std::optional<std::string> product_for(const state::Loaded& loaded, const std::string& path,
                                       std::string_view table) {
    std::optional<std::string> server;
    std::optional<std::string> client;
    for (const auto& site :
         loaded.model.sites_matching(ide_kiv_model::Key{ide_kiv_model::KeyTag::Config, table}, 0)) {
        if (site.fact.kind == ide_kiv_model::fact_kind::CONFIG_SERVER && !server)
            server = site.path;
        if (site.fact.kind == ide_kiv_model::fact_kind::CONFIG_CLIENT && !client)
            client = site.path;
    }
    if (file_side(loaded, path) == ide_kiv_project::classify::Side::client)
        return client ? client : server;
    return server ? server : client;
}

} // namespace kiv_ls::config_fields

namespace kiv_ls::state {

namespace {

// The time and size found by `stat` when the text was read; a difference in any of them makes the
// copy stale. The shared pointer lets a caller keep its text after the entry is replaced.
struct CachedText {
    std::int64_t seconds = 0;
    std::int64_t nanos = 0;
    std::int64_t size = 0;
    std::shared_ptr<const std::string> text;
};

struct ProductCache {
    std::mutex lock;
    std::unordered_map<std::string, CachedText> entries;
};

// One cache serves all State objects in the process, which is why entries are keyed by the full
// path and guarded by a lock.
ProductCache& product_cache() {
    static ProductCache cache;
    return cache;
}

} // namespace

std::shared_ptr<const std::string> State::product_text(std::string_view rel) const {
    std::string abs =
        loaded ? (loaded->project->root / std::string(rel)).string() : std::string(rel);
    // An open document may differ from the file on disk, so its text is taken afresh and never
    // enters the cache.
    if (docs.contains(abs)) {
        auto text = text_of(abs);
        return text ? std::make_shared<const std::string>(std::move(*text)) : nullptr;
    }
    struct stat st {};
    if (::stat(abs.c_str(), &st) != 0) return nullptr;
    // The stamp is taken before the read. If the file changes in between, newer text is stored
    // under the older stamp, and the next call sees a mismatch and reads again.
    CachedText fresh{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size, nullptr};
    auto& cache = product_cache();
    {
        // The lock is released before the file is read, so a slow read does not hold up other
        // callers. Two threads may then read the same file, and the later one replaces the entry.
        std::lock_guard guard(cache.lock);
        auto it = cache.entries.find(abs);
        if (it != cache.entries.end() && it->second.seconds == fresh.seconds &&
            it->second.nanos == fresh.nanos && it->second.size == fresh.size)
            return it->second.text;
    }
    auto text = text_of(abs);
    if (!text) return nullptr;
    fresh.text = std::make_shared<const std::string>(std::move(*text));
    std::lock_guard guard(cache.lock);
    cache.entries.insert_or_assign(abs, fresh);
    return fresh.text;
}

std::optional<config_fields::FieldHit>
State::config_field(const std::string& path, std::uint32_t line, std::uint32_t character) {
    namespace cf = config_fields;
    {
        // Turns away a cursor that is not on a word after a dot, or a state without a project,
        // before the fuller work of fetching the text and scanning it for aliases.
        std::optional<std::string> read;
        auto first = text_view(path, read);
        if (!first || !cf::name_after_dot(text::line_at(*first, line), character) || !loaded)
            return std::nullopt;
    }
    auto text = text_of(path);
    if (!text) return std::nullopt;
    std::string_view line_text = text::line_at(*text, line);
    std::string prefix = text::before_cursor(*text, line, 0);
    auto span = cf::name_after_dot(line_text, character);
    if (!span) return std::nullopt;
    auto [start, end] = *span;
    // Stops at the start of the word, so the line ends in the dot and the whole word is compared
    // with the field names below, wherever in it the cursor stands.
    std::string_view line_prefix = line_text.substr(0, start);
    prefix.append(line_prefix);
    auto ctx = cf::context(prefix, line_prefix);
    if (!ctx) return std::nullopt;
    std::string_view word = line_text.substr(start, end - start);
    auto product = cf::product_for(*loaded, path, ctx->table);
    if (!product) return std::nullopt;
    auto product_src = product_text(*product);
    if (!product_src) return std::nullopt;
    for (auto& field : cf::fields(*product_src, ctx->path)) {
        if (field.name != word) continue;
        std::string_view before = std::string_view(*product_src).substr(0, field.offset);
        std::size_t line_start = before.rfind('\n');
        line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
        cf::FieldHit hit;
        // Moving out of `ctx` and `product` inside the loop is sound because this pass returns.
        // `field` is moved last, as its offset was needed for the target position.
        hit.table = std::move(ctx->table);
        hit.path = std::move(ctx->path);
        hit.product = std::move(*product);
        hit.target_line =
            static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n'));
        // Columns are in UTF-16 units while `field.offset` is in bytes, so the text from the line
        // start is measured again.
        hit.target_character =
            static_cast<std::uint32_t>(ide_core::unicode::utf16_len(before.substr(line_start)));
        hit.origin_line = line;
        hit.origin_start =
            static_cast<std::uint32_t>(ide_core::unicode::utf16_len(line_text.substr(0, start)));
        hit.origin_end =
            static_cast<std::uint32_t>(ide_core::unicode::utf16_len(line_text.substr(0, end)));
        hit.field = std::move(field);
        return hit;
    }
    return std::nullopt;
}

} // namespace kiv_ls::state
