#pragma once
// What an agent line may cost once parsed. The line bound keeps a line within 64 MiB, but its
// parsed value takes up to about a hundred bytes per JSON value, so a line of millions of
// tiny values ("0,", "{},") would take gigabytes. Lines with more values than
// `MAX_LINE_VALUES`, and lines nested deeper than the reader allows, are never parsed whole:
// only the members that route them are read; the request a reply answers is refused in our
// words, an event is shown from its head.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ide_kiv_attach {

inline constexpr std::size_t MAX_LINE_VALUES = 4'000'000;

// Which of our bounds kept a line from being read whole.
enum class LineBound : std::uint8_t { Values, Depth };

// At least the number of JSON values in `line`: its opening brackets and commas outside
// strings, plus one.
std::size_t count_values(std::string_view line);

// The name of a top-level member left unread, kept only as far as a note shows it: a name may
// be tens of megabytes.
struct LeftOutName {
    // Characters shown of a name; a name is kept to as many raw characters as can decode to
    // more than that (a GBK, GB18030 or UTF-16 character takes at most four, after a
    // byte-order mark of three).
    static constexpr std::size_t SHOWN_CHARS = 32;
    static constexpr std::size_t KEPT_CHARS = 4 * (SHOWN_CHARS + 1) + 3;

    std::string name;     // its first `KEPT_CHARS` characters
    bool cut = false;     // the name is longer
    bool is_text = false; // it holds a character above U+00FF, so no GBK bytes are in it
    bool operator==(const LeftOutName&) const = default;
};

// What a line past a bound is read for: the top-level scalar members that route it or show
// an event ("id", "ok", "ev", "reason", "category", "text"), and which top-level members are
// lists or objects, left unread. Of a repeated member, its last value counts, as in a whole
// parse.
struct LineHead {
    nlohmann::json members = nlohmann::json::object();
    std::vector<LeftOutName> left_out; // the first `NAMED_LEFT_OUT` names, in line order
    std::size_t left_out_count = 0;    // all of them
    static constexpr std::size_t NAMED_LEFT_OUT = 3;
    bool operator==(const LineHead&) const = default;
};

// The head of a line that is one JSON object, read without building the rest and as leniently
// as a whole line is parsed (a lone surrogate escape reads as U+FFFD); nullopt when the line
// is not that.
std::optional<LineHead> read_head(std::string_view line);

} // namespace ide_kiv_attach
