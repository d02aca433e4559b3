/*
 * Reads source files as decoded text and collects the Lua file paths of a directory tree. `walk`
 * starts a chain of directory identities and hands it to `walk_in`, which recurses, growing the
 * chain on the way down and shrinking it on the way up, while `is_lua_name` filters the files
 * found.
 */
#include "ide-kiv-meta/text.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "ide-kiv-api/stubs.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_meta::text {

namespace {

struct DirHandleCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

using DirId = std::pair<dev_t, ino_t>;

bool lies_under(const std::filesystem::path& base, const std::filesystem::path& path) {
    auto b = ide_vfs::path::component_views(base.native());
    auto p = ide_vfs::path::component_views(path.native());
    return p.size() >= b.size() && std::equal(b.begin(), b.end(), p.begin());
}

void walk_in(const std::filesystem::path& base, const std::filesystem::path& dir,
             std::vector<std::string>& out, std::vector<DirId>& chain) {
    // A directory that cannot be opened adds nothing and reports nothing, so a missing root leaves
    // the list as it was.
    std::unique_ptr<DIR, DirHandleCloser> d(::opendir(dir.c_str()));
    if (!d) return;
    while (dirent* e = ::readdir(d.get())) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        std::filesystem::path p = dir / name;
        struct stat st {};
        // `stat` follows links, so a linked directory is entered; a directory named "x.lua" is
        // descended into, not listed.
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            DirId id{st.st_dev, st.st_ino};
            if (std::find(chain.begin(), chain.end(), id) != chain.end()) continue;
            chain.push_back(id);
            walk_in(base, p, out, chain);
            // Popping keeps only ancestors in the chain, so a directory reached by two separate
            // links is listed under both paths.
            chain.pop_back();
            continue;
        }
        if (!is_lua_name(name) || !lies_under(base, p)) continue;
        std::string rel = ide_kiv_api::build::rel(base, p);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        out.push_back(std::move(rel));
    }
}

} // namespace

std::optional<std::string> read_gbk_or_utf8(const std::filesystem::path& path,
                                            std::uint64_t bound) {
    auto bytes = ide_kiv_api::whole_file::read(path, bound);
    if (!bytes) return std::nullopt;
    return ide_kiv_api::decode_auto(*bytes);
}

bool is_lua_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "lua";
}

void walk(const std::filesystem::path& base, const std::filesystem::path& dir,
          std::vector<std::string>& out) {
    std::vector<DirId> chain;
    struct stat st {};
    // Without the root in the chain, a link back to it would be walked once more before being
    // recognised.
    if (::stat(dir.c_str(), &st) == 0) chain.emplace_back(st.st_dev, st.st_ino);
    walk_in(base, dir, out, chain);
}

} // namespace ide_kiv_meta::text
