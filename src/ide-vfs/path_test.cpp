/*
 * Checks path text functions and file helpers, mostly by running tables of cases through them. The
 * text functions are compared on strings alone, while opening, reading and writing use real files,
 * FIFOs and pipes. Some tests install an opener, a descriptor wait or a read cap that stays in
 * force beyond the call, so they set it back to null or zero afterwards; a new test using these
 * hooks must do the same.
 */
#include "ide-vfs/descriptors.hpp"
#include "ide-vfs/path.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <sys/stat.h>
#include <thread>

#include "fixture_tree.hpp"

namespace {

using ide_vfs::path::components;

// Empty parts and "." vanish, and a leading slash becomes a component of its own, so "/abs" and
// "abs" stay distinct. ".." is kept, because "a/../b" need not be "b" when "a" is a link.
TEST(PathComponents, DropDotsAndTrailingSlash) {
    struct Case {
        std::string_view in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"a/b/c", {"a", "b", "c"}},
        {"a/./b/", {"a", "b"}},
        {"./a//b", {"a", "b"}},
        {"/abs/x", {"/", "abs", "x"}},
        {"a/../b", {"a", "..", "b"}},
        {".", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(components(c.in), c.out) << c.in;
}

// The root's components must be the first components of the path. "/p/rootx/a" starts with the
// text "/p/root" but its second name differs. The test is lexical: "/p/root/../x" counts as within
// because ".." is not resolved, and "." has no components, so any relative path such as "a" lies
// within it.
TEST(PathIsWithin, WholeComponents) {
    struct Case {
        std::string_view path, root;
        bool within;
    };
    const Case cases[] = {
        {"/p/root", "/p/root", true},
        {"/p/root/a/b", "/p/root/", true},
        {"/p/root/./a", "/p//root", true},
        {"/p/rootx/a", "/p/root", false},
        {"/p", "/p/root", false},
        {"p/root/a", "/p/root", false},
        {"rel/a", "rel", true},
        {"a", ".", true},
        {"/p/root/../x", "/p/root", true},
        {"/", "/", true},
        {"/etc", "/", true},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ide_vfs::path::is_within(c.path, c.root), c.within) << c.path << " | " << c.root;
    }
}

TEST(PathAtOrBelow, EntriesAndWhatLiesUnderThem) {
    // Sorted by bytes, where "-" and "." come before "/". So "a-b/x" and "a.lua" stand between "a"
    // and "a/b", and the matches for "a" are not one contiguous run: index 0, then 3 to 5.
    const std::vector<std::string> sorted = {"a",    "a-b/x", "a.lua", "a/b", "a/b/c",
                                             "a/bc", "ab",    "b/a",   "b/a", "c"};
    // Gives the path of an element; the explicit return type passes on a reference, where a plain
    // lambda would return a copy.
    const auto same = [](const std::string& p) -> const std::string& { return p; };
    struct Case {
        std::vector<std::string> entries;
        std::vector<std::size_t> at;
    };
    // Overlapping entries such as "a/b" and "a" give each index once, in ascending order, while
    // equal paths in the list are all reported (7 and 8). An empty entry matches nothing.
    const std::vector<Case> cases = {
        {{"a"}, {0, 3, 4, 5}},
        {{"a/b"}, {3, 4}},
        {{"a/b", "a"}, {0, 3, 4, 5}},
        {{"b/a"}, {7, 8}},
        {{"a.lua", "c"}, {2, 9}},
        {{"z", "a/b/c/d", ""}, {}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ide_vfs::path::at_or_below(sorted, c.entries, same), c.at)
            << fmt::format("{}", fmt::join(c.entries, ", "));
}

TEST(PathRelativeText, ThreeConventions) {
    struct Case {
        std::string_view root, path;
        std::string dot, normal, slashed;
    };
    // The root itself is "." in the first form and empty in the others. Outside the root the first
    // form joins the components, the leading "/" included, hence "//tmp/x"; the second tidies the
    // path to "/tmp/x"; the third keeps its extra slashes. Only the third turns a backslash into a
    // slash.
    const Case cases[] = {
        {"/p/root", "/p/root", ".", "", ""},
        {"/p/root/", "/p/root/a//b.txt", "a/b.txt", "a/b.txt", "a/b.txt"},
        {"/p/root", "/p/rootx/a", "//p/rootx/a", "/p/rootx/a", "/p/rootx/a"},
        {"/p/root", "/tmp//x/", "//tmp/x", "/tmp/x", "/tmp//x/"},
        {"/p/root", "/p/root/../x", "../x", "../x", "../x"},
        {"/p/root", "/p/root/a\\b", "a\\b", "a\\b", "a/b"},
        {"/p/root", "/p/root/a\xFF", "a\uFFFD", "a\uFFFD", "a\uFFFD"},
        {"/", "/etc/x", "etc/x", "etc/x", "etc/x"},
        {"rel", "rel/a", "a", "a", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ide_vfs::path::rel_dot_for_root(c.root, c.path), c.dot)
            << c.root << " | " << c.path;
        EXPECT_EQ(ide_vfs::path::rel_or_normal_path(c.root, c.path), c.normal)
            << c.root << " | " << c.path;
        EXPECT_EQ(ide_vfs::path::rel_or_display_slashed(c.root, c.path), c.slashed)
            << c.root << " | " << c.path;
    }
}

TEST(PathComponents, NulIsRejected) {
    // The length is given because the literal alone would end at the NUL. Passed on to open(2),
    // the name would be cut to "a" and a different file could be read.
    auto r = ide_vfs::path::read_file(std::string("a\0b", 3), ide_vfs::path::NO_LIMIT);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "InvalidInput: file name contained an unexpected NUL byte");
}

TEST(PathDisplay, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The three UTF-8 bytes of U+FFFD.
    const std::string R = "\xEF\xBF\xBD";
    // A sequence cut short after a valid start gives one replacement, so E4 B8 becomes one. Where
    // the second byte is not allowed after the first, each byte is replaced by itself: ED A0 80
    // gives three. A NUL is valid and stays. The "a\xff" literal is split because the hex escape
    // would otherwise take in the "b".
    const Case cases[] = {
        {"", ""},
        {"plain/ascii.txt", "plain/ascii.txt"},
        {"\xE4\xB8\xAD\xE6\x96\x87/\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xE6\x96\x87/\xF0\x9F\x98\x80"},
        {"a\xff"
         "b",
         "a" + R + "b"},
        {"\xC0\xAF", R + R}, // overlong lead bytes are never valid
        {"\xE4\xB8", R},     // truncated sequence: one replacement
        {"\xE4\xB8x", R + "x"},
        {"\xED\xA0\x80", R + R + R}, // surrogate: ED is followed by at most 9F
        {"\xF0\x9F\x98", R},
        {"\xF4\x90\x80\x80", R + R + R + R}, // above U+10FFFF
        {"\x80\x80", R + R},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ide_vfs::path::display(c.in), c.out) << c.in;
}

TEST(PathFileName, LastNormalComponent) {
    struct Case {
        std::string_view in;
        std::optional<std::string> name;
        std::string with; // with_file_name(in, "N")
    };
    // A trailing "/" or "/." does not hide the name. After "..", in "/" and in the empty path
    // there is no name, and with_file_name() appends instead of replacing: "a/.." gives "a/../N".
    const Case cases[] = {
        {"a/b/c.txt", "c.txt", "a/b/N"}, {"/abs/c.txt", "c.txt", "/abs/N"},
        {"/c.txt", "c.txt", "/N"},       {"c.txt", "c.txt", "N"},
        {"./c.txt", "c.txt", "N"},       {"a/b/", "b", "a/N"},
        {"a//b/.", "b", "a/N"},          {"a/..", std::nullopt, "a/../N"},
        {"/", std::nullopt, "/N"},       {"", std::nullopt, "N"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ide_vfs::path::file_name(c.in), c.name) << c.in;
        EXPECT_EQ(ide_vfs::path::with_file_name(c.in, "N"), c.with) << c.in;
    }
}

TEST(PathOpenFile, ConvertsErrors) {
    kiv_test::FixtureTree tree({{"f", "x"}});
    auto ok = ide_vfs::path::open_file(tree.path("f"), O_RDONLY);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(*ok);
    EXPECT_GE(ok->get(), 0);
    // The caller passed only O_RDONLY; open_file() adds close-on-exec itself, so programs started
    // later do not inherit the descriptor.
    EXPECT_EQ(::fcntl(ok->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    auto missing = ide_vfs::path::open_file(tree.path("nope"), O_RDONLY);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ide_core::IdeError::from_errno(ENOENT));

    // "f" exists, so an open that stopped at the NUL would succeed; the name has to be refused
    // before it reaches the system.
    auto nul = ide_vfs::path::open_file(tree.path("f") + std::string("\0", 1), O_RDONLY);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), ide_core::nul_in_path_error());
}

// An opener that fails with `FAILING_WITH` for the first `FAILURES_LEFT` tries, then opens.
std::atomic<int> FAILURES_LEFT = 0;
std::atomic<int> FAILING_WITH = 0;
std::atomic<int> TRIES = 0;

int failing_open(const char* path, int flags, mode_t mode) {
    TRIES.fetch_add(1);
    // fetch_sub gives the value before the subtraction: starting at 3, the calls see 3, 2 and 1
    // and fail, and the fourth sees 0 and opens. Further calls go below zero and open as well.
    if (FAILURES_LEFT.fetch_sub(1) > 0) {
        errno = FAILING_WITH.load();
        return -1;
    }
    return ::open(path, flags, mode);
}

TEST(PathOpenFile, WaitsForADescriptorOnlyWhileNoneIsLeft) {
    kiv_test::FixtureTree tree({{"f", "x"}});
    // More failures than any wait in the table can use up.
    constexpr int ALWAYS = 1 << 30;
    struct Case {
        const char* name;
        int error;
        int failures;
        std::chrono::milliseconds wait;
        bool opens;
        int tries; // 0: more than one, however many the wait allows
    };
    // Only EMFILE and ENFILE are retried, until an open succeeds or the wait runs out. With a wait
    // of zero there is a single try, as for EACCES, which is returned at once despite its two
    // seconds.
    const Case cases[] = {
        {"freed after a few tries", EMFILE, 3, std::chrono::milliseconds(2000), true, 4},
        {"the system's table freed", ENFILE, 2, std::chrono::milliseconds(2000), true, 3},
        {"never freed", EMFILE, ALWAYS, std::chrono::milliseconds(40), false, 0},
        {"no wait set", EMFILE, ALWAYS, std::chrono::milliseconds(0), false, 1},
        {"another failure is not waited on", EACCES, ALWAYS, std::chrono::milliseconds(2000), false,
         1},
    };
    ide_vfs::path::set_open_for_tests(failing_open);
    for (const Case& c : cases) {
        FAILURES_LEFT = c.failures;
        FAILING_WITH = c.error;
        TRIES = 0;
        ide_vfs::path::set_descriptor_wait(c.wait);
        const auto start = std::chrono::steady_clock::now();
        auto fd = ide_vfs::path::open_file(tree.path("f"), O_RDONLY);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(fd.has_value(), c.opens) << c.name;
        if (!c.opens) {
            EXPECT_EQ(fd.error(), ide_core::IdeError::from_errno(c.error)) << c.name;
            // Tells whether the error is of the kind that is waited on; with a wait of zero it is
            // true as well, and the time check then holds trivially.
            const bool waited = c.error != EACCES;
            EXPECT_EQ(ide_vfs::path::out_of_descriptors(fd.error()), waited) << c.name;
            if (waited) {
                EXPECT_GE(took, c.wait) << c.name;
            }
        }
        if (c.tries) {
            EXPECT_EQ(TRIES.load(), c.tries) << c.name;
        } else {
            EXPECT_GT(TRIES.load(), 1) << c.name;
        }
    }
    // The opener and the wait outlive this test, so both are reset before others open files.
    ide_vfs::path::set_open_for_tests(nullptr);
    ide_vfs::path::set_descriptor_wait(std::chrono::milliseconds(0));
    EXPECT_FALSE(ide_vfs::path::out_of_descriptors(ide_core::IdeError::from_errno(ENOENT)));
}

TEST(PathUniqueFd, ClosesOnceAndMoves) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ide_vfs::path::UniqueFd reader(fds[0]);
    {
        ide_vfs::path::UniqueFd writer(fds[1]);
        ide_vfs::path::UniqueFd moved(std::move(writer));
        EXPECT_FALSE(writer);
        EXPECT_EQ(moved.get(), fds[1]);
    }
    // The write end is closed: the reader sees end of file.
    char c;
    // read(2) returns 0 only once no write end is open. Had the move left a descriptor behind,
    // this would block.
    EXPECT_EQ(::read(reader.get(), &c, 1), 0);
}

TEST(PathReadFile, ReadsOnlyRegularFiles) {
    // The content holds a NUL, so its length is given; the read must return all three bytes.
    kiv_test::FixtureTree tree{{"a.txt", std::string("x\0y", 3)}, {"dir/", ""}};
    ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);
    auto text = ide_vfs::path::read_file(tree.path("a.txt"), ide_vfs::path::NO_LIMIT);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, std::string("x\0y", 3));
    // A FIFO nobody writes to answers at once instead of blocking.
    auto pipe = ide_vfs::path::read_file(tree.path("pipe"), ide_vfs::path::NO_LIMIT);
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().kind, ide_core::ErrorKind::InvalidInput);
    auto dir = ide_vfs::path::read_file(tree.path("dir"), ide_vfs::path::NO_LIMIT);
    ASSERT_FALSE(dir);
    // Each refusal has its own kind: InvalidInput for the FIFO, Io for a folder, NotFound for a
    // missing name.
    EXPECT_EQ(dir.error().kind, ide_core::ErrorKind::Io);
    EXPECT_EQ(ide_vfs::path::read_file(tree.path("none"), ide_vfs::path::NO_LIMIT).error().kind,
              ide_core::ErrorKind::NotFound);
}

TEST(PathReadFile, LimitIsAppliedBeforeReading) {
    using ide_vfs::path::NO_LIMIT;
    const std::string big(200000, 'b');
    struct Case {
        std::string bytes;
        std::size_t limit;
        bool fits;
    };
    // The limit is inclusive: three bytes fit a limit of 3 and are refused at 2, with an error and
    // not a shortened text. An empty file fits a limit of 0.
    const Case cases[] = {
        {"", 0, true},           {"abc", 3, true},        {"abc", 2, false},
        {"abc", NO_LIMIT, true}, {big, big.size(), true}, {big, big.size() - 1, false},
    };
    for (const auto& c : cases) {
        kiv_test::FixtureTree tree{{"f", c.bytes}};
        auto r = ide_vfs::path::read_file(tree.path("f"), c.limit);
        if (c.fits) {
            ASSERT_TRUE(r) << c.limit << ": " << r.error().display();
            EXPECT_EQ(*r, c.bytes);
        } else {
            ASSERT_FALSE(r) << c.limit;
            EXPECT_EQ(r.error().display(),
                      fmt::format("InvalidInput: file is larger than {} bytes", c.limit));
        }
    }
}

TEST(PathReadFd, ReadsPastTheStatSizeUpToTheLimit) {
    // A pipe reports size 0: what arrives beyond it is still read, and still bounded.
    struct Case {
        std::size_t limit;
        bool fits;
    };
    // More than a Linux pipe holds by default (65536 bytes), so the writer blocks until someone
    // reads and needs its own thread.
    const std::string bytes(100000, 'p');
    const Case cases[] = {{ide_vfs::path::NO_LIMIT, true},
                          {bytes.size(), true},
                          {bytes.size() - 1, false},
                          {0, false}};
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ide_vfs::path::UniqueFd reader(fds[0]);
        // The thread owns the write end and closes it when done, which is the end of file that the
        // reader waits for.
        std::thread writer([&, fd = fds[1]] {
            ide_vfs::path::UniqueFd out(fd);
            (void)ide_vfs::path::write_all(out.get(), bytes);
        });
        auto r = ide_vfs::path::read_fd(reader.get(), c.limit);
        char rest[4096]; // what a refused read left, so that the writer can finish
        // Without this drain a writer stopped in the middle would stay blocked on the full pipe,
        // and join() would never return.
        while (::read(reader.get(), rest, sizeof rest) > 0) {
        }
        writer.join();
        if (c.fits) {
            ASSERT_TRUE(r) << c.limit;
            EXPECT_EQ(*r, bytes);
        } else {
            ASSERT_FALSE(r) << c.limit;
            EXPECT_EQ(r.error(), ide_vfs::path::too_large_error(c.limit));
        }
    }
}

TEST(PathReadFd, ShortReadsOfARegularFileAreNotItsEnd) {
    // Linux gives at most 2 GiB a read(2): a cap of a few bytes a call stands in for it.
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += fmt::format("line {}\n", i);
    struct Case {
        std::size_t cap;
        off_t offset;
    };
    // The text has 48890 bytes, so a cap of 4096 needs at least 12 reads. From offset 1000 only
    // 47890 bytes are left, fewer than the file's size, and from the end none: read_fd() starts at
    // the current position and must accept that.
    const Case cases[] = {{1, 0}, {3, 0}, {4096, 0}, {7, 1000}, {5, off_t(bytes.size())}};
    kiv_test::FixtureTree tree{{"f", bytes}};
    for (const auto& c : cases) {
        ide_vfs::path::set_read_cap_for_tests(c.cap);
        auto whole = ide_vfs::path::read_file(tree.path("f"), bytes.size());
        auto fd = ide_vfs::path::open_file(tree.path("f"), O_RDONLY);
        ASSERT_TRUE(fd);
        ASSERT_EQ(::lseek(fd->get(), c.offset, SEEK_SET), c.offset);
        auto rest = ide_vfs::path::read_fd(fd->get(), bytes.size());
        // Lifted before the two results are checked, so a failure there does not leave later tests
        // with capped reads.
        ide_vfs::path::set_read_cap_for_tests(0);
        ASSERT_TRUE(whole) << c.cap;
        EXPECT_EQ(*whole, bytes) << c.cap;
        ASSERT_TRUE(rest) << c.cap;
        EXPECT_EQ(*rest, bytes.substr(static_cast<std::size_t>(c.offset))) << c.cap;
    }
}

TEST(PathWriteAll, WritesEverythingOrTheError) {
    kiv_test::FixtureTree tree{{"f", ""}};
    const std::string bytes(300000, 'w');
    {
        auto fd = ide_vfs::path::open_file(tree.path("f"), O_WRONLY);
        ASSERT_TRUE(fd);
        ASSERT_TRUE(ide_vfs::path::write_all(fd->get(), bytes));
        // Writing nothing succeeds and leaves the file as it was.
        ASSERT_TRUE(ide_vfs::path::write_all(fd->get(), ""));
    }
    EXPECT_EQ(tree.read("f"), bytes);
    // write(2) on a descriptor opened for reading fails with EBADF, and write_all() must hand that
    // error on.
    auto read_only = ide_vfs::path::open_file(tree.path("f"), O_RDONLY);
    ASSERT_TRUE(read_only);
    auto r = ide_vfs::path::write_all(read_only->get(), "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ide_core::IdeError::from_errno(EBADF));
}

TEST(PathIsRegular, FollowsLinks) {
    kiv_test::FixtureTree tree{{"f", "x"}, {"dir/", ""}};
    tree.symlink("to_f", "f");
    tree.symlink("to_dir", "dir");
    tree.symlink("dangling", "none");
    ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool regular;
    };
    // A link counts as what it points to. Whatever cannot be looked up, such as a dangling link or
    // a missing name, is simply false, and so is the name with a NUL although "f" itself exists.
    const Case cases[] = {
        {tree.path("f"), true},         {tree.path("to_f"), true},
        {tree.path("dir"), false},      {tree.path("to_dir"), false},
        {tree.path("dangling"), false}, {tree.path("pipe"), false},
        {tree.path("none"), false},     {tree.path("f") + std::string("\0", 1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ide_vfs::path::is_regular(c.path), c.regular) << c.path;
}

} // namespace
