#include "ide-kiv-api/whole_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "fixture_tree.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_api::whole_file {
namespace {

TEST(WholeFile, ReadsUpToTheBoundAndReportsWhatItLeavesOut) {
    kiv_test::FixtureTree tree({{"nine", "123456789"}, {"ten", "1234567890"}, {"dir/", ""}});
    std::vector<LeftOut> heard;
    set_left_out_reporter([&](const LeftOut& l) { heard.push_back(l); });
    struct Case {
        const char* rel;
        std::optional<std::string> bytes; // none: the read fails
        bool reported;
    };
    const Case cases[] = {
        {"nine", "123456789", false},
        {"ten", std::nullopt, true},
        {"missing", std::nullopt, false},
        {"dir", std::nullopt, false},
    };
    for (const Case& c : cases) {
        heard.clear();
        auto got = read(tree.path(c.rel), 9);
        if (c.bytes) {
            ASSERT_TRUE(got) << c.rel;
            EXPECT_EQ(*got, *c.bytes);
        } else {
            EXPECT_FALSE(got) << c.rel;
        }
        ASSERT_EQ(heard.size(), c.reported ? 1u : 0u) << c.rel;
        if (c.reported) {
            EXPECT_EQ(got.error(), ide_vfs::path::too_large_error(9));
            EXPECT_EQ(heard[0].path, tree.path(c.rel));
            EXPECT_EQ(heard[0].size, 10u);
            EXPECT_EQ(heard[0].bound, 9u);
        }
    }
    heard.clear();
    set_left_out_reporter({});
    EXPECT_FALSE(read(tree.path("ten"), 9));
    EXPECT_TRUE(heard.empty());
}

} // namespace
} // namespace ide_kiv_api::whole_file
