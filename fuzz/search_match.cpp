// kiv.search's two ways of matching a file's text, the whole-text loop and each line alone, must
// give the same hits and give up on the same line. The pattern is the first line, after a byte
// that picks the options (literal or pattern, case, the cursor line, the page size); the text is
// the rest. A line whose one engine call with the engine's own match limit answers within 100 ms
// never gives up, however its starts are split into calls; a line gives up on the match limit
// only where that call gives up too; and a pattern's hits are those of the interpreter, line by
// line, up to where either gives up. A pattern is tried again behind an option setting, on the
// text followed by its lines in the other ASCII case, and with a lower-case letter spelt as a
// control escape (`a` as `\c!`) on the same text.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-mcp/search_match.hpp"

namespace {

using ide_core::regex::Regex;

// The line (0-based) `index` of `text`, as the matcher takes it.
std::string_view line_of(std::string_view text, std::uint64_t index) {
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < index; ++i)
        pos = text.find('\n', pos) + 1;
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::size_t line_count(std::string_view text) {
    if (text.empty()) return 0;
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
           (text.back() == '\n' ? 0 : 1);
}

int check_engine(const ide_mcp::SearchQuery& query, std::string_view text, std::uint64_t skip,
                 std::uint64_t cap, const ide_mcp::FileHits& alone);

// The pattern behind an option setting of PCRE2's option letters, picked and ordered by the
// pattern's bytes, ending in `)`, or in `:` with the pattern then closed by `)`.
std::string option_setting(std::string_view pattern) {
    std::uint32_t seed = 2166136261u;
    for (char c : pattern)
        seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
    std::string letters = "imsxnU^-";
    std::string out = "(?";
    for (std::uint32_t k = 1 + seed % 4; k > 0 && !letters.empty(); --k) {
        seed = seed * 1103515245 + 12345;
        const std::size_t at = (seed >> 16) % letters.size();
        out += letters[at];
        letters.erase(at, 1);
    }
    if ((seed >> 8) & 1) return out + ")" + std::string(pattern);
    return out + ":" + std::string(pattern) + ")";
}

// The pattern with its last lower-case ASCII letter outside an escape spelt as a control escape
// (`a` as `\c!`), which the engine may record as a byte every match needs, folded where a class
// holds the other case; none without such a letter.
std::optional<std::string> control_spelt(std::string_view pattern) {
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            ++i;
        } else if (pattern[i] >= 'a' && pattern[i] <= 'z') {
            last = i;
        }
    }
    if (last == std::string_view::npos) return std::nullopt;
    std::string out(pattern.substr(0, last));
    out += "\\c";
    out += static_cast<char>(pattern[last] ^ 0x40);
    out += pattern.substr(last + 1);
    return out;
}

// The two ways give the same hits and give up on the same line, and those of the engine.
void check_both_ways(const ide_mcp::SearchQuery& query, std::string_view text, std::uint64_t skip,
                     std::uint64_t cap) {
    auto matcher = ide_mcp::LineMatcher::compile(query, 1 << 20, cap);
    if (!matcher) return;
    const ide_mcp::FileHits whole = matcher->search(text, skip);
    const ide_mcp::FileHits alone =
        matcher->search(text, skip, ide_mcp::LineMatcher::Method::lines);
    // A line that took the engine about its allowance may give up by one way and not the other.
    const auto timed = [](const ide_mcp::FileHits& found) {
        return found.gave_up && found.gave_up->first.reason.starts_with("line work limit");
    };
    if (timed(whole) || timed(alone)) {
        check_engine(query, text, skip, cap, alone);
        return;
    }
    if (whole.hits.size() != alone.hits.size()) std::abort();
    for (std::size_t i = 0; i < whole.hits.size(); ++i) {
        if (whole.hits[i].index != alone.hits[i].index || whole.hits[i].text != alone.hits[i].text)
            std::abort();
    }
    if (whole.gave_up.has_value() != alone.gave_up.has_value()) std::abort();
    if (whole.gave_up && (whole.gave_up->second != alone.gave_up->second ||
                          whole.gave_up->first.reason != alone.gave_up->first.reason))
        std::abort();
    check_engine(query, text, skip, cap, alone);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [head, text] = kiv_fuzz::split(kiv_fuzz::text(data, size));
    if (head.size() < 2 || !ide_core::unicode::is_valid_utf8(text)) return 0;
    const auto flags = static_cast<unsigned char>(head[0]);
    const ide_mcp::SearchQuery query{std::string(head.substr(1)), (flags & 1) == 0,
                                     (flags & 2) != 0};
    const std::uint64_t skip = (flags >> 2) & 3;
    const std::uint64_t cap = 1 + (flags >> 4);
    check_both_ways(query, text, skip, cap);
    if (!query.regex) return 0;
    // The pattern again behind an option setting of its bytes' choosing, on the text followed by
    // its lines in the other ASCII case: the engine may fold a byte it requires without saying so.
    std::string swapped(text);
    for (char& c : swapped) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c ^= 0x20;
    }
    const std::string both = std::string(text) + "\n" + swapped;
    check_both_ways({option_setting(query.text), true, query.ignore_case}, both, skip, cap);
    if (auto spelt = control_spelt(query.text))
        check_both_ways({*std::move(spelt), true, query.ignore_case}, both, skip, cap);
    return 0;
}

namespace {

int check_engine(const ide_mcp::SearchQuery& query, std::string_view text, std::uint64_t skip,
                 std::uint64_t cap, const ide_mcp::FileHits& alone) {
    if (!query.regex) return 0;

    const auto reference = [&](bool jit) {
        return Regex::try_compile(
            query.text, {.case_insensitive = query.ignore_case, .offset_limit = true, .jit = jit});
    };
    auto engine = reference(true);
    auto interpreter = reference(false);
    if (!engine || !interpreter) std::abort();

    std::uint64_t ours_end = UINT64_MAX; // the line given up on, 0-based
    if (alone.gave_up) {
        ours_end = alone.gave_up->second - 1;
        const std::string_view line = line_of(text, ours_end);
        Regex::Scanner scanner(*engine);
        const auto began = std::chrono::steady_clock::now();
        const auto found = scanner.find(line, 0);
        const bool quick =
            std::chrono::steady_clock::now() - began <= std::chrono::milliseconds(100);
        // The match limit only where the engine's own call passes it; the line's time only where
        // that call does not answer quickly.
        if (alone.gave_up->first.match_limit ? found.has_value() : (found.has_value() && quick))
            std::abort();
    }
    // The interpreter's hits, line by line, up to where either gives up.
    std::vector<std::uint64_t> theirs;
    Regex::Scanner scanner(*interpreter);
    const std::uint64_t lines = line_count(text);
    for (std::uint64_t i = skip; i < std::min(lines, ours_end); ++i) {
        auto found = scanner.find(line_of(text, i), 0);
        if (!found) {
            ours_end = i;
            break;
        }
        if (*found) theirs.push_back(i);
    }
    std::vector<std::uint64_t> ours;
    for (const auto& hit : alone.hits) {
        if (hit.index < ours_end) ours.push_back(hit.index);
    }
    std::erase_if(theirs, [&](std::uint64_t i) { return i >= ours_end; });
    if (ours.size() == cap && theirs.size() > cap) theirs.resize(cap);
    if (ours != theirs) std::abort();
    return 0;
}

} // namespace
