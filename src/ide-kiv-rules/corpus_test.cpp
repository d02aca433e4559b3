#include "ide-kiv-rules/corpus.hpp"

#include <gtest/gtest.h>

#include "fixture_tree.hpp"
#include "ide-kiv-project/project.hpp"

namespace ide_kiv_rules::corpus {
namespace {

TEST(Corpus, GathersSourcesWorkbooksAndCustomEntries) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nserver_kiv = \"srv\"\nclient_dev = \"cli\"\nconfig_src = "
                              "\"cfg\"\nconvert_tool = \"tool\"\n"},
        {"srv/dev/b.lua", "b\n"},
        {"srv/dev/B.lua", "B"},
        {"srv/dev/Foo.LUA", ""},
        {"srv/dev/a.tar.json", "{}"},
        {"srv/dev/.gitignore", ""},
        {"srv/dev/Makefile", ""},
        {"srv/dev/x.png", ""},
        {"srv/dev/node_modules/n.lua", ""},
        {"srv/dev/Node_Modules/n.lua", ""},
        {"srv/dev/配置/cfg_a.lua", ""},
        {"cli/kiv/dev/ui/main.lua", ""},
        {"cli/GUIExport/a.lua", ""},
        {"cli/res/custom/img/a.png", ""},
        {"tool/lua/conv.lua", ""},
        {"tool/lua/UP.LUA", ""},
        {"cfg/Items.XLSX", ""},
        {"cfg/~$Items.xlsx", ""},
        {"cfg/b.xls", ""},
        {"cfg/c.csv", ""},
    });
    tree.symlink("srv/dev/linked", tree.path("cli/kiv/dev/ui"));
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    const auto corpus = Corpus::build(*project);
    std::vector<std::string> rels;
    for (const SourceFile& f : corpus->files)
        rels.push_back(f.rel);
    EXPECT_EQ(rels, (std::vector<std::string>{
                        "cli/GUIExport/a.lua", "cli/kiv/dev/ui/main.lua", "srv/dev/B.lua",
                        "srv/dev/Foo.LUA", "srv/dev/Node_Modules/n.lua", "srv/dev/a.tar.json",
                        "srv/dev/b.lua", "srv/dev/配置/cfg_a.lua", "tool/lua/conv.lua"}));
    const SourceFile* foo = corpus->get("srv/dev/Foo.LUA");
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(foo->ext, "lua");
    EXPECT_EQ(foo->line_starts, (std::vector<std::size_t>{0}));
    EXPECT_EQ(corpus->get("srv/dev/b.lua")->line_starts, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(corpus->get("srv/dev/a.tar.json")->ext, "json");
    EXPECT_EQ(corpus->get("tool/lua/conv.lua")->zone, Zone::convertTool);
    EXPECT_EQ(corpus->get("srv/dev/配置/cfg_a.lua")->zone, Zone::serverProduct);
    EXPECT_EQ(corpus->workbooks, (std::vector<std::string>{"cfg/Items.XLSX", "cfg/b.xls"}));
    EXPECT_EQ(corpus->custom_entries(),
              (std::vector<std::pair<std::string, bool>>{{"cli/res/custom/img", true},
                                                         {"cli/res/custom/img/a.png", false}}));
    EXPECT_EQ(corpus->dirs.server_config, "srv/dev/配置/");
    EXPECT_EQ(corpus->dirs.envir_data, "");
}

TEST(Corpus, WalkVisitsInByteOrderWithoutFollowingLinks) {
    kiv_test::FixtureTree tree(
        {{"d/b/x", ""}, {"d/B", ""}, {"d/a", ""}, {"d/.git/y", ""}, {"other/z", ""}});
    tree.symlink("d/c", tree.path("other"));
    std::vector<std::string> seen;
    walk(tree.root() / "d", [&](const std::filesystem::path& p, bool is_dir) {
        seen.push_back(rel_of(tree.root(), p) + (is_dir ? "/" : ""));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"d/B", "d/a", "d/b/", "d/b/x", "d/c"}));
}

TEST(Corpus, DirectoryTexts) {
    EXPECT_EQ(dir(std::nullopt), "");
    EXPECT_EQ(dir(std::string("a/b//")), "a/b/");
    EXPECT_EQ(rel_of("/r", "/r/a\\b"), "a/b");
    EXPECT_EQ(rel_of("/r", "/x/y"), "/x/y");
}

TEST(Corpus, FrameworkSignatureInTheFirst800Bytes) {
    const std::string sig = "Created by 沐远舟";
    const std::string gbk_sig = "Created by \xE3\xE5\xD4\xB6\xD6\xDB";
    const struct {
        std::string bytes;
        bool demo;
    } cases[] = {
        {"-- " + sig, true},
        {"-- " + gbk_sig, true},
        {std::string(800 - sig.size(), ' ') + sig, true},
        {std::string(801 - sig.size(), ' ') + sig, false},
        {"-- nothing", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            SourceFile::from_bytes("a.lua", "/a.lua", Zone::serverDev, c.bytes).is_framework_demo(),
            c.demo)
            << c.bytes.size();
}

TEST(Corpus, LazyViewsComeFromTheText) {
    const auto f = SourceFile::from_bytes("a.lua", "/a.lua", Zone::serverDev, "f('x') -- c\n");
    EXPECT_EQ(f.code(), "f(' ')     \n");
    EXPECT_EQ(f.nocomment(), "f('x')     \n");
    ASSERT_EQ(f.calls().calls.size(), 1u);
    EXPECT_EQ(f.calls().calls[0].name, "f");
}

// Between runs a large file keeps its compact views, the very call index among them, and
// makes its masked copies again when asked; a smaller file keeps everything.
TEST(Corpus, ReleasedCopiesAreMadeAgainAndTheCompactViewsKept) {
    std::string line;
    while (line.size() < 4096)
        line += "f('名😀') -- c\n";
    const auto corpus = Corpus::of(
        "/p", {},
        {SourceFile::from_bytes("big.lua", "/p/big.lua", Zone::serverDev, line),
         SourceFile::from_bytes("small.lua", "/p/small.lua", Zone::serverDev, "g('x') -- c\n")});
    const SourceFile& big = *corpus->get("big.lua");
    const SourceFile& small = *corpus->get("small.lua");
    const std::string code = big.code(), nocomment = big.nocomment();
    const std::vector<lua::Span> spans = big.spans();
    const auto at = big.position(line.size() - 3);
    const calls::CallIndex* index = &big.calls();
    const std::string* small_code = &small.code();
    const SourceFile before = big; // the next run's corpus shares the views
    corpus->release_copies(4096);
    EXPECT_EQ(&big.calls(), index);
    EXPECT_EQ(&small.code(), small_code);
    EXPECT_EQ(big.spans(), spans);
    EXPECT_EQ(big.position(line.size() - 3), at);
    EXPECT_EQ(big.code(), code);
    EXPECT_EQ(big.nocomment(), nocomment);
    EXPECT_EQ(before.code(), code);
}

TEST(Corpus, TakesParsesMadeOfTheSameText) {
    // Every file has a syntax error of its own.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nserver_kiv = \"srv\"\n"},
        {"srv/dev/same.lua", "f(\n"},
        {"srv/dev/edited.lua", "g(\n"},
        {"srv/dev/other.lua", "h(\n"},
        {"srv/dev/notes.txt", "k(\n"},
    });
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    // Each parse is of a clean text, filed under the text it claims: a file that takes one
    // shows no syntax error.
    const auto clean = ide_kiv_model::lua::parse("ok()\n");
    ASSERT_TRUE(clean);
    Parses parses;
    parses.add("srv/dev/same.lua", "f(\n", *clean);
    parses.add("srv/dev/edited.lua", "g(1)\n", *clean);
    parses.add("srv/dev/notes.txt", "k(\n", *clean);
    EXPECT_EQ(parses.size(), 3u);
    for (bool after : {false, true}) {
        SCOPED_TRACE(after);
        const auto corpus =
            after ? Corpus::build(*project) : Corpus::build(*project, true, nullptr, &parses);
        if (after) corpus->adopt(parses);
        EXPECT_FALSE(corpus->get("srv/dev/same.lua")->syntax_error());
        // Other bytes, no parse, or not Lua: parsed as always.
        for (const char* rel : {"srv/dev/edited.lua", "srv/dev/other.lua", "srv/dev/notes.txt"})
            EXPECT_TRUE(corpus->get(rel)->syntax_error()) << rel;
    }
    // A file parsed already keeps its parse.
    const auto parsed = Corpus::build(*project);
    (void)parsed->get("srv/dev/same.lua")->calls();
    parsed->adopt(parses);
    EXPECT_TRUE(parsed->get("srv/dev/same.lua")->syntax_error());
}

} // namespace
} // namespace ide_kiv_rules::corpus

namespace ide_kiv_rules::corpus {
namespace {

// Long lines go through checkpoints; the columns must not change.
TEST(Corpus, PositionsOnLongLinesMatchTheDirectCount) {
    std::string text = "x\n";
    for (int i = 0; i < 3000; ++i)
        text += i % 7 == 0 ? "名😀ab" : "abc";
    text += "\nend";
    const auto f = SourceFile::from_bytes("a.lua", "/p/a.lua", Zone::serverDev, text);
    for (std::size_t offset = 0; offset <= text.size() + 2; offset += 97)
        EXPECT_EQ(f.position(offset), text::position(f.text, f.line_starts, offset)) << offset;
    EXPECT_EQ(f.position(text.size() - 1), text::position(f.text, f.line_starts, text.size() - 1));
}

} // namespace
} // namespace ide_kiv_rules::corpus
