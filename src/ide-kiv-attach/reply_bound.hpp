#pragma once
// What an agent line may cost once parsed. The line bound keeps a line within 64 MiB, but its
// parsed value takes up to about a hundred bytes per JSON value, so a line of millions of
// tiny values ("0,", "{},") would take gigabytes. Lines with more values than
// `MAX_LINE_VALUES` are never parsed whole: only the members that route them are read; the
// request a reply answers is refused in our words, an event is shown from its head.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ide_kiv_attach {

inline constexpr std::size_t MAX_LINE_VALUES = 4'000'000;

// At least the number of JSON values in `line`: its opening brackets and commas outside
// strings, plus one.
std::size_t count_values(std::string_view line);

// What a line past the bound is read for: the top-level scalar members that route it or show
// an event ("id", "ok", "ev", "reason", "category", "text"), and which top-level members are
// lists or objects, left unread.
struct LineHead {
    nlohmann::json members = nlohmann::json::object();
    std::vector<std::string> left_out; // the first `NAMED_LEFT_OUT` names, in line order
    std::size_t left_out_count = 0;    // all of them
    static constexpr std::size_t NAMED_LEFT_OUT = 3;
    bool operator==(const LineHead&) const = default;
};

// The head of a line that is one JSON object, read without building the rest and as leniently
// as a whole line is parsed (a lone surrogate escape reads as U+FFFD); nullopt when the line
// is not that.
std::optional<LineHead> read_head(std::string_view line);

} // namespace ide_kiv_attach
