/*
 * Parses Lua source with tree-sitter and reads facts out of the syntax tree: literal values,
 * constant ".." texts, small integers, called names and index chains. The readers rest on a few
 * node helpers that pass null nodes through, so a missing child ends in an empty answer. Parser
 * and cursor are kept per thread, while the grammar's symbol and field tables are filled once and
 * shared. A caller takes a ticket from the parse budget, parses, uses the tree, drops it and then
 * lets the ticket go; releasing a large ticket also has freed memory handed back to the system.
 * Node texts are views into the source, which must be the text that was parsed.
 */
#include "ide-kiv-model/lua.hpp"

#include <malloc.h>

#include "ide-kiv-project/bounds.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

namespace ide_kiv_model::lua {

namespace {

struct ParserDeleter {
    void operator()(TSParser* p) const { ts_parser_delete(p); }
};

const TSLanguage* language() {
    return tree_sitter_lua();
}

// Maps each `Field` to the grammar's id for it. The names stand in the order of the enumerators,
// because the enum value is the index; a new field must be put at the same place in both.
const std::array<TSFieldId, static_cast<std::size_t>(Field::Count_)>& field_ids() {
    static const auto ids = [] {
        constexpr std::array<std::string_view, static_cast<std::size_t>(Field::Count_)> names{
            "name",     "arguments", "table", "field",   "method",
            "operator", "left",      "right", "operand", "value"};
        std::array<TSFieldId, static_cast<std::size_t>(Field::Count_)> out{};
        for (std::size_t i = 0; i < names.size(); ++i) {
            out[i] = ts_language_field_id_for_name(language(), names[i].data(),
                                                   static_cast<std::uint32_t>(names[i].size()));
        }
        return out;
    }();
    return ids;
}

bool is_utf8_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// An empty text is not a number, although `all_of` alone would accept it.
bool all_ascii_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Value of a node that is neither parenthesised nor a ".." expression.
Evaluated leaf(Node n, std::string_view src, const Consts& consts) {
    auto k = kind(n);
    if (k == "string") {
        if (auto lit = string_lit(n, src)) return Evaluated::exact(std::move(lit->value));
        return Evaluated::dynamic();
    }
    if (k == "number") {
        auto t = text(n, src);
        // Plain digits stand for their own text. Forms such as 0x10 or 1e3 count as dynamic, since
        // Lua may print them differently from how they are written.
        if (all_ascii_digits(t)) return Evaluated::exact(std::string(t));
        return Evaluated::dynamic();
    }
    // Only names listed in `consts` have a value; other identifiers are dynamic.
    if (k == "identifier" && !consts.empty()) {
        if (auto it = consts.find(text(n, src)); it != consts.end())
            return Evaluated::exact(it->second);
    }
    return Evaluated::dynamic();
}

// With an operand missing, the node is not taken as a concatenation, and `leaf` then makes it
// dynamic.
bool is_concat(Node n, std::string_view src) {
    return kind(n) == "binary_expression" && text(field(n, Field::Operator), src) == ".." &&
           present(field(n, Field::Left)) && present(field(n, Field::Right));
}

// `left` joined to an already evaluated right-hand value.
Evaluated join(std::string left, Evaluated right) {
    // For example "item_" joined to an unknown value is the prefix "item_", while "" joined to one
    // is dynamic, since an empty prefix tells nothing.
    switch (right.kind) {
    case Evaluated::Exact:
        return Evaluated::exact(left + right.text);
    case Evaluated::Prefix:
        return Evaluated::prefix(left + right.text);
    case Evaluated::Dynamic:
        break;
    }
    if (!left.empty()) return Evaluated::prefix(std::move(left));
    return Evaluated::dynamic();
}

// Rounds toward zero, so 2.9 becomes 2. The limits are tested before the cast, because casting a
// double outside the target's range is undefined.
std::int32_t clamp_to_i32(double v) {
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

std::optional<std::int32_t> parse_decimal(std::string_view t) {
    if (t.empty()) return std::nullopt;
    double v = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // The whole text must be read: "1e3" gives 1000, but "0x10" stops at the x and gives none.
    if (ptr != t.data() + t.size()) return std::nullopt;
    // `from_chars` leaves `v` untouched here, so the sign of the exponent decides: 1e999 becomes
    // INT32_MAX and 1e-999 becomes 0.
    if (ec == std::errc::result_out_of_range) {
        // Too large clamps to the maximum, too small is zero.
        bool tiny =
            t.find("e-") != std::string_view::npos || t.find("E-") != std::string_view::npos;
        return tiny ? 0 : INT32_MAX;
    }
    if (ec != std::errc{}) return std::nullopt;
    return clamp_to_i32(v);
}

} // namespace

std::optional<Tree> parse(std::string_view text) {
    auto abi = ts_language_abi_version(language());
    if (abi < 13 || abi > 15) return std::nullopt;
    // One parser per thread, kept between files: a finished parse leaves it ready for the
    // next, and making and freeing one per file showed in the rule engine's profile.
    thread_local std::unique_ptr<TSParser, ParserDeleter> parser;
    if (!parser) {
        parser.reset(ts_parser_new());
        // A parser that refused the language is dropped, so the next call starts over and does not
        // find a parser without a grammar.
        if (!ts_parser_set_language(parser.get(), language())) {
            parser.reset();
            return std::nullopt;
        }
    }
    TSTree* tree = ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                          static_cast<std::uint32_t>(text.size()));
    if (tree == nullptr) {
        // Without the reset, the parser could try to resume the unfinished parse when given the
        // next text.
        ts_parser_reset(parser.get());
        return std::nullopt;
    }
    return Tree(tree);
}

namespace {
// Set by `Unbudgeted` and read by `ParseBudget::take`, each for its own thread only.
thread_local bool unbudgeted = false;

// Hands freed pages back to the system on a thread of its own: for a large tree that takes
// about a tenth of its parse, which the next large file need not wait for. What is asked
// while it works is met by its next round. It lives as long as the process.
class Trimmer {
public:
    // The worker starts on the first request, under the lock, so two callers cannot both start it.
    // If no thread can be had, the caller trims by itself after the lock is released, and
    // `started_` stays false so a later request tries again.
    void ask() {
        bool alone = false;
        {
            std::lock_guard lock(mutex_);
            asked_ = true;
            if (!started_) {
                try {
                    std::thread([this] { run(); }).detach();
                    started_ = true;
                } catch (const std::system_error&) {
                    asked_ = false;
                    alone = true;
                }
            }
        }
        if (alone)
            ::malloc_trim(0);
        else
            wake_.notify_one();
    }

private:
    [[noreturn]] void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The flag, not the notification, carries the request, so one made before the wait
            // begins is not lost. It is cleared before trimming: a request arriving meanwhile sets
            // it again and gets another round, and several such requests share one.
            wake_.wait(lock, [&] { return asked_; });
            asked_ = false;
            // Unlocked while trimming, or `ask` would block for as long as the trim takes.
            lock.unlock();
            ::malloc_trim(0);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool asked_ = false, started_ = false;
};

Trimmer& trimmer() {
    // Never destroyed: its thread waits on it to the end.
    static auto* t = new Trimmer;
    return *t;
}

} // namespace

// Keep the ticket until the tree is gone. As locals are destroyed in reverse order, a ticket
// declared before its tree outlives it.
ParseBudget::Ticket ParseBudget::take(std::size_t bytes) {
    // An empty ticket belongs to no budget, so releasing it changes nothing.
    if (unbudgeted) return {};
    std::unique_lock lock(mutex_);
    // The `held_ == 0` case lets a text larger than the whole limit through alone; it would
    // otherwise wait forever. `held_` may then exceed `limit_`, and `min` keeps the unsigned
    // subtraction from wrapping. With a limit of 100 and 70 held, 30 fits and 31 waits; with 150
    // held, the room left is 0.
    freed_.wait(lock, [&] { return held_ == 0 || bytes <= limit_ - std::min(held_, limit_); });
    held_ += bytes;
    return Ticket(this, bytes);
}

std::size_t ParseBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

// Runs from the destructor and from move assignment. A moved-from ticket has no budget, so its
// bytes are given back just once.
void ParseBudget::Ticket::release() {
    if (!budget_) return;
    {
        std::lock_guard lock(budget_->mutex_);
        budget_->held_ -= bytes_;
    }
    // All waiters are woken because they want different amounts: the one picked by a single wake
    // might not fit while another would.
    budget_->freed_.notify_all();
    // A large file's tree was freed into its thread's heap, as small blocks the allocator
    // keeps: handed back, or each thread that parsed one would hold a tree's worth of pages
    // for the life of the process. While the next parse starts, which takes fresh pages far
    // more slowly than these go.
    if (bytes_ >= LARGE_TEXT) trimmer().ask();
    budget_ = nullptr;
}

ParseBudget& parse_budget() {
    static ParseBudget budget(ide_kiv_project::MAX_LUA_FILE_BYTES);
    return budget;
}

// The earlier value is kept and put back, so the end of a nested guard leaves the outer one in
// force. The flag is per thread, so a guard must end on the thread that made it.
Unbudgeted::Unbudgeted() : was_(std::exchange(unbudgeted, true)) {}
Unbudgeted::~Unbudgeted() {
    unbudgeted = was_;
}

namespace {

// The type name of every public symbol, looked up once: `kind` runs on every node of every
// walk, and the symbol's name is exactly what ts_node_type gives.
const std::vector<std::string_view>& symbol_names() {
    static const auto names = [] {
        std::vector<std::string_view> out(ts_language_symbol_count(language()));
        for (std::size_t i = 0; i < out.size(); ++i) {
            const char* name = ts_language_symbol_name(language(), static_cast<TSSymbol>(i));
            // A symbol without a name keeps an empty view.
            if (name != nullptr) out[i] = name;
        }
        return out;
    }();
    return names;
}

} // namespace

// A null node has the empty kind, so callers can compare kinds without testing `present` first.
std::string_view kind(Node n) {
    if (!present(n)) return {};
    const auto& names = symbol_names();
    TSSymbol symbol = ts_node_symbol(n);
    if (symbol < names.size()) return names[symbol];
    return ts_node_type(n); // ERROR and the other built-in symbols past the table
}

// Null in gives null out, and so does a field the node lacks, so lookups can be nested without
// checks between them.
Node field(Node n, Field f) {
    if (!present(n)) return Node{};
    return ts_node_child_by_field_id(n, field_ids()[static_cast<std::size_t>(f)]);
}

// Null when there is no named child, which ends the loops that step through parentheses.
Node first_named_child(Node n) {
    if (!present(n) || ts_node_named_child_count(n) == 0) return Node{};
    return ts_node_named_child(n, 0);
}

// One cursor per thread, reset for each listing: a fresh cursor costs an allocation.
TSTreeCursor* shared_cursor(Node n) {
    // The next listing on this thread resets the same cursor, so callers copy the nodes out before
    // they return and never keep the pointer.
    thread_local std::optional<Cursor> cursor;
    if (!cursor)
        cursor.emplace(n);
    else
        ts_tree_cursor_reset(cursor->get(), n);
    return cursor->get();
}

std::vector<std::pair<Node, const char*>> children_with_fields(Node n) {
    std::vector<std::pair<Node, const char*>> out;
    if (!present(n)) return out;
    TSTreeCursor* c = shared_cursor(n);
    if (!ts_tree_cursor_goto_first_child(c)) return out;
    do {
        out.emplace_back(ts_tree_cursor_current_node(c), ts_tree_cursor_current_field_name(c));
    } while (ts_tree_cursor_goto_next_sibling(c));
    return out;
}

std::vector<Node> children(Node n) {
    std::vector<Node> out;
    if (!present(n)) return out;
    TSTreeCursor* c = shared_cursor(n);
    if (!ts_tree_cursor_goto_first_child(c)) return out;
    do
        out.push_back(ts_tree_cursor_current_node(c));
    while (ts_tree_cursor_goto_next_sibling(c));
    return out;
}

std::vector<std::span<const Node>> runs(std::span<const Node> nodes) {
    // Several runs a thread: statements differ in size.
    const std::size_t want = std::min(
        nodes.size(), static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()) * 4);
    std::vector<std::span<const Node>> out;
    for (std::size_t k = 0; k < want; ++k) {
        // Each run ends where the next begins, so every node is in exactly one. Ten nodes in four
        // runs are cut at 2, 5 and 7, giving sizes 2, 3, 2 and 3. With no nodes `want` is 0, and
        // the division is never reached.
        const std::size_t from = nodes.size() * k / want, to = nodes.size() * (k + 1) / want;
        out.push_back(nodes.subspan(from, to - from));
    }
    return out;
}

// `f` is called from several threads at once, so calls must not write to shared data unguarded.
// The function returns once every index is done.
void in_parallel(std::size_t n, const std::function<void(std::size_t)>& f) {
    tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, n, f); });
}

// Unnamed nodes are the grammar's literal tokens, such as commas and brackets.
std::vector<Node> named_children(Node n) {
    auto all = children(n);
    std::erase_if(all, [](Node c) { return !ts_node_is_named(c); });
    return all;
}

// Comments are dropped so that an argument's position in the list is its position in the call.
std::vector<Node> args_of(Node call) {
    auto out = named_children(field(call, Field::Arguments));
    std::erase_if(out, [](Node c) { return kind(c) == "comment"; });
    return out;
}

bool is_boundary(std::string_view src, std::size_t offset) {
    if (offset > src.size()) return false;
    // The end is tested first, because there is no byte to read at `src.size()`.
    return offset == src.size() || !is_utf8_continuation(static_cast<unsigned char>(src[offset]));
}

std::string_view text(Node n, std::string_view src) {
    if (!present(n)) return {};
    std::size_t start = ts_node_start_byte(n);
    std::size_t end = ts_node_end_byte(n);
    // Offsets that do not fit `src`, or that cut a character in two, give an empty text and not a
    // read past the end.
    if (end < start || end > src.size() || !is_boundary(src, start) || !is_boundary(src, end))
        return {};
    return src.substr(start, end - start);
}

std::string unescape(std::string_view inner) {
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A lone backslash at the end is dropped.
        if (++i >= inner.size()) break;
        switch (inner[i]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        default:
            // Any other escape just loses its backslash, which covers quotes and the backslash
            // itself.
            out += inner[i];
            break; // continuation bytes follow through the loop
        }
    }
    return out;
}

std::optional<StringLit> string_lit(Node n, std::string_view src) {
    if (kind(n) != "string") return std::nullopt;
    auto t = text(n, src);
    if (t.empty()) return std::nullopt;
    std::size_t width = 0;
    bool quoted = false;
    if (t[0] == '"' || t[0] == '\'') {
        if (t.size() == 1) return std::nullopt;
        width = 1;
        quoted = true;
    } else if (t[0] == '[') {
        if (t.size() == 1) return std::nullopt;
        std::size_t eq = 0;
        while (1 + eq < t.size() && t[1 + eq] == '=')
            ++eq;
        // Two brackets plus the equals signs: [==[x]==] has two signs, so the width is 4 and the
        // content is the one byte between offsets 4 and 5. The size test below makes sure both
        // delimiters fit.
        width = eq + 2;
        if (t.size() < 2 * width) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The inner offsets are positions in the whole source, not in the literal. With escapes
    // undone, `value` can be shorter than the span they mark.
    std::size_t start = ts_node_start_byte(n);
    std::size_t inner_start = start + width;
    std::size_t inner_end = start + t.size() - width;
    if (!is_boundary(src, inner_start) || !is_boundary(src, inner_end)) return std::nullopt;
    std::string_view inner = src.substr(inner_start, inner_end - inner_start);
    StringLit lit;
    // Escapes exist only in quoted strings; long brackets keep backslashes as they are.
    lit.value =
        quoted && inner.find('\\') != std::string_view::npos ? unescape(inner) : std::string(inner);
    lit.inner_start = static_cast<std::uint32_t>(inner_start);
    lit.inner_end = static_cast<std::uint32_t>(inner_end);
    return lit;
}

Evaluated concat(Evaluated left, const std::function<Evaluated()>& right) {
    // After a prefix or an unknown value nothing more can be known, so the left stands for the
    // result and `right` is never called.
    if (left.kind != Evaluated::Exact) return left;
    return join(std::move(left.text), right());
}

Evaluated eval(Node n, std::string_view src, const Consts& consts) {
    // Frames wait either for a left operand (holding the right one) or for a right
    // operand (holding where the exact left text starts in `acc`). Runs of the second
    // kind join as one text, since ".." of exact texts is associative.
    struct Frame {
        Node right; // null: waiting for a right operand
        std::size_t acc_from = 0;
    };
    // For "a" .. ("b" .. x) with x unknown, "a" and "b" gather in `acc` as "ab" under two waiting
    // frames. When x comes back dynamic, both frames are popped at once and the result is the
    // prefix "ab". Joining once per run avoids copying the text again at each level.
    std::vector<Frame> stack;
    std::string acc;
    Node cur = n;
    while (true) {
        Evaluated value;
        while (true) {
            // A missing node leaves `value` at its default, dynamic.
            if (!present(cur)) break;
            auto k = kind(cur);
            if (k == "parenthesized_expression") {
                cur = first_named_child(cur);
                continue;
            }
            if (is_concat(cur, src)) {
                stack.push_back({field(cur, Field::Right), 0});
                cur = field(cur, Field::Left);
                continue;
            }
            value = leaf(cur, src, consts);
            break;
        }
        bool descended = false;
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (present(top.right)) {
                // The right operand is never visited here, because text after an unknown part
                // cannot be placed.
                if (value.kind != Evaluated::Exact) {
                    stack.pop_back(); // the left value stands for the whole ".."
                    continue;
                }
                cur = top.right;
                // Clearing the node turns the frame into one that waits for its right operand; the
                // left text now lies in `acc` from `acc_from` on.
                top.right = Node{};
                top.acc_from = acc.size();
                acc += value.text;
                descended = true;
                break;
            }
            std::size_t from = top.acc_from;
            stack.pop_back();
            // Takes in the frames directly below that also wait for a right operand, moving `from`
            // back to where the outermost one's text starts.
            while (!stack.empty() && !present(stack.back().right)) {
                from = stack.back().acc_from;
                stack.pop_back();
            }
            value = join(acc.substr(from), std::move(value));
            // Only this run's text is cut off; what lies before it belongs to frames still on the
            // stack.
            acc.resize(from);
        }
        if (!descended) return value;
    }
}

std::optional<std::int32_t> int_value(Node n, std::string_view src) {
    std::size_t negations = 0;
    Node cur = n;
    while (present(cur)) {
        auto k = kind(cur);
        if (k == "number") {
            auto v = parse_decimal(text(cur, src));
            if (!v) return std::nullopt;
            auto u = static_cast<std::uint32_t>(*v);
            // Minus signs are counted on the way down and only their parity matters, so -(-5) is
            // 5. Negating as unsigned wraps where a signed negation could overflow.
            if (negations % 2 == 1) u = 0u - u;
            return static_cast<std::int32_t>(u);
        }
        if (k == "unary_expression") {
            // The operator is an unnamed token, hence `ts_node_child` and not the named variant.
            // Other unary operators, such as `not` and `#`, give none.
            if (ts_node_child_count(cur) == 0 || text(ts_node_child(cur, 0), src) != "-")
                return std::nullopt;
            cur = field(cur, Field::Operand);
            ++negations;
            continue;
        }
        if (k == "parenthesized_expression") {
            cur = first_named_child(cur);
            continue;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> dotted_name(Node n, std::string_view src) {
    // The outermost index holds the last name, so a.b.c is collected as c, b, a and then read
    // backwards.
    std::vector<std::string_view> parts;
    Node cur = n;
    while (true) {
        auto k = kind(cur);
        if (k == "identifier") {
            parts.push_back(text(cur, src));
            break;
        }
        if (k != "dot_index_expression") return std::nullopt;
        Node f = field(cur, Field::Field);
        Node t = field(cur, Field::Table);
        if (!present(f) || !present(t)) return std::nullopt;
        parts.push_back(text(f, src));
        cur = t;
    }
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!out.empty() || it != parts.rbegin()) out += '.';
        out += *it;
    }
    return out;
}

// Method calls keep their colon, as in "a.b:c". A callee that is not built from plain names, such
// as the result of another call, gives none.
std::optional<std::string> callee(Node call, std::string_view src) {
    Node name = field(call, Field::Name);
    if (!present(name)) return std::nullopt;
    auto k = kind(name);
    if (k == "identifier" || k == "dot_index_expression") return dotted_name(name, src);
    if (k == "method_index_expression") {
        Node table = field(name, Field::Table);
        if (!present(table)) return std::nullopt;
        auto base = dotted_name(table, src);
        if (!base) return std::nullopt;
        *base += ':';
        *base += text(field(name, Field::Method), src);
        return base;
    }
    return std::nullopt;
}

std::optional<std::string> Chain::dotted() const {
    std::string out = base;
    for (const auto& s : segs) {
        // One bracket index, even with a constant string, means there is no dotted form.
        if (s.kind != Seg::Field) return std::nullopt;
        out += '.';
        out += s.text;
    }
    return out;
}

std::optional<Chain> chain(Node n, std::string_view src, const Consts& consts) {
    // Collected from the last index to the first, then turned round: t["x"].y[i] gives base t and
    // the segments Str "x", Field "y" and Dynamic.
    std::vector<Seg> reversed;
    Node cur = n;
    while (true) {
        auto k = kind(cur);
        if (k == "identifier") break;
        Node t = field(cur, Field::Table);
        Node f = field(cur, Field::Field);
        if (!present(t) || !present(f)) return std::nullopt;
        if (k == "dot_index_expression") {
            reversed.push_back({Seg::Field, std::string(text(f, src))});
        } else if (k == "bracket_index_expression") {
            auto v = eval(f, src, consts);
            // A key known only in part becomes Dynamic and loses its text, but still takes its
            // place in the chain. Plain digits evaluate as text, so t[1] gives Str "1".
            if (v.kind == Evaluated::Exact)
                reversed.push_back({Seg::Str, std::move(v.text)});
            else
                reversed.push_back({Seg::Dynamic, {}});
        } else {
            return std::nullopt;
        }
        cur = t;
    }
    Chain c;
    c.base = std::string(text(cur, src));
    c.segs.assign(std::make_move_iterator(reversed.rbegin()),
                  std::make_move_iterator(reversed.rend()));
    return c;
}

// Named and anonymous functions both count; `Walk` uses this to track the innermost enclosing one.
bool Walk::is_function(Node n) {
    auto k = kind(n);
    return k == "function_definition" || k == "function_declaration";
}

} // namespace ide_kiv_model::lua
