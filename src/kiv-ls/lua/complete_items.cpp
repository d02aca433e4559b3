// What every completion item shares: the range it replaces (on the cursor line, ending at
// the cursor), its constructor, and the scanner that tells an open string literal.
#include <algorithm>

#include "ide-core/unicode.hpp"
#include "kiv-ls/lsp/text.hpp"
#include "kiv-ls/lua/complete.hpp"

namespace kiv_ls::complete {

nlohmann::json edit(std::string_view typed, std::uint32_t line, std::uint32_t character,
                    std::string_view new_text) {
    auto units = static_cast<std::uint32_t>(ide_core::unicode::utf16_len(typed));
    std::uint32_t start = character - std::min(character, units);
    return {{"newText", new_text},
            {"range",
             {{"start", {{"line", line}, {"character", start}}},
              {"end", {{"line", line}, {"character", character}}}}}};
}

nlohmann::json item(std::string_view label, Kind kind, std::optional<std::string> detail,
                    nlohmann::json text_edit) {
    nlohmann::json out = {
        {"label", label}, {"kind", int(kind)}, {"textEdit", std::move(text_edit)}};
    if (detail) out["detail"] = std::move(*detail);
    return out;
}

nlohmann::json retrigger() {
    return {{"title", "触发补全"}, {"command", "editor.action.triggerSuggest"}};
}

std::string prefix_of(std::string_view line_text, std::uint32_t character) {
    return std::string(line_text.substr(0, text::byte_at_column(line_text, character)));
}

// Not lua::scan: it sees the cursor line's prefix alone and asks only whether a short string is
// open at its end, so a `--` outside quotes ends the search and long brackets are not read.
std::optional<std::string> open_string(std::string_view prefix) {
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = prefix[i];
        if (!quote) {
            if (c == '"' || c == '\'') {
                quote = c;
                start = i + 1;
            } else if (c == '-' && i + 1 < prefix.size() && prefix[i + 1] == '-') {
                return std::nullopt;
            }
        } else if (c == '\\') {
            ++i;
        } else if (c == quote) {
            quote = 0;
        }
    }
    if (!quote) return std::nullopt;
    return std::string(prefix.substr(start));
}

} // namespace kiv_ls::complete
