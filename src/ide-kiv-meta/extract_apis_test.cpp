/*
 * Checks the stub and library extraction on small file trees created for each test. The inputs mix
 * accepted lines and names with near misses, so the expected counts show what is filtered out as
 * much as what is kept. File order, line numbers and the difference between an empty and an absent
 * summary are checked as well.
 */
#include "ide-kiv-meta/extract.hpp"

#include <gtest/gtest.h>

#include "fixture_tree.hpp"

namespace {

using namespace ide_kiv_meta;
using namespace ide_kiv_meta::types;

const char* const STUB = "--- 给玩家发消息\n"                         // 1
                         "---@param actor string 玩家对象\n"          // 2
                         "---@param actor number 第二条不用\n"        // 3
                         "---@param msg? string 可选\n"               // 4
                         "---@param n 只有描述\n"                     // 5
                         "---@return boolean 成功\n"                  // 6
                         "------------\n"                             // 7
                         "---@class Ignored\n"                        // 8
                         "--- @param x 当作说明\n"                    // 9
                         "function sendmsg(actor, msg, n, ...)  \r\n" // 10
                         "---@vararg any\n"                           // 11
                         "function kiv.Obj:call(a)\n"                 // 12
                         "---@param gone string\n"                    // 13
                         "\n"                                         // 14
                         "function lib.sub.dot()\n"                   // 15
                         "local function hidden() end\n"              // 16
                         "  function indented() end\n";               // 17

TEST(ExtractApis, StubFunctionsWithTheirAnnotations) {
    kiv_test::FixtureTree tree({
        {"doc/b.lua", STUB},
        {"doc/a.lua", "function only(...)\n"},
        {"doc/upper.LUA", "function no() end\n"},
        {"doc/.lua", "function no() end\n"},
        {"doc/sub/c.lua", "function no() end\n"},
    });
    auto entries = extract::extract_api_stubs(tree.root(), Side::Client);
    // One function comes from a.lua and three from b.lua. The upper-case extension, the bare
    // ".lua" name and the file in a subdirectory add nothing, nor do the local and the indented
    // function.
    ASSERT_EQ(entries.size(), 4u);

    // a.lua comes first although b.lua is listed first in the tree, which shows the sorting by
    // name.
    EXPECT_EQ(entries[0].name, "only");
    EXPECT_TRUE(entries[0].params.empty());
    EXPECT_TRUE(entries[0].vararg);
    EXPECT_EQ(entries[0].file, "doc/a.lua");

    const ApiEntry& send = entries[1];
    EXPECT_EQ(send.name, "sendmsg");
    EXPECT_EQ(send.style, CallStyle::Function);
    EXPECT_FALSE(send.owner);
    EXPECT_EQ(send.side, Side::Client);
    EXPECT_EQ(send.line, 10u);
    EXPECT_TRUE(send.vararg);
    // `actor` takes the first of its two notes. `msg` stays bare because its note is named `msg?`,
    // and the single word after `n` is read as its type.
    EXPECT_EQ(send.params, (std::vector<ApiParam>{{"actor", "string", "玩家对象"},
                                                  {"msg", std::nullopt, std::nullopt},
                                                  {"n", "只有描述", std::nullopt}}));
    EXPECT_EQ(send.returns, (std::vector<ApiReturn>{{"boolean", "成功"}}));
    // The row of dashes and the `---@class` row add nothing to the summary but don't end the block
    // either, since the first row's text is still there.
    EXPECT_EQ(send.summary, "给玩家发消息 @param x 当作说明");
    EXPECT_EQ(send.file, "doc/b.lua");
    EXPECT_EQ(send.provenance, (Provenance{"doc/b.lua", Confidence::High, true}));

    const ApiEntry& call = entries[2];
    EXPECT_EQ(call.name, "kiv.Obj:call");
    EXPECT_EQ(call.style, CallStyle::Method);
    EXPECT_EQ(call.owner, "kiv.Obj");
    // The parameter list here is just `a`, so the flag can come only from the `---@vararg` row.
    EXPECT_TRUE(call.vararg);
    // The description above sendmsg was used up there and does not carry over.
    EXPECT_EQ(call.summary, "");

    const ApiEntry& dot = entries[3];
    EXPECT_EQ(dot.style, CallStyle::Dot);
    EXPECT_EQ(dot.owner, "lib.sub");
    EXPECT_TRUE(dot.params.empty()); // the blank line dropped the note
    EXPECT_EQ(dot.line, 15u);
}

// Neither directory exists: the stubs give an empty list, while the library gives no value at all.
TEST(ExtractApis, MissingStubDirectoryGivesNothing) {
    kiv_test::FixtureTree tree;
    EXPECT_TRUE(extract::extract_api_stubs(tree.root(), Side::Server).empty());
    EXPECT_FALSE(extract::extract_library(tree.root(), Side::Server, "ZS", "dev/公共/ZS", "ZS_"));
}

// ZS_a has a double dash with nothing after it, ZS_b has its title on the third line, and ZS_c has
// one on the seventh, just past the six lines that are searched.
TEST(ExtractApis, LibraryModulesSummariesAndFunctions) {
    kiv_test::FixtureTree tree({
        {"dev/公共/ZS/ZS_b.lua", "-- 头\n--\n-- 模块 —— 背包工具 \n"
                                 "function ZS.bag.add(actor, item, ...)\n"
                                 "ZS.bag.del = function(actor)\n"
                                 "ZSX.other = function() end\n"
                                 "function ZS:method() end\n"
                                 "  function ZS.indented() end\n"
                                 "function Other.x() end\n"},
        {"dev/公共/ZS/ZS_a.lua", "-- 空的——\nlocal x = 1\n"},
        {"dev/公共/ZS/ZS_c.lua", "1\n2\n3\n4\n5\n6\n-- 第七行——迟了\n"},
        {"dev/公共/ZS/zs_lower.lua", "function ZS.no() end\n"},
        {"dev/公共/ZS/ZS_dir.lua/", ""},
        {"dev/公共/ZS/Other.lua", "function ZS.no() end\n"},
    });
    auto lib = extract::extract_library(tree.root(), Side::Server, "ZS", "dev/公共/ZS", "ZS_");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->name, "ZS");
    EXPECT_EQ(lib->dir, "dev/公共/ZS");
    EXPECT_EQ(lib->provenance, (Provenance{"dev/公共/ZS", Confidence::Medium, true}));
    // ZS_a, ZS_b and ZS_c remain. zs_lower.lua fails the case-sensitive prefix, Other.lua has
    // another prefix, and ZS_dir.lua is a directory, so it yields no text.
    ASSERT_EQ(lib->modules.size(), 3u);

    EXPECT_EQ(lib->modules[0].name, "ZS_a");
    EXPECT_EQ(lib->modules[0].file, "dev/公共/ZS/ZS_a.lua");
    // The value is present but empty, unlike the absent one expected for ZS_c below.
    EXPECT_EQ(lib->modules[0].summary, "");
    EXPECT_TRUE(lib->modules[0].functions.empty());

    const LibraryModule& b = lib->modules[1];
    EXPECT_EQ(b.summary, "背包工具");
    // The method with a colon, the indented function and `Other.x` are missing. `ZSX.other` is
    // kept because only the leading text "ZS" is compared, and the line numbers count the three
    // comment lines at the head.
    EXPECT_EQ(b.functions, (std::vector<LibraryFn>{{"ZS.bag.add", {"actor", "item", "..."}, 4},
                                                   {"ZS.bag.del", {"actor"}, 5},
                                                   {"ZSX.other", {}, 6}}));
    EXPECT_FALSE(lib->modules[2].summary);
}

} // namespace
