/*
 * Checks opening, creating and replacing files below a held folder against a small tree whose
 * links point both inside the project and out of it. Each test builds the tree anew, makes its
 * calls and compares the results, the errors and what is left on disk. The parameterized tests run
 * once with openat2 allowed and once on the folder-by-folder chain, chosen by a switch that
 * outlives a single test.
 */
#include "ide-vfs/path_beneath.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "fixture_tree.hpp"
#include "ide-vfs/write_atomic.hpp"

namespace {

using ide_core::IdeError;
using kiv_test::FixtureTree;
namespace p = ide_vfs::path;

// A project "p" beside an outside folder "out", with links from the project to both.
struct Trees {
    FixtureTree tree{{"p/sub/t.lua", "inside\n"}, {"out/t.lua", "outside\n"}};
    Trees() {
        // The targets built with tree.path() lead to the outside folder; "sub" and "t.lua" are
        // relative, resolved from the folder the link lies in, so they stay inside the project.
        tree.symlink("p/lnk", tree.path("out"));
        tree.symlink("p/in", "sub");
        tree.symlink("p/sub/file-out", tree.path("out/t.lua"));
        tree.symlink("p/sub/file-in", "t.lua");
    }
    p::HeldDir root() const { return p::hold_dir(tree.path("p")).value(); }
};

// Nothing below a held folder is reached through a link, wherever it points: with openat2 where
// the kernel has it, and folder by folder where it has not.
class PathBeneathBoth : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { p::set_openat2_for_tests(GetParam()); }
    // Put back on whatever the parameter was, or tests run later in the same process would stay on
    // the chain.
    void TearDown() override { p::set_openat2_for_tests(true); }
};

INSTANTIATE_TEST_SUITE_P(Openat2, PathBeneathBoth, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "chain"; });

TEST_P(PathBeneathBoth, OpensNothingThroughALink) {
    Trees t;
    struct Case {
        const char* rel;
        bool opens;
    };
    // "in/t.lua" and "sub/file-in" would end at the project's own file and are refused all the
    // same. "sub/none" fails only because it is absent, so the link check below skips it.
    const Case cases[] = {
        {"sub/t.lua", true},     {"lnk/t.lua", false},   {"in/t.lua", false},
        {"sub/file-out", false}, {"sub/file-in", false}, {"sub/none", false},
    };
    for (const auto& c : cases) {
        auto bytes = p::read_file_beneath(t.root(), c.rel, p::NO_LIMIT);
        EXPECT_EQ(bytes.has_value(), c.opens) << c.rel;
        if (c.opens) {
            EXPECT_EQ(*bytes, "inside\n") << c.rel;
        } else if (std::string_view(c.rel) != "sub/none") {
            EXPECT_TRUE(p::met_a_link(bytes.error())) << c.rel << ": " << bytes.error().display();
        }
    }
    // Asked to create, the call still stops at "lnk" before making "x", so nothing appears in the
    // outside folder.
    for (const char* folder : {"lnk", "in", "lnk/x/y"}) {
        auto held = p::hold_dir_beneath(t.root(), folder, true);
        ASSERT_FALSE(held) << folder;
        EXPECT_TRUE(p::met_a_link(held.error())) << folder << ": " << held.error().display();
    }
    EXPECT_FALSE(t.tree.exists("out/x"));
}

// The one-call open from the root and the folder-by-folder way answer alike: links inside are
// followed, links out and irregular files refused, missing folders made.
TEST_P(PathBeneathBoth, RegularFilesWithinARoot) {
    Trees t;
    // Nobody reads this FIFO, so a plain write-only open of it would block the test.
    ASSERT_EQ(::mkfifo(t.tree.path("p/sub/fifo").c_str(), 0644), 0);
    struct Case {
        const char* folder;
        const char* name;
        std::optional<IdeError> error;
        const char* lands;
    };
    // A link as the folder is judged by where it leads: "p/in" lands in "p/sub", "p/lnk" is
    // outside the root. A link as the file itself gives ELOOP.
    const Case cases[] = {
        {"p/sub", "t.lua", std::nullopt, "p/sub/t.lua"},
        {"p/in", "t.lua", std::nullopt, "p/sub/t.lua"},
        {"p/new/day", "x.jsonl", std::nullopt, "p/new/day/x.jsonl"},
        {"p/lnk", "t.lua", p::outside_root_error(), nullptr},
        {"p/sub", "fifo", p::not_regular_error(), nullptr},
        {"p/sub", "file-out", IdeError::from_errno(ELOOP), nullptr},
    };
    for (const auto& c : cases) {
        auto fd = p::open_regular_within(t.tree.path("p"), t.tree.path(c.folder), c.name,
                                         O_WRONLY | O_APPEND | O_CREAT, 0666);
        if (!c.error) {
            ASSERT_TRUE(fd) << c.folder << "/" << c.name << ": " << fd.error().display();
            EXPECT_TRUE(t.tree.exists(c.lands)) << c.lands;
            // O_NONBLOCK serves only the open; the descriptor handed back must have it cleared, or
            // the caller's later I/O would run in that mode.
            EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0) << c.name;
        } else {
            ASSERT_FALSE(fd) << c.folder << "/" << c.name;
            EXPECT_EQ(fd.error(), *c.error) << c.folder << "/" << c.name;
        }
    }
    EXPECT_EQ(t.tree.read("out/t.lua"), "outside\n");
}

TEST(PathBeneath, RealPlacesAndFoldersHeldWithinARoot) {
    Trees t;
    t.tree.symlink("p/sub/dangling", "gone.lua");
    // real_rel() needs a root that is itself a real path, and the fixture's own path may contain
    // links.
    const std::string root = p::real_path(t.tree.path("p")).value();
    // The last name has 304 bytes, above Linux's limit of 255, so it is an error and not just a
    // missing name to append.
    const std::string long_name = "p/sub/" + std::string(300, 'x') + ".lua";
    struct Case {
        std::string path;
        ide_core::Result<std::string> rel;
    };
    // For "p/new/a/b" the deepest existing ancestor is "p", so "new/a/b" is appended unresolved.
    // For "p/lnk/new" it is the link, which resolves outside.
    const Case cases[] = {
        {"p/sub/t.lua", "sub/t.lua"},
        {"p/in/t.lua", "sub/t.lua"},
        {"p/sub/file-in", "sub/t.lua"},
        {"p/new/a/b", "new/a/b"},
        {"p/lnk/t.lua", std::unexpected(p::outside_root_error())},
        {"p/sub/file-out", std::unexpected(p::outside_root_error())},
        {"p/lnk/new", std::unexpected(p::outside_root_error())},
        // What cannot be resolved says why, in the system's words.
        {"p/sub/dangling", std::unexpected(IdeError::from_errno(ENOENT))},
        {long_name, std::unexpected(IdeError::from_errno(ENAMETOOLONG))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p::real_rel(root, t.tree.path(c.path)), c.rel) << c.path;

    // The path runs through the link "in", so the folder is made as "p/sub/made", where stat looks
    // for it. A usual mask such as 022 takes no bits from 0700.
    auto inside = p::hold_dir_within(t.tree.path("p"), t.tree.path("p/in/made"), 0700);
    ASSERT_TRUE(inside) << inside.error().display();
    struct stat st {};
    ASSERT_EQ(::stat(t.tree.path("p/sub/made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto out = p::hold_dir_within(t.tree.path("p"), t.tree.path("p/lnk/made"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), p::outside_root_error());
    EXPECT_FALSE(t.tree.exists("out/made"));
}

TEST(PathBeneath, RegularFilesOnlyAndNoWait) {
    Trees t;
    ASSERT_EQ(::mkfifo(t.tree.path("p/sub/fifo").c_str(), 0644), 0);
    auto sub = p::hold_dir_beneath(t.root(), "sub").value();
    struct Case {
        const char* name;
        int flags;
        std::optional<IdeError> error;
    };
    // Without a reader the write-only open of the FIFO fails at once, while the read-only open
    // succeeds and is refused by a check afterwards; both must give the same error.
    const Case cases[] = {
        {"t.lua", O_WRONLY | O_APPEND, std::nullopt},
        {"fifo", O_WRONLY | O_APPEND | O_CREAT, p::not_regular_error()},
        {"fifo", O_RDONLY, p::not_regular_error()},
        {"file-out", O_WRONLY | O_APPEND | O_CREAT, IdeError::from_errno(ELOOP)},
    };
    for (const auto& c : cases) {
        auto fd = p::open_regular_at(sub, c.name, c.flags, 0666);
        if (!c.error) {
            EXPECT_TRUE(fd) << c.name;
        } else {
            ASSERT_FALSE(fd) << c.name;
            EXPECT_EQ(fd.error(), *c.error) << c.name;
        }
    }
}

// The replacement in a held folder stays in that folder, and a final link is refused rather
// than written through or replaced.
TEST(PathBeneath, WriteAtomicAtStaysInTheHeldFolder) {
    Trees t;
    auto sub = p::hold_dir_beneath(t.root(), "sub").value();
    ASSERT_TRUE(p::write_atomic_at(sub, "t.lua", "new\n"));
    EXPECT_EQ(t.tree.read("p/sub/t.lua"), "new\n");
    ASSERT_TRUE(p::write_atomic_at(sub, "n.lua", "n\n"));
    EXPECT_EQ(t.tree.read("p/sub/n.lua"), "n\n");
    auto through = p::write_atomic_at(sub, "file-out", "x\n");
    ASSERT_FALSE(through);
    EXPECT_TRUE(p::met_a_link(through.error()));
    EXPECT_EQ(t.tree.read("out/t.lua"), "outside\n");
    // The folder held is written even after its name was swapped for a link out.
    ASSERT_EQ(::renameat2(AT_FDCWD, t.tree.path("p/sub").c_str(), AT_FDCWD,
                          t.tree.path("p/lnk").c_str(), RENAME_EXCHANGE),
              0);
    // After the exchange the real folder is named "p/lnk" and "p/sub" is the link out. Resolving
    // the stored path again would write into "out"; the held descriptor still refers to the real
    // folder.
    ASSERT_TRUE(p::write_atomic_at(sub, "t.lua", "again\n"));
    EXPECT_EQ(t.tree.read("p/lnk/t.lua"), "again\n");
    EXPECT_EQ(t.tree.read("out/t.lua"), "outside\n");
}

} // namespace
