#pragma once
// kiv.search's query matched against one file's text. The hits are the lines that hold a match
// when each line is tested alone; where that gives the same lines, they are found by one pass
// over the whole text instead: a substring search for a literal, match loops of the engine over
// runs of lines for a pattern that keeps within lines (ide_core::regex::holds_within_lines),
// every line they find then tested alone. A run holds only lines with the byte every match
// needs, ends after a line that goes on far past its last such byte, and is kept short, so that
// the loop never tries many more places than the tests of its lines alone would; each place it
// tries gets a small share of the engine's work, and a run where one needs more is tested line
// by line. Before decoding, a file's bytes can be searched for what every match must hold, so
// that most files without a hit are never decoded.
//
// The engine's work on one line is bounded by the engine itself: the query is also compiled with
// callouts (in each top-level branch directly after the leading repeats the JIT fails early, else
// at the branch's start), which the engine reaches again and again at every start it tries, and a
// line is one call from its first start. Each callout reads one flag, which a watch thread raises
// once the line has had its allowance of the searching thread's CPU time, or the search's own
// bounds (its time limit, a flag raised on cancellation) say so. Its answer is then the engine's
// own call's by construction, and it gives up exactly where that call would run past the allowance.
// Only a pattern that cannot be wrapped so (ide_core::regex::Regex::stops_part_way), or a line
// whose one call met the engine's match limit where the wrapped code may do more work than the
// plain code (a callout keeps the JIT from failing later repeats early), is tried a run of starts
// at a time, the run growing while the engine gets through them quickly and shrinking where it does
// not, its time (the thread's CPU time) read between its calls, as it always was. A line that lacks
// what every match needs (a text, or the engine's required byte) never reaches the engine.

#include <array>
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

#include "ide-core/regex.hpp"

namespace ide_mcp {

// A hit on line `index` (0-based), its text trimmed and cut to 300 characters.
struct LineHit {
    std::uint64_t index = 0;
    std::string text;
};

// One file's hits in line order, at most a page of them, and the line (1-based) after the last
// hit on which the engine gave up; or, when the search was asked to stop or its bounds ended it
// within a line, the line (0-based) it stopped before or did not finish.
struct FileHits {
    std::vector<LineHit> hits;
    std::optional<std::pair<ide_core::regex::GaveUp, std::uint64_t>> gave_up;
    std::optional<std::uint64_t> stopped;
    // The time the engine took over the line given up on.
    std::chrono::steady_clock::duration charged{};
};

// The time the engine's work on one line may take before the line gives up: the searching thread's
// CPU time, or where `now` is given, the time on that clock. No one start gets more than the
// engine's own match limit.
struct LineBudget {
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;
    Duration time = std::chrono::seconds(1);
    // A clock of the caller's own, read at every callout the engine reaches and between calls;
    // none: the line's CPU time, watched from outside the engine, and the steady clock for the
    // search's time limit.
    std::function<TimePoint()> now = {};
    // Told of each engine call as it begins: the line, and its first and last start (the last at
    // or past the line's end: every start from the first). Lets a clock of the caller's own
    // charge a call by what it covers.
    std::function<void(std::string_view line, std::size_t from, std::size_t last)> calling = {};

    TimePoint read() const { return now ? now() : std::chrono::steady_clock::now(); }
};

// Asked before a line (0-based) other than the first the search takes, at places that depend on
// the text and the query alone: true stops the search there. Between two asks the search does a
// bounded amount of work.
using BetweenLines = std::function<bool(std::uint64_t line)>;

// What ends the search within a line besides the line's allowance: a time on the line budget's
// clock (the search's own time limit), which the first line the search takes is not held to, and
// a flag raised elsewhere (cancellation, or the search no longer wanted). The line so ended is not
// finished: the search stops before it.
struct SearchBounds {
    LineBudget::TimePoint until = LineBudget::TimePoint::max();
    const std::atomic<bool>* halt = nullptr;
};

struct SearchQuery {
    std::string text;
    bool regex = false;
    bool ignore_case = false;
};

// A substring search over bytes; with `ascii_caseless`, ASCII letters match either case and
// nothing else is folded.
class ByteFinder {
public:
    ByteFinder(std::string_view needle, bool ascii_caseless);
    // The first occurrence at or after `from`, npos without one.
    std::size_t find(std::string_view haystack, std::size_t from = 0) const;
    // The last occurrence, npos without one.
    std::size_t rfind(std::string_view haystack) const;

private:
    bool matches_at(const char* at) const;

    std::string needle_; // lower-cased when caseless
    bool caseless_;
    // The two bytes of the needle a candidate is first tested on: the rarest ones.
    std::size_t first_ = 0;
    std::size_t second_ = 0;
};

// The query as it is matched; shared read-only by the threads that search files.
class LineMatcher {
public:
    enum class Method : std::uint8_t {
        best,  // the whole text where that gives the same hits, else line by line
        lines, // each line alone
    };

    // The query compiled (a literal as the pattern that spells it, so that its refusals and its
    // size limit are those of that pattern), or the engine's refusal.
    static std::expected<LineMatcher, std::string> compile(const SearchQuery& query,
                                                           std::size_t max_compiled_bytes,
                                                           std::uint64_t cap,
                                                           LineBudget budget = {});

    // The hits of `text` (valid UTF-8) from line `skip` (0-based) on: at most `cap`.
    FileHits search(std::string_view text, std::uint64_t skip, Method method = Method::best,
                    const BetweenLines& between = {}, const SearchBounds& bounds = {}) const;

    // Whether a line's engine work is one call that the engine ends itself (else runs of starts).
    bool stops_part_way() const { return regex_.stops_part_way(); }
    // Whether there is a byte search that every hit needs (`may_hold`).
    bool screens_bytes() const { return screen_ != nullptr; }
    // False when `bytes`, which decode keeping each ASCII character as its own byte, cannot
    // hold a hit: every match holds an ASCII text, found in them neither as it is nor, for a
    // caseless query, in another ASCII case.
    bool may_hold(std::string_view bytes) const;

private:
    struct Scan;
    class LineTest;

    LineMatcher(ide_core::regex::Regex regex, std::uint64_t cap, LineBudget budget)
        : regex_(std::move(regex)), cap_(cap), budget_(budget) {}

    bool tested(Scan& scan, std::expected<bool, ide_core::regex::GaveUp> found, std::uint64_t index,
                std::string_view line) const;
    bool scan_lines(Scan& scan, std::size_t pos, std::size_t end, std::uint64_t& index) const;
    void scan_literal(Scan& scan, std::size_t pos, std::uint64_t index) const;
    void scan_pattern(Scan& scan, std::size_t pos, std::uint64_t index) const;
    bool add(FileHits& out, std::uint64_t index, std::string_view line) const;
    bool take_required(const SearchQuery& query);
    void take_needed_byte(const SearchQuery& query);
    bool text_may_hold(std::string_view text) const;
    std::size_t last_needed(std::string_view line) const;
    std::uint32_t whole_share() const;

    ide_core::regex::Regex regex_;
    std::uint64_t cap_;
    LineBudget budget_;
    // Whether the starts of a line may be tried a few at a time with the answers of trying them
    // all at once: not with backtracking verbs or \G, which see where a search began, nor where
    // the engine tries the start it is given whatever it holds.
    bool windows_ = false;
    // A case-sensitive literal without line breaks: a substring search.
    std::shared_ptr<const ByteFinder> literal_;
    // Where the pattern begins with a repeated single-character item: that item repeated as far
    // as it goes from where a search begins.
    std::optional<ide_core::regex::Regex> stretch_;
    // The ASCII characters that item may take; one it does not is known without the engine.
    std::bitset<128> stretch_ascii_;
    // Where the pattern begins with words and then `.` repeated: those words, as a pattern.
    std::optional<ide_core::regex::Regex> before_dots_;
    // A pattern that holds within lines, with `^` at every line start: one match loop.
    std::optional<ide_core::regex::Regex> whole_;
    // The bytes one of which every match holds (the engine's required byte, in both cases where it
    // is an ASCII letter the match may fold); none when the engine needs none.
    std::array<char, 2> required_{};
    std::size_t required_count_ = 0;
    std::shared_ptr<const ByteFinder> screen_;
    // Without `screen_`, the engine's required byte, in both cases where it is an ASCII letter the
    // match may fold; none when the engine needs none or its other cases are not bytes.
    std::array<char, 2> needed_{};
    std::size_t needed_count_ = 0;
};

} // namespace ide_mcp
