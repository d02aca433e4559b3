/*
 * Turns the syntax tree of one Lua file into facts, keyed mentions with a role, a range and a
 * rank, plus extra records such as timers, marks and function lists. `extract_file` parses the
 * text, builds an `Extractor`, calls `run` and then takes the result with `finish`. Two list kinds
 * get a short walk of their own; other kinds go through a fixed series of passes. Early passes
 * fill shared tables of bindings, constants, functions and globals, and later ones read them to
 * resolve names, so the order of the passes matters. With a visitor, the same tree is also handed
 * to it, for a large file in parallel with the extraction.
 */
#include "ide-kiv-model/extract.hpp"

#include <algorithm>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-model/extract/more.hpp"
#include "ide-kiv-model/vars.hpp"

namespace ide_kiv_model::extract {

namespace {

using lua::Field;
using lua::kind;
using lua::present;

// The two sides of an assignment, matched by index. The lists may differ in length: `a, b = f()`
// has two targets and one value, so check the index against both before pairing.
struct AssignParts {
    std::vector<Node> targets;
    std::vector<Node> values;
};

// Comments can stand as named children inside either list and are dropped, since one left in would
// shift the indexes: `a, --[[x]] b = 1, 2` must still pair `b` with 2. Gives nothing when there is
// no target, so a caller that gets a result has at least one.
std::optional<AssignParts> assign_parts(Node stmt) {
    AssignParts p;
    for (Node c : lua::named_children(stmt)) {
        auto k = kind(c);
        if (k == "variable_list") {
            for (Node t : lua::named_children(c)) {
                if (kind(t) != "comment") p.targets.push_back(t);
            }
        } else if (k == "expression_list") {
            for (Node v : lua::named_children(c)) {
                if (kind(v) != "comment") p.values.push_back(v);
            }
        }
    }
    if (p.targets.empty()) return std::nullopt;
    return p;
}

// Pairs each child of the root with whether it is local. Locality is read from the field name the
// grammar gives the child, not from the node's kind, because `local function f` and `function f`
// are both `function_declaration`.
std::vector<std::pair<Node, bool>> top_level(Node root) {
    std::vector<std::pair<Node, bool>> out;
    for (auto [node, field] : lua::children_with_fields(root)) {
        // The field name is null for a child without one, and a string_view can't be built from
        // null, so the null test has to come first.
        out.emplace_back(node, field != nullptr && std::string_view(field) == "local_declaration");
    }
    return out;
}

std::string join2(std::string_view a, char sep, std::string_view b) {
    std::string s(a);
    s += sep;
    s += b;
    return s;
}

} // namespace

Extractor::Extractor(const FileInput& in, const LineIndex& lines, Node root,
                     const ide_kiv_api::db::ApiDb& api)
    : in_(in), lines_(lines), root_(root), api_(api) {}

// ---------------------------------------------------------------- builders

Range Extractor::rng(Node n) const {
    // An absent node gives the default range, so callers may pass the result of a failed field
    // lookup.
    if (!present(n)) return {};
    return {lines_.position(ts_node_start_byte(n)), lines_.position(ts_node_end_byte(n))};
}

// Refuses only a value that is wholly dynamic. A result may therefore be exact or just a known
// prefix, and callers must look at `value.kind` before using the text as a full key.
std::optional<ArgKey> Extractor::exact_arg(Node n) const {
    auto v = eval(n);
    if (v.kind == lua::Evaluated::Dynamic) return std::nullopt;
    ArgKey a;
    // Only a string written in place has an inner span, the text between its quotes. A value
    // reached by evaluation, for example through a constant, leaves `literal` unset, which later
    // lowers its rank.
    if (auto lit = lua::string_lit(n, in_.text)) {
        a.inner = std::pair{lit->inner_start, lit->inner_end};
        a.literal = true;
    }
    a.range = rng(n);
    a.value = std::move(v);
    return a;
}

// Stricter than `exact_arg`: a known prefix is refused too, so the returned text is the complete
// value. It may still be empty.
std::optional<std::string> Extractor::arg_text(Node n) const {
    if (!present(n)) return std::nullopt;
    auto v = eval(n);
    if (v.kind != lua::Evaluated::Exact) return std::nullopt;
    return std::move(v.text);
}

// Returns the index of the new fact, not a reference, because a later push can reallocate the
// vector. Callers that add a flag, handler or detail do so through this index.
std::uint32_t Extractor::push(KeyText key, std::uint8_t role, std::uint8_t kind_, Range range,
                              std::uint8_t rank) {
    Fact f;
    f.key = {key.tag, shared(key.name)};
    f.range = range;
    f.rank = rank;
    f.role = role;
    f.kind = kind_;
    facts_.facts.push_back(std::move(f));
    return static_cast<std::uint32_t>(facts_.facts.size() - 1);
}

// Records a fact only for a complete, non-empty name; otherwise the default `Recorded` is returned
// and nothing is pushed. A literal ranks 2, a name worked out by evaluation ranks 1.
Recorded Extractor::name_fact(Node n, KeyTag tag, std::uint8_t role, std::uint8_t kind_) {
    auto a = exact_arg(n);
    if (!a || a->value.kind != lua::Evaluated::Exact || a->value.text.empty()) return {};
    return {true, push({tag, std::move(a->value.text)}, role, kind_, a->range, a->literal ? 2 : 1)};
}

// Like `name_fact`, but the text goes through `transform` before it becomes the key, and a prefix
// can be accepted. The range stays that of the argument as written, so it need not match the key's
// text.
Recorded Extractor::sync_fact(Node n, std::uint8_t role, std::uint8_t kind_, bool allow_prefix,
                              const KeyFn& transform) {
    auto a = exact_arg(n);
    if (!a) return {};
    if (a->value.kind == lua::Evaluated::Exact && !a->value.text.empty()) {
        return {true, push({KeyTag::SyncKey, transform(a->value.text)}, role, kind_, a->range,
                           a->literal ? 2 : 1)};
    }
    // For `"cd_" .. id` only `cd_` is known. It is kept at rank 0 and flagged, so that readers
    // don't take it for a whole key. An empty exact text also gets this far, but fails the kind
    // test and records nothing.
    if (a->value.kind == lua::Evaluated::Prefix && allow_prefix) {
        auto i = push({KeyTag::SyncKey, transform(a->value.text)}, role, kind_, a->range, 0);
        facts_.facts[i].flag = FLAG_PREFIX;
        return {true, i};
    }
    return {};
}

// The operation is recorded even when its id can't be worked out. No id argument leaves both range
// and id at their defaults; a dynamic or prefix id gives a range but no id text.
void Extractor::timer_op(TimerFamily family, TimerAction op, std::optional<Node> id,
                         std::optional<std::string> callback, bool lib) {
    TimerOp t;
    if (id) {
        if (auto a = exact_arg(*id)) {
            t.range = a->range;
            if (a->value.kind == lua::Evaluated::Exact) t.id = std::move(a->value.text);
        } else {
            t.range = rng(*id);
        }
    }
    t.callback = std::move(callback);
    t.lib = lib;
    t.op = static_cast<std::uint8_t>(op);
    t.family = family;
    extra_.timers.push_back(std::move(t));
}

// Returns the handler with a confidence: 2 when its target range is known, 1 when it has a name or
// path without a known definition in this file, 0 for another kind of expression. It reads `fns_`
// and `globals_`, so `definitions` must have run.
std::pair<HandlerRef, std::uint8_t> Extractor::handler_of(Node n,
                                                          std::optional<std::int32_t> priority,
                                                          std::optional<std::string> tag) const {
    HandlerRef h;
    h.priority = priority;
    h.tag = std::move(tag);
    auto k = kind(n);
    if (k == "identifier") {
        auto t = txt(n);
        h.name = std::string(t);
        // `fns_` is asked first because it also holds local functions, which `globals_` lacks.
        if (auto it = fns_.find(t); it != fns_.end()) {
            h.target = it->second.first;
            return {std::move(h), 2};
        }
        if (auto it = globals_.find(t); it != globals_.end()) {
            h.target = it->second;
            return {std::move(h), 2};
        }
        return {std::move(h), 1};
    }
    if (k == "function_definition") {
        h.name = "<anonymous>";
        h.target = rng(n);
        return {std::move(h), 2};
    }
    if (k == "dot_index_expression" || k == "method_index_expression") {
        // The dotted-name rule: a method index has none, so its name stays empty.
        auto d = lua::dotted_name(n, in_.text);
        if (d) {
            if (auto it = globals_.find(*d); it != globals_.end()) {
                h.name = *d;
                h.target = it->second;
                return {std::move(h), 2};
            }
        }
        h.name = d.value_or(std::string());
        return {std::move(h), 1};
    }
    // Any other expression, such as a call that returns a function, is shown by its source text,
    // cut to 40 characters so that a long one doesn't fill the name.
    auto t = txt(n);
    h.name = ide_core::unicode::truncate_chars(t, 40);
    return {std::move(h), 0};
}

// Splits at the first dot only: with `lib` among the libraries, `lib.mirror.defs` gives
// `mirror.defs`. A name with no dot, or whose first part isn't a library, gives nothing.
std::optional<std::string> Extractor::lib_rest(std::string_view name) const {
    auto dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    if (!in_.libs.contains(name.substr(0, dot))) return std::nullopt;
    return std::string(name.substr(dot + 1));
}

void Extractor::mark(std::uint8_t kind_, std::string name, std::optional<std::string> detail,
                     Node n) {
    extra_.marks.push_back({std::move(name), std::move(detail), rng(n), kind_});
}

// ---------------------------------------------------------------- the walk

void Extractor::run() {
    // The two list kinds are data tables, so they need none of the binding and definition passes
    // and return early.
    auto tag = in_.kind.tag;
    if (tag == FileKindTag::ConvertedList) {
        converted_list_walk();
        return;
    }
    if (tag == FileKindTag::ClientNpcList) {
        npc_list_walk();
        return;
    }
    // The order below is fixed by what each pass reads. The file record creates the optional
    // structs that later passes fill only if present, binding counts decide which locals become
    // constants, definitions supply the tables for the registration and the walk, the globals pass
    // finds the alias used by `symbol_facts`, and `ui_key_declarations` compares against the sync
    // facts the walk has produced.
    file_kind_record();
    binding_counts();
    auto top = top_level(root_);
    definitions(top);
    file_kind_globals(top);
    registration_table();
    walk_tree();
    symbol_facts();
    ui_key_declarations(top);
}

// Facts about the file as a whole take their key from the file's name and have an empty range,
// since no piece of text defines them. For the client kinds, only the file marked `main` defines
// the package.
void Extractor::file_kind_record() {
    const auto& k = in_.kind;
    switch (k.tag) {
    case FileKindTag::TriggerFile:
        extra_.trigger_binding = TriggerBinding{};
        break;
    case FileKindTag::FormFile:
        extra_.form_info = FormInfo{};
        extra_.cross_form = false;
        push({KeyTag::Form, k.name}, ROLE_DEFINITION, fact_kind::FORM_FILE, {}, 2);
        break;
    case FileKindTag::ModeFile:
        push({KeyTag::Mode, k.name}, ROLE_DEFINITION, fact_kind::MODE_DEF, {}, 2);
        break;
    case FileKindTag::ClientUi:
        if (k.main) {
            extra_.ui_main = UiMain{};
            push({KeyTag::UiPackage, k.name}, ROLE_DEFINITION, fact_kind::UI_MAIN, {}, 2);
        }
        break;
    case FileKindTag::GuiLayout:
        if (k.main) push({KeyTag::UiPackage, k.name}, ROLE_DEFINITION, fact_kind::UI_LAYOUT, {}, 2);
        break;
    default:
        break;
    }
}

// Counts how often each name is bound anywhere in the file, ignoring scope, and gathers the nodes
// that `walk_tree` handles later, so that the tree needs only one full walk for both.
void Extractor::binding_counts() {
    // What one walk finds. A large tree's top-level statements are walked in runs on several
    // threads, and what the runs found is put together in their order.
    struct Found {
        BindingCounts counts;
        std::vector<Visit> visits;
    };
    auto visitor = [this](Found& found) {
        return [this, &found](Node n, const lua::Walk& w) {
            binding_visit(n, w, found.counts, found.visits);
            return true;
        };
    };
    Found all;
    if (in_.text.size() < lua::LARGE_TEXT) {
        lua::Walk().run(root_, visitor(all));
    } else {
        // The parallel runs cover only the statements under the root, so the root itself is
        // visited here, with an empty walk as it has no parent.
        visitor(all)(root_, lua::Walk());
        const std::vector<Node> statements = lua::children(root_);
        const auto runs = lua::runs(statements);
        // One result slot per run, sized before the threads start: each thread writes only its own
        // slot, so no lock is needed and the vector never moves under them.
        std::vector<Found> found(runs.size());
        lua::in_parallel(runs.size(), [&](std::size_t i) {
            lua::Walk().run_under(root_, runs[i], visitor(found[i]));
        });
        for (Found& f : found) {
            for (const auto& [name, c] : f.counts)
                all.counts[name] += c;
            // Appending in run order leaves the visits in the same sequence whichever thread
            // finished first, and with them the facts that `walk_tree` pushes.
            all.visits.insert(all.visits.end(), f.visits.begin(), f.visits.end());
        }
    }
    visits_ = std::move(all.visits);
    // `local x = "a"` followed by `x = "b"` counts two, so `x` is not single and `definitions`
    // won't treat it as a constant. Two locals of the same name in different functions also count
    // two.
    for (auto& [name, c] : all.counts)
        single_binding_.emplace(name, c == 1);
}

// Runs on several threads at once for a large file, so it is const and writes only to the two
// containers passed in. Don't let it touch members that change.
void Extractor::binding_visit(Node n, const lua::Walk& w, BindingCounts& counts,
                              std::vector<Visit>& visits) const {
    auto count = [&](Node name) { ++counts[txt(name)]; };
    auto k = kind(n);
    if (k == "parameters" || k == "variable_list" || k == "for_generic_clause" ||
        k == "for_numeric_clause") {
        for (Node c : lua::named_children(n)) {
            if (kind(c) == "identifier") count(c);
        }
        if (k == "for_numeric_clause") {
            Node name = lua::field(n, Field::Name);
            if (present(name)) count(name);
        }
    } else if (k == "function_declaration") {
        // Only a plain name binds a variable; `function M.f()` sets a field of `M` and counts
        // nothing.
        Node name = lua::field(n, Field::Name);
        if (kind(name) == "identifier") count(name);
    }
    if (k == "dot_index_expression" || k == "bracket_index_expression" ||
        k == "assignment_statement" || k == "function_call") {
        // The parent and enclosing function are saved with the node because the walk that knows
        // them is over by the time `walk_tree` replays the visits.
        visits.push_back({n, w.parent(), w.enclosing_function()});
    }
}

// Goes through the top-level statements in source order, so a constant can help resolve only what
// comes after it. `fns_` and `globals_` keep the last definition of a name, while `symbols_` keeps
// an entry for every one. Functions and tables nested inside other statements aren't seen here.
void Extractor::definitions(const std::vector<std::pair<Node, bool>>& top) {
    for (auto [stmt, local] : top) {
        auto k = kind(stmt);
        if (k == "function_declaration") {
            Node name = lua::field(stmt, Field::Name);
            if (!present(name)) continue;
            Range r = rng(name);
            auto nk = kind(name);
            if (nk == "identifier") {
                std::string t(txt(name));
                fns_[t] = {r, local};
                if (!local) {
                    globals_[t] = r;
                    symbols_.emplace_back(t, r);
                    extra_.global_names.push_back(t);
                    global_function(t, r);
                }
            } else if (!local &&
                       (nk == "dot_index_expression" || nk == "method_index_expression")) {
                // The table part is resolved through the constants known so far. The method name
                // is then joined with a dot, so `function M:open()` and `function M.open()` are
                // both stored as `M.open`.
                auto c = lua::chain(lua::field(name, Field::Table), in_.text, consts_);
                auto d = c ? c->dotted() : std::nullopt;
                Node m =
                    lua::field(name, nk == "dot_index_expression" ? Field::Field : Field::Method);
                if (!d || !present(m)) continue;
                std::string full = join2(*d, '.', txt(m));
                globals_[full] = r;
                symbols_.emplace_back(std::move(full), r);
            }
        } else if (k == "variable_declaration") {
            // A declaration without a value, such as `local x`, has no assignment child and leaves
            // nothing behind. Its binding was still counted, so a later `x = "a"` makes two.
            for (Node a : lua::named_children(stmt)) {
                if (kind(a) != "assignment_statement") continue;
                auto parts = assign_parts(a);
                if (!parts) continue;
                for (std::size_t i = 0; i < parts->targets.size() && i < parts->values.size();
                     ++i) {
                    Node target = parts->targets[i];
                    if (kind(target) != "identifier") continue;
                    std::string t(txt(target));
                    Node value = parts->values[i];
                    auto vk = kind(value);
                    if (vk == "table_constructor") {
                        // Local tables are kept by node so that `RegisterTrigger = t` can be
                        // followed to its entries once all statements have been read.
                        local_tables_[t] = value;
                    } else if (vk == "function_definition") {
                        fns_[t] = {rng(target), true};
                    } else if (auto it = single_binding_.find(t);
                               it != single_binding_.end() && it->second) {
                        // A constant is taken only from a name bound once in the whole file;
                        // otherwise a later assignment or a shadowing local could make the stored
                        // text wrong where the name is used.
                        auto v = eval(value);
                        if (v.kind == lua::Evaluated::Exact) consts_[t] = std::move(v.text);
                    }
                }
            }
        } else if (k == "assignment_statement" && !local) {
            auto parts = assign_parts(stmt);
            if (!parts) continue;
            for (std::size_t i = 0; i < parts->targets.size(); ++i) {
                Node target = parts->targets[i];
                Range r = rng(target);
                // In `a, b = f()` the name `b` has no value of its own. A null node stands in, so
                // that `b` is still recorded as a global while the checks on its value fail.
                Node value = i < parts->values.size() ? parts->values[i] : Node{};
                auto tk = kind(target);
                if (tk == "dot_index_expression") {
                    auto c = lua::chain(target, in_.text, consts_);
                    auto d = c ? c->dotted() : std::nullopt;
                    if (!d) continue;
                    globals_[*d] = r;
                    symbols_.emplace_back(*d, r);
                    if (kind(value) == "table_constructor") symbols_from_table(*d, value, 0);
                } else if (tk == "identifier") {
                    std::string t(txt(target));
                    if (t == "RegisterTrigger") {
                        // Only remembered here, because the value is looked up after every
                        // top-level statement has been read. If it is assigned more than once, the
                        // last value wins. The `continue` keeps this name out of the globals and
                        // symbols.
                        if (present(value)) register_trigger_ = {value, r};
                        continue;
                    }
                    // `form_info` exists only when `file_kind_record` saw a form file, so the name
                    // means nothing elsewhere. Only the literal `true` sets the flag; a computed
                    // value leaves it false.
                    if (t == "isCrossForm" && kind(value) == "true" && extra_.form_info)
                        extra_.cross_form = true;
                    extra_.global_names.push_back(t);
                    if (present(value)) {
                        auto vk = kind(value);
                        if (vk == "function_definition") {
                            fns_[t] = {r, false};
                            global_function(t, r);
                        } else if (vk == "table_constructor") {
                            symbols_from_table(t, value, 0);
                        }
                    }
                    globals_[t] = r;
                    symbols_.emplace_back(t, r);
                }
            }
        }
    }
}

// Reached from both spellings, `function f()` and `f = function()`, so the two give the same
// facts. For a form named `shop`, a global `buy` becomes the key `shop/buy`.
void Extractor::global_function(const std::string& name, Range r) {
    const auto& k = in_.kind;
    switch (k.tag) {
    case FileKindTag::TriggerFile:
        if (name == "main" && extra_.trigger_binding) extra_.trigger_binding->main = r;
        break;
    case FileKindTag::FormFile:
        push({KeyTag::FormFn, join2(k.name, '/', name)}, ROLE_DEFINITION, fact_kind::FORM_FN, r, 2);
        if (extra_.form_info) extra_.form_info->fn_names.push_back(name);
        break;
    case FileKindTag::NpcScript:
        if (name == "click")
            push({KeyTag::Npc, k.name}, ROLE_DEFINITION, fact_kind::NPC_CLICK, r, 2);
        break;
    default:
        break;
    }
    // This test is apart from the switch because it holds for any server-side kind: a form
    // function named `ontimer1` gets both its form fact and this one, if its kind is server-side.
    if (k.server_side() && (name.starts_with("_g") || name.starts_with("__g") ||
                            name.starts_with("_schedule_") || name.starts_with("ontimer"))) {
        push({KeyTag::GlobalFn, name}, ROLE_DEFINITION, fact_kind::GLOBAL_FN_HOOK, r, 2);
    }
}

// Records the named fields of a table as dotted symbols, going into nested tables. Positional
// entries have no name and are skipped, as are keys that are neither strings nor identifiers.
void Extractor::symbols_from_table(const std::string& prefix, Node table, std::uint8_t depth) {
    for (Node f : lua::named_children(table)) {
        if (kind(f) != "field") continue;
        Node name = lua::field(f, Field::Name);
        if (!present(name)) continue;
        std::string key;
        auto nk = kind(name);
        if (nk == "string") {
            auto lit = lua::string_lit(name, in_.text);
            if (!lit) continue;
            key = std::move(lit->value);
        } else if (nk == "identifier") {
            key = std::string(txt(name));
        } else {
            continue;
        }
        std::string full = join2(prefix, '.', key);
        Range r = rng(name);
        globals_[full] = r;
        symbols_.emplace_back(full, r);
        Node value = lua::field(f, Field::Value);
        // Bounds the recursion. Starting at depth 0 with prefix `T`, depth 3 still records
        // `T.a.b.c.d`, but a table held there is not opened, so `T.a.b.c.d.e` is not recorded.
        if (depth != 3 && kind(value) == "table_constructor")
            symbols_from_table(full, value, depth + 1);
    }
}

// Picks up global settings whose meaning depends on the file kind. If one is assigned twice, the
// later value replaces the earlier, except for `shareNpcName`, where each non-empty value adds a
// fact.
void Extractor::file_kind_globals(const std::vector<std::pair<Node, bool>>& top) {
    const auto& k = in_.kind;
    for (auto [stmt, local] : top) {
        if (local || kind(stmt) != "assignment_statement") continue;
        auto parts = assign_parts(stmt);
        if (!parts) continue;
        for (std::size_t i = 0; i < parts->targets.size() && i < parts->values.size(); ++i) {
            Node target = parts->targets[i];
            if (kind(target) != "identifier") continue;
            auto t = txt(target);
            Node value = parts->values[i];
            auto v = eval(value);
            // One test for all kinds: a value known only in part, or not at all, is ignored
            // instead of being stored cut short.
            if (v.kind != lua::Evaluated::Exact) continue;
            switch (k.tag) {
            case FileKindTag::TriggerFile:
                if (t == "trigger" && extra_.trigger_binding)
                    extra_.trigger_binding->trigger = v.text;
                break;
            case FileKindTag::NpcScript:
                if (t == "shareNpcName" && !v.text.empty()) {
                    push({KeyTag::UiPackage, v.text}, ROLE_USE, fact_kind::UI_OPEN, rng(value), 1);
                }
                break;
            case FileKindTag::ModeFile:
                if (t == "as") module_alias_ = v.text;
                break;
            case FileKindTag::ClientUi:
                if (k.main && extra_.ui_main) {
                    if (t == "node") extra_.ui_main->node = v.text;
                    if (t == "className") extra_.ui_main->class_name = v.text;
                }
                break;
            default:
                break;
            }
        }
    }
}

// Three shapes are told apart. A table written in place gives its entries directly; a name is
// `indirect`, and also `resolved` if it is a known local table; anything else, such as a call, is
// `indirect` with no entries. Without an assignment no info is made at all, which differs from an
// empty table.
void Extractor::registration_table() {
    if (!register_trigger_) return;
    auto [v, r] = *register_trigger_;
    register_trigger_.reset();
    RegisterInfo info;
    info.range = r;
    auto vk = kind(v);
    if (vk == "identifier") {
        info.indirect = true;
        if (auto it = local_tables_.find(txt(v)); it != local_tables_.end()) {
            // The cap of 1 and the detail mark these entries as read from the local table's
            // initial contents, which code may have changed before registration.
            register_entries(it->second, 1, std::string("由局部表计算"), info.entries);
            info.resolved = true;
        }
    } else if (vk == "table_constructor") {
        register_entries(v, 2, std::nullopt, info.entries);
    } else {
        info.indirect = true;
    }
    extra_.register_info = std::move(info);
}

// Each entry is either `key = handler` or `key = {callback = ..., priority = ...}`. `cap` is the
// highest rank an entry may reach: a handler found with confidence 2 is recorded at 1 under a cap
// of 1, while an unknown one stays at 0.
void Extractor::register_entries(Node table, std::uint8_t cap, std::optional<std::string> detail,
                                 std::vector<std::string>& names) {
    for (Node f : lua::named_children(table)) {
        if (kind(f) != "field") continue;
        Node name = lua::field(f, Field::Name);
        Node value = lua::field(f, Field::Value);
        if (!present(name) || !present(value)) continue;
        std::string key;
        auto nk = kind(name);
        if (nk == "identifier" || nk == "number") {
            key = std::string(txt(name));
        } else if (nk == "string") {
            auto lit = lua::string_lit(name, in_.text);
            if (!lit) continue;
            key = std::move(lit->value);
        } else {
            continue;
        }
        std::pair<HandlerRef, std::uint8_t> handler;
        if (kind(value) == "table_constructor") {
            Node callback{};
            std::optional<std::int32_t> priority;
            for (Node inner : lua::named_children(value)) {
                if (kind(inner) != "field") continue;
                Node n = lua::field(inner, Field::Name);
                Node v = lua::field(inner, Field::Value);
                if (!present(n) || !present(v)) continue;
                // Field names are compared in lower case, so `callBack` and `callback` both match.
                std::string lower = ide_core::unicode::lower_ascii(txt(n));
                if (lower == "callback")
                    callback = v;
                else if (lower == "priority")
                    priority = lua::int_value(v, in_.text);
            }
            if (present(callback)) {
                handler = handler_of(callback, priority, std::nullopt);
            } else {
                // The key is still listened to, so an entry without a callback is recorded with a
                // placeholder name and rank 0 instead of being dropped.
                handler = {HandlerRef{"<callBack?>", std::nullopt, priority, std::nullopt}, 0};
            }
        } else {
            handler = handler_of(value, std::nullopt, std::nullopt);
        }
        // `key` is copied into the fact, as it is moved into `names` only at the end of the loop
        // body.
        auto i = push({KeyTag::Trigger, key}, ROLE_LISTEN, fact_kind::TRIGGER_TABLE, rng(name),
                      std::min(handler.second, cap));
        facts_.set_handler(facts_.facts[i], std::move(handler.first));
        if (detail) facts_.set_detail(facts_.facts[i], *detail);
        names.push_back(std::move(key));
    }
}

// Replays the saved nodes, setting `current_fn_` before each one so that the handlers can tell
// code inside a function from code that runs at load.
void Extractor::walk_tree() {
    for (const auto& v : visits_) {
        current_fn_ = v.fn;
        auto k = kind(v.node);
        if (k == "dot_index_expression" || k == "bracket_index_expression") {
            index_read(v.node, v.parent);
        } else if (k == "assignment_statement") {
            mirror_defs(v.node);
        } else {
            handle_call(v.node);
        }
    }
    current_fn_ = Node{};
    visits_.clear();
}

// Records reads through an index, once for each full chain. Assignment targets and names in
// function declarations are not reads. The inner links of `a.b.c` are skipped because their parent
// uses them as its table, so only the outermost node goes on; in `t[a.b]`, `a.b` is the key, not
// the table, and is kept.
void Extractor::index_read(Node n, Node parent) {
    if (present(parent)) {
        auto pk = kind(parent);
        if (pk == "variable_list" || pk == "function_declaration") return;
        if ((pk == "dot_index_expression" || pk == "bracket_index_expression") &&
            ts_node_eq(lua::field(parent, Field::Table), n)) {
            return;
        }
    }
    auto c = lua::chain(n, in_.text, consts_);
    if (!c) return;
    Range r = rng(n);
    const auto& base = c->base;
    if (base == "mode") {
        if (c->segs.empty() || c->segs[0].kind == lua::Seg::Dynamic) return;
        const std::string& x = c->segs[0].text;
        if (x == "callfunarr") return;
        Node key = more::first_index_field(n);
        auto kk = kind(key);
        // Rank 2 is for a key that is a string or an identifier in the source; a key of another
        // form that still resolved gets 1.
        std::uint8_t rank = (kk == "string" || kk == "identifier") ? 2 : 1;
        Range rm = present(key) ? rng(key) : r;
        push({KeyTag::Mode, x}, ROLE_USE, fact_kind::MODE_USE, rm, rank);
        // Outside any function, the access runs while the module itself is loading, which is noted
        // in a mark of its own.
        if (in_.kind.tag == FileKindTag::ModeFile && !present(current_fn_)) {
            extra_.marks.push_back({x, std::nullopt, rm, mark_kind::MODE_AT_LOAD});
        }
        // Collects the fields after the module name up to the first segment that isn't a plain
        // field. `mode.shop.item.open` gives `shop` above and `shop/item.open` here;
        // `mode.shop.item[i].open` gives `shop/item`.
        if (c->segs.size() >= 2 && c->segs[1].kind == lua::Seg::Field) {
            std::string path;
            for (std::size_t i = 1; i < c->segs.size() && c->segs[i].kind == lua::Seg::Field; ++i) {
                if (i > 1) path += '.';
                path += c->segs[i].text;
            }
            push({KeyTag::ModePath, join2(x, '/', path)}, ROLE_USE, fact_kind::MODE_USE, r, rank);
        }
        return;
    }
    if (base == "_uiDelegate") {
        if (in_.kind.tag == FileKindTag::ClientUi && !c->segs.empty() &&
            c->segs[0].kind == lua::Seg::Field) {
            push({KeyTag::UiNode, join2(in_.kind.name, '/', c->segs[0].text)}, ROLE_USE,
                 fact_kind::UI_DELEGATE, r, 2);
        }
        return;
    }
    if (base == "config") {
        Node key = more::first_index_field(n);
        if (present(key)) name_fact(key, KeyTag::Config, ROLE_USE, fact_kind::CONFIG_READ);
        return;
    }
    if (in_.libs.contains(base)) {
        if (auto d = c->dotted()) push({KeyTag::LibFn, *d}, ROLE_USE, fact_kind::LIB_USE, r, 2);
    }
}

// Looks for `lib.mirror.defs[key] = true`, where `lib` is one of the file's libraries. Any value
// other than a literal `true`, or a missing one, is not taken as a definition.
void Extractor::mirror_defs(Node stmt) {
    auto parts = assign_parts(stmt);
    if (!parts) return;
    for (std::size_t i = 0; i < parts->targets.size(); ++i) {
        Node target = parts->targets[i];
        if (kind(target) != "bracket_index_expression") continue;
        auto c = lua::chain(lua::field(target, Field::Table), in_.text, consts_);
        auto d = c ? c->dotted() : std::nullopt;
        if (!d) continue;
        auto rest = lib_rest(*d);
        // An empty optional compares unequal to the string, so this also rejects tables that
        // belong to no library.
        if (rest != "mirror.defs") continue;
        if (i >= parts->values.size() || kind(parts->values[i]) != "true") continue;
        Node key = lua::field(target, Field::Field);
        if (!present(key)) continue;
        // The key is stored in the form `mirror_cache_key` gives it. Prefixes are refused, since a
        // definition has to name one whole key.
        sync_fact(key, ROLE_WRITE, fact_kind::SYNC_MIRROR_DEF, false, more::mirror_cache_key);
    }
}

// Turns the gathered symbols into definition facts. In a mode file `shop` with alias `s`, the
// symbol `open` gives both `shop/open` and `s/open`, so that uses under either name find it. A
// dotted symbol whose first part is a library also gives a library fact, in any kind of file.
void Extractor::symbol_facts() {
    auto symbols = std::move(symbols_);
    symbols_.clear();
    std::vector<std::string> modules;
    if (in_.kind.tag == FileKindTag::ModeFile) {
        modules.push_back(in_.kind.name);
        if (module_alias_) {
            modules.push_back(*module_alias_);
            push({KeyTag::Mode, *module_alias_}, ROLE_DEFINITION, fact_kind::MODE_DEF, {}, 2);
        }
    }
    for (auto& [name, r] : symbols) {
        auto dot = name.find('.');
        if (dot != std::string::npos) {
            if (in_.libs.contains(std::string_view(name.data(), dot))) {
                push({KeyTag::LibFn, name}, ROLE_DEFINITION, fact_kind::MEMBER_DEF, r, 2);
            }
        }
        for (const auto& m : modules)
            push({KeyTag::ModePath, join2(m, '/', name)}, ROLE_DEFINITION, fact_kind::MEMBER_DEF, r,
                 2);
    }
}

// Catches keys a client UI file declares in a local of one of four fixed names but doesn't
// otherwise mention in a sync fact. They are recorded as reads at rank 0, since the declaration
// alone shows no use.
void Extractor::ui_key_declarations(const std::vector<std::pair<Node, bool>>& top) {
    if (in_.kind.tag != FileKindTag::ClientUi) return;
    std::vector<std::string_view> known;
    for (const auto& f : facts_.facts) {
        if (f.key.tag == KeyTag::SyncKey) known.push_back(f.key.name);
    }
    std::vector<std::pair<std::string, Range>> found;
    for (auto [stmt, local] : top) {
        if (!local || kind(stmt) != "variable_declaration") continue;
        for (Node a : lua::named_children(stmt)) {
            if (kind(a) != "assignment_statement") continue;
            auto parts = assign_parts(a);
            if (!parts) continue;
            for (std::size_t i = 0; i < parts->targets.size() && i < parts->values.size(); ++i) {
                auto t = txt(parts->targets[i]);
                if (t != "CD_KEY" && t != "VAR_KEY" && t != "AUTO_VAR" && t != "MIRROR_KEY")
                    continue;
                auto lit = lua::string_lit(parts->values[i], in_.text);
                if (!lit) continue;
                // A key may already be recorded with a cache prefix in front, so both the full and
                // the stripped form are compared with the literal.
                bool seen = std::any_of(known.begin(), known.end(), [&](std::string_view k) {
                    return k == lit->value || vars::strip_cache_prefix(k) == lit->value;
                });
                if (!seen) found.emplace_back(std::move(lit->value), rng(parts->values[i]));
            }
        }
    }
    // Pushed after the scan, as `known` holds views of names in the facts and should not be in use
    // while that vector grows.
    for (auto& [s, r] : found)
        push({KeyTag::SyncKey, std::move(s)}, ROLE_READ, fact_kind::SYNC_READ, r, 0);
}

// An entry is any table with both a `name` and a `file` given as string literals, at whatever
// depth it lies. The enclosing tables reach the same test and drop out for lack of these fields.
void Extractor::converted_list_walk() {
    lua::reverse_walk(root_, [&](Node n) {
        if (kind(n) != "table_constructor") return;
        Node name_node{};
        std::optional<std::string> file;
        for (Node f : lua::named_children(n)) {
            if (kind(f) != "field") continue;
            Node name = lua::field(f, Field::Name);
            Node value = lua::field(f, Field::Value);
            if (!present(name) || !present(value)) continue;
            auto t = txt(name);
            if (t == "name") {
                name_node = value;
            } else if (t == "file") {
                auto lit = lua::string_lit(value, in_.text);
                file = lit ? std::optional(std::move(lit->value)) : std::nullopt;
            }
        }
        if (!present(name_node) || !file) return;
        auto lit = lua::string_lit(name_node, in_.text);
        if (!lit) return;
        // The name is copied here because the push below moves it away; swapping the two would
        // store an empty entry.
        extra_.list_entries.emplace_back(lit->value, *file);
        push({KeyTag::Config, std::move(lit->value)}, ROLE_DEFINITION, fact_kind::CONFIG_LISTED,
             rng(name_node), 2);
    });
}

void Extractor::npc_list_walk() {
    lua::reverse_walk(root_, [&](Node n) {
        if (kind(n) != "field") return;
        Node name = lua::field(n, Field::Name);
        Node value = lua::field(n, Field::Value);
        if (txt(name) != "keyName" || !present(value)) return;
        auto lit = lua::string_lit(value, in_.text);
        if (lit && !lit->value.empty())
            push({KeyTag::Npc, std::move(lit->value)}, ROLE_DEFINITION, fact_kind::NPC_LIST,
                 rng(value), 2);
    });
}

// Callable only on an rvalue, as it moves the facts and extras out and leaves the extractor spent.
// `cond_reads` has to come first so that what it adds is part of the result.
Output Extractor::finish() && {
    cond_reads();
    for (auto& [name, def] : fns_)
        extra_.functions.push_back({name, def.first, def.second});
    // Sorted by position, then by name, so that the list doesn't depend on the iteration order of
    // `fns_`. The name settles ties between equal start positions.
    std::sort(extra_.functions.begin(), extra_.functions.end(), [](const FnDef& a, const FnDef& b) {
        if (a.range.start != b.range.start) return a.range.start < b.range.start;
        return a.name < b.name;
    });
    return {std::move(facts_), std::move(extra_)};
}

// Gives nothing when the text can't be parsed, and then the visitor isn't called either. The
// ticket is taken before parsing and declared before the tree, so it is released only after the
// tree is gone.
std::optional<Output> extract_file(const FileInput& in, const ide_kiv_api::db::ApiDb& api) {
    // The tree and the extractor's tables live until the output is made.
    const auto ticket = lua::parse_budget().take(in.text.size());
    auto tree = lua::parse(in.text);
    if (!tree) return std::nullopt;
    auto extract = [&] {
        // Declared before the extractor and so destroyed after it, because the extractor uses the
        // index for every range.
        LineIndex lines(in.text);
        Extractor ex(in, lines, tree->root(), api);
        ex.run();
        return std::move(ex).finish();
    };
    if (!in.visit) return extract();
    // Both only read the tree. A large file's tree holds the budget while it lives, and the
    // other large files wait for it: the visitor walks it beside the extraction. Isolated, so
    // that this thread, while it waits, takes no other file's parse, which could wait for
    // this ticket. A smaller file's tree is gone before a task would pay off.
    if (in.text.size() < lua::LARGE_TEXT) {
        (*in.visit)(in.path, in.text, *tree);
        return extract();
    }
    std::optional<Output> out;
    tbb::this_task_arena::isolate([&] {
        tbb::task_group visiting;
        visiting.run([&] { (*in.visit)(in.path, in.text, *tree); });
        try {
            out = extract();
        } catch (...) {
            // The task reads `tree` and the group must not be destroyed with work pending, so the
            // failure path also waits before the exception goes on.
            visiting.wait();
            throw;
        }
        // The wait also rethrows an exception from the visitor, in which case the finished
        // extraction is not returned.
        visiting.wait();
    });
    return out;
}

} // namespace ide_kiv_model::extract
