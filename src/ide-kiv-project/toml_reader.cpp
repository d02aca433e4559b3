#include "ide-kiv-project/toml_reader.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace ide_kiv_project::config {

namespace {

// A forward scan that knows just enough TOML to see where headers, keys and values start and
// to step over strings and comments. An array of tables counts as one level with its element,
// so the parser's real depth stays within twice the bound.
class NestingScan {
public:
    NestingScan(std::string_view text, std::size_t max_depth) : s_(text), max_(max_depth) {}

    std::optional<std::size_t> run() {
        std::size_t header = 0; // parts of the last table header
        while (skip_blank(true)) {
            if (s_[i_] == '[') {
                i_ += s_.substr(i_, 2) == "[[" ? 2 : 1;
                header = key_parts();
                if (header > max_) return line_;
            } else {
                std::size_t depth = header + key_parts();
                if (depth > max_) return line_;
                if (i_ < s_.size() && s_[i_] == '=') {
                    ++i_;
                    if (too_deep_value(depth)) return line_;
                }
            }
            skip_line();
        }
        return std::nullopt;
    }

private:
    struct Open {
        char kind;         // '[' or '{'
        std::size_t depth; // of the array or inline table itself
    };

    // Skips white space, comments and, when asked, newlines; false at the end of the text.
    bool skip_blank(bool newlines) {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else if (c == '\n' && newlines) {
                ++line_;
                ++i_;
            } else if (c == '#') {
                while (i_ < s_.size() && s_[i_] != '\n')
                    ++i_;
            } else {
                return true;
            }
        }
        return false;
    }

    void skip_line() {
        while (i_ < s_.size() && s_[i_] != '\n') {
            if (s_[i_] == '"' || s_[i_] == '\'') {
                skip_string();
            } else {
                ++i_;
            }
        }
    }

    // Past one basic or literal string, single- or multi-line, from its opening quote. An
    // unterminated one ends the scan there: the parser stops at it too.
    void skip_string() {
        const char q = s_[i_];
        const std::string_view triple = q == '"' ? "\"\"\"" : "'''";
        const bool multi = s_.substr(i_, 3) == triple;
        i_ += multi ? 3 : 1;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '\\' && q == '"') {
                i_ += 2;
            } else if (!multi && c == q) {
                ++i_;
                return;
            } else if (multi && s_.substr(i_, 3) == triple) {
                i_ += 3;
                // Up to two more quotes belong to the content.
                for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] == q; ++k)
                    ++i_;
                return;
            } else if (c == '\n' && !multi) {
                i_ = s_.size();
                return;
            } else {
                if (c == '\n') ++line_;
                ++i_;
            }
        }
        i_ = std::min(i_, s_.size());
    }

    // The dotted parts of a key, read up to "=", "]", ",", "}", a comment or the line's end.
    std::size_t key_parts() {
        std::size_t parts = 1;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '=' || c == ']' || c == ',' || c == '}' || c == '#' || c == '\n') break;
            if (c == '"' || c == '\'') {
                skip_string();
                continue;
            }
            if (c == '.') ++parts;
            ++i_;
        }
        return parts;
    }

    // Reads a key inside the inline table on top of `open` and its "="; the depth of its value.
    std::size_t inline_key(const std::vector<Open>& open) {
        std::size_t depth = open.back().depth;
        if (!skip_blank(true) || s_[i_] == '}') return depth;
        depth += key_parts();
        if (i_ < s_.size() && s_[i_] == '=') ++i_;
        return depth;
    }

    // The value after "=" of a key at `depth`, to its end; true when something in it is too deep.
    bool too_deep_value(std::size_t depth) {
        std::vector<Open> open;
        std::size_t at = depth; // depth of the next value
        while (skip_blank(!open.empty())) {
            char c = s_[i_];
            if (c == '\n') return false;
            if (c == '[' || c == '{') {
                ++i_;
                open.push_back({c, at});
                at = c == '[' ? at + 1 : inline_key(open);
                if (at > max_) return true;
                continue;
            }
            if (c == ',' && !open.empty()) {
                ++i_;
                at = open.back().kind == '[' ? open.back().depth + 1 : inline_key(open);
                if (at > max_) return true;
                continue;
            }
            if (c == ']' || c == '}') {
                ++i_;
                if (!open.empty()) open.pop_back();
            } else if (c == '"' || c == '\'') {
                skip_string();
            } else {
                ++i_;
            }
            if (open.empty()) return false;
        }
        return false;
    }

    std::string_view s_;
    std::size_t max_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
};

} // namespace

ide_core::Result<toml::table> parse_toml(std::string_view text) {
    if (auto line = too_deep_line(text, MAX_TOML_NESTING)) {
        return ide_core::fail(
            ide_core::ErrorKind::InvalidInput,
            fmt::format("nesting deeper than {} levels at line {}", MAX_TOML_NESTING, *line));
    }
#if TOML_EXCEPTIONS
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              std::string(e.description()) + at_position(e.source().begin));
    } catch (const std::exception& e) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput, e.what());
    }
#else
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) {
        const toml::parse_error& e = parsed.error();
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              std::string(e.description()) + at_position(e.source().begin));
    }
    return std::move(parsed).table();
#endif
}

std::string at_position(const toml::source_position& where) {
    if (!where) return {};
    return fmt::format(" at line {}, column {}", where.line, where.column);
}

std::optional<std::size_t> too_deep_line(std::string_view text, std::size_t max_depth) {
    return NestingScan(text, max_depth).run();
}

} // namespace ide_kiv_project::config
