/*
 * Compiles a shell-style pattern into a matcher and runs texts through it. The pattern is decoded
 * to code points, parsed into a tree of tokens, then emitted back to front as a graph of nodes
 * linked by index. From that graph a table-driven automaton is built while it stays inside the
 * size and work limits; otherwise the graph itself is walked with a set of live nodes. Both routes
 * decode text the same way and report a match only when the whole text is consumed. Parsing must
 * finish before nodes are emitted, and the final node is added first because each token needs the
 * index of what follows it.
 */
#include "ide-core/glob.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

namespace ide_core::glob {

namespace {

using detail::CharClass;
using detail::Dfa;
using detail::Node;

// An automaton larger than this is not built: the NFA is simulated instead. The work bound
// (NFA states visited while building) keeps the compile of a pathological pattern short.
constexpr std::size_t MAX_DFA_STATES = 512;
// Cells are states times character classes, so 512 states are reachable only with at most 32
// classes; with 100 classes the limit is 163 states.
constexpr std::size_t MAX_DFA_CELLS = 1 << 14;
constexpr std::size_t MAX_DFA_WORK = 1 << 18;

// Bytes that are not valid UTF-8 become units of their own above the Unicode range,
// so they match `?` and `*` but never a character of the pattern.
constexpr char32_t INVALID_BASE = 0x110000;

// Decodes one character at `i` and advances `i`.
char32_t next_char(std::string_view s, std::size_t& i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    }
    // `len` is still 0 for a stray continuation byte or a lead byte of F8 and above; a sequence
    // cut short by the end of the text ends up here too.
    if (len == 0 || i + len > s.size()) {
        ++i;
        return INVALID_BASE + b0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return INVALID_BASE + b0;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
        // 0xE9, which is `é`.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past Unicode. C0 AF would give 0x2F, so
    // without the `min` test it would pass for a "/".
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return INVALID_BASE + b0;
    }
    i += len;
    return cp;
}

std::vector<char32_t> decode_scalars(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();)
        out.push_back(next_char(s, i));
    return out;
}

// Declared ahead so that `Seq` can name it while `Token` itself holds a vector of `Seq`.
struct Token;
using Seq = std::vector<Token>;

struct Token {
    enum Kind : std::uint8_t {
        Literal,
        AnyOne,          // ?
        Star,            // *
        MatchAll,        // ** as the whole sequence
        RecursivePrefix, // **/ at the start: "", "/" or anything ending in "/"
        RecursiveSuffix, // /** at the end: "/" then anything
        RecursiveMiddle, // /**/: "/" or "/" anything "/"
        ClassRef,
        Alternates,
    };
    Kind kind = Literal;
    char32_t ch = 0;
    // Index into `Compiler::classes`, meaningful for ClassRef alone.
    std::uint32_t cls = 0;
    std::vector<Seq> alts;
};

} // namespace

struct Compiler {
    std::vector<char32_t> pat;
    std::size_t pos = 0;
    std::vector<CharClass> classes;
    std::vector<Node> nodes;
    Flavor flavor = Flavor::PathSeparatorLiteral;
    std::size_t depth = 0; // braces open around the sequence being parsed
    std::string error;

    bool at_end() const { return pos >= pat.size(); }
    char32_t peek() const { return pat[pos]; }
    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }

    // Ends where the pattern ends, or at "," / "}" inside braces (not consumed).
    bool parse_seq(bool in_alt, Seq& out) {
        while (!at_end()) {
            char32_t c = peek();
            if (in_alt && (c == U',' || c == U'}')) return true;
            ++pos;
            switch (c) {
            case U'\\':
                if (at_end()) return fail("a trailing backslash");
                // An escaped character becomes a plain Literal, so an escaped slash still counts
                // as a slash when `parse_star` looks back.
                out.push_back(Token{Token::Literal, pat[pos++], 0, {}});
                break;
            case U'?':
                out.push_back(Token{Token::AnyOne, 0, 0, {}});
                break;
            case U'*':
                parse_star(in_alt, out);
                break;
            case U'[':
                if (!parse_class(out)) return false;
                break;
            case U'{': {
                // Bounds the recursion of `parse_seq` and of `emit` alike. `depth` is not restored
                // on failure, since `compile` then gives up on this Compiler.
                if (depth == MAX_BRACE_DEPTH) {
                    return fail(
                        fmt::format("braces nested deeper than {} levels", MAX_BRACE_DEPTH));
                }
                ++depth;
                Token t{Token::Alternates, 0, 0, {}};
                for (;;) {
                    Seq alt;
                    if (!parse_seq(true, alt)) return false;
                    if (at_end()) return fail("an unclosed `{`");
                    // `{}` yields one empty alternative and `{a,}` yields two, so `alts` is never
                    // empty; `emit` relies on that when it takes `back()`.
                    t.alts.push_back(std::move(alt));
                    if (pat[pos++] == U'}') break;
                }
                --depth;
                out.push_back(std::move(t));
                break;
            }
            // Reached only outside braces, because inside them the test at the top of the loop
            // returns first. A "," outside braces falls to the default and is literal.
            case U'}':
                return fail("a `}` without its `{`");
            default:
                out.push_back(Token{Token::Literal, c, 0, {}});
            }
        }
        // Running out of pattern inside braces also returns true; the caller that opened the brace
        // sees `at_end()` and reports it.
        return true;
    }

    void parse_star(bool in_alt, Seq& out) {
        if (at_end() || peek() != U'*') {
            out.push_back(Token{Token::Star, 0, 0, {}});
            return;
        }
        ++pos;
        bool ends = at_end() || (in_alt && (peek() == U',' || peek() == U'}'));
        bool slash_follows = !at_end() && peek() == U'/';
        bool prev_slash =
            !out.empty() && out.back().kind == Token::Literal && out.back().ch == U'/';
        if (out.empty() && ends) {
            out.push_back(Token{Token::MatchAll, 0, 0, {}});
        } else if (out.empty() && slash_follows) {
            ++pos;
            out.push_back(Token{Token::RecursivePrefix, 0, 0, {}});
        } else if (prev_slash && ends) {
            // The slash already pushed is replaced rather than kept, because RecursiveSuffix and
            // RecursiveMiddle emit their own leading "/".
            out.back() = Token{Token::RecursiveSuffix, 0, 0, {}};
        } else if (prev_slash && slash_follows) {
            ++pos;
            out.back() = Token{Token::RecursiveMiddle, 0, 0, {}};
        } else {
            // "**" inside a component is just "*".
            out.push_back(Token{Token::Star, 0, 0, {}});
        }
    }

    // Called with the "[" consumed. A backslash is an ordinary member in here, and "/" is matched
    // or not by the ranges alone, whatever the flavor.
    bool parse_class(Seq& out) {
        CharClass cls;
        if (!at_end() && (peek() == U'!' || peek() == U'^')) {
            cls.negated = true;
            ++pos;
        }
        bool first = true;
        for (;;) {
            if (at_end()) return fail("an unclosed `[`");
            char32_t c = pat[pos++];
            // A "]" in first place is a member, so `[]]` holds "]" while `[]` is unclosed.
            if (c == U']' && !first) break;
            first = false;
            // A "-" just before the closing "]" makes no range: `[a-]` holds "a" and "-".
            if (pos + 1 < pat.size() && pat[pos] == U'-' && pat[pos + 1] != U']') {
                char32_t hi = pat[pos + 1];
                if (hi < c) return fail("a reversed range in `[...]`");
                pos += 2;
                cls.ranges.emplace_back(c, hi);
            } else {
                cls.ranges.emplace_back(c, c);
            }
        }
        classes.push_back(std::move(cls));
        out.push_back(
            Token{Token::ClassRef, 0, static_cast<std::uint32_t>(classes.size() - 1), {}});
        return true;
    }

    // Nodes refer to each other by index, since growing the vector would leave pointers dangling.
    std::uint32_t add(Node n) {
        nodes.push_back(n);
        return static_cast<std::uint32_t>(nodes.size() - 1);
    }
    std::uint32_t split(std::uint32_t a, std::uint32_t b) {
        return add(Node{Node::Split, 0, a, b});
    }
    std::uint32_t chr(char32_t c, std::uint32_t next) { return add(Node{Node::Char, c, next, 0}); }
    // Any number of characters (crossing "/" when `cross`), then `next`.
    std::uint32_t loop(bool cross, std::uint32_t next) {
        // The split and the wildcard point at each other, so the split is added with a placeholder
        // branch and patched once the wildcard has an index.
        std::uint32_t l = split(0, next);
        std::uint32_t any = add(Node{cross ? Node::Any : Node::AnyButSlash, 0, l, 0});
        nodes[l].next = any;
        return l;
    }

    // Built back to front: every token is compiled knowing its continuation.
    std::uint32_t emit_seq(const Seq& seq, std::uint32_t next) {
        for (auto it = seq.rbegin(); it != seq.rend(); ++it)
            next = emit(*it, next);
        return next;
    }

    std::uint32_t emit(const Token& t, std::uint32_t next) {
        // Only `?` and a single star depend on the flavor; the recursive forms cross slashes under
        // both.
        bool star_cross = flavor == Flavor::StarCrossesSlash;
        switch (t.kind) {
        case Token::Literal:
            return chr(t.ch, next);
        case Token::AnyOne:
            return add(Node{star_cross ? Node::Any : Node::AnyButSlash, 0, next, 0});
        case Token::Star:
            return loop(star_cross, next);
        case Token::MatchAll:
            return loop(true, next);
        case Token::RecursivePrefix: {
            std::uint32_t opt_slash = split(chr(U'/', next), next);
            std::uint32_t deep = loop(true, chr(U'/', next));
            return split(opt_slash, deep);
        }
        case Token::RecursiveSuffix:
            return chr(U'/', loop(true, next));
        case Token::RecursiveMiddle:
            return chr(U'/', split(next, loop(true, chr(U'/', next))));
        case Token::ClassRef:
            return add(Node{Node::Class, 0, next, t.cls});
        case Token::Alternates: {
            // `{a,b,c}` builds c, then a split of b and c, then a split of a and that. The
            // alternatives share one `next`, so what follows the braces is not duplicated.
            std::uint32_t chain = emit_seq(t.alts.back(), next);
            for (std::size_t k = t.alts.size() - 1; k-- > 0;)
                chain = split(emit_seq(t.alts[k], next), chain);
            return chain;
        }
        }
        return next;
    }
};

namespace {

bool class_matches(const CharClass& cls, char32_t c) {
    bool in = false;
    for (const auto& [lo, hi] : cls.ranges) {
        if (c >= lo && c <= hi) {
            in = true;
            break;
        }
    }
    // For `[!abc]` and "d", `in` is false and `negated` is true, so the character matches.
    return in != cls.negated;
}

// Adds `s` and everything reachable from it without consuming a character.
void add_state(const std::vector<Node>& nodes, std::vector<std::uint32_t>& list,
               std::vector<std::uint32_t>& mark, std::uint32_t gen,
               std::vector<std::uint32_t>& stack, std::uint32_t s) {
    // `stack` is scratch space: it must come in empty and is left empty, so callers can reuse it.
    stack.push_back(s);
    while (!stack.empty()) {
        std::uint32_t cur = stack.back();
        stack.pop_back();
        // Raising `gen` clears all marks at once. The check keeps `list` free of duplicates where
        // branches join again.
        if (mark[cur] == gen) continue;
        mark[cur] = gen;
        const Node& n = nodes[cur];
        if (n.kind == Node::Split) {
            stack.push_back(n.alt);
            stack.push_back(n.next);
        } else {
            list.push_back(cur);
        }
    }
}

bool accepts(const Node& n, const std::vector<CharClass>& classes, char32_t c) {
    switch (n.kind) {
    case Node::Char:
        return n.ch == c;
    case Node::Any:
        return true;
    case Node::AnyButSlash:
        return c != U'/';
    case Node::Class:
        return class_matches(classes[n.alt], c);
    // Splits are resolved by `add_state` and do not enter its lists. Match takes no character, so
    // a match reached before the end of the text dies on the next one.
    case Node::Split:
    case Node::Match:
        break;
    }
    return false;
}

// Subset construction over the classes of characters that no node tells apart; none when the
// automaton would pass the bounds above.
std::optional<Dfa> build_dfa(const std::vector<Node>& nodes, const std::vector<CharClass>& classes,
                             std::uint32_t start) {
    Dfa dfa;
    auto bound = [&](char32_t c) {
        // Class 0 already starts at 0; a bound there would only add an empty class.
        if (c != 0) dfa.bounds.push_back(c);
    };
    for (const Node& n : nodes) {
        if (n.kind == Node::Char) {
            // A literal `a` gives the bounds 97 and 98, hence three classes: below `a`, `a`
            // itself, and above it.
            bound(n.ch);
            bound(n.ch + 1);
        } else if (n.kind == Node::AnyButSlash) {
            bound(U'/');
            bound(U'/' + 1);
        } else if (n.kind == Node::Class) {
            for (const auto& [lo, hi] : classes[n.alt].ranges) {
                bound(lo);
                bound(hi + 1);
            }
        }
    }
    std::sort(dfa.bounds.begin(), dfa.bounds.end());
    dfa.bounds.erase(std::unique(dfa.bounds.begin(), dfa.bounds.end()), dfa.bounds.end());
    const std::size_t width = dfa.bounds.size() + 1;
    // Passing this also means that a class number fits the 16 bits of `ascii` and that the empty
    // set below is sure to get its id.
    if (width > MAX_DFA_CELLS) return std::nullopt;
    dfa.classes = static_cast<std::uint32_t>(width);
    for (char32_t c = 0; c < 128; ++c) {
        // The class is the number of bounds at or below `c`: with bounds 97 and 98, `a` gives 1
        // and `b` gives 2.
        dfa.ascii[c] = static_cast<std::uint16_t>(
            std::upper_bound(dfa.bounds.begin(), dfa.bounds.end(), c) - dfa.bounds.begin());
    }

    std::map<std::vector<std::uint32_t>, std::uint32_t> ids;
    std::vector<std::vector<std::uint32_t>> sets;
    auto id_of = [&](std::vector<std::uint32_t> set) -> std::optional<std::uint32_t> {
        // Sorted so that the same nodes found in another order get the same id.
        std::sort(set.begin(), set.end());
        if (auto it = ids.find(set); it != ids.end()) return it->second;
        if (sets.size() == MAX_DFA_STATES || (sets.size() + 1) * width > MAX_DFA_CELLS)
            return std::nullopt;
        const auto id = static_cast<std::uint32_t>(sets.size());
        ids.emplace(set, id);
        sets.push_back(std::move(set));
        return id;
    };
    // State 0 is the empty set: nothing can match from there.
    (void)id_of({});
    std::vector<std::uint32_t> list, mark(nodes.size(), 0), stack;
    std::uint32_t gen = 1;
    std::size_t work = 0;
    add_state(nodes, list, mark, gen, stack, start);
    auto first = id_of(list);
    if (!first) return std::nullopt;
    dfa.start = *first;
    // `id_of` appends to `sets` while this runs, so sets are reached by index, and the loop ends
    // once no new set turns up.
    for (std::size_t state = 0; state < sets.size(); ++state) {
        for (std::size_t k = 0; k < width; ++k) {
            // One character can stand for its whole class, because no node's answer changes
            // between two bounds.
            const char32_t c = k == 0 ? 0 : dfa.bounds[k - 1];
            ++gen;
            list.clear();
            for (std::uint32_t s : sets[state]) {
                if (accepts(nodes[s], classes, c))
                    add_state(nodes, list, mark, gen, stack, nodes[s].next);
            }
            work += sets[state].size() + list.size();
            if (work > MAX_DFA_WORK) return std::nullopt;
            auto to = id_of(list);
            if (!to) return std::nullopt;
            // Rows are appended in state order and columns in class order, which is what makes
            // `state * classes + class` the right cell.
            dfa.next.push_back(*to);
        }
        bool accepting = std::any_of(sets[state].begin(), sets[state].end(),
                                     [&](std::uint32_t s) { return nodes[s].kind == Node::Match; });
        dfa.accepting.push_back(accepting ? 1 : 0);
    }
    return dfa;
}

} // namespace

Result<Glob> Glob::compile(std::string_view pattern, Flavor flavor) {
    Compiler c;
    c.pat = decode_scalars(pattern);
    c.flavor = flavor;
    Seq seq;
    if (!c.parse_seq(false, seq)) {
        return fail(ErrorKind::InvalidInput, std::move(c.error));
    }
    // Parsing adds no nodes, so this is node 0.
    std::uint32_t match = c.add(Node{Node::Match, 0, 0, 0});
    Glob g;
    g.start_ = c.emit_seq(seq, match);
    g.pattern_ = std::string(pattern);
    g.nodes_ = std::move(c.nodes);
    g.classes_ = std::move(c.classes);
    // Reads the members, as the Compiler's vectors have been moved from. An empty result is no
    // error: `matches` then simulates.
    g.dfa_ = build_dfa(g.nodes_, g.classes_, g.start_);
    return g;
}

bool Glob::matches(std::string_view text) const {
    if (!dfa_) return matches_by_simulation(text);
    const Dfa& dfa = *dfa_;
    std::uint32_t state = dfa.start;
    for (std::size_t i = 0; i < text.size();) {
        // The empty set leads only to itself, so the rest of the text need not be read.
        if (state == 0) return false;
        const auto byte = static_cast<unsigned char>(text[i]);
        std::uint32_t cls;
        if (byte < 0x80) {
            cls = dfa.ascii[byte];
            ++i;
        } else {
            const char32_t c = next_char(text, i);
            cls = static_cast<std::uint32_t>(
                std::upper_bound(dfa.bounds.begin(), dfa.bounds.end(), c) - dfa.bounds.begin());
        }
        state = dfa.next[state * dfa.classes + cls];
    }
    // An empty text skips the loop and is answered by the start state.
    return dfa.accepting[state] != 0;
}

bool Glob::matches_by_simulation(std::string_view text) const {
    std::vector<std::uint32_t> cur, nxt, stack;
    std::vector<std::uint32_t> mark(nodes_.size(), 0);
    std::uint32_t gen = 1;
    add_state(nodes_, cur, mark, gen, stack, start_);
    for (std::size_t i = 0; i < text.size();) {
        // No live node is left, so no further character can revive the match.
        if (cur.empty()) return false;
        char32_t c = next_char(text, i);
        ++gen;
        nxt.clear();
        for (std::uint32_t s : cur) {
            const Node& n = nodes_[s];
            bool ok = false;
            switch (n.kind) {
            case Node::Char:
                ok = n.ch == c;
                break;
            case Node::Any:
                ok = true;
                break;
            case Node::AnyButSlash:
                ok = c != U'/';
                break;
            case Node::Class:
                ok = class_matches(classes_[n.alt], c);
                break;
            case Node::Split:
            case Node::Match:
                break;
            }
            if (ok) add_state(nodes_, nxt, mark, gen, stack, n.next);
        }
        // Swapping reuses both buffers instead of allocating for each character.
        std::swap(cur, nxt);
    }
    for (std::uint32_t s : cur) {
        if (nodes_[s].kind == Node::Match) return true;
    }
    return false;
}

bool GlobSet::matches(std::string_view text) const {
    for (const auto& g : globs_) {
        if (g.matches(text)) return true;
    }
    return false;
}

// Unlike `matches`, this tries every glob, so the positions come out in ascending order.
std::vector<std::size_t> GlobSet::matching(std::string_view text) const {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < globs_.size(); ++k) {
        if (globs_[k].matches(text)) out.push_back(k);
    }
    return out;
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Working byte by byte is enough, since the bytes of a multi-byte UTF-8 character are all
        // 0x80 or above. `!`, `^` and `-` matter only inside a class, which an escaped "[" cannot
        // open.
        switch (c) {
        case '\\':
        case '*':
        case '?':
        case '[':
        case ']':
        case '{':
        case '}':
        case ',':
            out.push_back('\\');
            break;
        default:
            break;
        }
        out.push_back(c);
    }
    return out;
}

} // namespace ide_core::glob
