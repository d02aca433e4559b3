/*
 * Reduces script paths to one Envir-relative form and classifies files by the lower-cased pieces
 * of it. envir_relative() feeds components(), whose pieces the ignored-file, script and Lua-list
 * checks share; is_qfunction() and is_safe_rel() read the given path directly. These checks look
 * at text alone and never touch the disk. collect_files() does read the disk but applies none of
 * them, so a caller must filter what it gets.
 */
#include "ide-kiv-txt/script_paths.hpp"

#include <algorithm>
#include <unordered_set>

#include "ide-core/unicode.hpp"
#include "ide-kiv-txt/text.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_txt::index {

namespace uni = ide_core::unicode;
namespace fs = std::filesystem;

bool is_script_dir(std::string_view lower_name) {
    return std::find(std::begin(SCRIPT_DIRS), std::end(SCRIPT_DIRS), lower_name) !=
           std::end(SCRIPT_DIRS);
}

std::string envir_relative(std::string_view path) {
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    // ASCII lower-casing keeps the byte length, so a position found in `lower` is valid in `s`,
    // and the result keeps its original letters.
    const std::string lower = uni::lower_ascii(s);
    std::string_view kept = s;
    // rfind takes the innermost tree: "D:/Envir/bak/envir/Npc_Def/a.txt" becomes "Npc_Def/a.txt".
    if (std::size_t at = lower.rfind("/envir/"); at != std::string::npos)
        kept.remove_prefix(at + 7);
    else if (lower.starts_with("envir/"))
        kept.remove_prefix(6);
    while (kept.starts_with("./"))
        kept.remove_prefix(2);
    while (kept.starts_with('/'))
        kept.remove_prefix(1);
    return std::string(kept);
}

namespace {

// The non-empty "/"-separated pieces of the lower-cased Envir-relative path.
std::vector<std::string> components(std::string_view path) {
    const std::string lower = uni::lower_full(envir_relative(path));
    std::vector<std::string> out;
    std::size_t start = 0;
    // Empty pieces are skipped, so "Npc_Def//a.txt" gives "npc_def" and "a.txt", and an empty path
    // gives an empty vector. Callers must check the size before using front() or back().
    while (start <= lower.size()) {
        std::size_t end = lower.find('/', start);
        if (end == std::string::npos) end = lower.size();
        if (end > start) out.push_back(lower.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return s.starts_with(p); });
}

// Expects lower-cased pieces, and the order of the tests matters. Setup names and `log`
// directories are ignored even inside a script directory, but the `save_`, `login_` and `data_`
// prefixes are tested only after script directories have been let through: "questdiary/data_1.txt"
// is kept, "data_1.txt" is ignored.
bool ignored(const std::vector<std::string>& parts) {
    if (parts.empty()) return false;
    const std::string& name = parts.back();
    if (starts_with_any(name, {"!setup", "!runaddr"})) return true;
    if (parts.size() > 1) {
        // The search stops before the last piece, so a file that is itself named "log" does not
        // match.
        if (std::find(parts.begin(), parts.end() - 1, "log") != parts.end() - 1) return true;
        if (is_script_dir(parts.front())) return false;
    }
    return starts_with_any(name, {"save_", "login_", "data_"});
}

} // namespace

bool is_ignored_path(std::string_view path) {
    return ignored(components(path));
}

bool is_txt_script(std::string_view path) {
    const std::vector<std::string> parts = components(path);
    // The size test comes before front(), which also covers an empty path, and it turns away files
    // lying directly in Envir.
    if (ignored(parts) || parts.size() < 2 || !is_script_dir(parts.front())) return false;
    // Only directories are checked here: "questdiary/爆率/a.txt" is refused while
    // "questdiary/爆率.txt" passes.
    for (auto dir = parts.begin(); dir != parts.end() - 1; ++dir)
        if (*dir == "monitems" || dir->find("爆率") != std::string::npos) return false;
    const std::string& name = parts.back();
    if (starts_with_any(name, {"cfg_", ".", "~"})) return false;
    // The last dot decides, so "a.txt.bak" has the extension "bak" and is refused.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (ext == "ini") return true;
    return ext == "txt" && name != "luafunclist.txt";
}

bool is_lua_func_list(std::string_view path) {
    const std::vector<std::string> parts = components(path);
    return parts.size() >= 2 && parts.back() == "luafunclist.txt" && parts.front() == "market_def";
}

bool is_qfunction(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string name =
        uni::lower_full(slash == std::string_view::npos ? path : path.substr(slash + 1));
    return uni::scalar_count(name) >= 10 && name.starts_with("qfunction-") &&
           name.ends_with(".txt");
}

bool is_safe_rel(std::string_view path) {
    if (path.empty()) return false;
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    if (s.find('\0') != std::string::npos || s.find(':') != std::string::npos || s.starts_with('/'))
        return false;
    std::size_t start = 0;
    while (true) {
        std::size_t end = s.find('/', start);
        std::string_view piece = std::string_view(s).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        // Whole pieces are compared, so "a..b/c.txt" passes and "a/../b" does not. The test runs
        // before the end-of-string return, so a trailing ".." is caught too.
        if (piece == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

void collect_files(const fs::path& dir, std::vector<fs::path>& out,
                   std::vector<fs::path>* not_regular) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = ide_vfs::path::display(it->path().filename().native());
        if (name.starts_with('.')) continue;
        std::error_code type_ec;
        // Reads the entry itself and not a link's target, so a link back to a parent directory
        // cannot make the recursion endless.
        const fs::file_status st = it->symlink_status(type_ec);
        if (type_ec) continue;
        if (fs::is_directory(st))
            collect_files(dir / it->path().filename(), out, not_regular);
        else if (fs::is_regular_file(st))
            out.push_back(dir / it->path().filename());
        else if (not_regular && !fs::is_symlink(st))
            not_regular->push_back(dir / it->path().filename());
    }
}

std::vector<std::string> parse_lua_funcs(std::string_view text) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (std::string_view line : uni::split_lines_keeping_final_empty(text)) {
        line = text::trim_ws(line);
        if (line.empty() || line.starts_with(';') || line.starts_with("//")) continue;
        std::size_t end = 0;
        while (end < line.size() && text::ws_len(line, end) == 0)
            ++end;
        const std::string_view name = line.substr(0, end);
        // The set holds the lower-cased name and the result the first spelling seen: "Foo"
        // followed by "foo" yields only "Foo", in file order.
        if (seen.insert(uni::lower_ascii(name)).second) out.emplace_back(name);
    }
    return out;
}

} // namespace ide_kiv_txt::index
