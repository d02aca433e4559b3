/*
 * Finds quoted `res/custom/` paths in Lua text with its comments masked, and reports names that
 * break the lowercase form and images that are not on disk. Both rules share one pattern and take
 * the path's byte range from its match, so hits cover the path without its quotes. The naming rule
 * first decides whether a literal is a whole file path or a folder or fragment, then picks the
 * matching form check.
 */
#include "ide-kiv-rules/rules/asset.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-rules/rules/common.hpp"

namespace ide_kiv_rules::rules::asset {

namespace fs = std::filesystem;
using ide_core::regex::Match;
using ide_core::regex::Regex;

namespace {

// `path_pattern` spells out the same prefix. The two must agree, since `custom_name` cuts this
// many bytes off each path without checking.
constexpr std::string_view PREFIX = "res/custom/";

const Regex& path_pattern() {
    static const Regex re = Regex::fixed(R"re("(res/custom/[^"'\n]*)"|'(res/custom/[^"'\n]*)')re");
    return re;
}

// The path's byte range: group 1 for double quotes, else group 2.
std::pair<std::size_t, std::size_t> path_of(const Match& m) {
    return m.groups.at(1) ? *m.groups.at(1) : *m.groups.at(2);
}

bool name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool ext_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool good_name(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), name_byte);
}

// Yields one part more than there are slashes, so the result is never empty and callers may use
// `back()`. `ui/` gives `ui` and an empty part.
std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = s.find('/', start);
        if (slash == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, slash - start));
        start = slash + 1;
    }
}

bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Whether ".." stands within 8 bytes after the closing quote or before the opening one.
bool joined(std::string_view text, std::size_t s, std::size_t e) {
    static const Regex AFTER = Regex::fixed(R"(^\s*\.\.)");
    static const Regex BEFORE = Regex::fixed(R"(\.\.\s*$)");
    // The window's end steps back out of a split UTF-8 character, and the start below steps
    // forward, so the patterns get whole characters. With `e` at 20 in a long text, the slice
    // covers at most bytes 20 to 27.
    std::size_t after_end = std::min(text.size(), e + 8);
    while (after_end > e && after_end < text.size() && continuation(text[after_end]))
        --after_end;
    if (AFTER.is_match(text.substr(e, after_end - e))) return true;
    std::size_t before_start = s >= 8 ? s - 8 : 0;
    while (before_start < s && continuation(text[before_start]))
        ++before_start;
    return BEFORE.is_match(text.substr(before_start, s - before_start));
}

// Expects a dot in the last segment. The last dot splits stem from extension, so `a.b.png` fails
// on the dot left in its stem, `.png` on its empty stem and `icon.` on its empty extension.
bool bad_file_form(std::string_view rest) {
    auto parts = split(rest);
    const std::string_view file = parts.back();
    parts.pop_back();
    const std::size_t dot = file.rfind('.');
    if (dot == 0) return true;
    const std::string_view stem = file.substr(0, dot), ext = file.substr(dot + 1);
    if (!std::all_of(stem.begin(), stem.end(), name_byte)) return true;
    if (ext.empty() || !std::all_of(ext.begin(), ext.end(), ext_byte)) return true;
    return !std::all_of(parts.begin(), parts.end(), good_name);
}

// One trailing slash is allowed: `ui/btn/` loses its empty last part, while `ui//btn` keeps an
// empty one and fails. A bare `res/custom/` leaves no parts and passes.
bool bad_folder_form(std::string_view rest) {
    auto parts = split(rest);
    if (parts.back().empty()) parts.pop_back();
    return !std::all_of(parts.begin(), parts.end(), good_name);
}

} // namespace

bool client_lua(const Corpus&, const SourceFile& f) {
    return f.ext == "lua" &&
           (f.zone == corpus::Zone::clientDev || f.zone == corpus::Zone::clientProduct ||
            f.zone == corpus::Zone::guiExport);
}

void custom_name(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    // Keyed by line and path, so a path repeated on one line is reported once, and again on
    // another line.
    std::set<std::pair<std::uint32_t, std::string_view>> reported;
    const std::string masked = f.nocomment();
    const std::string_view text = masked;
    each_match(path_pattern(), decoded(text), "asset.custom-name", f, out, [&](const Match& m) {
        const auto [ps, pe] = path_of(m);
        const std::string_view path = text.substr(ps, pe - ps);
        const bool is_joined = joined(text, m.start, m.end);
        // A path with `%`, such as `res/custom/%d.png`, may be completed by formatting, so its
        // final name can't be judged here.
        if (path.find('%') != std::string_view::npos) return;
        const std::string_view rest = path.substr(PREFIX.size());
        const std::size_t slash = rest.rfind('/');
        const std::string_view last =
            slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        const bool file_form =
            !path.ends_with('/') && !is_joined && last.find('.') != std::string_view::npos;
        if (!(file_form ? bad_file_form(rest) : bad_folder_form(rest))) return;
        if (!reported.emplace(f.position(m.start).line, path).second) return;
        out.push_back(span_hit(
            f,
            fill("素材路径不合规（自制素材只许小写英文/数字/下划线）: {}",
                 {ide_core::unicode::truncate_chars(path, 80)}),
            "统一小写英文：文件/目录名只许 [a-z0-9_]，扩展名小写（改素材文件名并同步引用）", ps,
            pe));
    });
}

void missing(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    // No dot fits before the extension, so paths with `..` segments don't reach the disk test; nor
    // do those with uppercase letters or `%`.
    static const Regex IMAGE = Regex::fixed(R"(^res/custom/[a-z0-9_/]+\.(?:png|jpg|jpeg)$)");
    std::unordered_set<std::string_view> handled;
    std::string_view client = corpus.dirs.client_dev;
    while (client.ends_with('/'))
        client.remove_suffix(1);
    const std::string masked = f.nocomment();
    const std::string_view text = masked;
    each_match(path_pattern(), decoded(text), "asset.missing", f, out, [&](const Match& m) {
        const auto [ps, pe] = path_of(m);
        const std::string_view path = text.substr(ps, pe - ps);
        // The insert comes before the disk test, so each distinct path costs one lookup and at
        // most one hit per file, placed at its first use.
        if (!IMAGE.is_match(path) || !handled.insert(path).second) return;
        std::error_code ec;
        // Links followed; an unreadable entry counts as missing.
        if (fs::is_regular_file(
                corpus.root / fs::path(std::string(client)) / fs::path(std::string(path)), ec))
            return;
        out.push_back(
            span_hit(f, fill("素材文件不存在: {}（应在 {}）", {path, corpus.dirs.client_dev}),
                     "补回该图片，或把引用改成现存素材；确认图已弃用才删引用", ps, pe));
    });
}

} // namespace ide_kiv_rules::rules::asset
