#pragma once
// Regular expressions: PCRE2 (8-bit, UTF and Unicode classes) behind a small
// value type. A compiled Regex is immutable and shared between copies; matching
// is thread-safe (each call has its own match data). Offsets are byte offsets.
// Hitting the match, depth or heap limit, or an invalid UTF-8 subject, is "no match";
// the `try_` forms and for_each_from tell a limit hit apart for callers that report it.

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-core/error.hpp"

namespace ide_core::regex {

// A subject known to be valid UTF-8. Matching one skips the check that a plain string_view gets
// on every call, which a loop over one large text would otherwise repeat for every match.
class ValidUtf8 {
public:
    // None when `text` is not valid UTF-8.
    static std::optional<ValidUtf8> check(std::string_view text);
    // For text the caller made valid itself (a decoder's output); nothing is checked, and
    // invalid bytes here are undefined behaviour in the engine.
    static ValidUtf8 trusted(std::string_view text) { return ValidUtf8(text); }
    std::string_view view() const { return text_; }

private:
    explicit ValidUtf8(std::string_view text) : text_(text) {}
    std::string_view text_;
};

// The engine's backtracking budget for one start position; hitting it is giving up.
inline constexpr std::uint32_t MATCH_LIMIT = 10'000'000;

struct Options {
    bool case_insensitive = false;
    bool multiline = false;
    // Lets Scanner::find bound the start positions it tries (PCRE2_USE_OFFSET_LIMIT).
    bool offset_limit = false;
    // False: matched by the interpreter alone, as a reference for the JIT's answers.
    bool jit = true;
    // Also compiled with callouts the engine reaches again and again at every start it tries, so
    // that a Scanner can end a find part way (Scanner::Stop): in each top-level branch directly
    // after the last leading repeat the JIT fails early, else at the branch's start. Where the
    // pattern cannot be wrapped so (its text would read otherwise), it is left out: see
    // stops_part_way.
    bool start_callout = false;
};

// Where the engine begins its tries in a subject, as the compiled pattern tells it: only at the
// start it is given (anchored), there and after each line feed (a pattern that can match only at
// a line start), only at bytes of a set (the first code unit every match has, or the set of
// first bytes), or at every character. Each find also tries the start it is given where the
// pattern is anchored or starts lines; otherwise it goes to the next byte of the set first.
struct Starts {
    enum class Kind : std::uint8_t { anchored, line_start, bytes, anywhere };
    Kind kind = Kind::anywhere;
    std::bitset<256> bytes; // with `bytes`: every start the engine tries holds one of them
};

struct Match {
    std::size_t start = 0;
    std::size_t end = 0;
    // Group 0 is the whole match; a group that did not take part is nullopt.
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;

    // The text of group `i` in `subject` (the string that was searched).
    std::optional<std::string_view> group(std::string_view subject, std::size_t i) const;
};

// PCRE2's refusal of a pattern: its message, and the byte offset in the pattern where it
// stopped (none when the refusal is no fault of the pattern, such as running out of memory).
struct CompileError {
    std::string message;
    std::optional<std::size_t> offset;
};

// The engine stopped before it knew whether the subject matches: its match, depth or heap
// limit, or another failure. `reason` is PCRE2's text, with the limit's value for a limit
// ("match limit exceeded (match limit 10000000)").
struct GaveUp {
    std::string reason;
    // It was the match limit, which a caller may raise and try again.
    bool match_limit = false;
    // It was the caller's Scanner::Stop, not the engine.
    bool stopped = false;
};

class Regex {
public:
    // `InvalidInput` with PCRE2's message and the offset for a bad pattern.
    static ide_core::Result<Regex> compile(std::string_view pattern, Options options = {});
    // compile, with the refusal in PCRE2's own terms.
    static std::expected<Regex, CompileError> try_compile(std::string_view pattern,
                                                          Options options = {});
    // For the program's own constant patterns: one that does not compile is a bug in the
    // program, so it is reported on standard error and the process aborts.
    static Regex fixed(std::string_view pattern, Options options = {});

    // The first match starting at or after byte `start`; the text before
    // `start` stays visible to `^`, `\b` and lookbehind.
    std::optional<Match> find_at(std::string_view subject, std::size_t start) const;
    // find_at, telling a subject the engine gave up on from one without a match.
    std::expected<std::optional<Match>, GaveUp> try_find_at(std::string_view subject,
                                                            std::size_t start) const;
    // The same on a subject already known to be valid: the answers are those of the
    // string_view forms.
    std::optional<Match> find_at(ValidUtf8 subject, std::size_t start) const;
    std::expected<std::optional<Match>, GaveUp> try_find_at(ValidUtf8 subject,
                                                            std::size_t start) const;
    // Successive non-overlapping matches, leftmost first; after an empty match
    // the search moves on by one character.
    std::vector<Match> find_all(std::string_view subject) const;
    std::vector<Match> find_all(ValidUtf8 subject) const;
    bool is_match(std::string_view subject) const;

    // Successive matches from `start`, each next start chosen by `next`: it gets
    // a match and returns the byte to search from next, or none to stop; a
    // position not after the current start, or past the end, also stops. The
    // subject is checked once, where a loop of find_at checks it on every call. A match
    // attempt the engine gave up on also ends the walk, and is returned.
    std::optional<GaveUp>
    for_each_from(std::string_view subject, std::size_t start,
                  const std::function<std::optional<std::size_t>(const Match&)>& next) const;

    // Number of the named group, if the pattern has one by that name.
    std::optional<std::size_t> group_index(std::string_view name) const;
    // Number of capturing groups, not counting group 0.
    std::size_t group_count() const;
    // Bytes the compiled pattern takes (PCRE2's own count, without JIT code).
    std::size_t compiled_size() const;
    // The fewest bytes a match can take (PCRE2's lower bound); 0 when it may match empty.
    std::size_t min_length() const;
    // A byte that every match holds after its first (PCRE2's last required code unit), as the
    // pattern spells it: where the match folds case it may hold the byte's other case instead.
    // None when the engine records none.
    std::optional<unsigned char> required_byte() const;
    // Where the engine tries matches; a set of bytes may hold more than it tries, never fewer.
    const Starts& starts() const;
    // Compiled with `start_callout`, and wrapped for it: a Scanner's find given a Stop ends where
    // it says. The wrapped pattern keeps the leading start-of-pattern items (`(*UTF)`, limits,
    // newline conventions) in front; a pattern whose wrapped text the engine reads otherwise, or
    // that has other groups or names, is not wrapped.
    bool stops_part_way() const;
    // Wrapped so that its code does the plain code's work at every start (nothing the plain code
    // fails early is left to a callout): where a find given a Stop meets the match limit, the
    // plain pattern's find meets it too.
    bool stops_exactly() const;

    // Every match replaced by `replacement`, where "$1", "${1}", "$name",
    // "${name}" insert a group ("$name" takes the longest run of [A-Za-z0-9_])
    // and "$$" is a dollar sign; an unknown or unset group inserts nothing.
    std::string replace_all(std::string_view subject, std::string_view replacement) const;

    const std::string& pattern() const;

    // Matching many subjects on one thread: one match-data block, reused, and subjects the
    // caller vouches for as valid UTF-8, so none is checked again.
    class Scanner;

private:
    struct Compiled;
    explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

class Regex::Scanner {
public:
    explicit Scanner(const Regex& regex);
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // The [start, end) of the first match at or after byte `start` of `subject`, which must be
    // valid UTF-8 with `start` on a character boundary; none without a match.
    std::expected<std::optional<std::pair<std::size_t, std::size_t>>, GaveUp>
    find(std::string_view subject, std::size_t start);

    // What ends a find part way, read by the engine at each of the pattern's callouts, with a
    // regex that stops_part_way (others ignore it): a flag raised elsewhere (at a deadline, on
    // cancellation), and for a caller's own clock a time read on it at every callout. A find so
    // ended gives up with `stopped`.
    struct Stop {
        const std::atomic<bool>* flag = nullptr;
        // Read only with `now`.
        std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point::max();
        const std::function<std::chrono::steady_clock::time_point()>* now = nullptr;
        // Where set, the start of the last callout reached: where the engine gave up on its
        // limits, the start that met them or one before it.
        std::size_t* reached = nullptr;
    };
    // What one find may do: its match limit (for each start position, at most MATCH_LIMIT), with
    // a regex compiled with `offset_limit` the last start position it tries, and what may end it
    // part way.
    struct Bounds {
        std::uint32_t match_limit = MATCH_LIMIT;
        std::optional<std::size_t> last_start;
        const Stop* stop = nullptr;
    };
    std::expected<std::optional<std::pair<std::size_t, std::size_t>>, GaveUp>
    find(std::string_view subject, std::size_t start, const Bounds& bounds);

private:
    std::shared_ptr<const Compiled> compiled_;
    void* data_;    // pcre2_match_data_8
    void* context_; // pcre2_match_context_8 of its own, made when bounds are first set
};

// Judged from the pattern's text alone, and conservatively: true when the pattern, compiled
// with `multiline`, matches in a text of many lines at every place where it matches one of those
// lines taken alone (a carriage return before a line feed is no part of that line). That rules
// out what looks at or past a line's ends or back into the line before: anchors other than
// `^`, lookbehind, negative lookahead, atomic and possessive parts, classes that hold a line
// break or take what a class leaves out, backtracking verbs, back references, option settings
// other than `i`. A match in the whole text may still cross a line end or take a line's
// carriage return: the caller confirms each line it finds.
bool holds_within_lines(std::string_view pattern);

// Judged from the pattern's text alone, and erring towards true: whether the pattern may hold a
// backtracking control verb or another "(*" item, that is whether "(*" appears anywhere in it,
// escaped, quoted or in a class alike. PCRE2's JIT drops matches of some of them (`a+?(*PRUNE)b`
// in "aab"), so such a pattern is matched by the interpreter.
bool may_hold_verb(std::string_view pattern);

// Judged from the pattern's text alone, and erring towards true: whether some part of the
// pattern may match with case folded where the whole is compiled without the caseless option,
// that is whether it holds an option setting that names `i` ("(?i)", "(?si:", "(?^i)", and
// "(?-i)" too: which part a setting covers, and whether it turns folding on or off, is not read),
// anywhere, escaped, quoted or in a class alike. A class that holds both cases of a letter
// (`[Cc]`) is matched as that letter folded, whatever this says.
bool may_set_caseless(std::string_view pattern);

// Judged from the pattern's text alone, and erring towards true: whether the engine, recording
// the ASCII letter `letter` as a byte every match needs, may match it in its other case, the
// pattern compiled without the caseless option. Besides an option setting naming `i`
// (may_set_caseless), a class of just that letter in both cases does so (`[Cc]`, `[\x43c]`,
// `[A\c!]`): true wherever the pattern spells the letter in both cases, or holds an escape that may
// stand for one character this does not decode (`\x`, `\o`, `\N`, `\c` with any character, `\` and
// a digit). Class and assertion escapes (`\d`, `\w`, `\s`, `\h`, `\v`, `\p`, `\b`, ...) spell no
// letter.
bool may_fold_letter(std::string_view pattern, char letter);

// The longest run of ASCII characters that every match of `pattern` holds, judged from the
// pattern's text alone: literal characters at the top level of a pattern without alternatives
// at that level; none when the pattern is anything the judgement does not follow.
std::optional<std::string> required_ascii(std::string_view pattern);

} // namespace ide_core::regex
