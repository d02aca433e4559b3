#pragma once
// Lua syntax trees and the small readers over them: node text, string literals,
// constant evaluation, small integers, called names and index chains.
// The one file that includes tree-sitter's header; each handle has one owner here.
//
// Every reader works without recursion on the syntax tree: scripts may nest
// index chains, calls, parentheses and ".." tens of thousands deep.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

extern "C" const TSLanguage* tree_sitter_lua(void);

namespace ide_kiv_model::lua {

using Node = TSNode;

struct TreeDeleter {
    void operator()(TSTree* t) const { ts_tree_delete(t); }
};

// A parsed file; its nodes are valid while it lives.
class Tree {
public:
    explicit Tree(TSTree* tree) : tree_(tree) {}
    Node root() const { return ts_tree_root_node(tree_.get()); }

private:
    std::unique_ptr<TSTree, TreeDeleter> tree_;
};

// A tree cursor over one subtree.
class Cursor {
public:
    explicit Cursor(Node node) : cursor_(ts_tree_cursor_new(node)) {}
    ~Cursor() { ts_tree_cursor_delete(&cursor_); }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    TSTreeCursor* get() { return &cursor_; }

private:
    TSTreeCursor cursor_;
};

// From this size a file's tree is large: walked on several threads, and its pages handed
// back to the system once it is freed.
inline constexpr std::size_t LARGE_TEXT = std::size_t{1} << 20;

// A parse with the calling thread's parser; none when the grammar's ABI is not 13 to 15 or no tree
// came.
std::optional<Tree> parse(std::string_view text);

// How much source may be parsed at once: a syntax tree takes tens of times its text, and the
// threads of a check each parsing a large file would hold many of them. A parse takes a ticket
// for its text's bytes and waits while they do not fit in what the others hold, unless it
// would be alone. Its holder must not wait for anything but the processor.
//
//   auto ticket = lua::parse_budget().take(text.size());   ... parse, use, drop the tree
class ParseBudget {
public:
    explicit ParseBudget(std::size_t bytes) : limit_(bytes) {}
    ParseBudget(const ParseBudget&) = delete;
    ParseBudget& operator=(const ParseBudget&) = delete;

    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& o) noexcept
            : budget_(std::exchange(o.budget_, nullptr)), bytes_(o.bytes_) {}
        Ticket& operator=(Ticket&& o) noexcept {
            if (this != &o) {
                release();
                budget_ = std::exchange(o.budget_, nullptr);
                bytes_ = o.bytes_;
            }
            return *this;
        }
        ~Ticket() { release(); }

    private:
        friend class ParseBudget;
        Ticket(ParseBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
        void release();
        ParseBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
    };
    // Blocks until `bytes` fit (or nothing else is held); free on a thread inside `Unbudgeted`.
    Ticket take(std::size_t bytes);
    std::size_t held() const;

private:
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t held_ = 0;
};

// The process's budget: one largest Lua file's worth (ide_kiv_project::MAX_LUA_FILE_BYTES).
ParseBudget& parse_budget();

// Parses on this thread while it lives take no ticket: the language server's main thread
// brings its model up to an editor's buffers before an answer, and must never wait behind
// the checks.
class Unbudgeted {
public:
    Unbudgeted();
    ~Unbudgeted();
    Unbudgeted(const Unbudgeted&) = delete;
    Unbudgeted& operator=(const Unbudgeted&) = delete;

private:
    bool was_;
};

enum class Field : std::uint8_t {
    Name,
    Arguments,
    Table,
    Field,
    Method,
    Operator,
    Left,
    Right,
    Operand,
    Value,
    Count_,
};

inline bool present(Node n) {
    return !ts_node_is_null(n);
}
std::string_view kind(Node n);
inline bool is(Node n, std::string_view k) {
    return present(n) && kind(n) == k;
}
Node field(Node n, Field f);
Node first_named_child(Node n);

// Children in order, through a cursor (ts_node_child is linear per call).
std::vector<Node> children(Node n);
std::vector<Node> named_children(Node n);
// Each child with its field name in `n` (nullptr when none), named or not.
std::vector<std::pair<Node, const char*>> children_with_fields(Node n);
// Named children that are not comments: the arguments of an "arguments" node.
std::vector<Node> args_of(Node call);

std::string_view text(Node n, std::string_view src);
// A valid UTF-8 boundary of `src` (its length included).
bool is_boundary(std::string_view src, std::size_t offset);

struct StringLit {
    std::string value;
    std::uint32_t inner_start = 0;
    std::uint32_t inner_end = 0;
};
std::optional<StringLit> string_lit(Node n, std::string_view src);
std::string unescape(std::string_view inner);

struct Evaluated {
    enum Kind : std::uint8_t { Exact, Prefix, Dynamic };
    Kind kind = Dynamic;
    std::string text;
    bool operator==(const Evaluated&) const = default;
    static Evaluated exact(std::string s) { return {Exact, std::move(s)}; }
    static Evaluated prefix(std::string s) { return {Prefix, std::move(s)}; }
    static Evaluated dynamic() { return {}; }
};

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};
using Consts = std::unordered_map<std::string, std::string, NameHash, std::equal_to<>>;

Evaluated eval(Node n, std::string_view src, const Consts& consts);
Evaluated concat(Evaluated left, const std::function<Evaluated()>& right);

std::optional<std::int32_t> int_value(Node n, std::string_view src);

// "a.b.c" of identifiers and dot indexes only.
std::optional<std::string> dotted_name(Node n, std::string_view src);
std::optional<std::string> callee(Node call, std::string_view src);

struct Seg {
    enum Kind : std::uint8_t { Field, Str, Dynamic };
    Kind kind = Dynamic;
    std::string text;
    bool operator==(const Seg&) const = default;
};

struct Chain {
    std::string base;
    std::vector<Seg> segs;
    bool operator==(const Chain&) const = default;
    std::optional<std::string> dotted() const;
};
std::optional<Chain> chain(Node n, std::string_view src, const Consts& consts);

} // namespace ide_kiv_model::lua

namespace ide_kiv_model::lua {

// Pre-order, left to right, through one cursor. `visit(node, walk)` returns whether to
// enter the node's children; `walk.ancestors` holds the path from the start node down
// to the visited node's parent.
class Walk {
public:
    std::vector<Node> ancestors;
    // Positions in `ancestors` of function definitions and declarations.
    std::vector<std::size_t> functions;

    Node parent() const { return ancestors.empty() ? Node{} : ancestors.back(); }
    // The innermost enclosing function of the visited node; null at the top level.
    Node enclosing_function() const {
        return functions.empty() ? Node{} : ancestors[functions.back()];
    }

    template <typename F> void run(Node start, F&& visit) {
        ancestors.clear();
        functions.clear();
        Cursor c(start);
        from(c, visit);
    }

    // `siblings`, children of `parent` in order, each with its subtree as a walk from
    // `parent` visits them: a run of a large tree's top-level statements, walked apart.
    template <typename F> void run_under(Node parent, std::span<const Node> siblings, F&& visit) {
        if (siblings.empty()) return;
        ancestors.assign(1, parent);
        functions.clear();
        if (is_function(parent)) functions.push_back(0);
        Cursor c(siblings.front());
        for (Node s : siblings) {
            ts_tree_cursor_reset(c.get(), s);
            from(c, visit);
        }
    }

    static bool is_function(Node n);

private:
    // The subtree at the cursor, above whatever `ancestors` holds.
    template <typename F> void from(Cursor& c, F& visit) {
        const std::size_t base = ancestors.size();
        while (true) {
            Node n = ts_tree_cursor_current_node(c.get());
            if (visit(n, *this) && ts_tree_cursor_goto_first_child(c.get())) {
                if (is_function(n)) functions.push_back(ancestors.size());
                ancestors.push_back(n);
                continue;
            }
            while (true) {
                if (ancestors.size() == base) return;
                if (ts_tree_cursor_goto_next_sibling(c.get())) break;
                ts_tree_cursor_goto_parent(c.get());
                ancestors.pop_back();
                if (!functions.empty() && functions.back() == ancestors.size())
                    functions.pop_back();
            }
        }
    }
};

// `nodes` in consecutive runs, in order, each of about the same length: as many as keep
// every thread of the pool busy.
std::vector<std::span<const Node>> runs(std::span<const Node> nodes);
// `f(i)` for each i below `n`, on the pool. While it waits, the calling thread takes no other
// task: it may hold a parse ticket, which another file's parse taken meanwhile would wait for.
void in_parallel(std::size_t n, const std::function<void(std::size_t)>& f);

// Depth first with the last child first: a stack of nodes, children pushed in order.
template <typename F> void reverse_walk(Node root, F&& visit) {
    std::vector<Node> stack{root};
    while (!stack.empty()) {
        Node n = stack.back();
        stack.pop_back();
        visit(n);
        for (Node child : children(n))
            stack.push_back(child);
    }
}

} // namespace ide_kiv_model::lua
