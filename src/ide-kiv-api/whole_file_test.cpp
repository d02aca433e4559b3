/*
 * Checks `read` under a bound of 9 bytes against files at and past the bound, a missing path, a
 * folder and a FIFO. A recording reporter shows which failures are announced, and `reported` must
 * agree with it for each failure.
 */
#include "ide-kiv-api/whole_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <vector>

#include "fixture_tree.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_api::whole_file {
namespace {

TEST(WholeFile, ReadsUpToTheBoundAndReportsWhatItLeavesOut) {
    kiv_test::FixtureTree tree({{"nine", "123456789"}, {"ten", "1234567890"}, {"dir/", ""}});
    // Opened without blocking: no writer ever comes.
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
    std::vector<LeftOut> heard;
    set_left_out_reporter([&](const LeftOut& l) { heard.push_back(l); });
    struct Case {
        const char* rel;
        std::optional<std::string> bytes;               // none: the read fails
        std::optional<LeftOut> reported = std::nullopt; // its path aside
    };
    const Case cases[] = {
        {"nine", "123456789"},
        {"ten", std::nullopt, LeftOut{{}, 10, 9}},
        {"missing", std::nullopt},
        // No regular file where one is read: bound 0.
        {"dir", std::nullopt, LeftOut{{}, 0, 0}},
        {"fifo", std::nullopt, LeftOut{{}, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        // Cleared for each case, so the count below covers one read.
        heard.clear();
        // "nine" is exactly at the bound and is read; "ten" is one byte past it and is reported
        // with size 10.
        auto got = read(tree.path(c.rel), 9);
        if (c.bytes) {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, *c.bytes);
        } else {
            ASSERT_FALSE(got);
            // "missing" fails too, but nobody is told, so `reported` must be false for it.
            EXPECT_EQ(reported(got.error(), 9), c.reported.has_value());
            if (c.reported && c.reported->bound != 0) {
                EXPECT_EQ(got.error(), ide_vfs::path::too_large_error(9));
            }
        }
        ASSERT_EQ(heard.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(heard[0].path, tree.path(c.rel));
            EXPECT_EQ(heard[0].size, c.reported->size);
            EXPECT_EQ(heard[0].bound, c.reported->bound);
        }
    }
    heard.clear();
    // With an empty reporter the read still fails, but silently. This also drops the lambda that
    // refers to the local `heard`.
    set_left_out_reporter({});
    EXPECT_FALSE(read(tree.path("ten"), 9));
    EXPECT_TRUE(heard.empty());
}

} // namespace
} // namespace ide_kiv_api::whole_file
