#pragma once
// Shell-style globs over "/"-joined path texts: `*`, `?`, `**` as a whole component,
// `[...]` classes, `{a,b}` alternatives (nestable up to MAX_BRACE_DEPTH) and backslash
// escapes. Matching is case-sensitive, per Unicode character, and linear in the text: by a
// deterministic automaton built at compile time where one of bounded size exists, else by
// simulating the NFA.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-core/error.hpp"

namespace ide_core::glob {

// Braces nest at most this deep; the compiler recurses once per level.
inline constexpr std::size_t MAX_BRACE_DEPTH = 32;

namespace detail {
// One node of a compiled pattern (a Thompson NFA).
struct Node {
    enum Kind : std::uint8_t { Char, Any, AnyButSlash, Class, Split, Match };
    Kind kind = Match;
    char32_t ch = 0;        // Char
    std::uint32_t next = 0; // Char, Any, AnyButSlash, Class; first branch of Split
    std::uint32_t alt = 0;  // second branch of Split; class index of Class
};
struct CharClass {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges; // inclusive
};
// The NFA's states in step, deterministic: one row of `next` per state, one column per class of
// characters that every node treats alike.
struct Dfa {
    std::vector<char32_t> bounds;           // ascending: class k is [bounds[k-1], bounds[k])
    std::array<std::uint16_t, 128> ascii{}; // the class of each ASCII character
    std::vector<std::uint32_t> next;        // state * classes + class
    std::vector<std::uint8_t> accepting;    // per state
    std::uint32_t classes = 0;
    std::uint32_t start = 0; // state 0 matches nothing more
};
} // namespace detail

enum class Flavor : std::uint8_t {
    PathSeparatorLiteral, // `*` and `?` never match "/"
    StarCrossesSlash,     // `*` and `?` match "/" too
};

class Glob {
public:
    // InvalidInput saying what is wrong for an invalid pattern: an unclosed "[" or "{", a "}"
    // without its "{", a reversed range such as "[z-a]", a trailing lone backslash, or braces
    // nested deeper than MAX_BRACE_DEPTH.
    static Result<Glob> compile(std::string_view pattern,
                                Flavor flavor = Flavor::PathSeparatorLiteral);

    // The whole text must match.
    bool matches(std::string_view text) const;
    const std::string& pattern() const { return pattern_; }

    // The same answer by simulating the NFA, whether or not an automaton was built; for tests
    // that compare the two.
    bool matches_by_simulation(std::string_view text) const;
    bool has_automaton() const { return dfa_.has_value(); }

private:
    Glob() = default;
    friend struct Compiler;
    std::string pattern_;
    std::vector<detail::Node> nodes_;
    std::vector<detail::CharClass> classes_;
    std::uint32_t start_ = 0;
    std::optional<detail::Dfa> dfa_;
};

// Several globs; a text matches the set when it matches any of them.
class GlobSet {
public:
    GlobSet() = default;
    void add(Glob glob) { globs_.push_back(std::move(glob)); }
    bool empty() const { return globs_.empty(); }
    std::size_t size() const { return globs_.size(); }

    bool matches(std::string_view text) const;
    // Positions (in the order added) of the globs that match.
    std::vector<std::size_t> matching(std::string_view text) const;

private:
    std::vector<Glob> globs_;
};

// `text` with every glob metacharacter (\ * ? [ ] { } ,) escaped by a backslash, so that
// the pattern matches exactly that text.
std::string escape(std::string_view text);

} // namespace ide_core::glob
