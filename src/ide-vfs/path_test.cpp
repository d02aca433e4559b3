#include "ide-vfs/path.hpp"

#include <gtest/gtest.h>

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

}  // namespace
