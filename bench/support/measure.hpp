#pragma once
// What every benchmark prints beside its figures: wall and CPU seconds, and the machine's
// load, since the machines they run on are shared.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <fmt/format.h>

namespace kiv_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// User and system time of the whole process so far.
inline double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Bytes the allocator has handed out and not had back, after giving free memory back.
inline std::size_t heap_in_use() {
    malloc_trim(0);
    return mallinfo2().uordblks + mallinfo2().hblkhd;
}

// A /proc/<pid>/status figure in MB ("VmRSS", "VmHWM").
inline double status_mb(pid_t pid, const std::string& field) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

// The process's user and system time in seconds.
inline double cpu_of(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The one-minute load average, or "unknown".
inline std::string load_average() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 1) return "unknown";
    return fmt::format("{:.1f}", load[0]);
}

} // namespace kiv_bench
