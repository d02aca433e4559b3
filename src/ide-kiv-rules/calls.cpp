/*
 * Turns a parsed Lua text into a compact index of its calls and defined names, and finds the first
 * syntax error in the same tree. `collect` walks the tree bottom-up and hands each node to
 * `examine`, which fills a `Builder` with strings of its own; `Builder::finish` then packs them
 * into one shared buffer. Large texts are walked in parallel runs whose builders are joined in run
 * order, so the order of calls does not depend on the threads. Because the builder owns its
 * strings, `parse` can free the tree before the packing.
 */
#include "ide-kiv-rules/calls.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "ide-kiv-rules/finding.hpp"
#include "ide-kiv-rules/text.hpp"

namespace ide_kiv_rules::calls {

namespace lua = ide_kiv_model::lua;
using lua::Field;
using lua::Node;

// What the tree walk collects, owned, until `Builder::finish` lays it out flat.
class Builder {
public:
    struct Found {
        std::string name;
        std::uint32_t start = 0, end = 0;
        bool bare = false;
    };
    // Kept in the order of the walk, children before parents, until `collect` reverses the whole
    // list.
    std::vector<Found> calls;
    std::unordered_set<std::string> bound_names, top_level_globals, member_names;

    // What `later` found after what this one did.
    void take(Builder&& later) {
        // Appends, so builders must be taken in source order for the joined list to equal that of
        // a single walk.
        calls.insert(calls.end(), std::make_move_iterator(later.calls.begin()),
                     std::make_move_iterator(later.calls.end()));
        // `merge` moves the set's nodes over without copying strings; names already present stay
        // behind in `later`, which is given up anyway.
        bound_names.merge(later.bound_names);
        top_level_globals.merge(later.top_level_globals);
        member_names.merge(later.member_names);
    }

    CallIndex finish() const {
        // Each distinct name once, at an offset fixed before any view is taken.
        std::unordered_map<std::string_view, std::size_t> at;
        std::size_t size = 0;
        // Advances `size` only for a name not seen before. Calls to `a.b`, `print` and `a.b` give
        // offsets 0, 3 and 0, and a size of 8. The keys are views into this builder's strings,
        // which must not change until the copying is done.
        auto place = [&](std::string_view name) {
            if (at.try_emplace(name, size).second) size += name.size();
        };
        for (const Found& c : calls)
            place(c.name);
        for (const auto* set : {&bound_names, &top_level_globals, &member_names})
            for (const std::string& n : *set)
                place(n);
        // Calls hold 32-bit offsets into the buffer.
        if (size > UINT32_MAX) throw std::length_error("calls: names of 4 GiB or more");
        // Loses nothing, as no offset or length can exceed the total size checked above.
        auto narrow = [](std::size_t n) { return static_cast<std::uint32_t>(n); };
        // Created at its final size, so the characters never move while views are taken of them.
        auto buffer = std::make_shared<std::string>(size, '\0');
        for (const auto& [name, offset] : at)
            buffer->replace(offset, name.size(), name);
        const std::string_view all = *buffer;
        auto view = [&](std::string_view name) { return all.substr(at.at(name), name.size()); };
        CallIndex idx;
        idx.calls.reserve(calls.size());
        for (const Found& c : calls)
            idx.calls.push_back(
                {narrow(at.at(c.name)), narrow(c.name.size()), c.start, c.end, c.bare});
        auto names = [&](const std::unordered_set<std::string>& set, Names& out) {
            out.sorted_.reserve(set.size());
            for (const std::string& n : set)
                out.sorted_.push_back(view(n));
            // `Names::contains` is a binary search and needs this order.
            std::sort(out.sorted_.begin(), out.sorted_.end());
        };
        names(bound_names, idx.bound_names);
        names(top_level_globals, idx.top_level_globals);
        names(member_names, idx.member_names);
        // Hands over the pointer, not the characters, so the views stored in the three name sets
        // stay valid for as long as the buffer is held.
        idx.buffer = std::move(buffer);
        return idx;
    }
};

bool Names::contains(std::string_view name) const {
    return std::binary_search(sorted_.begin(), sorted_.end(), name);
}

namespace {

std::string node_text(Node n, std::string_view text) {
    return std::string(lua::text(n, text));
}

// Removes every quote at both ends, so the key in `t["hp"]` becomes `hp`. Other text passes
// unchanged: `t[i]` yields `i`, the same as a key spelled `"i"`.
std::string strip_quotes(std::string_view s) {
    const auto q = [](char c) { return c == '"' || c == '\''; };
    while (!s.empty() && q(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && q(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

// Looks at direct children only; in `a, t.x` it takes `a` and leaves `t.x`, which is not an
// identifier node.
void add_identifiers(Node n, std::string_view text, std::unordered_set<std::string>& out) {
    for (Node c : lua::named_children(n))
        if (lua::is(c, "identifier")) out.insert(node_text(c, text));
}

// Judges one node without descending, since the walk brings nested nodes by themselves. It must
// add at most one call per node, or the reversal in `collect` would also swap calls within a node.
void examine(Node n, std::string_view text, Builder& idx) {
    const std::string_view k = lua::kind(n);
    if (k == "function_call") {
        Node name = lua::field(n, Field::Name);
        if (!lua::present(name)) return;
        const std::string_view nk = lua::kind(name);
        // The range covers the called name, not the arguments.
        const std::uint32_t start = ts_node_start_byte(name), end = ts_node_end_byte(name);
        if (nk == "identifier") {
            idx.calls.push_back({node_text(name, text), start, end, true});
        } else if (nk == "dot_index_expression") {
            // A chain that does not start at an identifier, such as `f().x()`, has no dotted name
            // and is left out.
            if (auto d = dotted(name, text)) idx.calls.push_back({*d, start, end, false});
        } else if (nk == "method_index_expression") {
            Node table = lua::field(name, Field::Table);
            Node method = lua::field(name, Field::Method);
            if (!lua::present(table) || !lua::present(method)) return;
            // `a.b:c(1)` is recorded as `a.b:c`.
            if (auto d = dotted(table, text))
                idx.calls.push_back({*d + ":" + node_text(method, text), start, end, false});
        }
    } else if (k == "parameters" || k == "variable_list" || k == "for_generic_clause") {
        add_identifiers(n, text, idx.bound_names);
        // Assigning to `t.hp` or `t["hp"]` defines a member, so `hp` goes to `member_names` while
        // plain variables went to `bound_names` above.
        if (k == "variable_list") {
            for (Node c : lua::named_children(n)) {
                if (!lua::is(c, "bracket_index_expression") && !lua::is(c, "dot_index_expression"))
                    continue;
                Node f = lua::field(c, Field::Field);
                if (lua::present(f)) idx.member_names.insert(strip_quotes(lua::text(f, text)));
            }
        }
    } else if (k == "for_numeric_clause") {
        Node name = lua::field(n, Field::Name);
        if (lua::present(name)) idx.bound_names.insert(node_text(name, text));
    } else if (k == "function_declaration") {
        Node name = lua::field(n, Field::Name);
        if (!lua::present(name)) return;
        if (lua::is(name, "method_index_expression") || lua::is(name, "dot_index_expression")) {
            Node f = lua::field(name, Field::Field);
            // `function t.f()` carries its last part in the `Field` field, `function t:m()` in
            // `Method`, so the second is tried when the first is absent.
            if (!lua::present(f)) f = lua::field(name, Field::Method);
            if (lua::present(f)) idx.member_names.insert(node_text(f, text));
        } else if (lua::is(name, "identifier")) {
            idx.bound_names.insert(node_text(name, text));
        }
    } else if (k == "variable_declaration") {
        add_identifiers(n, text, idx.bound_names);
    }
}

// Every node once, children left to right before their parent, through one cursor and no
// list of children. The reverse of this order is lua::reverse_walk's.
template <typename F> void post_order(Node root, F&& visit) {
    lua::Cursor cursor(root);
    TSTreeCursor* c = cursor.get();
    while (true) {
        // Goes down to the leftmost leaf. After a visit the walk moves to the next sibling and
        // descends again, or climbs to the parent, whose children are then all done. For a root
        // holding `a` (with `b`, `c`) and `d` the order is b, c, a, d, root.
        while (ts_tree_cursor_goto_first_child(c)) {
        }
        while (true) {
            visit(ts_tree_cursor_current_node(c));
            if (ts_tree_cursor_goto_next_sibling(c)) break;
            // The cursor cannot climb above the node it was created on, so a walk started at one
            // statement ends there.
            if (!ts_tree_cursor_goto_parent(c)) return;
        }
    }
}

} // namespace

// Reads the chain from its outer end: for `a.b.c` it collects `c`, then `b`, reaches the
// identifier `a` and joins the fields in reverse. Gives nothing if the base is something else,
// such as a call or a bracket index.
std::optional<std::string> dotted(Node node, std::string_view text) {
    // Iterative: index chains can nest very deep.
    std::vector<std::string> fields;
    Node n = node;
    while (lua::is(n, "dot_index_expression")) {
        Node table = lua::field(n, Field::Table);
        Node f = lua::field(n, Field::Field);
        if (!lua::present(table) || !lua::present(f)) return std::nullopt;
        fields.push_back(node_text(f, text));
        n = table;
    }
    if (!lua::is(n, "identifier")) return std::nullopt;
    std::string out = node_text(n, text);
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
        out += '.';
        out += *it;
    }
    return out;
}

namespace {

// A tree's offsets of a longer text would have wrapped.
void refuse_long(std::string_view text) {
    text::require_u32_offsets(text, "calls: text of 4 GiB or more");
}

Builder collect(const lua::Tree& tree, std::string_view text) {
    refuse_long(text);
    Builder idx;
    Node root = tree.root();
    // The calls in lua::reverse_walk's order, as the rules have always seen them: each node
    // adds at most one, so the post-order list reversed is that order.
    if (text.size() < lua::LARGE_TEXT) {
        post_order(root, [&](Node n) { examine(n, text, idx); });
    } else {
        // A large tree's top-level statements in runs on several threads, what the runs
        // found put together in their order.
        const std::vector<Node> statements = lua::children(root);
        const auto runs = lua::runs(statements);
        // Sized before the threads start and never resized; each run writes to its own builder, so
        // no lock is needed.
        std::vector<Builder> found(runs.size());
        lua::in_parallel(runs.size(), [&](std::size_t i) {
            for (Node statement : runs[i])
                post_order(statement, [&](Node n) { examine(n, text, found[i]); });
        });
        for (Builder& b : found)
            idx.take(std::move(b));
        // The runs cover the root's children but not the root, which a single walk would visit
        // last.
        examine(root, text, idx);
    }
    // Has to follow the joining of all runs. For `f(g())` the walk finds `g`, then `f`, and the
    // reversed list holds `f`, `g`; likewise, calls of later statements come before those of
    // earlier ones.
    std::reverse(idx.calls.begin(), idx.calls.end());
    // Only direct children of the root count, so a global assigned inside a top-level `if` is not
    // listed here.
    for (auto [child, field] : lua::children_with_fields(root)) {
        if (field != nullptr && std::string_view(field) == "local_declaration") continue;
        if (lua::is(child, "function_declaration")) {
            Node name = lua::field(child, Field::Name);
            // `function t.f()` has no plain identifier as its name and so defines no global.
            if (lua::is(name, "identifier")) idx.top_level_globals.insert(node_text(name, text));
        } else if (lua::is(child, "assignment_statement")) {
            for (Node list : lua::named_children(child))
                if (lua::is(list, "variable_list"))
                    add_identifiers(list, text, idx.top_level_globals);
        }
    }
    return idx;
}

} // namespace

CallIndex index_tree(const lua::Tree& tree, std::string_view text) {
    return collect(tree, text).finish();
}

std::optional<SyntaxError> first_error(const lua::Tree& tree) {
    Node root = tree.root();
    if (!ts_node_has_error(root)) return std::nullopt;
    // An explicit stack, so deep nesting cannot exhaust the call stack.
    std::vector<Node> stack{root};
    while (!stack.empty()) {
        Node n = stack.back();
        stack.pop_back();
        // A missing token is a node the parser inserted, with no text of its own, so its start and
        // end are equal.
        const bool missing = ts_node_is_missing(n);
        if (ts_node_is_error(n) || missing) {
            std::string detail = missing ? fill("缺少 `{}`", {lua::kind(n)}) : "无法解析的内容";
            return SyntaxError{ts_node_start_byte(n), ts_node_end_byte(n), std::move(detail)};
        }
        // Skips subtrees without errors, so the search costs little in a mostly valid file.
        if (!ts_node_has_error(n)) continue;
        auto kids = lua::children(n);
        // Pushed from last to first so that the leftmost child is popped first, which makes the
        // first hit the first in tree order.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            stack.push_back(*it);
    }
    return std::nullopt;
}

Parsed of_tree(const lua::Tree& tree, std::string_view text) {
    return Parsed{index_tree(tree, text), first_error(tree)};
}

Parsed parse(std::string_view text) {
    refuse_long(text);
    // Taken before parsing and given back only after the tree is released, so the budget covers
    // the tree's whole life.
    auto ticket = lua::parse_budget().take(text.size());
    auto tree = lua::parse(text);
    if (!tree) return {};
    Builder found = collect(*tree, text);
    // Must be read before the tree is reset; the result holds offsets and a string of its own and
    // no nodes.
    auto error = first_error(*tree);
    // What is kept is laid out once the tree is gone: made among the tree's nodes, each
    // piece left would keep a page of the freed tree resident (a minified file's tree is
    // hundreds of MB).
    tree.reset();
    ticket = {};
    return Parsed{found.finish(), std::move(error)};
}

CallIndex index(std::string_view text) {
    refuse_long(text);
    // Declared before the tree and therefore destroyed after it. Unlike in `parse`, the index here
    // is laid out while the tree still exists.
    const auto ticket = lua::parse_budget().take(text.size());
    auto tree = lua::parse(text);
    if (!tree) return {};
    return index_tree(*tree, text);
}

} // namespace ide_kiv_rules::calls
