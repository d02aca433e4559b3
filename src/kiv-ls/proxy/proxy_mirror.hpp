#pragma once
// The proxy's UTF-8 mirror: a copy of every Lua file of the real project under the same
// relative path, GBK scripts converted, so a general-purpose Lua server can read them.
//
//   Mirror m{real, mirror};
//   full_sync(m)            at start: every Lua file copied, stale copies removed
//   m.sync_file(path)       after an editor event: one copy refreshed or deleted
//   separate(real, mirror)  whether the two trees may be synchronised at all
//
// Nothing here is reported but a file past its bound (left out, as ide_kiv_api::whole_file
// says): unreadable files are skipped, failed writes are not counted.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kiv_ls::proxy {

struct SyncStats {
    std::size_t copied = 0;    // written from files that were UTF-8 already
    std::size_t converted = 0; // written after GBK conversion
    std::size_t unchanged = 0; // copies that already held the right bytes
    std::size_t removed = 0;   // stale copies the full synchronisation found

    bool operator==(const SyncStats&) const = default;
};

// "SyncStats { copied: 12, converted: 3, unchanged: 40, removed: 1 }"
std::string to_text(const SyncStats& stats);

// Whether a file name is mirrored: extension "lua" in any ASCII case, a leading "." is no
// extension.
bool is_lua_name(std::string_view name);

// The two roots as given on the command line: nothing normalised, no link resolved.
struct Mirror {
    std::string real;
    std::string mirror;

    // Brings the copy of one real file up to date and counts how.
    void sync_into(std::string_view real_path, SyncStats& stats) const;
    // After an editor event: re-copies a Lua file under the real root, or deletes its copy
    // when it is no longer a regular file.
    void sync_file(std::string_view real_path) const;
};

struct FullSync {
    SyncStats stats;
    std::chrono::nanoseconds elapsed{};
};

// Copies every Lua file of the real tree (read and compared in parallel) and deletes
// mirror Lua files without a real counterpart. A real root that cannot be listed deletes
// nothing: an unplugged drive must not empty the mirror.
FullSync full_sync(const Mirror& mirror);

// False when the canonical roots are equal or one lies inside the other: synchronising
// would then write over the real files or copy the mirror into itself.
bool separate(std::string_view real, std::string_view mirror);

} // namespace kiv_ls::proxy
