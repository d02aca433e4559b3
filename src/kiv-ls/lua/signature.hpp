#pragma once
// Signature help for engine and framework API calls, and the two pieces completion shares:
// which call and argument the cursor is in, and an API entry's one-line signature label.
//
//   call_context("f(a, g(b), \"x,")    {"f", 2}
//   label_of(f with a: userdata, b)    "f(a: userdata, b)" with UTF-16 spans [2,13] [15,16]

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-kiv-api/model.hpp"

namespace kiv_ls::signature {

struct ParamSpan {
    std::uint32_t start = 0; // UTF-16 units into the label, end exclusive
    std::uint32_t end = 0;
    std::string doc;
    bool operator==(const ParamSpan&) const = default;
};

struct Built {
    std::string label;
    std::vector<ParamSpan> params;
    bool operator==(const Built&) const = default;
};

// The innermost unclosed named call before the cursor and the index of the argument typed.
std::optional<std::pair<std::string, std::uint32_t>> call_context(std::string_view before);
Built label_of(const ide_kiv_api::model::ApiEntry& entry);
// The first white-space-separated word of a type text.
std::string type_label(std::string_view type);
// The position after the long bracket of `level` closing the one opened at `start`, else `end`.
std::size_t skip_long(std::string_view text, std::size_t end, std::size_t start, std::size_t level);

} // namespace kiv_ls::signature
