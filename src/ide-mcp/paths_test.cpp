/*
 * Exercises resolve on real directories and links, and rel_of on plain path text. The main table
 * runs against one project tree that has links to the inside, to the outside and to nowhere, plus
 * a sibling folder with a similar name. Each accepted path is also passed to rel_of, so the two
 * functions are checked against each other. Separate tests cover a root that is itself a link and
 * a root that does not exist.
 */
#include "ide-mcp/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ide-mcp/files_test_fixture.hpp"

namespace ide_mcp {
namespace {

using namespace ide_mcp_test;

constexpr const char* NO_PATH = "路径为空或含非法字符";

// A sibling folder whose name extends the root's ("/tmp/kiv-test-abc_adjacent"), removed after.
struct Adjacent {
    fs::path dir;
    // Appends to the root's text and does not use "/", which would put the folder inside the root.
    // A plain string prefix test would take it for part of the project.
    explicit Adjacent(const fs::path& root) : dir(root.native() + "_adjacent") {
        fs::create_directories(dir);
        std::ofstream(dir / "f.txt") << "adjacent";
    }
    ~Adjacent() {
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TEST(Resolve, KeepsEveryPathInsideTheRoot) {
    Project p{{"a.txt", "a"}, {"sub/b.txt", "b"}, {" lead.txt", "x"}};
    Adjacent adjacent(p.root());
    const fs::path root = p.root();
    const std::string outside = p.outside.root().native();
    p.tree.symlink("out", outside);
    p.tree.symlink("out_file", outside + "/secret.txt");
    p.tree.symlink("in", "sub");
    p.tree.symlink("dangle_out", outside + "/none.txt");
    p.tree.symlink("dangle_in", "missing.txt");
    // The target counts from the folder that holds the link: from sub, "../.." is the parent of
    // the root.
    p.tree.symlink("sub/up", "../..");

    struct Case {
        std::string arg;
        std::string rel; // expected relative result, when it resolves
        std::string code = "";
    };
    const std::string adjacent_name = root.filename().native() + "_adjacent";
    // "x/../sub/b.txt" resolves although x does not exist, because ".." is removed from the text
    // first. "out/new.txt" names no existing file, but its deepest existing part is the link
    // "out", which leads away. "dangle_in" is refused even though its target would lie inside the
    // root.
    const Case cases[] = {
        {"a.txt", "a.txt"},
        {"./sub//b.txt", "sub/b.txt"},
        {"sub/../a.txt", "a.txt"},
        {"x/../sub/b.txt", "sub/b.txt"},
        {" lead.txt", " lead.txt"},
        {root.native() + "/sub/b.txt", "sub/b.txt"},
        {root.native(), ""},
        {"n1/n2/n3.txt", "n1/n2/n3.txt"},
        {"in", "sub"},
        {"in/b.txt", "sub/b.txt"},
        {"in/new/c.txt", "sub/new/c.txt"},
        {"", "", "INVALID_ARGS"},
        {"   ", "", "INVALID_ARGS"},
        {std::string("a\0b", 3), "", "INVALID_ARGS"},
        {"../x", "", "ZONE_DENIED"},
        {"sub/../../x", "", "ZONE_DENIED"},
        {"/../etc/passwd", "", "ZONE_DENIED"},
        {"/etc/passwd", "", "ZONE_DENIED"},
        {outside + "/secret.txt", "", "ZONE_DENIED"},
        {root.native() + "_adjacent/f.txt", "", "ZONE_DENIED"},
        {"../" + adjacent_name + "/f.txt", "", "ZONE_DENIED"},
        {"out", "", "ZONE_DENIED"},
        {"out/secret.txt", "", "ZONE_DENIED"},
        {"out/new.txt", "", "ZONE_DENIED"},
        {"out_file", "", "ZONE_DENIED"},
        {"dangle_out", "", "ZONE_DENIED"},
        {"dangle_in", "", "ZONE_DENIED"},
        {"sub/up", "", "ZONE_DENIED"},
        {"sub/up/x.txt", "", "ZONE_DENIED"},
    };
    for (const auto& c : cases) {
        auto got = resolve(root, c.arg);
        if (c.code.empty()) {
            ASSERT_TRUE(got.has_value()) << c.arg << ": " << got.error().message;
            // The root is compared on its own because root / "" would add a trailing slash and so
            // be a different path.
            EXPECT_EQ(*got, c.rel.empty() ? root : root / c.rel) << c.arg;
            EXPECT_EQ(rel_of(root, *got), c.rel) << c.arg;
            continue;
        }
        ASSERT_FALSE(got.has_value()) << c.arg;
        EXPECT_EQ(got.error().code.text(), c.code) << c.arg;
        // A malformed argument is an error with a fixed text, while a path outside the root is a
        // denial that repeats the argument as it was given.
        if (c.code == "INVALID_ARGS") {
            EXPECT_EQ(got.error().message, NO_PATH);
            EXPECT_EQ(got.error().outcome, ErrorOutcome::error);
        } else {
            EXPECT_EQ(got.error().message, "路径必须在工程根内：" + c.arg) << c.arg;
            EXPECT_EQ(got.error().outcome, ErrorOutcome::denied);
        }
        EXPECT_EQ(got.error().retry, "never");
        EXPECT_FALSE(got.error().details.has_value());
    }
}

// The root is named through a link. The argument may use the real location or the link, and both
// answers start with the link, as the root was passed.
TEST(Resolve, RebasesTheCanonicalSpellingOfALinkedRoot) {
    kiv_test::FixtureTree real{{"a.txt", "a"}};
    kiv_test::FixtureTree links;
    links.symlink("proj", real.root().native());
    const fs::path root = links.root() / "proj";
    auto got = resolve(root, real.root().native() + "/a.txt");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, root / "a.txt");
    auto plain = resolve(root, root.native() + "/a.txt");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, root / "a.txt");
}

TEST(Resolve, AnUnusableRootIsUnavailable) {
    kiv_test::FixtureTree tree;
    // "gone" is not created, so finding the canonical root fails before the argument is compared
    // with it. Unlike the refusals above, this one has retry "safe".
    auto got = resolve(tree.root() / "gone", "a.txt");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code.text(), "UNAVAILABLE");
    EXPECT_EQ(got.error().retry, "safe");
    EXPECT_TRUE(got.error().message.starts_with("工程根不可用：")) << got.error().message;
}

// These paths need not exist, since only their text is compared. "/p/rootx/a" shares characters
// with the root but not a whole component, so it is shown in full. A backslash is shown as a
// slash, and the byte FF becomes U+FFFD, written EF BF BD.
TEST(RelOf, RootOutsideAndInvalidBytes) {
    const fs::path root = "/p/root";
    EXPECT_EQ(rel_of(root, root), "");
    EXPECT_EQ(rel_of(root, "/p/root/a/b.txt"), "a/b.txt");
    EXPECT_EQ(rel_of(root, "/p/rootx/a"), "/p/rootx/a");
    EXPECT_EQ(rel_of(root, "/p/root/a\\b"), "a/b");
    EXPECT_EQ(rel_of(root, "/p/root/\xFF.txt"), "\xEF\xBF\xBD.txt");
}

} // namespace
} // namespace ide_mcp
