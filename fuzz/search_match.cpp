// kiv.search's two ways of matching a file's text, the whole-text loop and each line alone, must
// give the same hits and give up on the same line. The pattern is the first line, after a byte
// that picks the options (literal or pattern, case, the cursor line, the page size); the text is
// the rest. A small line budget keeps each run short; the two ways must agree under any budget.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "ide-core/unicode.hpp"
#include "ide-mcp/search_match.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [head, text] = kiv_fuzz::split(kiv_fuzz::text(data, size));
    if (head.size() < 2 || !ide_core::unicode::is_valid_utf8(text)) return 0;
    const auto flags = static_cast<unsigned char>(head[0]);
    const ide_mcp::SearchQuery query{std::string(head.substr(1)), (flags & 1) == 0,
                                     (flags & 2) != 0};
    const std::uint64_t skip = (flags >> 2) & 3;
    const std::uint64_t cap = 1 + (flags >> 4);
    auto matcher =
        ide_mcp::LineMatcher::compile(query, 1 << 20, cap, {.base = 200'000, .per_byte = 64});
    if (!matcher) return 0;
    const ide_mcp::FileHits whole = matcher->search(text, skip);
    const ide_mcp::FileHits alone =
        matcher->search(text, skip, ide_mcp::LineMatcher::Method::lines);
    if (whole.hits.size() != alone.hits.size()) std::abort();
    for (std::size_t i = 0; i < whole.hits.size(); ++i) {
        if (whole.hits[i].index != alone.hits[i].index || whole.hits[i].text != alone.hits[i].text)
            std::abort();
    }
    if (whole.gave_up.has_value() != alone.gave_up.has_value()) std::abort();
    if (whole.gave_up && (whole.gave_up->second != alone.gave_up->second ||
                          whole.gave_up->first.reason != alone.gave_up->first.reason))
        std::abort();
    return 0;
}
