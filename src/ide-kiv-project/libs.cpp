/*
 * Collects the names of global tables declared across a tree of Lua files. `scan` owns the name
 * set and the file budget, and `walk` carries both by reference down the recursion, so the limit
 * holds for the whole tree. Each file that can be read is decoded and passed to `scan_text`, which
 * tries `declared_name` on every line. The set sorts the names and drops repeats, so the order in
 * which files are read does not show in the result.
 */
#include "ide-kiv-project/libs.hpp"

#include <algorithm>
#include <system_error>

#include "ide-core/unicode.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-vfs/encoding.hpp"

namespace ide_kiv_project::libs {

namespace {

namespace enc = ide_vfs::encoding;

constexpr std::size_t FILE_BUDGET = 2000;

bool has_lua_extension(const std::string& name) {
    auto dot = name.rfind('.');
    // A dot in first position marks a hidden file, so `.lua` has no extension here, while `b.LUA`
    // passes.
    if (dot == std::string::npos || dot == 0) return false;
    return ide_core::unicode::lower_ascii(std::string_view(name).substr(dot + 1)) == "lua";
}

bool ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ident_start(char c) {
    return ascii_alpha(c) || c == '_';
}
bool ident_char(char c) {
    return ident_start(c) || (c >= '0' && c <= '9');
}

std::size_t skip_ws(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        auto sc = ide_core::unicode::decode_at(s, i);
        if (!ide_core::unicode::is_white_space(sc.value)) break;
        i += sc.size;
    }
    return i;
}

// `Name = Name or {}` at the very start of the line.
std::optional<std::string_view> declared_name(std::string_view line) {
    // The first `=` splits the line: for `Foo = Foo or {}` the left part is `Foo ` and matching
    // goes on after the sign. A line such as `==x` has nothing on the left and fails at once.
    auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    std::string_view before = line.substr(0, eq);
    // Trailing white space off the name.
    std::size_t end = before.size();
    while (end > 0) {
        std::size_t start = end - 1;
        // Step back over UTF-8 continuation bytes (10xxxxxx), so that a white space character of
        // several bytes is decoded from its lead byte.
        while (start > 0 && (static_cast<unsigned char>(before[start]) & 0xC0) == 0x80)
            --start;
        auto sc = ide_core::unicode::decode_at(before, start);
        if (!ide_core::unicode::is_white_space(sc.value)) break;
        end = start;
    }
    std::string_view name = before.substr(0, end);
    // Only the end was trimmed, so an indented line fails on its first character. `local L` and
    // `a.b` fail in the next check, on the space and the dot.
    if (name.empty() || !ident_start(name[0])) return std::nullopt;
    if (!std::all_of(name.begin() + 1, name.end(), ident_char)) return std::nullopt;
    std::size_t i = skip_ws(line, eq + 1);
    // Each `substr` starts after text that has just been matched, so its start is not past the
    // end; at the end it gives an empty view, which fails the comparison.
    if (line.substr(i, name.size()) != name) return std::nullopt;
    // White space is optional here: `Tight = Tightor {}` matches, while `Foo = Foobar` fails
    // because `bar` does not start with `or`.
    i = skip_ws(line, i + name.size());
    if (line.substr(i, 2) != "or") return std::nullopt;
    i = skip_ws(line, i + 2);
    if (i >= line.size() || line[i] != '{') return std::nullopt;
    i = skip_ws(line, i + 1);
    // Whatever follows the brace is ignored, so a trailing comment does no harm; `{1}` fails.
    if (i >= line.size() || line[i] != '}') return std::nullopt;
    return name;
}

void scan_text(std::string_view text, std::set<std::string>& names) {
    for (std::string_view line : ide_core::unicode::split_lines_dropping_final_empty(text)) {
        if (auto name = declared_name(line)) names.emplace(*name);
    }
}

} // namespace

std::string decode_bom_or_gbk(std::string_view b) {
    if (b.starts_with("\xEF\xBB\xBF")) return enc::decode_without_bom(b.substr(3), enc::UTF_8());
    if (b.starts_with("\xFF\xFE")) return enc::decode_without_bom(b.substr(2), enc::UTF_16LE());
    if (b.starts_with("\xFE\xFF")) return enc::decode_without_bom(b.substr(2), enc::UTF_16BE());
    return enc::decode_without_bom(b, enc::GBK());
}

void walk(const std::filesystem::path& dir, bool server, std::set<std::string>& names,
          std::size_t& budget, std::vector<LeftOut>* left_out) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    std::vector<std::filesystem::directory_entry> entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    // Directory iteration has no fixed order; sorting decides which files fall within the budget.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    for (const auto& e : entries) {
        if (budget == 0) return;
        std::error_code sec;
        // The status is that of the link itself, so links are skipped and cannot lead the
        // recursion in circles.
        auto status = e.symlink_status(sec);
        if (sec) continue;
        if (std::filesystem::is_directory(status)) {
            walk(e.path(), server, names, budget, left_out);
            continue;
        }
        if (!std::filesystem::is_regular_file(status)) continue;
        if (!has_lua_extension(e.path().filename().native())) continue;
        // Spent before the read, so a file that is too large or unreadable counts too. The check
        // at the top of the loop keeps this from wrapping below zero.
        --budget;
        std::optional<LeftOut> left;
        auto bytes = read_within(e.path(), MAX_LUA_FILE_BYTES, &left);
        if (!bytes) {
            if (left && left_out) left_out->push_back(std::move(*left));
            continue;
        }
        std::string text =
            server ? decode_bom_or_gbk(*bytes) : enc::decode_without_bom(*bytes, enc::UTF_8());
        scan_text(text, names);
    }
}

std::vector<std::string> scan(const std::filesystem::path& dir, bool server,
                              std::vector<LeftOut>* left_out) {
    std::set<std::string> names;
    std::size_t budget = FILE_BUDGET;
    walk(dir, server, names, budget, left_out);
    return {names.begin(), names.end()};
}

} // namespace ide_kiv_project::libs
