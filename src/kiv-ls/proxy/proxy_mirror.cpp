#include "kiv-ls/proxy/proxy_mirror.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <tbb/combinable.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-vfs/encoding.hpp"
#include "ide-vfs/path.hpp"

namespace kiv_ls::proxy {

namespace {

namespace fs = std::filesystem;
namespace vpath = ide_vfs::path;

std::string join(std::string_view root, std::string_view rel) {
    if (rel.empty()) return std::string(root);
    std::string out(root);
    if (!out.empty() && !out.ends_with('/')) out += '/';
    out += rel;
    return out;
}

// The path below `root` as "/"-joined components; none when it does not lie there. A ".."
// from an editor's URI would make the copy's place, or the file deleted, leave the mirror.
std::optional<std::string> relative(std::string_view path, std::string_view root) {
    auto p = vpath::component_views(path);
    auto r = vpath::component_views(root);
    if (!vpath::is_within(p, r)) return std::nullopt;
    std::string rel;
    for (std::size_t i = r.size(); i < p.size(); ++i) {
        if (p[i] == "..") return std::nullopt;
        if (!rel.empty()) rel += '/';
        rel += p[i];
    }
    return rel;
}

// The copy is written beside itself first, so the paired server never reads half of it.
std::string temp_name(const std::string& target) {
    auto slash = target.rfind('/');
    std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    auto dot = target.rfind('.');
    if (dot != std::string::npos && dot > name_at) return target.substr(0, dot + 1) + "lua.tmp";
    return target + ".lua.tmp";
}

bool write_through_temp(const std::string& target, std::string_view bytes) {
    const std::string temp = temp_name(target);
    {
        auto fd = vpath::open_file(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (!fd || !vpath::write_all(fd->get(), bytes)) return false;
    }
    return ::rename(temp.c_str(), target.c_str()) == 0;
}

// Whether the file at `path` holds exactly `content`. One read of a byte more than expected
// answers it (a short read of a regular file is its end): the warm synchronisation compares
// every copy, and most of its time is system calls.
bool same_bytes(const std::string& path, std::string_view content, std::string& buf) {
    auto fd = vpath::open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return false;
    buf.resize_and_overwrite(content.size() + 1, [](char*, std::size_t n) { return n; });
    ssize_t n;
    do {
        n = ::read(fd->get(), buf.data(), buf.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false; // a directory, say
    return static_cast<std::size_t>(n) == content.size() &&
           std::string_view(buf.data(), content.size()) == content;
}

enum class Outcome : std::uint8_t { Copied, Converted, Unchanged, Skipped };

void count(SyncStats& stats, Outcome outcome) {
    switch (outcome) {
    case Outcome::Copied:
        ++stats.copied;
        break;
    case Outcome::Converted:
        ++stats.converted;
        break;
    case Outcome::Unchanged:
        ++stats.unchanged;
        break;
    case Outcome::Skipped:
        break;
    }
}

Outcome sync_copy(const std::string& real_path, const std::string& target) {
    // Buffers kept per thread: a full synchronisation reads thousands of files.
    thread_local std::string bytes;
    thread_local std::string existing;
    thread_local std::string converted;
    if (!ide_kiv_api::whole_file::read_into(real_path, bytes,
                                            ide_kiv_project::MAX_RECORD_FILE_BYTES))
        return Outcome::Skipped;
    std::string_view content = bytes;
    Outcome outcome = Outcome::Copied;
    if (!ide_core::unicode::is_valid_utf8(bytes)) {
        // The GBK decoder of the Encoding Standard is gb18030's: four-byte sequences decode.
        converted = ide_vfs::encoding::decode_without_bom(bytes, ide_vfs::encoding::GB18030());
        content = converted;
        outcome = Outcome::Converted;
    }
    if (same_bytes(target, content, existing)) return Outcome::Unchanged;
    std::error_code ec;
    fs::create_directories(fs::path(target).parent_path(), ec);
    return write_through_temp(target, content) ? outcome : Outcome::Skipped;
}

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Walks `root` without following links; `on_lua` gets the root-relative path of every
// non-directory entry with a Lua name. False when the root itself could not be listed.
template <typename F> bool walk(const std::string& root, F&& on_lua) {
    std::vector<std::string> stack{""};
    bool listed_root = false;
    while (!stack.empty()) {
        const std::string rel = std::move(stack.back());
        stack.pop_back();
        const std::string dir = join(root, rel);
        std::unique_ptr<DIR, DirClose> handle(::opendir(dir.c_str()));
        if (!handle) continue;
        if (rel.empty()) listed_root = true;
        while (const dirent* e = ::readdir(handle.get())) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string child = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
            bool is_dir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::lstat(join(root, child).c_str(), &st) != 0) continue;
                is_dir = S_ISDIR(st.st_mode);
            }
            if (is_dir) {
                stack.push_back(std::move(child));
            } else if (is_lua_name(name)) {
                on_lua(std::move(child));
            }
        }
    }
    return listed_root;
}

} // namespace

std::string to_text(const SyncStats& s) {
    return fmt::format("SyncStats {{ copied: {}, converted: {}, unchanged: {}, removed: {} }}",
                       s.copied, s.converted, s.unchanged, s.removed);
}

bool is_lua_name(std::string_view name) {
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 &&
           ide_core::unicode::equals_ascii_ci(name.substr(dot + 1), "lua");
}

void Mirror::sync_into(std::string_view real_path, SyncStats& stats) const {
    auto rel = relative(real_path, real);
    if (!rel) return;
    count(stats, sync_copy(std::string(real_path), join(mirror, *rel)));
}

void Mirror::sync_file(std::string_view real_path) const {
    auto name = vpath::file_name(real_path);
    if (!name || !is_lua_name(*name)) return;
    auto rel = relative(real_path, real);
    if (!rel) return;
    const std::string path(real_path);
    if (vpath::is_regular(path)) {
        SyncStats dropped;
        count(dropped, sync_copy(path, join(mirror, *rel)));
    } else {
        (void)::unlink(join(mirror, *rel).c_str());
    }
}

FullSync full_sync(const Mirror& m) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> seen;
    const bool listed = walk(m.real, [&](std::string rel) { seen.push_back(std::move(rel)); });

    // The mirror is listed while the copies are made: a copy written meanwhile is a seen file,
    // and the temporary names are no Lua names, so the listing may see either state.
    std::vector<std::string> copies;
    tbb::task_group listing;
    listing.run(
        [&] { walk(m.mirror, [&](std::string rel) { copies.push_back(std::move(rel)); }); });

    tbb::combinable<SyncStats> partial;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, seen.size(), 8),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          SyncStats& stats = partial.local();
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              count(stats,
                                    sync_copy(join(m.real, seen[i]), join(m.mirror, seen[i])));
                          }
                      });
    SyncStats stats;
    partial.combine_each([&](const SyncStats& s) {
        stats.copied += s.copied;
        stats.converted += s.converted;
        stats.unchanged += s.unchanged;
    });

    listing.wait();
    if (listed) {
        const std::unordered_set<std::string> real_files(seen.begin(), seen.end());
        for (const std::string& rel : copies) {
            if (real_files.contains(rel)) continue;
            (void)::unlink(join(m.mirror, rel).c_str());
            ++stats.removed;
        }
    }
    return {stats, std::chrono::steady_clock::now() - start};
}

bool separate(std::string_view real, std::string_view mirror) {
    auto canonical = [](std::string_view given) {
        std::error_code ec;
        fs::path p = fs::absolute(fs::path(given), ec);
        fs::path resolved = fs::weakly_canonical(p, ec);
        return (ec ? p.lexically_normal() : resolved).string();
    };
    const std::string a = canonical(real);
    const std::string b = canonical(mirror);
    return !vpath::is_within(a, b) && !vpath::is_within(b, a);
}

} // namespace kiv_ls::proxy
