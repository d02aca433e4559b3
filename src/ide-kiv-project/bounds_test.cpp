#include "ide-kiv-project/bounds.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fixture_tree.hpp"
#include "ide-vfs/path.hpp"

namespace {

using ide_kiv_project::LeftOut;

TEST(Bounds, MegabytesAreRoundedUpToOneDecimal) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {{0, "0.0"},
                          {1, "0.1"},
                          {std::uint64_t{16} << 20, "16.0"},
                          {(std::uint64_t{16} << 20) + 1, "16.1"},
                          {std::uint64_t{3} << 30, "3072.0"}};
    for (const auto& c : cases)
        EXPECT_EQ(ide_kiv_project::megabytes_up(c.bytes), c.text) << c.bytes;
}

TEST(Bounds, NoticeOfAFileLeftOut) {
    const LeftOut file{"/p/kiv/main/version.lua", std::uint64_t{3} << 30,
                       ide_kiv_project::MAX_CONFIG_FILE_BYTES};
    EXPECT_EQ(ide_kiv_project::left_out_notice("vkiv-mcp", file),
              "vkiv-mcp: /p/kiv/main/version.lua 太大（3072.0 MB，超过 1 MB），未读取");
}

TEST(Bounds, ReadWithinReadsUpToTheBoundAndDescribesWhatItLeavesOut) {
    kiv_test::FixtureTree tree{{"small", "12345"}, {"big", ""}};
    const auto big = static_cast<off_t>(ide_kiv_project::MAX_DATA_FILE_BYTES + 1);
    ASSERT_EQ(::truncate(tree.path("big").c_str(), big), 0);

    std::optional<LeftOut> left_out;
    auto small = ide_kiv_project::read_within(tree.path("small"), 5, &left_out);
    ASSERT_TRUE(small);
    EXPECT_EQ(*small, "12345");
    EXPECT_FALSE(left_out);
    auto missing = ide_kiv_project::read_within(tree.path("none"), 5, &left_out);
    EXPECT_EQ(missing.error().kind, ide_core::ErrorKind::NotFound);
    EXPECT_FALSE(left_out);

    auto past = ide_kiv_project::read_within(tree.path("small"), 4, &left_out);
    EXPECT_EQ(past.error(), ide_vfs::path::too_large_error(4));
    EXPECT_EQ(left_out, (LeftOut{tree.path("small"), 5, 4}));
    auto huge = ide_kiv_project::read_within(tree.path("big"), ide_kiv_project::MAX_DATA_FILE_BYTES,
                                             &left_out);
    EXPECT_FALSE(huge);
    EXPECT_EQ(left_out, (LeftOut{tree.path("big"), static_cast<std::uint64_t>(big),
                                 ide_kiv_project::MAX_DATA_FILE_BYTES}));
}

} // namespace
