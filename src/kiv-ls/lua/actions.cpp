// Quick fixes for the findings of a saved, unchanged Lua file: the fixes a finding carries
// itself, close API names for unknown calls, close model names (official rows, forms, form
// functions, UI packages, modules) read back out of the model's messages, and for forms a
// new function or an allowlist entry in the form's own file.

#include "kiv-ls/lua/actions.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-api/search.hpp"
#include "ide-kiv-model/diagnose/diagnose.hpp"
#include "ide-kiv-model/model.hpp"
#include "ide-kiv-rules/fix.hpp"
#include "kiv-ls/diag/diag.hpp"
#include "kiv-ls/lsp/lsp_values.hpp"
#include "kiv-ls/lsp/text.hpp"

namespace kiv_ls::actions {

namespace {

using ide_core::regex::Regex;
using ide_kiv_model::KivModel;
using ide_kiv_rules::Finding;
using nlohmann::json;
namespace unicode = ide_core::unicode;

// Turns a 1-based position into a 0-based one; a 0 stays 0, where a plain subtraction would wrap
// round to 4294967295.
std::uint32_t less_one(std::uint32_t v) {
    return v > 0 ? v - 1 : 0;
}

// The finding's place, 0-based: the start, and the end as given (start when absent).
struct Place {
    std::uint32_t line = 0, col = 0, end_line = 0, end_col = 0;
};

// A finding without a position becomes the empty place 0:0-0:0, which selected() widens by one
// column so that a request can still touch it.
Place place_of(const Finding& f) {
    Place p;
    p.line = f.line ? less_one(*f.line) : 0;
    p.col = f.col ? less_one(*f.col) : 0;
    p.end_line = f.end_line ? less_one(*f.end_line) : p.line;
    p.end_col = f.end_col ? less_one(*f.end_col) : p.col;
    return p;
}

json text_edit(ide_kiv_model::Range range, std::string_view text) {
    return {{"newText", text}, {"range", lsp::range(range)}};
}

// The WorkspaceEdit shape of the protocol: a map from URI to a list of edits. Each call covers one
// file.
json changes(const std::string& uri, json edits) {
    return {{"changes", {{uri, std::move(edits)}}}};
}

// The part shared by the quick fixes. Callers add the edit or command, and isPreferred where it
// applies.
json action(std::string_view title, const json& diagnostic) {
    return {{"diagnostics", json::array({diagnostic})}, {"kind", "quickfix"}, {"title", title}};
}

// Text behind the last line feed counts as a line even when empty, so "a\n" has 2 lines.
std::size_t line_count(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// A pattern that does not compile gives no value, so callers drop the suggestion instead of
// failing the request.
std::optional<Regex> compile(std::string_view pattern) {
    auto re = Regex::compile(pattern);
    if (!re) return std::nullopt;
    return std::move(*re);
}

// The first editor diagnostic of the request with the converted one's range and code.
json attached(const json& converted, const std::vector<json>& editor) {
    for (const auto& d : editor) {
        // The editor's entries may lack keys, and reading a missing key of a const json is
        // undefined, so contains() has to come first.
        if (!d.is_object() || !d.contains("range") || d["range"] != converted["range"]) continue;
        if (d.contains("code") && d["code"] == converted["code"]) return d;
    }
    return converted;
}

// True for an empty string as well; names_for tests for that separately.
bool all_ascii_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The characters that may stand next to a name in Lua source for locate() to take it as a whole
// name, such as the slash and quote around sel in "shop/sel".
bool is_border(char c) {
    return c == ' ' || c == '"' || c == '#' || c == '\'' || c == ',' || c == '/';
}

// Holds references, so it must not outlive the locals of code_actions that it is built from.
struct Ctx {
    const state::State& state;
    const KivModel& model;
    const std::string& uri;
    const std::string& text;
    const std::string& path;
};

// The unknown API name of the finding and close names of the file's side.
void api_suggestions(const Ctx& c, const Finding& f, const json& diagnostic, json& out) {
    Place p = place_of(f);
    // A finding past the end of the text gives no suggestions; line_at is not asked for such a
    // line.
    if (p.line >= line_count(c.text)) return;
    std::string_view line = text::line_at(c.text, p.line);
    std::string name;
    // A span within one line is taken as the name itself: columns 1 to 8 in the finding are 0 to 7
    // here and cut givitem out of givitem(a). The columns are UTF-16 units, so they are turned
    // into byte offsets before the cut.
    if (p.line == p.end_line && p.col < p.end_col) {
        auto from = unicode::byte_at_utf16(line, p.col),
             to = unicode::byte_at_utf16(line, p.end_col);
        name = std::string(line.substr(from, to - from));
    } else {
        // Otherwise the name is what stands between the first two backquotes of the message; with
        // fewer than two there is nothing to suggest.
        auto first = f.message.find('`');
        auto second = first == std::string::npos ? first : f.message.find('`', first + 1);
        if (second == std::string::npos) return;
        name = f.message.substr(first + 1, second - first - 1);
    }
    using ide_kiv_api::model::Side;
    const auto& project = *c.state.loaded->project;
    // Without a classifier the file counts as server side.
    bool client = project.classifier && project.classifier->classify(c.path).side ==
                                            ide_kiv_project::classify::Side::client;
    Side side = client ? Side::Client : Side::Server;
    // Splits at the last colon or dot: lib.givitem gives the prefix "lib." and the last part
    // "givitem". A name without either has an empty prefix, which each hit starts with.
    auto sep = name.find_last_of(":.");
    std::string prefix = sep == std::string::npos ? "" : name.substr(0, sep + 1);
    std::string last = sep == std::string::npos ? name : name.substr(sep + 1);

    const auto& api = *c.state.loaded->api;
    std::vector<std::string> names;
    // The search sees the last part alone, so the prefix test afterwards drops hits that live
    // under another table.
    for (auto& hit : ide_kiv_api::search(api, last, side)) {
        if (hit.name.starts_with(prefix)) names.push_back(std::move(hit.name));
    }
    std::vector<std::string> same_side;
    for (const auto& e : api.entries) {
        if (e.side == side) same_side.push_back(e.name);
    }
    // The whole name, prefix included, is compared with the entries of that side. Names found this
    // way go behind the search hits, and those already listed are left out.
    for (auto& n : ide_kiv_rules::fix::similar_names(name, same_side, 4)) {
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
    }
    ide_kiv_model::Range range{{p.line, p.col}, {p.end_line, p.end_col}};
    // At most five actions; with the search hits first in the list, they win the places.
    for (std::size_t i = 0; i < names.size() && i < 5; ++i) {
        json a = action(fmt::format("改成 `{}`", names[i]), diagnostic);
        a["edit"] = changes(c.uri, json::array({text_edit(range, names[i])}));
        out.push_back(std::move(a));
    }
}

struct Written {
    std::string name;
    std::vector<std::string> candidates;
};

// The written name a model rule's message holds and the names it may have meant.
std::optional<Written> names_for(const KivModel& model, const Finding& f) {
    namespace d = ide_kiv_model::diagnose;
    // Ties a message pattern to the capture group that holds the written name.
    struct Rule {
        const d::MessagePattern& message;
        std::size_t group;
    };
    // Where the group is 2, group 1 says where to look: the kind of table for a reference, the
    // form for a function.
    static constexpr Rule RULES[] = {
        {d::REF_MISSING, 2},          {d::UI_OPEN_MISSING, 1},        {d::MODE_REF_MISSING, 1},
        {d::FORM_POST_MISSING_FN, 2}, {d::FORM_POST_MISSING_FORM, 1},
    };
    // A finding of another rule ends here, so code_actions can call this for each selected finding
    // without sorting them first.
    auto rule = std::find_if(std::begin(RULES), std::end(RULES),
                             [&](const Rule& r) { return r.message.rule == f.rule; });
    if (rule == std::end(RULES)) return std::nullopt;
    auto re = compile(rule->message.pattern);
    if (!re) return std::nullopt;
    auto m = re->find_at(f.message, 0);
    if (!m) return std::nullopt;
    Written w;
    w.name = std::string(m->group(f.message, rule->group).value_or(""));
    std::string first = std::string(m->group(f.message, 1).value_or(""));
    if (f.rule == "ref.missing") {
        // A reference written as a number has no near names worth offering, and an empty one
        // cannot be located.
        if (w.name.empty() || all_ascii_digits(w.name)) return std::nullopt;
        using ide_kiv_model::official::RefTable;
        // Group 1 is the kind word in the message; a word other than the three tested here falls
        // to the Buff table.
        RefTable table = first == "物品"   ? RefTable::Item
                         : first == "怪物" ? RefTable::Monster
                         : first == "技能" ? RefTable::Skill
                                           : RefTable::Buff;
        // Asks with an empty query and no practical limit, since the closeness test happens later
        // in model_suggestions.
        for (auto& row : model.ref_candidates(table, "", SIZE_MAX))
            w.candidates.push_back(std::move(row.name));
    } else if (f.rule == "ui.open-missing") {
        for (auto& ui : model.ui_packages())
            w.candidates.push_back(std::move(ui.name));
    } else if (f.rule == "mode.ref-missing") {
        for (auto& sym : model.workspace_symbols("", 5000)) {
            // The symbols come in several kinds, so those that are not modes are passed over.
            if (sym.tag == static_cast<std::uint8_t>(ide_kiv_model::KeyTag::Mode))
                w.candidates.push_back(std::move(sym.name));
        }
    } else if (f.rule == "form.post-missing-fn") {
        auto forms = model.forms();
        // Only functions of the form named in group 1 count; an unknown form gives no suggestions
        // at all.
        auto form = std::find_if(forms.begin(), forms.end(),
                                 [&](const auto& fs) { return fs.name == first; });
        if (form == forms.end()) return std::nullopt;
        for (auto& fn : form->functions)
            w.candidates.push_back(std::move(fn.name));
    } else {
        // Reached by the table's remaining rule, where the form name itself is the one not found.
        for (auto& form : model.forms())
            w.candidates.push_back(std::move(form.name));
    }
    return w;
}

// The first standalone occurrence of `name` within the finding's span.
std::optional<ide_kiv_model::Range> locate(std::string_view text, const Place& p,
                                           std::string_view name) {
    // An empty name would match at each offset and leave `from` where it is, so the loop below
    // would not end.
    if (name.empty()) return std::nullopt;
    for (std::uint32_t l = p.line; l <= p.end_line; ++l) {
        std::string_view line = text::line_at(text, l);
        // The span's columns cut the first and the last line; lines between them are searched
        // whole.
        std::size_t from = l == p.line ? unicode::byte_at_utf16(line, p.col) : 0;
        std::size_t to = l == p.end_line ? unicode::byte_at_utf16(line, p.end_col) : line.size();
        while (from < to) {
            // Cutting the line at `to` keeps a match from running past the span, while the border
            // test below still reads the full line.
            auto at = line.substr(0, to).find(name, from);
            if (at == std::string_view::npos) break;
            std::size_t end = at + name.size();
            // In kiv:formPost("shop/sel") the name sel lies at 19 to 22, between a slash and a
            // quote, and is taken. In "shop/sell" the character behind sel is an l, so the match
            // is skipped. A match at the very start or end of a line has no border and is skipped
            // too.
            if (at > 0 && end < line.size() && is_border(line[at - 1]) && is_border(line[end])) {
                return ide_kiv_model::Range{
                    {l, static_cast<std::uint32_t>(unicode::utf16_col(line, at))},
                    {l, static_cast<std::uint32_t>(unicode::utf16_col(line, end))}};
            }
            from = end;
        }
    }
    return std::nullopt;
}

// Close model names for the written one; the number of actions made.
std::size_t model_suggestions(const Ctx& c, const Finding& f, const json& diagnostic, json& out) {
    // Takes the names from names_for and the place from locate; if either has no answer, no action
    // is made and the result is 0.
    auto written = names_for(c.model, f);
    if (!written) return 0;
    auto range = locate(c.text, place_of(f), written->name);
    if (!range) return 0;
    std::vector<std::string> candidates;
    // Starting with the written name keeps it from being offered as its own replacement; the set
    // also drops names that several rows share.
    std::set<std::string> seen{written->name};
    for (auto& n : written->candidates) {
        // The insert copies the name into the set, so it can still be moved into the list
        // afterwards.
        if (seen.insert(n).second) candidates.push_back(std::move(n));
    }
    auto similar = ide_kiv_rules::fix::similar_names(written->name, candidates, 3);
    // The first name is preferred when it stands alone or is strictly closer than the second. For
    // sel with sell and self both are 1 away, so neither is marked and the user has to choose.
    bool preferred = similar.size() == 1 ||
                     (similar.size() > 1 &&
                      name_like(written->name, similar[0]) < name_like(written->name, similar[1]));
    for (std::size_t i = 0; i < similar.size(); ++i) {
        json a = action(fmt::format("改成 `{}`", similar[i]), diagnostic);
        a["edit"] = changes(c.uri, json::array({text_edit(*range, similar[i])}));
        if (i == 0 && preferred) a["isPreferred"] = true;
        out.push_back(std::move(a));
    }
    // The count tells code_actions whether a new function may still be the preferred fix.
    return similar.size();
}

void allow_action(const Ctx& c, const Finding& f, const json& diagnostic, json& out) {
    // The message names the form and the function; the edit then goes to the form's file, not to
    // the file with the finding. No action is made when the allowlist cannot be extended.
    auto target =
        form_of(c.state, f.message, ide_kiv_model::diagnose::FORM_POST_NOT_ALLOWED.pattern);
    if (!target) return;
    auto insertion = allowlist_insertion(target->text, target->function);
    if (!insertion) return;
    out.push_back(fix_elsewhere(
        c.state, fmt::format("把 `{}` 加进表单「{}」的白名单", target->function, target->form),
        diagnostic, target->rel,
        json::array({insert_at(target->text, insertion->first, insertion->second)}), true));
}

// Puts a stub of the missing function into the form's file and, where there is an allowlist to
// extend, lists it there in the same action.
void new_function_action(const Ctx& c, const Finding& f, const json& diagnostic, bool suggested,
                         json& out) {
    auto target =
        form_of(c.state, f.message, ide_kiv_model::diagnose::FORM_POST_MISSING_FN.pattern);
    if (!target) return;
    const std::string& text = target->text;
    std::string function = fmt::format(
        "function {}(actor, ...)\n    -- 客户端 submitform / formPost 调到这里\nend\n\n",
        target->function);
    json edits = json::array();
    // The pattern wants the call at the very start of a line, so an indented or commented call is
    // not used as the place for the function.
    auto call = compile(R"((?m)^setclientallowfun\s*\()");
    auto m = call ? call->find_at(text, 0) : std::nullopt;
    if (m) {
        // The stub ends in a blank line, which parts it from the allowlist call that it now stands
        // above.
        edits.push_back(insert_at(text, m->start, function));
    } else {
        std::string_view body = function;
        // At the end of the file the stub's own trailing line feeds are dropped, so the file does
        // not end in blank lines.
        while (body.ends_with('\n'))
            body.remove_suffix(1);
        // One line feed makes a blank line when the text already ends in one; otherwise the first
        // of two finishes the last line and the second makes the blank one.
        std::string_view sep = text.empty() || text.ends_with('\n') ? "\n" : "\n\n";
        edits.push_back(insert_at(text, text.size(), std::string(sep) + std::string(body)));
    }
    std::string title;
    // Both offsets are computed on the same unedited text. The protocol reads the edits of one
    // list against the original document, so the second needs no shift for the lines the first
    // adds.
    if (auto insertion = allowlist_insertion(text, target->function)) {
        edits.push_back(insert_at(text, insertion->first, insertion->second));
        title = fmt::format("在表单「{}」里新建函数 `{}`，并加进白名单", target->form,
                            target->function);
    } else {
        title = fmt::format("在表单「{}」里新建函数 `{}`", target->form, target->function);
    }
    // Preferred only when model_suggestions made no action; otherwise picking a close existing
    // name comes before creating a new function.
    out.push_back(
        fix_elsewhere(c.state, title, diagnostic, target->rel, std::move(edits), !suggested));
}

// The fixes the finding carries: a byte-order mark goes through the command, edits stay edits.
void own_fixes(const Ctx& c, const Finding& f, const json& diagnostic, json& out) {
    for (const auto& fix : f.fixes) {
        json a = action(fix.title, diagnostic);
        // Has to be settled before the edits are read: std::get<Replace> below throws on a
        // StripBom. One such edit turns the whole fix into the command, and its other edits are
        // not sent.
        bool bom = std::any_of(fix.edits.begin(), fix.edits.end(), [](const auto& e) {
            return std::holds_alternative<ide_kiv_rules::StripBom>(e);
        });
        if (bom) {
            a["command"] = {{"arguments", json::array({c.uri})},
                            {"command", "kiv.stripBom"},
                            {"title", fix.title}};
        } else {
            // Starts as an explicit array, so a fix without edits sends [] and not null.
            json edits = json::array();
            for (const auto& e : fix.edits) {
                const auto& r = std::get<ide_kiv_rules::Replace>(e);
                edits.push_back(text_edit({{less_one(r.line), less_one(r.col)},
                                           {less_one(r.end_line), less_one(r.end_col)}},
                                          r.text));
            }
            a["edit"] = changes(c.uri, std::move(edits));
            a["isPreferred"] = true;
        }
        out.push_back(std::move(a));
    }
}

bool selected(const Finding& f, protocol::Range req) {
    using P = std::pair<std::uint32_t, std::uint32_t>;
    Place p = place_of(f);
    // The end lies at least one column past the start, so an empty finding can still be hit by a
    // cursor.
    std::uint32_t end_col = f.end_col ? std::max(less_one(*f.end_col), p.col + 1) : p.col + 1;
    // Pairs compare by line first, then by column. Both tests allow equality: a finding at 0:0-0:1
    // is selected by a cursor at 0:1, as (0,0) <= (0,1) and (0,1) <= (0,1).
    return P{p.line, p.col} <= P{req.end.line, req.end.character} &&
           P{req.start.line, req.start.character} <= P{p.end_line, end_col};
}

} // namespace

std::optional<FormTarget> form_of(const state::State& state, std::string_view message,
                                  std::string_view pattern) {
    if (!state.loaded) return std::nullopt;
    auto re = compile(pattern);
    if (!re) return std::nullopt;
    auto m = re->find_at(message, 0);
    if (!m) return std::nullopt;
    FormTarget t;
    t.form = std::string(m->group(message, 1).value_or(""));
    t.function = std::string(m->group(message, 2).value_or(""));
    const auto& model = state.loaded->model;
    // Takes the first form file whose name equals the one in the message.
    for (const auto& [rel, file] : model.files) {
        if (file->kind.tag != ide_kiv_model::FileKindTag::FormFile || file->kind.name != t.form)
            continue;
        auto text = state.text_of((state.loaded->project->root / rel).string());
        // When that file's text cannot be had, the search ends without a target; a later file of
        // the same name is not tried.
        if (!text) return std::nullopt;
        t.rel = rel;
        t.text = std::move(*text);
        return t;
    }
    return std::nullopt;
}

std::optional<std::pair<std::size_t, std::string>> allowlist_insertion(std::string_view text,
                                                                       std::string_view function) {
    // Compiled once for the process. The match includes the opening brace, so its end is the
    // offset of the table's first character.
    static const Regex CALL = Regex::fixed(R"(setclientallowfun\s*\(\s*\{)");
    std::optional<std::size_t> open;
    for (const auto& m : CALL.find_all(text)) {
        // Looks back to the start of the call's line: two dashes before the call mark it as
        // commented out, and the next match is tried.
        auto line_start = text.rfind('\n', m.start);
        line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
        if (text.substr(line_start, m.start - line_start).find("--") != std::string_view::npos)
            continue;
        open = m.end;
        break;
    }
    if (!open) return std::nullopt;

    std::vector<std::string_view> entries;
    bool single = false, seen = false, last_comma = false;
    // The offset just past the last entry or comma. Blanks and comments do not move it, so the new
    // name lands before a trailing comment and not inside it.
    std::size_t behind = *open;
    for (std::size_t i = *open; i < text.size();) {
        char ch = text[i];
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
            ++i;
        } else if (text.substr(i).starts_with("--")) {
            // Stops at the line feed, which the branch for blanks then consumes.
            auto eol = text.find('\n', i);
            i = eol == std::string_view::npos ? text.size() : eol;
        } else if (ch == '\'' || ch == '"') {
            std::size_t j = i + 1;
            // A quote directly behind a backslash does not close the string.
            while (j < text.size() && !(text[j] == ch && text[j - 1] != '\\'))
                ++j;
            // A string that does not close leaves no reliable place to insert at.
            if (j >= text.size()) return std::nullopt;
            entries.push_back(text.substr(i + 1, j - i - 1));
            // One single-quoted entry is enough to make the new one single-quoted.
            single = single || ch == '\'';
            seen = true;
            last_comma = false;
            behind = i = j + 1;
        } else if (ch == '}') {
            break;
        } else {
            // Other characters, such as commas or the letters of a bare name, also count as
            // content; the last one seen decides whether the list ends in a comma.
            seen = true;
            last_comma = ch == ',';
            behind = i = i + 1;
        }
    }
    if (std::find(entries.begin(), entries.end(), function) != entries.end()) return std::nullopt;
    // A table with nothing but blanks and comments is left alone.
    if (!seen) return std::nullopt;
    char quote = single ? '\'' : '"';
    // For setclientallowfun({'a'}) the table starts at 19 and the entry ends at 22, giving 22 and
    // ", 'b'". With a comma after the last entry a blank is enough, as the separator is already
    // there.
    return std::pair{behind,
                     fmt::format("{}{}{}{}", last_comma ? " " : ", ", quote, function, quote)};
}

nlohmann::json insert_at(std::string_view text, std::size_t offset, std::string_view new_text) {
    std::string_view before = text.substr(0, offset);
    // The line is the number of line feeds before the offset; the column is the UTF-16 length of
    // what follows the last of them. Start and end are the same position, so nothing is replaced.
    auto line = static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n'));
    auto nl = before.rfind('\n');
    std::string_view in_line = nl == std::string_view::npos ? before : before.substr(nl + 1);
    ide_kiv_model::Position at{line, static_cast<std::uint32_t>(unicode::utf16_len(in_line))};
    return text_edit({at, at}, new_text);
}

nlohmann::json fix_elsewhere(const state::State& state, std::string_view title,
                             const nlohmann::json& diagnostic, std::string_view rel,
                             nlohmann::json edits, bool preferred) {
    json a = action(title, diagnostic);
    a["edit"] = changes(state.uri_of(rel), std::move(edits));
    // Set in both cases, so an action that is not preferred says so with false.
    a["isPreferred"] = preferred;
    return a;
}

// 0 means that the names differ in case at most.
std::size_t name_like(std::string_view a, std::string_view b) {
    return ide_kiv_rules::fix::distance(unicode::lower_full(a), unicode::lower_full(b));
}

} // namespace kiv_ls::actions

namespace kiv_ls::state {

transport::Reply State::code_actions(const std::string& path, protocol::Range range,
                                     const std::vector<nlohmann::json>& diagnostics) {
    using namespace actions;
    flush();
    json out = json::array();
    if (!loaded) return out;
    const auto& model = loaded->model;
    // A file without a path relative to the project has no findings to look up.
    auto rel = KivModel::rel(model.root, path);
    if (!rel) return out;
    // Findings belong to the last checked save: an edited buffer no longer matches them.
    std::vector<Finding> found;
    if (auto doc = docs.find(path); doc != docs.end() && doc->second.unchanged_since_save()) {
        // Copied under the lock, inflated after it: the worker waits on it to publish.
        diag::StoredFile kept;
        {
            std::lock_guard lock(findings->mutex);
            if (auto it = findings->by_file.find(*rel); it != findings->by_file.end())
                kept = it->second;
        }
        found = diag::restore_file(kept, *rel);
    }
    if (found.empty()) return out;
    const std::string uri = uri_of(*rel);
    const std::string text = text_of(path).value_or("");
    // Refers to the uri and text locals above, which live until the reply is built.
    Ctx c{*this, model, uri, text, path};
    for (const auto& f : found) {
        if (!selected(f, range)) continue;
        json diagnostic = attached(diag::to_diagnostic(f), diagnostics);
        // The order of these calls is the order of the actions in the reply. The close names have
        // to come before the new function, because their count decides whether that one is
        // preferred.
        own_fixes(c, f, diagnostic, out);
        if (f.rule == "api.ghost" || f.rule == "api.unknown-client" ||
            f.rule == "api.unknown-engine") {
            api_suggestions(c, f, diagnostic, out);
        }
        if (f.rule == "form.post-not-allowed") allow_action(c, f, diagnostic, out);
        std::size_t suggested = model_suggestions(c, f, diagnostic, out);
        if (f.rule == "form.post-missing-fn")
            new_function_action(c, f, diagnostic, suggested > 0, out);
    }
    return out;
}

} // namespace kiv_ls::state
