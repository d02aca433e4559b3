// Registrations, forms, callbacks, scheduled tasks, synchronised cache keys, marks and
// red-dot conditions: the handlers that handle_call hands a recognised call to.
#include <algorithm>

#include "ide-core/unicode.hpp"
#include "ide-kiv-model/extract.hpp"
#include "ide-kiv-model/extract/more.hpp"
#include "ide-kiv-model/vars.hpp"

namespace ide_kiv_model::extract {

namespace {

using lua::Field;
using lua::kind;
using lua::present;
namespace uni = ide_core::unicode;

// Works on decoded code points, not bytes, so non-ASCII letters pass wherever uni::is_alphanumeric
// accepts them. The empty text fails, and the first character gets no stricter test than the later
// ones.
bool valid_name(std::string_view s) {
    if (s.empty()) return false;
    std::size_t i = 0;
    while (i < s.size()) {
        auto sc = uni::decode_at(s, i);
        if (!uni::is_alphanumeric(sc.value) && sc.value != '_') return false;
        i += sc.size;
    }
    return true;
}

// Returns at least one piece: empty input gives one empty piece, and "a::b" gives "a", "" and "b",
// so callers can tell forms apart by the piece count. The pieces are views into `s`, which must
// outlive them.
std::vector<std::string_view> split_colons(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    while (true) {
        auto at = s.find(':', from);
        out.push_back(uni::trim_white_space(
            s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from)));
        if (at == std::string_view::npos) return out;
        from = at + 1;
    }
}

std::string lower_field_name(std::string_view s) {
    return uni::lower_ascii(s);
}

// A tag argument: exact text, the empty text for a prefix, none when dynamic.
std::optional<std::string> tag_value(const lua::Evaluated& v) {
    switch (v.kind) {
    case lua::Evaluated::Exact:
        return v.text;
    case lua::Evaluated::Prefix:
        return std::string();
    case lua::Evaluated::Dynamic:
        break;
    }
    return std::nullopt;
}

} // namespace

// Accepts either one bare name or exactly three colon-separated pieces; every other shape gives
// the default-constructed target. For instance "表单:a/b:open" splits into "表单", "a/b" and "open"
// and becomes Form with file "b" and function "open", while "@open,1" becomes Global "open".
CallbackTarget parse_callback(std::string_view text) {
    std::string_view rest = uni::trim_white_space(text);
    while (rest.starts_with('@'))
        rest.remove_prefix(1);
    // Arguments behind a comma are cut only from the bare form. In the colon form the comma stays
    // in its piece, so a function piece like "open,1" fails valid_name and the whole text is
    // rejected.
    if (rest.find(':') == std::string_view::npos) rest = rest.substr(0, rest.find(','));
    auto pieces = split_colons(rest);
    CallbackTarget out;
    if (pieces.size() == 1) {
        if (valid_name(pieces[0])) return {CallbackTarget::Global, std::string(pieces[0]), {}, {}};
        return out;
    }
    if (pieces.size() != 3) return out;
    auto dir = pieces[0];
    auto path = pieces[1];
    auto fn = pieces[2];
    if (dir.empty()) return out;
    // The middle piece is ignored for "global", so it may be empty. With an invalid function name
    // the next line rejects the text.
    if (dir == "global" && valid_name(fn)) return {CallbackTarget::Global, std::string(fn), {}, {}};
    if (!valid_name(fn)) return out;
    // Only the last path segment names the file; the directories before it are dropped. A path
    // ending in "/" leaves an empty name, which is rejected below, as is a name with a space
    // inside.
    auto slash = path.rfind('/');
    std::string_view file =
        uni::trim_white_space(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (file.empty() || file.find(' ') != std::string_view::npos) return out;
    if (dir == "表单") return {CallbackTarget::Form, std::string(file), std::string(fn), {}};
    if (dir == "业务") return {CallbackTarget::Module, std::string(file), std::string(fn), {}};
    return {CallbackTarget::Dir, std::string(dir), std::string(file), std::string(fn)};
}

// The caller's rank counts only for targets that resolve to a global, form or module function. A
// directory callback is fixed at rank 1 and an unparseable one at 0, each with a detail text
// attached through the index that push returns.
void Extractor::callback_fact(std::string_view text, Range range, std::uint8_t rank) {
    auto t = parse_callback(text);
    switch (t.kind) {
    case CallbackTarget::Global:
        push({KeyTag::GlobalFn, t.a}, ROLE_USE, fact_kind::GLOBAL_FN_CALLBACK, range, rank);
        break;
    case CallbackTarget::Form:
        push({KeyTag::FormFn, t.a + "/" + t.b}, ROLE_USE, fact_kind::CALLBACK_STRING, range, rank);
        break;
    case CallbackTarget::Module:
        push({KeyTag::ModePath, t.a + "/" + t.b}, ROLE_USE, fact_kind::CALLBACK_STRING, range,
             rank);
        break;
    case CallbackTarget::Dir: {
        auto i = push({KeyTag::GlobalFn, t.a + ":" + t.b + ":" + t.c}, ROLE_USE,
                      fact_kind::CALLBACK_STRING, range, 1);
        facts_.set_detail(facts_.facts[i], "目录回调串");
        break;
    }
    case CallbackTarget::Unparseable: {
        auto trimmed = uni::trim_white_space(text);
        // Blank text records nothing, so an empty callback argument leaves no unparseable fact
        // behind.
        if (trimmed.empty()) break;
        auto i = push({KeyTag::GlobalFn, std::string(trimmed)}, ROLE_USE,
                      fact_kind::CALLBACK_STRING, range, 0);
        facts_.set_detail(facts_.facts[i], "无法解析的回调串");
        break;
    }
    }
}

// A prefix is the known start of a text whose rest is dynamic. It is usable only once it contains
// a comma, because the function name is then complete: "open," followed by a variable still yields
// "open". Without the comma the name itself might continue in the dynamic part, so nothing is
// recorded. The rank is 1 even for a literal.
void Extractor::fn_name_callback(Node arg) {
    auto v = eval(arg);
    if (v.kind == lua::Evaluated::Exact)
        callback_fact(v.text, rng(arg), 1);
    else if (v.kind == lua::Evaluated::Prefix && v.text.find(',') != std::string::npos)
        callback_fact(v.text, rng(arg), 1);
}

// Unlike fn_name_callback this takes exact texts only, and the rank follows from how the argument
// is written.
void Extractor::callback_string(Node arg) {
    auto v = eval(arg);
    if (v.kind == lua::Evaluated::Exact) callback_fact(v.text, rng(arg), literal_rank(arg));
}

// Reads the arguments as name, tag, handler, priority. A name that is not exact gives no fact,
// since there would be no trigger key to file it under. The tag is evaluated before the handler
// because handler_of takes both tag and priority.
void Extractor::runtime_register(const std::vector<Node>& args) {
    if (args.empty()) return;
    auto name = eval(args[0]);
    if (name.kind != lua::Evaluated::Exact) return;
    std::optional<std::string> tag;
    if (args.size() >= 2) tag = tag_value(eval(args[1]));
    std::pair<HandlerRef, std::uint8_t> handler;
    if (args.size() >= 3) {
        std::optional<std::int32_t> priority;
        if (args.size() >= 4) priority = lua::int_value(args[3], in_.text);
        handler = handler_of(args[2], priority, tag);
    } else {
        handler = {HandlerRef{"<none>", tag, std::nullopt, std::nullopt}, 0};
    }
    std::uint8_t g = handler.second;
    // A name written as a string literal keeps the handler's rank. A name reached any other way
    // caps it at 1: handler rank 2 becomes 1, and 0 stays 0.
    std::uint8_t rank = kind(args[0]) == "string" ? g : (g != 0 ? 1 : 0);
    auto i = push({KeyTag::Trigger, std::move(name.text)}, ROLE_LISTEN, fact_kind::TRIGGER_RUNTIME,
                  rng(args[0]), rank);
    facts_.set_handler(facts_.facts[i], std::move(handler.first));
}

// Takes both a single registration table and a list of such tables. Only positional entries count
// as list members, so a named field whose value is a table does not turn a single registration
// into a list.
void Extractor::register_by_table(const std::vector<Node>& args) {
    if (args.empty() || kind(args[0]) != "table_constructor") return;
    std::vector<Node> inner;
    for (Node f : lua::named_children(args[0])) {
        if (kind(f) != "field" || present(lua::field(f, Field::Name))) continue;
        Node v = lua::field(f, Field::Value);
        if (kind(v) == "table_constructor") inner.push_back(v);
    }
    // Once one positional table is found, the outer table's own fields are no longer read as a
    // registration.
    if (inner.empty()) {
        register_one_table(args[0]);
        return;
    }
    for (Node t : inner)
        register_one_table(t);
}

// Collects all fields before building the handler, so the order of the keys in the table does not
// matter. Keys match without regard to ASCII case, and of duplicate keys the last one wins.
void Extractor::register_one_table(Node table) {
    Node name{};
    Node callback{};
    std::optional<std::int32_t> priority;
    std::optional<std::string> tag;
    for (Node f : lua::named_children(table)) {
        if (kind(f) != "field") continue;
        Node n = lua::field(f, Field::Name);
        Node v = lua::field(f, Field::Value);
        if (!present(n) || !present(v)) continue;
        auto key = lower_field_name(txt(n));
        if (key == "name")
            name = v;
        else if (key == "callback")
            callback = v;
        else if (key == "priority")
            priority = lua::int_value(v, in_.text);
        else if (key == "tag")
            tag = tag_value(eval(v));
    }
    if (!present(name)) return;
    auto trigger = eval(name);
    if (trigger.kind != lua::Evaluated::Exact) return;
    std::pair<HandlerRef, std::uint8_t> handler;
    if (present(callback))
        handler = handler_of(callback, priority, tag);
    else
        handler = {HandlerRef{"<none>", tag, priority, std::nullopt}, 0};
    // The rank is the handler's own; the cap that runtime_register applies to non-literal names is
    // not used here.
    auto i = push({KeyTag::Trigger, std::move(trigger.text)}, ROLE_LISTEN,
                  fact_kind::TRIGGER_RUNTIME, rng(name), handler.second);
    facts_.set_handler(facts_.facts[i], std::move(handler.first));
}

// One "form/function" text yields two uses: the form before the first slash and the whole text as
// the form function. "bag/open" has its slash at 3 and gives the keys "bag" and "bag/open". Text
// without a slash gives neither.
void Extractor::form_post(Node arg) {
    auto a = exact_arg(arg);
    if (!a || a->value.kind != lua::Evaluated::Exact) return;
    const std::string& v = a->value.text;
    auto p = v.find('/');
    if (p == std::string::npos) return;
    std::uint8_t rank = a->literal ? 2 : 1;
    Range form_range = a->range;
    // For a literal the form's range shrinks to its own characters: with the content starting at
    // offset 10, "bag" covers 10 to 13. Otherwise the value does not stand at the argument, so the
    // whole argument is the range for both facts.
    if (a->literal && a->inner) {
        auto s = a->inner->first;
        form_range = {lines_.position(s), lines_.position(s + p)};
    }
    push({KeyTag::Form, v.substr(0, p)}, ROLE_USE, fact_kind::FORM_POST, form_range, rank);
    push({KeyTag::FormFn, v}, ROLE_USE, fact_kind::FORM_POST, a->range, rank);
}

// The form is recorded before the function is looked at, so its use survives an absent or
// unresolved function argument.
void Extractor::submit_form(std::optional<Node> form, std::optional<Node> fn) {
    if (!form) return;
    auto f = eval(*form);
    if (f.kind != lua::Evaluated::Exact) return;
    std::uint8_t r = literal_rank(*form);
    push({KeyTag::Form, f.text}, ROLE_USE, fact_kind::FORM_SUBMIT, rng(*form), r);
    if (!fn) return;
    auto v = eval(*fn);
    if (v.kind == lua::Evaluated::Dynamic) {
        push({KeyTag::FormFn, f.text + "/*"}, ROLE_USE, fact_kind::FORM_SUBMIT, rng(*fn), 0);
    } else if (v.kind == lua::Evaluated::Exact) {
        // The joined key is only as certain as its weaker half, hence the lower of the two ranks.
        push({KeyTag::FormFn, f.text + "/" + v.text}, ROLE_USE, fact_kind::FORM_SUBMIT, rng(*fn),
             std::min(r, literal_rank(*fn)));
    }
}

// Applies to form files only, because the allowed names are keyed under the file's own name: entry
// "open" in the file for "bag" becomes "bag/open". Entries that are not exact are skipped one by
// one and the others still count.
void Extractor::allow_list(const std::vector<Node>& args) {
    if (in_.kind.tag != FileKindTag::FormFile) return;
    std::vector<std::string> names;
    if (!args.empty() && kind(args[0]) == "table_constructor") {
        for (Node f : lua::named_children(args[0])) {
            Node v = lua::field(f, Field::Value);
            if (!present(v)) continue;
            auto e = eval(v);
            if (e.kind != lua::Evaluated::Exact) continue;
            push({KeyTag::FormFn, in_.kind.name + "/" + e.text}, ROLE_ALLOW, fact_kind::FORM_ALLOW,
                 rng(v), literal_rank(v));
            names.push_back(std::move(e.text));
        }
    }
    // The list is created even when no name was found, so a call with an empty table differs from
    // no call at all. Further calls append to it, duplicates included.
    if (extra_.form_info) {
        auto& allow = extra_.form_info->allow;
        if (!allow) allow.emplace();
        allow->insert(allow->end(), names.begin(), names.end());
    }
}

// Fills only the form's cross_allow list and pushes no facts. As in allow_list, a call without
// usable entries still creates the empty list.
void Extractor::cross_allow_list(const std::vector<Node>& args) {
    std::vector<std::string> names;
    if (!args.empty() && kind(args[0]) == "table_constructor") {
        for (Node f : lua::named_children(args[0])) {
            Node v = lua::field(f, Field::Value);
            if (!present(v)) continue;
            if (auto e = arg_text(v)) names.push_back(std::move(*e));
        }
    }
    if (extra_.form_info) {
        auto& allow = extra_.form_info->cross_allow;
        if (!allow) allow.emplace();
        allow->insert(allow->end(), names.begin(), names.end());
    }
}

void Extractor::bind_npc(const std::vector<Node>& args) {
    if (args.empty() || kind(args[0]) != "table_constructor") return;
    for (Node f : lua::named_children(args[0])) {
        Node v = lua::field(f, Field::Value);
        if (!present(v)) continue;
        auto r = name_fact(v, KeyTag::Npc, ROLE_USE, fact_kind::NPC_BIND);
        // The index in `r` is used only when a fact was recorded, so this test must come before
        // the access. The rank is then set to 1 whatever name_fact chose, and the NPC list takes
        // the name from the stored key.
        if (!r.recorded) continue;
        facts_.facts[r.index].rank = 1;
        if (extra_.form_info)
            extra_.form_info->npcs.push_back(facts_.facts[r.index].key.name.str());
    }
}

// Finds the argument that holds the callback, then reports it twice: as a callback use and as the
// start of a scheduled timer.
void Extractor::add_scheduled(const std::string& name, const std::vector<Node>& args) {
    // Positions are counted from 1, hence the `pos - 1` below. Names other than "AddScheduled" may
    // carry the callback in the fourth or the fifth argument.
    std::vector<std::size_t> candidates =
        name == "AddScheduled" ? std::vector<std::size_t>{5} : std::vector<std::size_t>{4, 5};
    std::optional<Node> chosen;
    std::string chosen_text;
    for (auto pos : candidates) {
        if (pos > args.size()) continue;
        auto v = arg_text(args[pos - 1]);
        if (!v) continue;
        // The first argument with a known text is taken, but a later one starting with "@"
        // replaces it. With "x" in fourth place and "@tick,1" in fifth, the fifth is chosen and
        // the task name becomes "tick".
        if (!chosen || (!v->empty() && v->starts_with('@'))) {
            chosen = args[pos - 1];
            chosen_text = std::move(*v);
        }
    }
    std::optional<std::string> task;
    if (chosen) {
        callback_string(*chosen);
        std::string_view t = chosen_text;
        while (t.starts_with('@'))
            t.remove_prefix(1);
        task = std::string(t.substr(0, t.find(',')));
    }
    timer_op(TimerFamily::Schedule, TimerAction::Start,
             args.empty() ? std::nullopt : std::optional(args[0]), std::move(task), false);
}

// Records the write of the key in the second argument, extended by the prefix that the type in the
// fourth argument selects. A missing or unknown type leaves the key as written.
void Extractor::send_cache(const std::vector<Node>& args) {
    if (args.size() < 2) return;
    std::string prefix;
    if (args.size() >= 4) {
        static constexpr std::string_view PREFIXES[] = {"int_", "str_",      "d_int_", "d_str_",
                                                        "tab_", "temp_tab_", "d_tab_"};
        // The length and digit tests keep the index within the seven prefixes, so the order of the
        // array is part of the mapping. Type "3" picks index 2, "d_int_", and turns key "hp" into
        // "d_int_hp".
        if (auto t = arg_text(args[3]); t && t->size() == 1 && (*t)[0] >= '1' && (*t)[0] <= '7') {
            prefix = std::string(PREFIXES[(*t)[0] - '1']);
        }
    }
    sync_fact(args[1], ROLE_WRITE, fact_kind::SYNC_WRITE, true, [&](std::string_view k) {
        // A key that already carries a cache prefix is kept, otherwise it would be prefixed twice.
        if (prefix.empty() || vars::has_cache_prefix(k)) return std::string(k);
        return prefix + std::string(k);
    });
}

// The read side, with the type as a word in the third argument: "cd" turns key "skill" into
// "int_cd_skill", and "tab" and "table" share one prefix. An unknown or unresolved type means no
// prefix. An existing prefix is not looked for, unlike in send_cache.
void Extractor::scope_var(const std::vector<Node>& args) {
    if (args.empty()) return;
    std::string prefix;
    if (args.size() >= 3) {
        if (auto t = arg_text(args[2])) {
            static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
                {"cd", "int_cd_"}, {"int", "int_"},    {"str", "str_"},    {"tab", "tab_"},
                {"table", "tab_"}, {"dint", "d_int_"}, {"dstr", "d_str_"}, {"dtab", "d_tab_"},
            };
            for (auto [type, p] : TYPES) {
                if (*t == type) prefix = std::string(p);
            }
        }
    }
    sync_fact(args[0], ROLE_READ, fact_kind::SYNC_READ, false,
              [&](std::string_view k) { return prefix + std::string(k); });
}

void Extractor::set_player_cd(const std::vector<Node>& args) {
    if (args.size() < 4) return;
    auto k4 = kind(args[3]);
    // Only a literal nil or false in fourth place rules the write out; a variable there still
    // counts as a write.
    if (k4 == "nil" || k4 == "false") return;
    auto r = sync_fact(args[1], ROLE_WRITE, fact_kind::SYNC_WRITE, true,
                       [](std::string_view k) { return "int_cd_" + std::string(k); });
    // Without a recorded key the write must not vanish, so a rank 0 fact stands for every key
    // starting with "int_cd_". FLAG_PREFIX marks its name as a prefix and not a full key.
    if (r.recorded) return;
    auto i = push({KeyTag::SyncKey, "int_cd_"}, ROLE_WRITE, fact_kind::SYNC_WRITE, rng(args[1]), 0);
    facts_.facts[i].flag = FLAG_PREFIX;
    facts_.set_detail(facts_.facts[i], "键由调用方传入：整个 cd_ 族");
}

// The memo is keyed by the node alone and leaves out `skip_nested`, so one node must be asked with
// the same flag each time. recalc_rule keeps to this by deriving the flag from the node itself.
bool Extractor::has_call_memo(Node fn, bool skip_nested) {
    const void* id = fn.id;
    if (auto it = has_call_memo_.find(id); it != has_call_memo_.end()) return it->second;
    bool found = more::has_call(fn, in_.text, "recalcabilitys", skip_nested);
    has_call_memo_.emplace(id, found);
    return found;
}

// Marks a call whose enclosing function contains no "recalcabilitys" call. At the top level the
// search skips nested functions, since a call inside one of them says nothing about the chunk's
// own code.
void Extractor::recalc_rule(const std::string& name, Node call) {
    Node fn = more::enclosing_fn(current_fn_, root_);
    bool top = ts_node_eq(fn, root_);
    if (has_call_memo(fn, top)) return;
    Node fn_name = lua::field(fn, Field::Name);
    std::string label =
        present(fn_name) && !top ? std::string(txt(fn_name)) : std::string("<匿名函数>");
    mark(mark_kind::NO_RECALC, std::move(label), name, call);
}

// ---------------------------------------------------------------- red dots

std::optional<std::string> Extractor::red_value(Node n) const {
    // Parentheses are unwrapped in a loop: conditions may nest them deeply.
    while (present(n)) {
        // The result is a description of a value that does not fit as a red-dot result. None means
        // that the value fits or that its syntax does not settle the matter, as with a variable or
        // a function call.
        auto k = kind(n);
        if (k == "nil" || k == "true" || k == "false") return "`" + std::string(txt(n)) + "`";
        if (k == "string") return std::string("字符串");
        if (k == "number") {
            auto t = txt(n);
            // Numbers are compared as source text: "0", "1" and "2" are accepted, while "3" gives
            // "数字 3".
            if (t == "0" || t == "1" || t == "2") return std::nullopt;
            return "数字 " + std::string(t);
        }
        if (k == "unary_expression") {
            auto t = txt(n);
            std::size_t i = 0;
            while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r'))
                ++i;
            // Only `not` is sure to give a boolean. Other unary expressions, such as a negated
            // number, are left undecided.
            if (t.substr(i, 3) == "not") return std::string("`not` 表达式（布尔值）");
            return std::nullopt;
        }
        if (k == "table_constructor") return std::string("表");
        if (k == "binary_expression") {
            auto op = txt(lua::field(n, Field::Operator));
            // Comparisons are reported as booleans. Other operators, `and` and `or` among them,
            // give a result that depends on the operands, so `a and 1 or 0` passes.
            if (op == "<" || op == ">" || op == "==" || op == "~=" || op == "<=" || op == ">=") {
                return std::string("比较表达式（布尔值）");
            }
            return std::nullopt;
        }
        if (k == "parenthesized_expression") {
            n = lua::first_named_child(n);
            continue;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Adds one site per call that has arguments. Cancelling calls are kept too, but their condition is
// not examined.
void Extractor::red_returns(Node call, const std::vector<Node>& args, std::string_view name) {
    RedSite site;
    site.call_range = rng(lua::field(call, Field::Name));
    site.cancel = name == "kiv:cancelred";
    if (args.empty()) return;
    site.widget = uni::truncate_chars(txt(args[0]), 60);
    site.widget_range = rng(args[0]);
    if (!site.cancel && args.size() >= 2) {
        Node c = args[1];
        auto k = kind(c);
        if (k == "function_definition") {
            site.cond_range = rng(c);
            lua::Walk walk;
            walk.run(c, [&](Node n, const lua::Walk& w) {
                // The condition itself has no ancestors and is entered; any function inside it is
                // left out, because its returns are not the condition's result.
                if (!w.ancestors.empty() && lua::Walk::is_function(n)) return false;
                if (kind(n) != "return_statement") return true;
                Node v = lua::first_named_child(n);
                // Of several returned values only the first is judged, so `return 1, true` passes.
                // A bare `return` is reported as having no value.
                if (kind(v) == "expression_list") v = lua::first_named_child(v);
                auto d = present(v) ? red_value(v) : std::optional<std::string>("没有返回值");
                if (d) site.bad_returns.emplace_back(rng(n), std::move(*d));
                return false;
            });
            // Puts the findings in source order, whatever order the walk met them in.
            std::stable_sort(
                site.bad_returns.begin(), site.bad_returns.end(),
                [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
        } else if (k == "nil" || k == "true" || k == "false" || k == "string" || k == "number" ||
                   k == "table_constructor") {
            // A literal condition keeps its range but is flagged, so cond_reads passes over it.
            // Any other expression, such as a function name, leaves the range unset and is passed
            // over as well.
            site.cond_range = rng(c);
            site.cond_literal = true;
        }
    }
    extra_.reds.push_back(std::move(site));
}

// Links each inline condition to the sync keys read inside it, purely by source range. It must
// therefore run once both the sites and the read facts are complete; facts pushed later are
// missed.
void Extractor::cond_reads() {
    for (auto& site : extra_.reds) {
        if (!site.cond_range || site.cond_literal) continue;
        const Range& c = *site.cond_range;
        std::vector<std::string> keys;
        for (const auto& f : facts_.facts) {
            // Prefix facts are left out because they name a family of keys and not one that can be
            // listed.
            if (f.key.tag != KeyTag::SyncKey || f.role != ROLE_READ || f.is_prefix()) continue;
            if (f.range.start < c.start || c.end < f.range.end) continue;
            keys.push_back(f.key.name.str());
        }
        // std::unique removes only neighbouring duplicates, so the sort has to come first.
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        site.cond_reads = std::move(keys);
    }
}

} // namespace ide_kiv_model::extract
