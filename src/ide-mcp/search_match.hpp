#pragma once
// kiv.search's query matched against one file's text. The hits are the lines that hold a match
// when each line is tested alone; where that gives the same lines, they are found by one pass
// over the whole text instead: a substring search for a literal, one match loop of the engine
// for a pattern that keeps within lines (ide_core::regex::holds_within_lines), every line it
// finds then tested alone. That loop goes over runs of lines that leave out each long line
// without the byte every match needs and end after a long line that goes on far past its last
// such byte, so that it never tries many more places in a line than the test of that line alone
// would: a long line that lacks what a match needs costs no more than it does alone. Before
// decoding, a file's bytes can be searched for what every match must hold, so that most files
// without a hit are never decoded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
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
// hit on which the engine gave up.
struct FileHits {
    std::vector<LineHit> hits;
    std::optional<std::pair<ide_core::regex::GaveUp, std::uint64_t>> gave_up;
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
    static std::expected<LineMatcher, std::string>
    compile(const SearchQuery& query, std::size_t max_compiled_bytes, std::uint64_t cap);

    // The hits of `text` (valid UTF-8) from line `skip` (0-based) on: at most `cap`.
    FileHits search(std::string_view text, std::uint64_t skip, Method method = Method::best) const;

    // Whether there is a byte search that every hit needs (`may_hold`).
    bool screens_bytes() const { return screen_ != nullptr; }
    // False when `bytes`, which decode keeping each ASCII character as its own byte, cannot
    // hold a hit: every match holds an ASCII text, found in them neither as it is nor, for a
    // caseless query, in another ASCII case.
    bool may_hold(std::string_view bytes) const;

private:
    LineMatcher(ide_core::regex::Regex regex, std::uint64_t cap)
        : regex_(std::move(regex)), cap_(cap) {}

    void scan_lines(std::string_view text, std::size_t pos, std::uint64_t index,
                    FileHits& out) const;
    void scan_literal(std::string_view text, std::size_t pos, std::uint64_t index,
                      FileHits& out) const;
    void scan_pattern(std::string_view text, std::size_t pos, std::uint64_t index,
                      FileHits& out) const;
    bool add(FileHits& out, std::uint64_t index, std::string_view line) const;
    bool take_required(const SearchQuery& query);

    ide_core::regex::Regex regex_;
    std::uint64_t cap_;
    // A case-sensitive literal without line breaks: a substring search.
    std::shared_ptr<const ByteFinder> literal_;
    // A pattern that holds within lines, with `^` at every line start: one match loop.
    std::optional<ide_core::regex::Regex> whole_;
    // The bytes one of which every match holds (the engine's required byte, in both ASCII cases
    // where the match may fold case); none when the engine needs none.
    std::array<char, 2> required_{};
    std::size_t required_count_ = 0;
    std::shared_ptr<const ByteFinder> screen_;
};

} // namespace ide_mcp
