/*
 * Turns stat results into comparable stamps and judges from two stamps and a clock reading whether
 * bytes read earlier still stand. The clock goes through one process-wide hook, so a replacement
 * set by a test reaches all callers of realtime_ns.
 */
#include "ide-vfs/stamp.hpp"
#include "ide-vfs/stamp_testing.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

namespace ide_vfs {

namespace {

std::atomic<RealtimeFunction> REALTIME_FOR_TESTS{nullptr};

// Nanoseconds since the epoch, held at the 64-bit bounds: a time set centuries off (touch
// allows it) would overflow the product.
std::int64_t nanoseconds(const struct timespec& t) {
    const __int128 ns = static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    return static_cast<std::int64_t>(std::clamp<__int128>(
        ns, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
}

} // namespace

Stamp stamp_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim)};
}

std::int64_t realtime_ns() {
    if (RealtimeFunction now = REALTIME_FOR_TESTS.load(std::memory_order_relaxed)) return now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void set_realtime_for_tests(RealtimeFunction now) {
    REALTIME_FOR_TESTS.store(now, std::memory_order_relaxed);
}

bool proves_unchanged(const Stamp& then, const Stamp& now, std::int64_t read_at) {
    // Both comparisons are strict: with `read_at` at 10 s, times of 7.9 s pass, while 8 s exactly
    // or a time in the future fails. A false answer means only "read again".
    return then == now && then.mtime_ns < read_at - RACY && then.ctime_ns < read_at - RACY;
}

} // namespace ide_vfs
