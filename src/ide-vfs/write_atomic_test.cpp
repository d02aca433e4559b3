/*
 * Runs write_atomic on real files in fixture trees and checks the result, the bytes, the modes and
 * links, and, by listing the tree, that no temporary file stays behind. Work that needs an
 * unprivileged user or a file-size limit runs in a child process and reports back through its exit
 * status, while the parent prepares the files and checks them afterwards. Handing files to another
 * user takes root. Several tests predict the next temporary name from the process-wide
 * TMP_COUNTER, so no other write may come between the prediction and the call under test.
 */
#include "ide-vfs/write_atomic.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "as_user.hpp"
#include "fixture_tree.hpp"
#include "ide-vfs/loaded_text.hpp"
#include "ide-vfs/path.hpp"

namespace {

namespace fs = std::filesystem;
using ide_core::ErrorKind;
using ide_core::IdeError;
using ide_vfs::path::TMP_COUNTER;
using ide_vfs::path::write_atomic;
using kiv_test::FixtureTree;

// Every entry under `root`, root-relative; what a call created or left behind shows here.
std::set<std::string> entries(const FixtureTree& tree) {
    std::set<std::string> out;
    // The iterator does not descend into linked directories by default, so a link to a folder
    // counts as one entry and its contents are not listed twice.
    for (auto it = fs::recursive_directory_iterator(tree.root());
         it != fs::recursive_directory_iterator(); ++it) {
        out.insert(it->path().lexically_relative(tree.root()).string());
    }
    return out;
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value. After a failure the caller gets the zeroed struct. stat follows links, so a link's
    // path yields its target's data.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

mode_t mode_of(const std::string& path) {
    // The mask keeps setuid, setgid and sticky along with the permission bits and drops the file
    // type.
    return stat_of(path).st_mode & 07777;
}

// The temporary name the next call gives a target named `name`.
std::string next_tmp_name(const std::string& name) {
    // Reads the counter without advancing it. The writer names its file with the value from before
    // its own increment, so this name holds for exactly the next write. `name` must be given as
    // messages display it, with invalid bytes already replaced.
    return "." + name + ".tessaryn-tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(TMP_COUNTER.load());
}

class UmaskGuard {
public:
    // umask can only be read by setting it, so the constructor's one call both installs the new
    // mask and yields the old one. The mask belongs to the whole process: files created by other
    // threads during the guard's life would get it too.
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(WriteAtomic, WritesBytesExactlyAndReturnsMtime) {
    const std::string big(1 << 20, 'z');
    struct Case {
        const char* name;
        bool existing;
        std::string bytes;
    };
    // The binary case passes its length, 5, because a plain literal would end at its leading NUL
    // and leave an empty string.
    const Case cases[] = {
        {"replace with text", true, "new content\n"},
        {"replace with empty", true, ""},
        {"new empty file", false, ""},
        {"new binary file", false, std::string("\0\r\n\xff\xfe", 5)},
        {"replace with 1 MiB", true, big},
    };
    for (const auto& c : cases) {
        FixtureTree tree({{"d/keep.txt", "keep"}});
        // The longer old text would show through at the end if the new bytes were laid over it
        // without replacing the whole file.
        if (c.existing) tree.add({"d/f.txt", "old content that is longer than the new one"});
        const std::string path = tree.path("d/f.txt");
        auto r = write_atomic(path, c.bytes);
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_EQ(tree.read("d/f.txt"), c.bytes) << c.name;
        // Exact equality of doubles holds because both sides pass the same nanosecond time through
        // mtime_ms.
        EXPECT_EQ(*r, ide_vfs::mtime_ms(stat_of(path))) << c.name;
        EXPECT_GT(*r, 0) << c.name;
        EXPECT_EQ(entries(tree), (std::set<std::string>{"d", "d/f.txt", "d/keep.txt"})) << c.name;
    }
}

TEST(WriteAtomic, FollowsSymlinksAndKeepsThem) {
    struct Link {
        std::string at;
        std::string target;
    };
    struct Case {
        const char* name;
        std::vector<Link> links;
        std::string write_through;
    };
    // Link targets are relative to the link's own folder, hence "../d/real.txt" for o/link. In the
    // last case the final name is no link, so resolving the target leaves the path alone and the
    // linked folder is followed when it is opened.
    const Case cases[] = {
        {"link beside", {{"d/link", "real.txt"}}, "d/link"},
        {"chain", {{"l1", "d/real.txt"}, {"l2", "l1"}}, "l2"},
        {"relative from another directory", {{"o/link", "../d/real.txt"}}, "o/link"},
        {"through a linked directory", {{"dl", "d"}}, "dl/real.txt"},
    };
    for (const auto& c : cases) {
        FixtureTree tree({{"d/real.txt", "old"}, {"o/", ""}});
        for (const auto& l : c.links)
            tree.symlink(l.at, l.target);
        const auto before = entries(tree);
        auto r = write_atomic(tree.path(c.write_through), "new");
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_EQ(tree.read("d/real.txt"), "new") << c.name;
        for (const auto& l : c.links) {
            const fs::path at = tree.root() / l.at;
            EXPECT_TRUE(fs::is_symlink(at)) << c.name << " " << l.at;
            // Comparing the stored target text also catches a link that was recreated with a
            // resolved or absolute path.
            EXPECT_EQ(fs::read_symlink(at).string(), l.target) << c.name;
        }
        EXPECT_EQ(entries(tree), before) << c.name;
    }
}

TEST(WriteAtomic, KeepsTheLinkedFilesMode) {
    FixtureTree tree({{"real.sh", "old"}});
    tree.symlink("link", "real.sh");
    ASSERT_EQ(::chmod(tree.path("real.sh").c_str(), 0750), 0);
    // The write goes to a fresh file, so 0750 can only come from copying the mode of the link's
    // target.
    ASSERT_TRUE(write_atomic(tree.path("link"), "new"));
    EXPECT_EQ(mode_of(tree.path("real.sh")), 0750u);
}

TEST(WriteAtomic, DanglingLinkIsNotFound) {
    struct Case {
        const char* name;
        std::string target;
        IdeError error;
    };
    // The path itself exists as a link, so the error comes from resolving it, before a temporary
    // name is drawn. A missing file and a missing folder both end in ENOENT, a link to itself in
    // ELOOP.
    const Case cases[] = {
        {"missing file", "missing.txt", IdeError::from_errno(ENOENT)},
        {"missing directory", "nodir/missing.txt", IdeError::from_errno(ENOENT)},
        {"link to itself", "gone", IdeError::from_errno(ELOOP)},
    };
    // Ties ENOENT to the NotFound kind, since the loop below compares whole errors built by the
    // same from_errno.
    ASSERT_EQ(cases[0].error.kind, ErrorKind::NotFound);
    for (const auto& c : cases) {
        FixtureTree tree({{"other.txt", "x"}});
        tree.symlink("gone", c.target);
        const auto before = entries(tree);
        auto r = write_atomic(tree.path("gone"), "new");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error().display();
        EXPECT_EQ(entries(tree), before) << c.name;
    }
}

TEST(WriteAtomic, DirectoryIsInvalidInputAndCreatesNothing) {
    FixtureTree tree({{"dir/inner.txt", "x"}, {std::string("d\xff/"), ""}});
    tree.symlink("to-dir", "dir");
    // A link is resolved to its real path before the message is made, so the "to-dir" case needs
    // the canonical root, which differs if the fixture lies behind a link itself.
    const std::string real_root = fs::canonical(tree.root()).string();
    struct Case {
        std::string path;
        std::string message;
    };
    // Messages repeat the path as given, trailing "/" or "/." included, except that a link is
    // replaced by its target. The byte 0xff is not valid UTF-8 and is displayed as U+FFFD, the
    // bytes EF BF BD.
    const Case cases[] = {
        {tree.path("dir"), tree.path("dir") + " is a directory"},
        {tree.path("dir") + "/", tree.path("dir") + "/ is a directory"},
        {tree.path("dir") + "/.", tree.path("dir") + "/. is a directory"},
        {tree.path("to-dir"), real_root + "/dir is a directory"},
        {tree.path("d\xff"), tree.path("d\xEF\xBF\xBD") + " is a directory"},
    };
    const auto before = entries(tree);
    for (const auto& c : cases) {
        auto r = write_atomic(c.path, "new");
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), IdeError(ErrorKind::InvalidInput, c.message));
        EXPECT_EQ(entries(tree), before) << c.path;
    }
}

TEST(WriteAtomic, NewFileModeIsAllLessUmask) {
    // Mask 027 gives 0666 & ~027 = 0640. Mask 0777 gives mode 0, and the write still succeeds
    // because permissions are checked when a file is opened, not on writes through the open
    // descriptor.
    const mode_t masks[] = {022, 027, 077, 0, 0777};
    for (mode_t mask : masks) {
        FixtureTree tree;
        {
            UmaskGuard guard(mask);
            ASSERT_TRUE(write_atomic(tree.path("new.txt"), "x"));
        }
        EXPECT_EQ(mode_of(tree.path("new.txt")), 0666 & ~mask) << std::oct << mask;
    }
}

TEST(WriteAtomic, ReplacedFileKeepsExactlyItsOldMode) {
    // Modes 0444 and 0000 don't hinder the replacement, as a rename needs rights on the folder,
    // not on the file. The last four add setuid, setgid or sticky bits, which would be lost if
    // only the 0777 part were copied.
    const mode_t modes[] = {0644, 0755, 0444, 0000, 02644, 04755, 06711, 01600};
    for (mode_t mode : modes) {
        FixtureTree tree({{"f", "old"}});
        ASSERT_EQ(::chmod(tree.path("f").c_str(), mode), 0);
        // chmod can silently drop the setgid bit when the caller is not in the file's group, so
        // the starting mode is confirmed before it is compared with the final one.
        ASSERT_EQ(mode_of(tree.path("f")), mode);
        auto r = write_atomic(tree.path("f"), "new");
        ASSERT_TRUE(r) << std::oct << mode << ": " << r.error().display();
        EXPECT_EQ(mode_of(tree.path("f")), mode) << std::oct << mode;
        EXPECT_EQ(tree.read("f"), "new") << std::oct << mode;
    }
}

// Directories and files handed to uid 65534, whose writes then run in a child.
struct OwnedEntry {
    std::string path;
    mode_t mode;
    // When false the entry goes to root, and the child gets only the rights its mode grants to
    // others.
    bool nobody;
};

void hand_over(const FixtureTree& tree, const std::vector<OwnedEntry>& owned) {
    // The fixture root is 0700; the child must be able to reach inside.
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
    for (const auto& e : owned) {
        const std::string p = tree.path(e.path);
        const uid_t id = e.nobody ? kiv_test::NOBODY_UID : 0;
        // The owner is changed before the mode because chown may clear the setuid and setgid bits.
        ASSERT_EQ(::chown(p.c_str(), id, id), 0) << p;
        ASSERT_EQ(::chmod(p.c_str(), e.mode), 0) << p;
    }
}

TEST(WriteAtomic, AsUnprivilegedUser) {
    struct Case {
        const char* name;
        bool dir_writable;               // directory owned by the user
        std::optional<mode_t> file_mode; // nullopt: the file does not exist
        std::optional<ErrorKind> error;  // nullopt: success
    };
    // In the locked folder the temporary file is refused, which leads to the write in place if the
    // target exists. Mode 0200 fails the read-write open and succeeds with the write-only one;
    // 0444 fails both. A missing file gets no such second try. In the user's own folder the rename
    // works whatever the file's mode.
    const Case cases[] = {
        {"locked dir, writable file rewritten in place", false, 0644, std::nullopt},
        {"locked dir, write-only file rewritten in place", false, 0200, std::nullopt},
        {"locked dir, missing file", false, std::nullopt, ErrorKind::PermissionDenied},
        {"locked dir, read-only file", false, 0444, ErrorKind::PermissionDenied},
        {"own dir, read-only file replaced", true, 0444, std::nullopt},
        {"own dir, no-access file replaced", true, 0000, std::nullopt},
    };
    const std::string old = "old content, longer than the new";
    for (const auto& c : cases) {
        FixtureTree tree({{"dir/", ""}});
        // Mode 0755 lets the child enter the folder in both cases, but create or rename entries
        // only when it owns it.
        std::vector<OwnedEntry> owned = {{"dir", 0755, c.dir_writable}};
        if (c.file_mode) {
            tree.add({"dir/f.txt", old});
            owned.push_back({"dir/f.txt", *c.file_mode, true});
        }
        hand_over(tree, owned);
        ino_t inode_before = c.file_mode ? stat_of(tree.path("dir/f.txt")).st_ino : 0;
        const std::string path = tree.path("dir/f.txt");

        // The child's result arrives as its exit status: 0 as expected, 1 for a write that should
        // have failed, and 10 plus the error kind for a wrong error.
        int status = kiv_test::run_as_nobody([&] {
            auto r = write_atomic(path, "new");
            if (!c.error) return r ? 0 : 10 + static_cast<int>(r.error().kind);
            if (r) return 1;
            return r.error().kind == *c.error ? 0 : 10 + static_cast<int>(r.error().kind);
        });
        EXPECT_EQ(status, 0) << c.name;

        if (!c.file_mode) {
            EXPECT_EQ(entries(tree), (std::set<std::string>{"dir"})) << c.name;
            continue;
        }
        EXPECT_EQ(entries(tree), (std::set<std::string>{"dir", "dir/f.txt"})) << c.name;
        const struct stat after = stat_of(path);
        EXPECT_EQ(after.st_mode & 07777, *c.file_mode) << c.name;
        // Holds on both routes: a write in place keeps the owner, and a replacement is created by
        // the child itself.
        EXPECT_EQ(after.st_uid, kiv_test::NOBODY_UID) << c.name;
        EXPECT_EQ(tree.read("dir/f.txt"), c.error ? old : "new") << c.name;
        if (!c.dir_writable) {
            // A rename would bring in a new inode, so the same number shows that the file was
            // rewritten where it was.
            EXPECT_EQ(after.st_ino, inode_before) << c.name << ": not in place";
        }
    }
}

TEST(WriteAtomic, LeftoverTemporaryFileIsAlreadyExists) {
    struct Case {
        const char* name;
        std::string target;   // file name
        std::string tmp_base; // its name as it appears in the temporary name
        bool existing;
    };
    // The temporary name is built from the displayed file name, so the byte 0xff appears in it as
    // EF BF BD, while the target keeps its raw byte.
    const Case cases[] = {
        {"existing target", "main.lua", "main.lua", true},
        {"missing target", "main.lua", "main.lua", false},
        {"name with an invalid byte", "a\xff.txt", "a\xEF\xBF\xBD.txt", true},
    };
    for (const auto& c : cases) {
        FixtureTree tree;
        if (c.existing) tree.add({c.target, "old"});
        // Must come before the write and after any other one, since the leftover blocks only the
        // name made from the current counter value.
        const std::string leftover = next_tmp_name(c.tmp_base);
        tree.add({leftover, "leftover"});
        const auto before = entries(tree);
        const std::uint32_t counter = TMP_COUNTER.load();

        auto r = write_atomic(tree.path(c.target), "new");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), IdeError::from_errno(EEXIST)) << c.name;
        EXPECT_EQ(r.error().display(), "AlreadyExists: File exists (os error 17)");
        // The number is used up even though the open failed, so a retry would get another name and
        // not meet the same leftover again.
        EXPECT_EQ(TMP_COUNTER.load(), counter + 1) << c.name;
        EXPECT_EQ(entries(tree), before) << c.name;
        if (c.existing) {
            EXPECT_EQ(tree.read(c.target), "old") << c.name;
        }
        // The call fails at the exclusive open, ahead of the cleanup that unlinks the temporary
        // name, so a file it did not create is not deleted.
        EXPECT_EQ(tree.read(leftover), "leftover") << c.name;
    }
}

TEST(WriteAtomic, OptionsSetTheModeAndRefuseToReplace) {
    // Under this mask a created file would get at most 0600, so the expected 0644 shows that an
    // explicit mode is set after creation and ignores the mask.
    UmaskGuard umask(077);
    struct Case {
        const char* name;
        bool existing;
        ide_vfs::path::AtomicOptions options;
        bool written;
        mode_t mode;
    };
    const Case cases[] = {
        {"exact mode on a new file", false, {.mode = 0644}, true, 0644},
        {"exact mode over the old one", true, {.mode = 0600}, true, 0600},
        {"exclusive new file", false, {.mode = 0600, .exclusive = true}, true, 0600},
        {"exclusive over an existing file", true, {.mode = 0600, .exclusive = true}, false, 0640},
    };
    for (const auto& c : cases) {
        FixtureTree tree;
        if (c.existing) {
            tree.add({"f", "old"});
            // 0640 matches none of the requested modes, so a kept mode can be told from a newly
            // set one.
            ASSERT_EQ(::chmod(tree.path("f").c_str(), 0640), 0);
        }
        auto r = write_atomic(tree.path("f"), "new", c.options);
        EXPECT_EQ(entries(tree), std::set<std::string>{"f"}) << c.name;
        EXPECT_EQ(mode_of(tree.path("f")), c.mode) << c.name;
        if (c.written) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().display();
            EXPECT_EQ(tree.read("f"), "new") << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), IdeError::from_errno(EEXIST)) << c.name;
            EXPECT_EQ(tree.read("f"), "old") << c.name;
        }
    }
}

TEST(WriteAtomic, CounterWrapsAround) {
    FixtureTree tree({{"f", "old"}});
    // The largest 32-bit value: the next increment wraps to 0, which is well defined for an
    // unsigned atomic.
    TMP_COUNTER.store(0xffffffffu);
    // The leftover makes the first call fail under the number 4294967295, proving that the last
    // value is used as it is. The second call then takes 0 and finds its name free.
    tree.add({next_tmp_name("f"), "leftover"});
    EXPECT_FALSE(write_atomic(tree.path("f"), "new"));
    EXPECT_EQ(TMP_COUNTER.load(), 0u);
    ASSERT_TRUE(write_atomic(tree.path("f"), "new"));
    EXPECT_EQ(tree.read("f"), "new");
}

TEST(WriteAtomic, FailedRenameRemovesTemporaryFile) {
    // A trailing "/" after a regular file: the temporary file is made beside it and
    // the rename onto "f.txt/" fails.
    FixtureTree tree({{"f.txt", "old"}});
    const auto before = entries(tree);
    // Looking up "f.txt/" fails on a regular file, so the writer takes the target for missing and
    // fills a temporary file. Only the rename reports ENOTDIR, which makes this a test of the
    // cleanup after a complete write.
    auto r = write_atomic(tree.path("f.txt") + "/", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), IdeError::from_errno(ENOTDIR));
    EXPECT_EQ(r.error().kind, ErrorKind::Io);
    EXPECT_EQ(entries(tree), before);
    EXPECT_EQ(tree.read("f.txt"), "old");
}

// Limits files to `limit` bytes in the calling process, with writes past it failing
// with EFBIG instead of a signal.
bool limit_file_size(rlim_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit is lowered too, and an unprivileged process can't raise it again. Call this
    // only in a child process, or later tests would inherit the limit and the ignored signal.
    const struct rlimit rl = {limit, limit};
    return ::setrlimit(RLIMIT_FSIZE, &rl) == 0;
}

TEST(WriteAtomic, WriteFailingPartWayRemovesTemporaryFile) {
    struct Case {
        const char* name;
        bool existing;
    };
    const Case cases[] = {{"existing target", true}, {"new target", false}};
    for (const auto& c : cases) {
        FixtureTree tree({{"keep.txt", "keep"}});
        if (c.existing) tree.add({"f.txt", "old"});
        const auto before = entries(tree);
        const std::string path = tree.path("f.txt");
        int status = kiv_test::run_in_child([&] {
            if (!limit_file_size(1000)) return 2;
            // 5000 bytes against a limit of 1000: the file takes the first 1000, then writing
            // fails with EFBIG. Exit status 2 means the limit could not be set, 1 that the write
            // went through, 3 that another error came back.
            auto r = write_atomic(path, std::string(5000, 'n'));
            if (r) return 1;
            return r.error() == IdeError::from_errno(EFBIG) ? 0 : 3;
        });
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_EQ(entries(tree), before) << c.name;
        if (c.existing) {
            EXPECT_EQ(tree.read("f.txt"), "old") << c.name;
        }
    }
}

TEST(WriteAtomic, InPlaceWriteFailingPartWayPutsOldContentBack) {
    const std::string old(3000, 'o');
    FixtureTree tree({{"dir/f.txt", old}});
    // Root keeps the folder, so no temporary file can be made, and mode 0644 lets the child read
    // its own file, without which there would be no copy to put back.
    hand_over(tree, {{"dir", 0755, false}, {"dir/f.txt", 0644, true}});
    const std::string path = tree.path("dir/f.txt");
    int status = kiv_test::run_as_nobody([&] {
        // The first write call stops at the limit, the next one fails.
        if (!limit_file_size(4096)) return 2;
        // The limit of 4096 lies between the two sizes: the new 10000 bytes fail after 4096 have
        // replaced the old text, while the old 3000 still fit when they are written back.
        auto r = write_atomic(path, std::string(10000, 'n'));
        if (r) return 1;
        return r.error() == IdeError::from_errno(EFBIG) ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(tree.read("dir/f.txt"), old);
    EXPECT_EQ(entries(tree), (std::set<std::string>{"dir", "dir/f.txt"}));
}

TEST(WriteAtomic, InPlaceWriteOfAFilePastItsCopyBoundIsRefused) {
    // Without a copy of the old content a failing write could not be undone.
    const std::string old(3000, 'o');
    FixtureTree tree({{"dir/f.txt", old}});
    hand_over(tree, {{"dir", 0755, false}, {"dir/f.txt", 0644, true}});
    const std::string path = tree.path("dir/f.txt");
    struct Case {
        std::size_t bound;
        bool written;
    };
    // The bound is inclusive: 2999 refuses the 3000-byte file and 3000 accepts it. The refused
    // case has to run first, because the accepted one leaves only "new" in the file.
    const Case cases[] = {{old.size() - 1, false}, {old.size(), true}};
    for (const auto& c : cases) {
        int status = kiv_test::run_as_nobody([&] {
            ide_vfs::path::AtomicOptions options;
            options.max_old_bytes = c.bound;
            auto r = write_atomic(path, "new", options);
            if (c.written) return r ? 0 : 1;
            if (r) return 2;
            return r.error() == ide_vfs::path::too_large_error(c.bound) ? 0 : 3;
        });
        EXPECT_EQ(status, 0) << c.bound;
        EXPECT_EQ(tree.read("dir/f.txt"), c.written ? "new" : old) << c.bound;
    }
    EXPECT_EQ(entries(tree), (std::set<std::string>{"dir", "dir/f.txt"}));
}

TEST(WriteAtomic, NulInPathIsInvalidInput) {
    FixtureTree tree({{"a", "old"}, {"d/", ""}});
    // Explicit lengths keep the NUL inside the strings. System calls would stop at it and act on
    // another path: the first would replace "a", the second create "d/x", the third address the
    // folder "d".
    const std::string paths[] = {
        tree.path("a") + std::string("\0", 1),
        tree.path("d") + std::string("/x\0y", 4),
        tree.path("d") + std::string("\0/x", 3),
    };
    const auto before = entries(tree);
    for (const auto& p : paths) {
        auto r = write_atomic(p, "new");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "InvalidInput: file name contained an unexpected NUL byte");
        EXPECT_EQ(entries(tree), before);
    }
    // "a" is what the first path would have hit if cut at its NUL, and a listing of names would
    // not reveal changed content.
    EXPECT_EQ(tree.read("a"), "old");
}

TEST(WriteAtomic, RelativePathIsResolvedAgainstWorkingDirectory) {
    FixtureTree tree({{"sub/old.txt", "old"}});
    const fs::path cwd = fs::current_path();
    // The working directory belongs to the whole process. It is restored before the first
    // assertion, so a failure can't leave later tests running inside this tree.
    fs::current_path(tree.root());
    // A bare name has no folder part, so the temporary file has to be made in the working
    // directory itself.
    auto a = write_atomic("rel.txt", "a");
    auto b = write_atomic("sub/old.txt", "b");
    auto c = write_atomic("./sub/../new.txt", "c");
    fs::current_path(cwd);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(tree.read("rel.txt"), "a");
    EXPECT_EQ(tree.read("sub/old.txt"), "b");
    EXPECT_EQ(tree.read("new.txt"), "c");
    EXPECT_EQ(entries(tree), (std::set<std::string>{"new.txt", "rel.txt", "sub", "sub/old.txt"}));
}

TEST(WriteAtomic, ConcurrentWritersOneTarget) {
    FixtureTree tree({{"t.txt", "initial"}});
    const std::string path = tree.path("t.txt");
    constexpr int WRITERS = 6;
    constexpr int ROUNDS = 15;
    std::vector<std::string> contents;
    for (int i = 0; i < WRITERS; ++i) {
        // 65536 equal letters and a closing digit: a mixture of two writers' bytes or a text cut
        // short matches no entry in the set of valid contents.
        contents.push_back(std::string(1 << 16, static_cast<char>('a' + i)) + std::to_string(i));
    }
    std::set<std::string> valid(contents.begin(), contents.end());
    valid.insert("initial");

    std::atomic<int> failures{0};
    std::atomic<int> torn{0};
    std::atomic<bool> done{false};
    // The reader shares `valid` without a lock, which works because the set is complete before the
    // thread starts and is only read afterwards.
    std::thread reader([&] {
        while (!done.load()) {
            if (!valid.contains(tree.read("t.txt"))) ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (int i = 0; i < WRITERS; ++i) {
        writers.emplace_back([&, i] {
            for (int round = 0; round < ROUNDS; ++round) {
                // The 90 calls draw different counter values, so writers sharing one process id
                // don't collide on a temporary name. Failures are counted here and judged after
                // the join.
                if (!write_atomic(path, contents[i])) ++failures;
            }
        });
    }
    for (auto& w : writers)
        w.join();
    // Set only once the writers have finished, so the reader keeps checking during their renames;
    // setting it earlier would end the check too soon.
    done = true;
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    const std::string final_content = tree.read("t.txt");
    // Which writer renames last is not fixed, so any of the six texts will do, but "initial" would
    // mean that no write took effect.
    EXPECT_TRUE(valid.contains(final_content) && final_content != "initial");
    EXPECT_EQ(entries(tree), (std::set<std::string>{"t.txt"}));
}

} // namespace
