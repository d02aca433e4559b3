/*
 * Turns a finding into an LSP diagnostic: optional positions counted from 1 become a range counted
 * from 0, and the level becomes a severity number.
 */
#include <fmt/format.h>

#include "kiv-ls/diag.hpp"

namespace kiv_ls::diag {

namespace {

std::uint32_t zero_based(std::optional<std::uint32_t> v, std::uint32_t absent) {
    // A position of 0 stays 0 instead of wrapping around; `absent` is already zero-based.
    return v ? (*v > 0 ? *v - 1 : 0) : absent;
}

int severity(ide_kiv_rules::Level level) {
    switch (level) {
    case ide_kiv_rules::Level::Error:
        return 1;
    case ide_kiv_rules::Level::Warning:
        return 2;
    case ide_kiv_rules::Level::Info:
        return 3;
    }
    return 3;
}

} // namespace

nlohmann::json to_diagnostic(const ide_kiv_rules::Finding& f) {
    std::uint32_t line = zero_based(f.line, 0), col = zero_based(f.col, 0);
    std::uint32_t end_line = zero_based(f.end_line, line), end_col = zero_based(f.end_col, col);
    // An empty range would be invisible: one character, or the whole first line.
    if (line == end_line && col == end_col) {
        if (f.line) {
            end_col = col + 1;
        } else {
            end_line = 1;
            end_col = 0;
        }
    }
    auto pos = [](std::uint32_t l, std::uint32_t c) {
        return nlohmann::json{{"character", c}, {"line", l}};
    };
    return {{"code", f.rule},
            {"message", f.hint.empty() ? f.message : fmt::format("{}\n→ {}", f.message, f.hint)},
            {"range", {{"end", pos(end_line, end_col)}, {"start", pos(line, col)}}},
            {"severity", severity(f.level)},
            {"source", "kiv"}};
}

} // namespace kiv_ls::diag
