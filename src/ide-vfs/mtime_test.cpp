/*
 * Checks that `mtime_ms` turns seconds and nanoseconds into milliseconds, first on stat values
 * filled in by hand, which can hold nanoseconds out of range, then on files whose time is set and
 * read back through the file system.
 */
#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>

#include "fixture_tree.hpp"
#include "ide-vfs/loaded_text.hpp"

namespace {

using ide_vfs::mtime_ms;

TEST(MtimeMs, FromSecondsAndNanoseconds) {
    struct Case {
        long long sec;
        long long nsec;
        double ms;
    };
    // {1, 500} is 1,000,000,500 ns, or 1000.0005 ms. {0, -1} is first turned into -1 s and
    // 999,999,999 ns and then gives 0 for its negative seconds; {1, -1} is not turned, and gives 0
    // for its negative nanoseconds.
    const Case cases[] = {
        {0, 0, 0.0},
        {0, 1'500'000, 1.5},
        {0, 1, 0.000001},
        {1, 500, 1000.0005},
        {1'700'000'000, 123'456'789, 1'700'000'000'123.456789},
        // Past what seconds * 10^9 holds in 64 bits.
        {LLONG_MAX, 999'999'999, 9.223372036854775807e21},
        // Before the epoch, in either form.
        {-1, 0, 0.0},
        {-1, 999'999'999, 0.0},
        {0, -1, 0.0},
        {0, -999'999'999, 0.0},
        {-5, -3, 0.0},
        {LLONG_MIN, -1, 0.0},
        // Not representable.
        {1, 1'000'000'000, 0.0},
        {1, -1, 0.0},
        {0, -1'000'000'000, 0.0},
    };
    for (const auto& c : cases) {
        struct stat st {};
        st.st_mtim.tv_sec = c.sec;
        st.st_mtim.tv_nsec = c.nsec;
        EXPECT_DOUBLE_EQ(mtime_ms(st), c.ms) << c.sec << "s " << c.nsec << "ns";
    }
}

TEST(MtimeMs, OfRealFiles) {
    struct Case {
        struct timespec mtime;
        double ms;
    };
    const Case cases[] = {
        {{0, 1'500'000}, 1.5},
        {{1'000'000'000, 250'000'000}, 1'000'000'000'250.0},
        {{-10, 0}, 0.0},
        {{-1, 500'000'000}, 0.0},
    };
    for (const auto& c : cases) {
        kiv_test::FixtureTree tree({{"f", "x"}});
        const std::string path = tree.path("f");
        // The first entry is the access time, which UTIME_OMIT leaves as it is; the second sets
        // the modification time.
        const struct timespec times[2] = {{0, UTIME_OMIT}, c.mtime};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_DOUBLE_EQ(mtime_ms(st), c.ms) << c.mtime.tv_sec << "s " << c.mtime.tv_nsec << "ns";
    }
}

} // namespace
