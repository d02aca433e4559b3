#pragma once
// What stat(2) tells of a file's identity and last write, and when such a stamp proves a
// file's bytes unchanged since they were read: a reader that keeps what it made of a file
// reads it again only when a later stamp differs.

#include <cstdint>
#include <sys/stat.h>

namespace ide_vfs {

// Two equal stamps taken apart mean the same bytes, unless the file was written again within
// the clock tick of the first write (`proves_unchanged` guards against that): a same-size
// rewrite changes the ctime, which no tool can set back, and a replaced file has another inode.
struct Stamp {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const struct stat& st);

// The realtime clock in nanoseconds since the epoch, as stamps count.
std::int64_t realtime_ns();

// A stamp whose mtime or ctime is within `RACY` before the read proves nothing: a write in the
// same clock tick after the read would leave it as it is.
inline constexpr std::int64_t RACY = 2'000'000'000;

// Whether `now` shows the bytes read with stamp `then` unchanged; `read_at` is a reading of
// `realtime_ns` taken before `then`.
bool proves_unchanged(const Stamp& then, const Stamp& now, std::int64_t read_at);

} // namespace ide_vfs
