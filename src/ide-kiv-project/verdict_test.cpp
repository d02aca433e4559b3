/*
 * Pins which writer may write which path of a project, and the exact text given when it may not.
 * The tests ask the fixture's kernel through `verdict` (allow, confirm or deny), `check` (the same
 * decision as success or an error) and `check_inside` (the path alone). Together they fix an order
 * of decision: outside the root first, then a locked file, then the rule of the zone. Modes, links
 * and the immutable flag are put on real files, so a test that writes beside the tree or sets the
 * flag undoes that itself.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>

#include "kernel_test_fixture.hpp"

namespace ide_kiv_project_test {
namespace {

using ide_core::ErrorKind;
using ide_kiv_project::kernel::zone_verdict;

const Verdict A = Verdict::allow();
Verdict C(std::string_view reason) {
    return Verdict::confirm(reason);
}
Verdict D(std::string_view reason) {
    return Verdict::deny(reason);
}

// The order is shared with the verdict columns in `WriterByZoneTable`, where column `w` belongs to
// `WRITERS[w]`. Moving an entry here without moving the columns compares verdicts of the wrong
// writer.
constexpr std::array<Writer, 8> WRITERS = {
    Writer::human,
    Writer::ai,
    Writer::mcp,
    Writer::converter,
    Writer::frameworkUpdater,
    Writer::packager,
    Writer::importer,
    Writer::migration,
};

// Compared with the kernel's reason character by character, so a change of wording there has to be
// repeated here.
const std::string LOCKED = "文件已锁定（只读或 uchg），先在系统里解锁";
const std::string OUTSIDE = "不在工程目录内";

class VerdictTest : public KernelTest {};

// Checks the zone rules twice per cell: through a real path, and directly by zone. A failure in
// the first alone points at path handling, a failure in both at the rule itself.
TEST_F(VerdictTest, WriterByZoneTable) {
    const std::string kivlocal = "IDE 自己的本地记录（回执、备份、缓存），AI 不能写";
    const std::string foreign = "其他工具的文件，IDE 不改";
    const std::string log = "日志由引擎和工具写，不能改";
    const std::string fw = "kiv 框架区，只能通过 kiv 更新写入";
    const std::string prod_c = "转表产物，下次转表会覆盖；应该改源表再转表";
    const std::string prod_d = "转表产物不手写：改源表后转表";
    const std::string eng_d = "引擎配置，只能由你手工改";
    const std::string cred_d = "含密码或令牌的文件，只能由你手工改";
    struct Row {
        std::string path;
        Zone zone;
        // human, ai, mcp, converter, frameworkUpdater, packager, importer, migration
        std::array<Verdict, 8> verdicts;
    };
    // One row per zone. Read `kiv/dev/配置/t.lua` as: human must confirm (`prod_c`), converter, the
    // fourth column, may write freely, and the other six are denied with `prod_d`. This test
    // creates none of the files, so no lock can hide the zone's rule.
    const Row rows[] = {
        {".kiv/project.toml", Zone::kivConfig, {A, C("工程配置"), C("工程配置"), A, A, A, A, A}},
        {".kiv/local/cache/x.bin", Zone::kivLocal, {A, D(kivlocal), D(kivlocal), A, A, A, A, A}},
        {".kiv/backups/x",
         Zone::foreign,
         {D(foreign), D(foreign), D(foreign), D(foreign), D(foreign), D(foreign), D(foreign),
          D(foreign)}},
        {"kiv/main/x.lua",
         Zone::serverFramework,
         {D(fw), D(fw), D(fw), D(fw), A, D(fw), D(fw), D(fw)}},
        {"kiv/dev/a.lua", Zone::serverDev, {A, A, A, A, A, A, A, A}},
        {"kiv/dev/配置/t.lua",
         Zone::serverProduct,
         {C(prod_c), D(prod_d), D(prod_d), A, D(prod_d), D(prod_d), D(prod_d), D(prod_d)}},
        {"kiv/log/a.log",
         Zone::log,
         {D(log), D(log), D(log), D(log), D(log), D(log), D(log), D(log)}},
        {"M2/Envir/Data/x.txt", Zone::officialData, {A, C("官方表"), C("官方表"), A, A, A, A, A}},
        {"M2/config.ini",
         Zone::engineConfig,
         {C("引擎配置"), D(eng_d), D(eng_d), D(eng_d), D(eng_d), D(eng_d), D(eng_d), D(eng_d)}},
        {"M2/Envir/QuestDiary/a.txt", Zone::serverOther, {A, A, A, A, A, A, A, A}},
        {"client/kiv/main/x.lua",
         Zone::clientFramework,
         {D(fw), D(fw), D(fw), D(fw), A, D(fw), D(fw), D(fw)}},
        {"client/kiv/dev/a.lua", Zone::clientDev, {A, A, A, A, A, A, A, A}},
        {"client/kiv/dev/config/t.lua",
         Zone::clientProduct,
         {C(prod_c), D(prod_d), D(prod_d), A, D(prod_d), D(prod_d), D(prod_d), D(prod_d)}},
        {"client/GUIExport/a.lua", Zone::guiExport, {A, A, A, A, A, A, A, A}},
        {"client/scripts/game_config/x.lua",
         Zone::officialMirror,
         {C(prod_c), D(prod_d), D(prod_d), A, D(prod_d), D(prod_d), D(prod_d), D(prod_d)}},
        {"client/res/a.png", Zone::clientAsset, {A, A, A, A, A, A, A, A}},
        {"client/x.lua", Zone::clientOther, {A, A, A, A, A, A, A, A}},
        {"excel/a.xlsx", Zone::configSource, {A, A, A, A, A, A, A, A}},
        {"convert/a.py", Zone::convertTool, {A, A, A, A, A, A, A, A}},
        {"env.json",
         Zone::credential,
         {C("含密码或令牌的文件"), D(cred_d), D(cred_d), D(cred_d), D(cred_d), D(cred_d), D(cred_d),
          D(cred_d)}},
        {"readme.md", Zone::other, {A, A, A, A, A, A, A, A}},
    };
    // Indexed by the numeric value of `Zone` without a bounds check, so the size must stay above
    // the largest zone value in the rows. The final loop then fails for a value below 21 that no
    // row reaches.
    std::array<bool, 21> covered{};
    for (const auto& row : rows) {
        // Fatal on purpose: with the wrong zone, the eight comparisons below would fail for a
        // reason that has nothing to do with the writers.
        ASSERT_EQ(classifier_->zone(abs(row.path)), row.zone) << row.path;
        covered[static_cast<std::size_t>(row.zone)] = true;
        for (std::size_t w = 0; w < WRITERS.size(); ++w) {
            EXPECT_EQ(kernel_->verdict(WRITERS[w], abs(row.path)), row.verdicts[w])
                << row.path << " writer " << ide_kiv_project::kernel::writer_name(WRITERS[w]);
            EXPECT_EQ(zone_verdict(WRITERS[w], row.zone), row.verdicts[w]);
        }
    }
    for (bool c : covered)
        EXPECT_TRUE(c);
}

TEST_F(VerdictTest, OutsideTheRootIsDeniedFirst) {
    // The sibling's name begins with the root's whole name: for a root `/tmp/p` it is `/tmp/p2`. A
    // bare string prefix test would take it for a path inside, so the comparison has to respect
    // component borders.
    const std::string sibling = tree_.root().native() + "2";
    fs::create_directories(sibling);
    { std::ofstream(sibling + "/x.lua") << "x"; }
    fs::permissions(sibling + "/x.lua", fs::perms::owner_read); // locked, but outside decides first
    struct Case {
        fs::path path;
    };
    // The last case shows that a relative path counts as outside; it is not resolved against the
    // root.
    const Case cases[] = {{sibling + "/x.lua"},
                          {"/etc/passwd"},
                          {tree_.root().parent_path() / "other"},
                          {"relative.lua"}};
    for (const auto& c : cases) {
        for (Writer w : WRITERS)
            EXPECT_EQ(kernel_->verdict(w, c.path), D(OUTSIDE)) << c.path;
    }
    // The sibling stands next to the fixture's tree, not in it, so it is removed here.
    fs::remove_all(sibling);
    // The root itself and paths below it with a trailing "/" or "." components are inside.
    EXPECT_EQ(kernel_->verdict(Writer::ai, fs::path(tree_.root().native() + "/./readme.md")), A);
}

// `check_inside` is stricter than `verdict`: it looks at the real location of the parent directory
// and refuses dot components instead of resolving them.
TEST_F(VerdictTest, CheckInsideRefusesDotsAndRealParentsOutside) {
    write_file("kiv/dev/a.lua", "x");
    const std::string outside_dir = tree_.root().native() + "-out";
    fs::create_directories(outside_dir);
    // By its text, a path through this link lies under the root, but the directory it leads to
    // does not. Only resolving the parent tells the two apart.
    fs::create_directory_symlink(outside_dir, abs("kiv/dev/link"));
    const std::string root = tree_.root().native();
    struct Case {
        std::string path;
        bool inside;
    };
    // `kiv/dev/../dev/a.lua` would end up inside and is refused all the same, so the presence of
    // `..` or `.` decides, not where it leads. A doubled slash is accepted. The file may be
    // absent, but its parent directory must exist.
    const Case cases[] = {
        {root + "/kiv/dev/a.lua", true},
        {root + "/kiv/dev/new.lua", true}, // a file that does not exist yet
        {root + "//kiv/dev/a.lua", true},
        {root + "/kiv/dev/../../x/y.lua", false},
        {root + "/kiv/dev/../dev/a.lua", false},
        {root + "/kiv/./dev/a.lua", false},
        {root + "/kiv/dev/link/a.lua", false}, // the real parent lies outside
        {root + "/missing/a.lua", false},      // no real parent at all
        {"/etc/passwd", false},
    };
    for (const auto& c : cases) {
        auto got = kernel_->check_inside(c.path);
        EXPECT_EQ(got.has_value(), c.inside) << c.path;
        // The expectation above does not stop the test, so `error()` is read only once the result
        // is known to hold one.
        if (!c.inside && !got) {
            EXPECT_EQ(got.error().kind, ErrorKind::PermissionDenied);
            EXPECT_TRUE(got.error().message.starts_with("不能写入 ")) << got.error().message;
            EXPECT_TRUE(got.error().message.ends_with("：" + OUTSIDE)) << got.error().message;
        }
    }
    // The message keeps the path as it was given below the root, with its `..` parts, rather than
    // a shortened form.
    EXPECT_EQ(kernel_->check_inside(root + "/kiv/dev/../../x/y.lua").error().message,
              "不能写入 kiv/dev/../../x/y.lua：" + OUTSIDE);
    fs::remove_all(outside_dir);
}

TEST_F(VerdictTest, LockedFilesAreDeniedForEveryWriter) {
    // The framework updater is the one writer this zone allows, so its denial can come from the
    // lock alone. The other seven would be denied by the zone anyway; getting `LOCKED` instead of
    // the framework reason shows that the lock is judged first.
    write_file("kiv/main/ro.lua", "x");
    fs::permissions(abs("kiv/main/ro.lua"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    write_file("readme.md", "x");
    // The owner may write but not read, so a lock must be told by missing write permission, not by
    // failing to open the file for reading.
    fs::permissions(abs("readme.md"), fs::perms::owner_write); // 0200: writable by its owner
    for (Writer w : WRITERS) {
        EXPECT_EQ(kernel_->verdict(w, abs("kiv/main/ro.lua")), D(LOCKED));
        EXPECT_EQ(kernel_->verdict(w, abs("readme.md")), A);
        // A file that does not exist yet cannot be locked, which leaves the zone to decide.
        EXPECT_EQ(kernel_->verdict(w, abs("missing.md")), A);
    }
    // Confirmation, the last argument, lifts a confirm verdict but never a deny, here for a writer
    // the zone itself would allow.
    auto denied = kernel_->check(Writer::frameworkUpdater, abs("kiv/main/ro.lua"), true);
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error().kind, ErrorKind::PermissionDenied);
    EXPECT_EQ(denied.error().message, "不能写入 kiv/main/ro.lua：" + LOCKED);
}

TEST_F(VerdictTest, SymbolicLinksAreJudgedByTheFileTheyReplace) {
    write_file("ro.txt", "x");
    fs::permissions(abs("ro.txt"), fs::perms::owner_read);
    write_file("rw.txt", "x");
    // The links differ in nothing but their targets, so differing verdicts must come from the
    // target's mode.
    tree_.symlink("to-ro.txt", "ro.txt");
    tree_.symlink("to-rw.txt", "rw.txt");
    // With no target there is nothing to be locked, and the verdict falls back to the zone.
    tree_.symlink("dangling.txt", "nowhere.txt");
    EXPECT_EQ(kernel_->verdict(Writer::human, abs("to-ro.txt")), D(LOCKED));
    EXPECT_EQ(kernel_->verdict(Writer::human, abs("to-rw.txt")), A);
    EXPECT_EQ(kernel_->verdict(Writer::human, abs("dangling.txt")), A);
}

// Sets or clears the inode immutable flag; false where the file system or the
// capabilities refuse.
bool set_immutable(const fs::path& path, bool on) {
    // Read access is enough for both flag calls. `O_NONBLOCK` keeps the open from waiting if the
    // path is a FIFO.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Changes one bit of the flags just read and writes the rest back as they were; setting a
        // bare `FS_IMMUTABLE_FL` would clear the file's other attributes.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Guarantees that a flag set by a test is cleared again, even when a fatal assertion ends the test
// early.
class ImmutableTest : public VerdictTest {
protected:
    void TearDown() override {
        // Must come before the base class's teardown: an immutable file cannot be unlinked, so a
        // removal of the tree would fail on it.
        if (flagged_) set_immutable(abs("frozen.lua"), false);
        VerdictTest::TearDown();
    }
    // True while `frozen.lua` carries the flag; it stays false if setting the flag was refused.
    bool flagged_ = false;
};

TEST_F(ImmutableTest, ImmutableFlagLocksAWritableFile) {
    write_file("frozen.lua", "x");
    // The mode allows writing, so a `LOCKED` verdict below can come only from the flag.
    fs::permissions(abs("frozen.lua"), static_cast<fs::perms>(0644));
    flagged_ = set_immutable(abs("frozen.lua"), true);
    if (!flagged_)
        GTEST_SKIP() << "this file system or these capabilities refuse the immutable flag";
    tree_.symlink("to-frozen.lua", "frozen.lua");
    for (Writer w : WRITERS) {
        EXPECT_EQ(kernel_->verdict(w, abs("frozen.lua")), D(LOCKED));
        EXPECT_EQ(kernel_->verdict(w, abs("to-frozen.lua")), D(LOCKED));
    }
    // If clearing fails the test ends here with `flagged_` still true, and `TearDown` tries once
    // more.
    ASSERT_TRUE(set_immutable(abs("frozen.lua"), false));
    flagged_ = false;
    // The same path is allowed again as soon as the flag is gone, so the kernel must not hold on
    // to the earlier lock result.
    EXPECT_EQ(kernel_->verdict(Writer::human, abs("frozen.lua")), A);
}

// An unconfirmed confirm verdict becomes `InvalidInput` with the bare reason; a deny becomes
// `PermissionDenied` with path and reason, whatever `confirmed` says.
TEST_F(VerdictTest, CheckTurnsVerdictsIntoTwoErrors) {
    struct Case {
        Writer writer;
        std::string path;
        bool confirmed;
        // No value means the check must succeed, and `message` is then not looked at.
        std::optional<ErrorKind> kind;
        std::string message;
    };
    const Case cases[] = {
        {Writer::ai, ".kiv/project.toml", false, ErrorKind::InvalidInput, "需要确认：工程配置"},
        {Writer::ai, ".kiv/project.toml", true, std::nullopt, ""},
        {Writer::mcp, "M2/Envir/Data/x.txt", false, ErrorKind::InvalidInput, "需要确认：官方表"},
        {Writer::human, "kiv/dev/配置/t.lua", false, ErrorKind::InvalidInput,
         "需要确认：转表产物，下次转表会覆盖；应该改源表再转表"},
        {Writer::human, "kiv/dev/配置/t.lua", true, std::nullopt, ""},
        {Writer::converter, "kiv/dev/配置/t.lua", false, std::nullopt, ""},
        {Writer::ai, "kiv/dev/配置/t.lua", true, ErrorKind::PermissionDenied,
         "不能写入 kiv/dev/配置/t.lua：转表产物不手写：改源表后转表"},
        {Writer::ai, "env.json", true, ErrorKind::PermissionDenied,
         "不能写入 env.json：含密码或令牌的文件，只能由你手工改"},
        {Writer::mcp, "M2/config.ini", true, ErrorKind::PermissionDenied,
         "不能写入 M2/config.ini：引擎配置，只能由你手工改"},
        {Writer::human, "kiv/log/a.log", true, ErrorKind::PermissionDenied,
         "不能写入 kiv/log/a.log：日志由引擎和工具写，不能改"},
        {Writer::ai, "readme.md", false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto got = kernel_->check(c.writer, abs(c.path), c.confirmed);
        if (!c.kind) {
            // The streamed `error()` is evaluated only when the expectation fails, that is, when
            // an error is really there.
            EXPECT_TRUE(got.has_value()) << c.path << ": " << got.error().message;
            continue;
        }
        ASSERT_FALSE(got.has_value()) << c.path;
        EXPECT_EQ(got.error().kind, *c.kind) << c.path;
        EXPECT_EQ(got.error().message, c.message);
        EXPECT_FALSE(got.error().data.has_value());
    }
}

TEST_F(VerdictTest, OutsideDenialNamesTheRelativeForm) {
    auto got = kernel_->check(Writer::human, "/etc/hosts", false);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::PermissionDenied);
    // For a path outside the root, the whole absolute path follows an additional slash, hence the
    // two slashes.
    EXPECT_EQ(got.error().message, "不能写入 //etc/hosts：不在工程目录内");
}

// Ties each name to the numeric value of its `Writer`, so reordering the enumeration breaks this
// test. Names match exactly: other case, an underscore spelling or a trailing space gives no
// writer.
TEST(WriterNames, RoundTripAndRejectOthers) {
    const char* names[] = {"human",    "ai",       "mcp",      "converter", "frameworkUpdater",
                           "packager", "importer", "migration"};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(ide_kiv_project::kernel::writer_name(static_cast<Writer>(i)), names[i]);
        EXPECT_EQ(ide_kiv_project::kernel::writer_from_name(names[i]), static_cast<Writer>(i));
    }
    for (const char* bad : {"Human", "AI", "", "framework_updater", "human "}) {
        EXPECT_FALSE(ide_kiv_project::kernel::writer_from_name(bad).has_value()) << bad;
    }
}

} // namespace
} // namespace ide_kiv_project_test
