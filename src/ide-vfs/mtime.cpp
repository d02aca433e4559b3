#include <limits>
#include <sys/stat.h>

#include "ide-vfs/loaded_text.hpp"

namespace ide_vfs {

double mtime_ms(const struct stat& st) {
    long long sec = st.st_mtim.tv_sec;
    long long nsec = st.st_mtim.tv_nsec;
    // Some platforms give times before the epoch as non-positive seconds with
    // negative nanoseconds; bring them to the usual form first.
    if (sec <= 0 && sec > std::numeric_limits<long long>::min() && nsec < 0 &&
        nsec >= -999'999'999) {
        sec -= 1;
        nsec += 1'000'000'000;
    }
    if (nsec < 0 || nsec > 999'999'999) return 0;
    if (sec < 0) return 0;
    // Seconds of a 64-bit time_t times 10^9 do not fit 64 bits; 128 do.
    const __int128 total = static_cast<__int128>(sec) * 1'000'000'000 + nsec;
    return static_cast<double>(total) / 1'000'000.0;
}

} // namespace ide_vfs
