/*
 * Runs the mirror functions against small trees on disk, then checks both the returned counts and
 * the files left behind. A test typically fills one tree as the real project and another as the
 * mirror, joins their roots into a Mirror, and calls full_sync, sync_file or sync_into. SyncStats
 * compares all its fields, so a counter left out of an expected value is asserted to be zero.
 * Later steps within a test build on the tree state earlier ones left.
 */
#include "kiv-ls/proxy/proxy_mirror.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_tree.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-project/bounds.hpp"

namespace kiv_ls::proxy {
namespace {

using kiv_test::FixtureTree;
namespace fs = std::filesystem;

// "-- 测试" in GBK, and U+0080 as gb18030's four-byte sequence.
const std::string GBK_COMMENT = "-- \xB2\xE2\xCA\xD4\n";
// 0x81 cannot start a UTF-8 sequence, so this file takes the conversion branch.
const std::string GB18030_FOUR = "x = '\x81\x30\x81\x30'\n";

// Tells a rewritten copy from an untouched one: a write renames a temporary file over the target,
// and both exist at once, so the number changes. 0 means stat failed.
ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

Mirror mirror_of(const FixtureTree& real, const FixtureTree& copy) {
    return Mirror{real.path(""), copy.path("")};
}

TEST(ProxyMirror, FullSyncConvertsGbkKeepsUtf8AndSkipsOtherFiles) {
    FixtureTree real{{"sub/gbk.lua", GBK_COMMENT},
                     {"four.lua", GB18030_FOUR},
                     {"bom.lua", "\xEF\xBB\xBFlocal x = '中'\n"},
                     {"MAIN.LUA", "y = 2\n"},
                     {".hidden/h.lua", "h = 1\n"},
                     {".lua", "not a Lua name\n"},
                     {"notes.txt", "notes\n"}};
    FixtureTree copy;
    const Mirror m = mirror_of(real, copy);

    // Five names qualify. The BOM file, MAIN.LUA and .hidden/h.lua are valid UTF-8 and copied byte
    // for byte, BOM included; the other two are converted. ".lua" fails because its only dot is at
    // position 0.
    EXPECT_EQ(full_sync(m).stats, (SyncStats{.copied = 3, .converted = 2}));
    const struct {
        const char* rel;
        std::string bytes;
    } expected[] = {
        {"sub/gbk.lua", "-- 测试\n"},
        {"four.lua", "x = '\xC2\x80'\n"},
        {"bom.lua", "\xEF\xBB\xBFlocal x = '中'\n"},
        {"MAIN.LUA", "y = 2\n"},
        {".hidden/h.lua", "h = 1\n"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(copy.read(e.rel), e.bytes) << e.rel;
    EXPECT_FALSE(copy.exists("notes.txt"));
    EXPECT_FALSE(copy.exists(".lua"));

    // A second start with nothing changed writes nothing: the copies keep their files.
    const ino_t before = inode(copy.path("sub/gbk.lua"));
    // GBK files are decoded again on each run, but the decoded text is compared with the copy
    // before any write, so they count as unchanged, not converted.
    EXPECT_EQ(full_sync(m).stats, (SyncStats{.unchanged = 5}));
    EXPECT_EQ(inode(copy.path("sub/gbk.lua")), before);
    EXPECT_FALSE(copy.exists("sub/gbk.lua.tmp"));
}

TEST(ProxyMirror, AFilePastItsBoundIsLeftOutAndReported) {
    FixtureTree real{{"a.lua", "a = 1\n"}, {"big.lua", ""}};
    // Sparse: refused from its size, it is never read.
    fs::resize_file(real.path("big.lua"), ide_kiv_project::MAX_RECORD_FILE_BYTES + 1);
    FixtureTree copy;
    std::vector<std::string> heard;
    // The callback appends without a lock: two files stay below full_sync's grain of 8, so a
    // single task reads both.
    ide_kiv_api::whole_file::set_left_out_reporter(
        [&](const ide_kiv_api::whole_file::LeftOut& l) { heard.push_back(l.path.native()); });
    EXPECT_EQ(full_sync(mirror_of(real, copy)).stats, (SyncStats{.copied = 1}));
    // The callback refers to the local vector, so it must be replaced before the test returns.
    ide_kiv_api::whole_file::set_left_out_reporter({});
    EXPECT_FALSE(copy.exists("big.lua"));
    EXPECT_EQ(heard, std::vector<std::string>{real.path("big.lua")});
}

TEST(ProxyMirror, FullSyncRemovesStaleCopiesOnly) {
    FixtureTree real{{"a.lua", "a = 1\n"}};
    FixtureTree copy{
        {"a.lua", "old\n"}, {"gone.lua", "g\n"}, {"d/old.LUA", "o\n"}, {"d/keep.txt", "k\n"}};
    // a.lua differs and is rewritten, which counts as copied. The extension check ignores case, so
    // d/old.LUA is stale too, while keep.txt is never listed.
    EXPECT_EQ(full_sync(mirror_of(real, copy)).stats, (SyncStats{.copied = 1, .removed = 2}));
    EXPECT_EQ(copy.read("a.lua"), "a = 1\n");
    EXPECT_FALSE(copy.exists("gone.lua"));
    EXPECT_FALSE(copy.exists("d/old.LUA"));
    EXPECT_TRUE(copy.exists("d/keep.txt"));
}

TEST(ProxyMirror, MissingRealRootDeletesNothing) {
    FixtureTree copy{{"a.lua", "a\n"}};
    const Mirror m{copy.path("") + "-no-such-real-root", copy.path("")};
    // walk returns false when opendir fails on the root, and full_sync then skips the deletion
    // loop; otherwise a.lua would look stale.
    EXPECT_EQ(full_sync(m).stats, SyncStats{});
    EXPECT_EQ(copy.read("a.lua"), "a\n");
}

TEST(ProxyMirror, LinksAreNotFollowedIntoDirectories) {
    FixtureTree outside{{"victim.lua", "v\n"}, {"linked/x.lua", "x\n"}};
    FixtureTree real{{"dir/x.lua", "x = 1\n"}};
    real.symlink("linkdir", outside.path("linked"));
    real.symlink("alias.lua", real.path("dir/x.lua"));
    real.symlink("dead.lua", real.path("nowhere.lua"));
    FixtureTree copy;
    copy.symlink("out", outside.path(""));
    copy.symlink("stale.lua", outside.path("victim.lua"));

    // The dangling link reads as nothing and is not counted; the stale link is removed.
    EXPECT_EQ(full_sync(mirror_of(real, copy)).stats, (SyncStats{.copied = 2, .removed = 1}));
    EXPECT_EQ(copy.read("alias.lua"), "x = 1\n");
    EXPECT_FALSE(fs::is_symlink(copy.path("alias.lua")));
    EXPECT_FALSE(copy.exists("linkdir"));
    // symlink_status looks at the link itself; a check that follows links would find victim.lua,
    // which must survive.
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy.path("stale.lua"))));
    EXPECT_EQ(outside.read("victim.lua"), "v\n");
    EXPECT_EQ(outside.read("linked/x.lua"), "x\n");
}

TEST(ProxyMirror, SyncFileFollowsEditorEvents) {
    FixtureTree real{{"s/a.lua", "a = 1\n"}, {"s/b.txt", "b\n"}};
    FixtureTree copy;
    FixtureTree elsewhere{{"e.lua", "e\n"}};
    const Mirror m = mirror_of(real, copy);

    real.add({"s/a.lua", GBK_COMMENT});
    m.sync_file(real.path("s/a.lua"));
    EXPECT_EQ(copy.read("s/a.lua"), "-- 测试\n");

    m.sync_file(real.path("s/b.txt"));
    EXPECT_FALSE(copy.exists("s/b.txt"));

    m.sync_file(elsewhere.path("e.lua"));
    // Counting every entry also catches a copy of e.lua under an unexpected name or a leftover
    // temporary file.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(copy.root()), {}), 2); // s, s/a.lua

    fs::remove(real.path("s/a.lua"));
    // The path is no longer a regular file, so the same call now deletes the copy.
    m.sync_file(real.path("s/a.lua"));
    EXPECT_FALSE(copy.exists("s/a.lua"));
}

TEST(ProxyMirror, EditorPathsCannotClimbOutOfTheMirror) {
    FixtureTree base{{"real/inner/a.lua", "a\n"}, {"mirror/", ""}, {"x.lua", "victim\n"}};
    const Mirror m{base.path("real/inner"), base.path("mirror")};
    // Gone on the real side, so its "copy", base/mirror/../x.lua, would be deleted.
    m.sync_file(base.path("real/inner") + "/../x.lua");
    // This path leads back to an existing real file, yet it is refused: any ".." below the root is
    // enough, wherever it resolves.
    m.sync_file(base.path("real/inner") + "/../inner/a.lua");
    SyncStats stats;
    m.sync_into(base.path("real/inner") + "/../inner/a.lua", stats);
    EXPECT_EQ(base.read("x.lua"), "victim\n");
    EXPECT_EQ(stats, SyncStats{});
    EXPECT_TRUE(fs::is_empty(base.path("mirror")));
}

TEST(ProxyMirror, SyncIntoCountsOutcomes) {
    FixtureTree real{{"u.lua", "u\n"}, {"g.lua", GBK_COMMENT}};
    FixtureTree copy{{"u.lua", "u\n"}};
    const Mirror m = mirror_of(real, copy);
    SyncStats stats;
    // missing.lua ends as Skipped, which raises no counter.
    for (const char* rel : {"u.lua", "g.lua", "missing.lua"})
        m.sync_into(real.path(rel), stats);
    m.sync_into(copy.path("u.lua"), stats); // not under the real root
    EXPECT_EQ(stats, (SyncStats{.converted = 1, .unchanged = 1}));
}

TEST(ProxyMirror, SeparateRefusesOverlappingTrees) {
    FixtureTree t{{"a/", ""}, {"ab/", ""}, {"b/", ""}};
    t.symlink("link-to-a", t.path("a"));
    const struct {
        std::string real, mirror;
        bool ok;
    } cases[] = {
        {t.path("a"), t.path("b"), true},       {t.path("a"), t.path("ab"), true},
        {t.path("a"), t.path("a"), false},      {t.path("a"), t.path("a") + "/", false},
        {t.path("a"), t.path("a/m"), false},    {t.path("a"), t.path("a/new/deeper"), false},
        {t.path("b/r"), t.path("b"), false},    {t.path("a"), t.path("link-to-a"), false},
        {t.path("a"), t.path("b/../a"), false},
    };
    // "a" and "ab" are separate because whole components are compared, not string prefixes.
    // Mirrors not yet created, such as a/new/deeper, still resolve through their existing part.
    for (const auto& c : cases)
        EXPECT_EQ(separate(c.real, c.mirror), c.ok) << c.real << " " << c.mirror;
}

TEST(ProxyMirror, StatsText) {
    // The values are positional, so they depend on the declaration order of the fields; four
    // different numbers expose a swap.
    EXPECT_EQ(to_text(SyncStats{12, 3, 40, 1}),
              "SyncStats { copied: 12, converted: 3, unchanged: 40, removed: 1 }");
}

} // namespace
} // namespace kiv_ls::proxy
