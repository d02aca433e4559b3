#pragma once
// What an agent line may cost once parsed. The line bound keeps a line within 64 MiB, but its
// parsed value takes up to about a hundred bytes per JSON value, so a line of millions of
// tiny values ("0,", "{},") would take gigabytes. Lines with more values than
// `MAX_LINE_VALUES` are never parsed whole: only the members that route them are read, and
// the request they answer is refused in our words.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ide_kiv_attach {

inline constexpr std::size_t MAX_LINE_VALUES = 4'000'000;

// At least the number of JSON values in `line`: its opening brackets and commas outside
// strings, plus one.
std::size_t count_values(std::string_view line);

// The top-level scalar members "id", "ok" and "ev" of a line that is one JSON object, read
// without building the rest; nullopt when the line is not that.
std::optional<nlohmann::json> read_head(std::string_view line);

} // namespace ide_kiv_attach
