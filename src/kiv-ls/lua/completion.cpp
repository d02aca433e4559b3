// Completion for Lua files: the editor gets the first list of a fixed chain of context
// detectors (string arguments, configuration fields, enum values, RegisterTrigger keys,
// API names, snippets), in detector order, and the API entry's documentation on resolve.
#include <fmt/format.h>

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-api/markdown.hpp"
#include "ide-kiv-model/fill.hpp"
#include "kiv-ls/lua/complete.hpp"
#include "kiv-ls/lua/config_fields.hpp"
#include "kiv-ls/lua/signature.hpp"
#include "kiv-ls/lua/snippets.hpp"
#include "kiv-ls/lua/template.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::complete {

namespace {

using ide_core::regex::Regex;
using ide_kiv_api::model::ApiKind;
using ide_kiv_model::fill;

// Group 1 is the word typed since the last parenthesis or comma and may be empty, so
// "setmode(actor, " matches before a letter is typed. A quote or a dot right before the word
// prevents the match.
const Regex& value_items_re() {
    static const Regex re = Regex::fixed(R"re([(,]\s*([\p{L}\p{N}_]*)$)re");
    return re;
}
// A key may start the line or follow a brace, comma, semicolon or whitespace. Its group is
// optional, so callers have to handle a match whose group took no part.
const Regex& register_key_re() {
    static const Regex re = Regex::fixed(R"re((?:^|[{,;\s])([A-Za-z_][A-Za-z0-9_]*)?$)re");
    return re;
}
const Regex& register_table_line_re() {
    static const Regex re = Regex::fixed(R"re(RegisterTrigger\s*=\s*\{)re");
    return re;
}
// The root is case-sensitive, so "zs:bag:c" is refused here even though api_names compares in
// lower case. A trailing separator may stand alone, which lets "ZS.Bag." match with nothing after
// it.
const Regex& api_names_re() {
    static const Regex re = Regex::fixed(
        R"re(\b((?:kiv|ZS|ZUI|ZT|SL|GUI|UIOperator)(?:[:.][A-Za-z_][\w]*)*[:.]?[\w]*)$)re");
    return re;
}
// The match must not follow a word character, dot, colon or hyphen, so "x.kiv" offers no snippets.
const Regex& snippet_items_re() {
    static const Regex re = Regex::fixed(R"re((?:^|[^\w.:\-])(kiv-[\w-]*|kiv|ki)$)re");
    return re;
}

// What every detector of the second half reads.
struct Request {
    // The members are references and views, so a Request must not outlive the strings
    // State::completion builds it from.
    const state::Loaded& loaded;
    const std::string& path;
    std::uint32_t line;
    // Counted in UTF-16 units, so an astral character takes two columns.
    std::uint32_t character;
    std::string_view text;
    // The cursor's own line up to the cursor, whereas before runs from the start of the text and
    // can span lines.
    std::string_view prefix;
    std::string_view before;
};

bool is_client(const Request& r) {
    return config_fields::file_side(r.loaded, r.path) == ide_kiv_project::classify::Side::client;
}

// Tells whether a field name can follow a dot or needs brackets. The empty check comes first
// because name[0] and begin() + 1 need at least one character.
bool is_identifier(std::string_view name) {
    auto head = [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.empty() || !head(name[0])) return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return head(c) || (c >= '0' && c <= '9'); });
}

// Handles arguments typed without an opening quote. Documented choices of the parameter win;
// failing those, rows of the table it refers to are offered by id.
std::optional<Items> value_items(const Request& r) {
    auto m = value_items_re().find_at(r.prefix, 0);
    if (!m) return std::nullopt;
    std::string_view typed = m->group(r.prefix, 1).value_or("");
    // The pair holds the callee and a zero-based argument index: in "takeitem(actor, 金" the index
    // is 1, the second parameter.
    auto call = signature::call_context(r.before);
    if (!call) return std::nullopt;
    const auto* entry = api_entry(r.loaded, r.path, call->first);
    if (!entry) return std::nullopt;
    Items out;
    auto choices = r.loaded.api->choices(*entry, call->second);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        std::string number = std::to_string(choices[i].value);
        auto it =
            item(number, ENUM_MEMBER, choices[i].label, edit(typed, r.line, r.character, number));
        // The editor filters on this text, so typing either the label or the number finds the
        // value.
        it["filterText"] = fill("{} {}", {choices[i].label, number});
        // Editors sort by this as text. The padding keeps the documented order, with 002 before
        // 010, where sorting by label would put -1 ahead of 0.
        it["sortText"] = fmt::format("{:03}", i);
        out.push_back(std::move(it));
    }
    if (!out.empty()) return out;
    // A call may pass more arguments than the entry declares, so the index is checked before
    // params is read.
    if (call->second >= entry->params.size()) return std::nullopt;
    const auto& param = entry->params[call->second];
    // References by name are refused, because an unquoted name would not be a Lua string;
    // string_arg covers them once a quote is open.
    if (!param.ref_kind || !param.ref_by || *param.ref_by == ide_kiv_api::model::ApiRefBy::Name)
        return std::nullopt;
    // The cast below needs ApiRefKind and RefTable to agree in value for the kinds up to Npc, so
    // later kinds have to stop here.
    if (*param.ref_kind > ide_kiv_api::model::ApiRefKind::Npc) return std::nullopt;
    bool numeric = param.ty.find("integer") != std::string::npos ||
                   param.ty.find("number") != std::string::npos;
    for (const auto& c : r.loaded.model.ref_candidates(
             static_cast<ide_kiv_model::official::RefTable>(*param.ref_kind), typed, CAP)) {
        if (c.id.empty()) continue;
        // An id goes in without quotes when the parameter is numeric and the number literal keeps
        // the same digits. "15" becomes 15, but "007" stays quoted because its leading zeros would
        // be lost.
        bool bare =
            numeric &&
            (c.id == "0" || (c.id[0] != '0' && std::all_of(c.id.begin(), c.id.end(), [](char ch) {
                                 return ch >= '0' && ch <= '9';
                             })));
        std::string inserted = bare ? c.id : "\"" + c.id + "\"";
        auto it =
            item(c.name, ENUM_MEMBER, fill("{} · 编号 {}", {ref_kind_label(*param.ref_kind), c.id}),
                 edit(typed, r.line, r.character, inserted));
        it["filterText"] = fill("{} {}", {c.id, c.name});
        out.push_back(std::move(it));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Scans from the last table opening to the cursor to prove that a key is being typed directly
// inside it. Once that holds, the list is returned even when empty, which stops the chain from
// trying API names and snippets.
std::optional<Items> register_key(const Request& r) {
    auto m = register_key_re().find_at(r.prefix, 0);
    if (!m) return std::nullopt;
    std::string_view typed = m->group(r.prefix, 1).value_or("");
    auto tables = register_table_line_re().find_all(r.before);
    if (tables.empty()) return std::nullopt;
    const auto& table = tables.back();
    // table.end lies just past the opening brace, so the scan starts one level deep.
    int depth = 1;
    char quote = 0;
    for (std::size_t i = table.end; i < r.before.size(); ++i) {
        char c = r.before[i];
        if (quote) {
            if (c == '\\') {
                // Steps over the escaped character, so an escaped quote does not end the string.
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '-' && i + 1 < r.before.size() && r.before[i + 1] == '-') {
            std::size_t nl = r.before.find('\n', i);
            if (nl == std::string_view::npos) break;
            // Resumes after the comment, so in "{ a = 1, -- } here" the brace does not close the
            // table.
            i = nl;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) return std::nullopt;
        }
    }
    // Inside a nested table or an open string the typed word is not a trigger key.
    if (depth != 1 || quote) return std::nullopt;
    // The current entry starts after the last separator. In "{ login = o" it holds an equals sign,
    // so the cursor is on the value and no key is offered.
    std::string_view entry = r.before.substr(r.before.find_last_of("{,;") + 1);
    if (entry.find('=') != std::string_view::npos) return std::nullopt;
    auto table_line = static_cast<std::uint32_t>(
        std::count(r.before.begin(), r.before.begin() + std::ptrdiff_t(table.start), '\n'));
    const auto* meta = r.loaded.meta ? &r.loaded.meta->index : nullptr;
    Items out = trigger_items(r.loaded, typed, r.line, r.character, true);
    for (auto& it : out) {
        std::string label = it["label"];
        auto tpl = templates::trigger_callback(meta, *r.loaded.api, label);
        it["textEdit"] = edit(typed, r.line, r.character, fill("{} = {},", {label, tpl.name}));
        // The search is for plain text anywhere in the file, so a local or a global callback of
        // that name both suppress the stub.
        if (r.text.find(fill("function {}(", {tpl.name})) == std::string_view::npos) {
            // An empty range at column 0 of the table's line puts the stub above the table. A Lua
            // local is visible only after its declaration, so it could not go below.
            nlohmann::json at = {{"line", table_line}, {"character", 0}};
            it["additionalTextEdits"] = nlohmann::json::array(
                {{{"newText", tpl.text + "\n"}, {"range", {{"start", at}, {"end", at}}}}});
        }
        std::string detail = it.value("detail", "");
        it["detail"] =
            fill("{} · 回调 {}({})", {detail, tpl.name, ide_kiv_model::join(tpl.params, ", ")});
    }
    return out;
}

std::string_view side_name(ide_kiv_api::model::Side side) {
    switch (side) {
    case ide_kiv_api::model::Side::Client:
        return "client";
    case ide_kiv_api::model::Side::Tool:
        return "tool";
    default:
        return "server";
    }
}

// Matches the typed name against the entries of the file's side, in database order and up to CAP.
// With paired set, just Lib entries remain.
std::optional<Items> api_names(const Request& r, bool paired) {
    auto m = api_names_re().find_at(r.prefix, 0);
    if (!m) return std::nullopt;
    std::string_view typed = m->group(r.prefix, 1).value_or("");
    // A bare root such as "kiv" is left to the snippets, which come later in the chain.
    if (typed.find_first_of(":.") == std::string_view::npos) return std::nullopt;
    auto side = is_client(r) ? ide_kiv_api::model::Side::Client : ide_kiv_api::model::Side::Server;
    std::string lower = ide_core::unicode::lower_full(typed);
    // Lets a colon stand for a dot: "ZS:bag:c" becomes "zs.bag.c" and finds ZS.Bag.count. The
    // reverse does not hold, so "kiv:bag.s" misses kiv:bag:shut.
    std::string dot_lower =
        ide_core::unicode::lower_full(ide_core::unicode::replace_all(typed, ":", "."));
    const auto& api = *r.loaded.api;
    Items out;
    for (std::size_t i = 0; i < api.entries.size() && out.size() < CAP; ++i) {
        const auto& e = api.entries[i];
        // lower_names runs parallel to entries, so both must be read with the same index.
        const std::string& name_lower = api.lower_names[i];
        if (e.side != side || e.name == typed || e.kind == ApiKind::Trigger) continue;
        if (!name_lower.starts_with(lower) && !name_lower.starts_with(dot_lower)) continue;
        if (paired && e.kind != ApiKind::Lib) continue;
        Kind kind = e.kind == ApiKind::MetaVar || e.kind == ApiKind::Event ? CONSTANT : FUNCTION;
        auto it = item(e.name, kind, signature::label_of(e).label,
                       edit(typed, r.line, r.character, e.name));
        it["filterText"] = e.name;
        // completion_resolve looks the entry up again from this pair. The side is needed along
        // with the name, and its spelling must agree with what is parsed there.
        it["data"] = {{"api", e.name}, {"side", side_name(e.side)}};
        out.push_back(std::move(it));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<Items> snippet_items(const Request& r) {
    auto m = snippet_items_re().find_at(r.prefix, 0);
    if (!m) return std::nullopt;
    std::string_view typed = m->group(r.prefix, 1).value_or("");
    auto side = config_fields::file_side(r.loaded, r.path);
    if (side != ide_kiv_project::classify::Side::server &&
        side != ide_kiv_project::classify::Side::client)
        return std::nullopt;
    bool client = side == ide_kiv_project::classify::Side::client;
    // The typed text is lowered but the snippet's prefix is not, so prefixes have to be written in
    // lower case to match.
    std::string lower = ide_core::unicode::lower_full(typed);
    Items out;
    for (const auto& s : snippets::all()) {
        if (!(client ? s.client : s.server) || !s.prefix.starts_with(lower)) continue;
        auto it = item(s.prefix, SNIPPET, s.detail, edit(typed, r.line, r.character, s.body));
        // The tilde sorts after ASCII letters and digits, which puts snippets behind other
        // suggestions.
        it["sortText"] = "~" + s.prefix;
        // Snippet format in the protocol: placeholders such as ${1:name} become tab stops instead
        // of literal text.
        it["insertTextFormat"] = 2;
        out.push_back(std::move(it));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

} // namespace

} // namespace kiv_ls::complete

namespace kiv_ls::state {

// Resolves the table being indexed to its product, then lists the fields found at the typed path.
// Any failed step gives nullopt, so the later detectors still get their turn.
std::optional<std::vector<nlohmann::json>>
State::config_field_items(const std::string& path, std::uint32_t line, std::uint32_t character,
                          std::string_view prefix, std::string_view before) {
    using namespace complete;
    auto ctx = config_fields::context(before, prefix);
    if (!ctx) return std::nullopt;
    auto product = config_fields::product_for(*loaded, path, ctx->table);
    if (!product) return std::nullopt;
    auto text = product_text(*product);
    if (!text) return std::nullopt;
    Items out;
    for (const auto& f : config_fields::fields(*text, ctx->path)) {
        if (!std::string_view(f.name).starts_with(ctx->partial)) continue;
        std::string detail =
            f.preview == "{…}" ? ide_kiv_model::fill("{} 的分表", {ctx->table})
                               : ide_kiv_model::fill("{} 的字段 · 例 {}", {ctx->table, f.preview});
        nlohmann::json e;
        if (is_identifier(f.name)) {
            e = edit(ctx->partial, line, character, f.name);
        } else {
            // A bracketed key also takes in the dot in front of what was typed.
            e = edit(ctx->partial, line, character, ide_kiv_model::fill("[\"{}\"]", {f.name}));
            auto& start = e["range"]["start"]["character"];
            // Signed arithmetic keeps column 0 from wrapping round. In config["cfg_item"][1].a the
            // typed letter spans 26-27 and the edit becomes 25-27.
            start = std::max<std::int64_t>(0, start.get<std::int64_t>() - 1);
        }
        out.push_back(item(f.name, FIELD, std::move(detail), std::move(e)));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Runs the detectors until one returns a list. An engaged but empty list also ends the chain and
// is sent as an empty list, while a null reply means that no detector applied.
transport::Reply State::completion(const std::string& path, protocol::Position at) {
    flush();
    if (!loaded) return nullptr;
    auto text = text_of(path);
    if (!text) return nullptr;
    std::string_view line_text = text::line_at(*text, at.line);
    std::string prefix = complete::prefix_of(line_text, at.character);
    std::string before = text::before_cursor(*text, at.line, at.character);

    auto items = complete::string_arg(*loaded, path, at.line, at.character, prefix, before);
    complete::Request r{*loaded, path, at.line, at.character, *text, prefix, before};
    if (!items) items = config_field_items(path, at.line, at.character, prefix, before);
    if (!items) items = complete::value_items(r);
    if (!items) items = complete::register_key(r);
    if (!items) items = complete::api_names(r, paired);
    if (!items) items = complete::snippet_items(r);
    if (!items) return nullptr;
    // Has to be read before items is moved below. A list of exactly CAP counts as incomplete,
    // since its size cannot tell whether more entries were cut off.
    bool incomplete = items->size() >= complete::CAP;
    return nlohmann::json{{"isIncomplete", incomplete}, {"items", std::move(*items)}};
}

// Returns the item unchanged whenever the project, the data or the entry is missing, so the editor
// keeps what it already shows.
transport::Reply State::completion_resolve(const nlohmann::json& item) {
    if (!loaded || !item.is_object()) return item;
    auto data = item.find("data");
    if (data == item.end() || !data->is_object()) return item;
    auto api = data->find("api");
    auto side = data->find("side");
    if (api == data->end() || !api->is_string() || side == data->end() || !side->is_string())
        return item;
    const std::string& side_text = side->get_ref<const std::string&>();
    // Inverse of side_name: text other than "client" or "tool" is read as the server side.
    auto s = side_text == "client" ? ide_kiv_api::model::Side::Client
             : side_text == "tool" ? ide_kiv_api::model::Side::Tool
                                   : ide_kiv_api::model::Side::Server;
    const auto* entry = loaded->api->get(api->get_ref<const std::string&>(), s);
    if (!entry) return item;
    // Works on a copy, so the other fields the editor sent survive and an older documentation
    // value is replaced.
    nlohmann::json out = item;
    out["documentation"] = {{"kind", "markdown"}, {"value", ide_kiv_api::to_markdown_opts(*entry)}};
    return out;
}

} // namespace kiv_ls::state
