/*
 * Maps a path argument to a place under the project root, and maps paths back to root-relative
 * text for display. resolve first removes ".." from the text alone, then strips the root, then
 * asks the file system where the deepest existing part really lies. Only a real location inside
 * the canonical root is accepted, and the answer is rebuilt on the root as the caller spelt it.
 * EntryRel gives the same text as rel_of but computes the directory's part once for many names.
 */
#include "ide-mcp/paths.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-mcp/kiv_tools_impl.hpp"
#include "ide-vfs/path.hpp"

namespace ide_mcp {

namespace fs = std::filesystem;

Checked<fs::path> resolve(const fs::path& root, std::string_view arg) {
    // Also guarantees that arg.front() below has a character to read. A NUL would cut the path
    // short in lstat.
    if (ide_core::unicode::trim_white_space(arg).empty() ||
        arg.find('\0') != std::string_view::npos) {
        return std::unexpected(ToolError(ErrorCode::INVALID_ARGS, "路径为空或含非法字符"));
    }
    auto outside = [&] {
        return std::unexpected(ToolError(ErrorCode::ZONE_DENIED,
                                         fmt::format("路径必须在工程根内：{}", lossy_utf8(arg))));
    };

    // The argument is used untrimmed, so a file name that begins with a blank stays reachable.
    std::string candidate =
        arg.front() == '/' ? std::string(arg) : root.native() + "/" + std::string(arg);
    // Lexical normalisation first: ".." must never climb through a link's target.
    std::vector<std::string> normal;
    for (auto& part : ide_vfs::path::components(candidate)) {
        if (part == "..") {
            // Climbing above "/" is refused, not clamped, so "/../etc" does not turn into "/etc".
            if (normal.empty() || normal.back() == "/") return outside();
            normal.pop_back();
        } else {
            normal.push_back(std::move(part));
        }
    }

    std::error_code ec;
    fs::path canonical_root = fs::canonical(root, ec);
    if (ec) {
        return std::unexpected(
            ToolError(ErrorCode::UNAVAILABLE,
                      fmt::format("工程根不可用：{}", ide_core::IdeError::from(ec).message)));
    }
    // Whole components, so that a sibling whose name extends the root's is not inside it.
    const auto root_comps = ide_vfs::path::components(root.native());
    const auto canonical_comps = ide_vfs::path::components(canonical_root.native());
    std::vector<std::string> rest;
    // Either spelling of the root is accepted. If /l/proj links to /r/proj, both /l/proj/a.txt and
    // /r/proj/a.txt leave "a.txt".
    if (ide_vfs::path::is_within(normal, root_comps)) {
        rest.assign(normal.begin() + static_cast<std::ptrdiff_t>(root_comps.size()), normal.end());
    } else if (ide_vfs::path::is_within(normal, canonical_comps)) {
        rest.assign(normal.begin() + static_cast<std::ptrdiff_t>(canonical_comps.size()),
                    normal.end());
    } else {
        return outside();
    }

    // The deepest entry that exists, a final link itself included (not followed).
    std::size_t existing = rest.size();
    auto prefix = [&](std::size_t n) {
        fs::path p = canonical_root;
        for (std::size_t i = 0; i < n; ++i)
            p /= rest[i];
        return p;
    };
    fs::path ancestor = prefix(existing);
    for (;;) {
        struct stat st {};
        // lstat sees a dangling link as existing, so canonical fails on it below. With stat it
        // would pass for a name that does not exist yet.
        if (::lstat(ancestor.c_str(), &st) == 0) break;
        if (existing == 0) return outside();
        --existing;
        ancestor = prefix(existing);
    }

    // Following every link: a link that leads out of the project (or nowhere) is refused.
    fs::path real = fs::canonical(ancestor, ec);
    if (ec) return outside();
    const auto real_comps = ide_vfs::path::components(real.native());
    if (!ide_vfs::path::is_within(real_comps, canonical_comps)) return outside();

    // With "in" linking to "sub", "in/new/c.txt" has one existing part: the real "sub" goes under
    // root, then "new" and "c.txt" follow as given.
    fs::path out = root;
    for (std::size_t i = canonical_comps.size(); i < real_comps.size(); ++i)
        out /= real_comps[i];
    for (std::size_t i = existing; i < rest.size(); ++i)
        out /= rest[i];
    return out;
}

std::string rel_of(const fs::path& root, const fs::path& path) {
    return ide_vfs::path::rel_or_display_slashed(root.native(), path.native());
}

EntryRel::EntryRel(const fs::path& root, const fs::path& dir)
    : root_(root), dir_(dir), dir_rel_(rel_of(root, dir)),
      within_(ide_vfs::path::is_within(dir.native(), root.native()) &&
              dir.native().find('\0') == std::string::npos) {}

// Names refused here are those that rel_of may show differently, such as one with a backslash. The
// explicit length 3 keeps the NUL in the searched set.
bool EntryRel::joins(std::string_view name) const {
    return within_ && !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           ide_core::unicode::is_valid_utf8(name);
}

void EntryRel::of(std::string_view name, std::string& out) const {
    if (!joins(name)) {
        out = rel_of(root_, dir_ / name);
        return;
    }
    // Reuses the caller's buffer. The root's own text is empty, so its entries get no leading
    // slash.
    out.assign(dir_rel_);
    if (!out.empty()) out += '/';
    out.append(name);
}

} // namespace ide_mcp
