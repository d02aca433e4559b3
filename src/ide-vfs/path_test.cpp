#include "ide-vfs/path.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

#include "fixture_tree.hpp"

namespace {

using ide_vfs::path::components;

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
    for (const auto& c : cases) EXPECT_EQ(components(c.in), c.out) << c.in;
}

TEST(PathComponents, NulIsRejected) {
    auto r = ide_vfs::path::read_file(std::string("a\0b", 3));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "InvalidInput: file name contained an unexpected NUL byte");
}

TEST(PathDisplay, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", ""},
        {"plain/ascii.txt", "plain/ascii.txt"},
        {"\xE4\xB8\xAD\xE6\x96\x87/\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xE6\x96\x87/\xF0\x9F\x98\x80"},
        {"a\xff" "b", "a" + R + "b"},
        {"\xC0\xAF", R + R},                   // overlong lead bytes are never valid
        {"\xE4\xB8", R},                       // truncated sequence: one replacement
        {"\xE4\xB8x", R + "x"},
        {"\xED\xA0\x80", R + R + R},          // surrogate: ED is followed by at most 9F
        {"\xF0\x9F\x98", R},
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\x80\x80", R + R},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(ide_vfs::path::display(c.in), c.out) << c.in;
}

TEST(PathFileName, LastNormalComponent) {
    struct Case {
        std::string_view in;
        std::optional<std::string> name;
        std::string with;  // with_file_name(in, "N")
    };
    const Case cases[] = {
        {"a/b/c.txt", "c.txt", "a/b/N"},
        {"/abs/c.txt", "c.txt", "/abs/N"},
        {"/c.txt", "c.txt", "/N"},
        {"c.txt", "c.txt", "N"},
        {"./c.txt", "c.txt", "N"},
        {"a/b/", "b", "a/N"},
        {"a//b/.", "b", "a/N"},
        {"a/..", std::nullopt, "a/../N"},
        {"/", std::nullopt, "/N"},
        {"", std::nullopt, "N"},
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
    EXPECT_EQ(::fcntl(ok->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    auto missing = ide_vfs::path::open_file(tree.path("nope"), O_RDONLY);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ide_core::IdeError::from_errno(ENOENT));

    auto nul = ide_vfs::path::open_file(tree.path("f") + std::string("\0", 1), O_RDONLY);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), ide_core::nul_in_path_error());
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
    EXPECT_EQ(::read(reader.get(), &c, 1), 0);
}

TEST(PathReadFile, ReadsOnlyRegularFiles) {
    kiv_test::FixtureTree tree{{"a.txt", std::string("x\0y", 3)}, {"dir/", ""}};
    ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);
    auto text = ide_vfs::path::read_file(tree.path("a.txt"));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, std::string("x\0y", 3));
    // A FIFO nobody writes to answers at once instead of blocking.
    auto pipe = ide_vfs::path::read_file(tree.path("pipe"));
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().kind, ide_core::ErrorKind::InvalidInput);
    auto dir = ide_vfs::path::read_file(tree.path("dir"));
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, ide_core::ErrorKind::Io);
    EXPECT_EQ(ide_vfs::path::read_file(tree.path("none")).error().kind,
              ide_core::ErrorKind::NotFound);
}

}  // namespace
