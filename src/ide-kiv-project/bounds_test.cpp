/*
 * Checks the size rounding, the exact wording of the notices, and bounded reads on real files in a
 * temporary tree. The read test carries one LeftOut through several calls, so the order of its
 * steps matters.
 */
#include "ide-kiv-project/bounds.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
    // The pair around 16 MiB shows that an exact multiple stays as it is while a single byte more
    // moves up a tenth; 3 GiB shows that the unit stays MiB.
    const Case cases[] = {{0, "0.0"},
                          {1, "0.1"},
                          {std::uint64_t{16} << 20, "16.0"},
                          {(std::uint64_t{16} << 20) + 1, "16.1"},
                          {std::uint64_t{3} << 30, "3072.0"}};
    for (const auto& c : cases)
        EXPECT_EQ(ide_kiv_project::megabytes_up(c.bytes), c.text) << c.bytes;
}

TEST(Bounds, NoticeOfAFileLeftOut) {
    // One record for each kind of wording: far past a 1 MiB bound, one byte past 16 MiB, and no
    // regular file, where the byte count is not shown.
    const LeftOut file{"/p/kiv/main/version.lua", std::uint64_t{3} << 30,
                       ide_kiv_project::MAX_CONFIG_FILE_BYTES};
    const LeftOut script{"/p/Envir/QuestDiary/大.txt", ide_kiv_project::MAX_LUA_FILE_BYTES + 1,
                         ide_kiv_project::MAX_LUA_FILE_BYTES};
    const LeftOut fifo{"/p/.kiv/txt-commands.json", 0, ide_kiv_project::NOT_REGULAR};
    const struct {
        std::string got;
        std::string_view want;
    } cases[] = {
        {ide_kiv_project::left_out_notice("vkiv-mcp", file),
         "vkiv-mcp: /p/kiv/main/version.lua 太大（3072.0 MB，超过 1 MB），未读取"},
        {ide_kiv_project::left_out_notice("kiv-ls", fifo),
         "kiv-ls: /p/.kiv/txt-commands.json 不是普通文件，未读取"},
        {ide_kiv_project::unindexed_notice("kiv-ls", script),
         "kiv-ls: /p/Envir/QuestDiary/大.txt 太大（16.1 MB，超过 16 MB），未索引"},
        {ide_kiv_project::unchanged_notice(script),
         "/p/Envir/QuestDiary/大.txt 太大（16.1 MB，超过 16 MB），没有改动"},
        {ide_kiv_project::unchecked_notice(script.bytes, script.bound),
         "[跳过] 文件太大（16.1 MB，超过 16 MB），未检查"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Bounds, ReadWithinReadsUpToTheBoundAndDescribesWhatItLeavesOut) {
    kiv_test::FixtureTree tree{{"small", "12345"}, {"big", ""}};
    const auto big = static_cast<off_t>(ide_kiv_project::MAX_DATA_FILE_BYTES + 1);
    // truncate extends the empty file to one byte past the bound without the test having to write
    // 64 MiB.
    ASSERT_EQ(::truncate(tree.path("big").c_str(), big), 0);

    std::optional<LeftOut> left_out;
    // Five bytes at a bound of five: the bound itself is still allowed.
    auto small = ide_kiv_project::read_within(tree.path("small"), 5, &left_out);
    ASSERT_TRUE(small);
    EXPECT_EQ(*small, "12345");
    EXPECT_FALSE(left_out);
    // A missing file is an ordinary error, so left_out stays empty as it was before the call.
    auto missing = ide_kiv_project::read_within(tree.path("none"), 5, &left_out);
    EXPECT_EQ(missing.error().kind, ide_core::ErrorKind::NotFound);
    EXPECT_FALSE(left_out);

    // The same five bytes at a bound of four now fail, and the record carries the real size, 5,
    // next to the bound.
    auto past = ide_kiv_project::read_within(tree.path("small"), 4, &left_out);
    EXPECT_EQ(past.error(), ide_vfs::path::too_large_error(4));
    EXPECT_EQ(left_out, (LeftOut{tree.path("small"), 5, 4}));
    auto huge = ide_kiv_project::read_within(tree.path("big"), ide_kiv_project::MAX_DATA_FILE_BYTES,
                                             &left_out);
    EXPECT_FALSE(huge);
    EXPECT_EQ(left_out, (LeftOut{tree.path("big"), static_cast<std::uint64_t>(big),
                                 ide_kiv_project::MAX_DATA_FILE_BYTES}));

    // What is no regular file is described as such, and a FIFO does not hang the read.
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(tree.path("folder"));
    for (const char* name : {"fifo", "folder"}) {
        SCOPED_TRACE(name);
        // Without the reset, the record of the previous read could satisfy the check below. The
        // expected bound is NOT_REGULAR and not the 5 that was passed in.
        left_out.reset();
        EXPECT_FALSE(ide_kiv_project::read_within(tree.path(name), 5, &left_out));
        EXPECT_EQ(left_out, (LeftOut{tree.path(name), 0, ide_kiv_project::NOT_REGULAR}));
    }
}

} // namespace
