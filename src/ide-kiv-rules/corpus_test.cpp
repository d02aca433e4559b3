#include "ide-kiv-rules/corpus.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "fixture_tree.hpp"
#include "ide-kiv-project/bounds.hpp"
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
    EXPECT_EQ(foo->line_starts(), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(corpus->get("srv/dev/b.lua")->line_starts(), (std::vector<std::uint32_t>{0, 2}));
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

// Files past their size bound (Lua files 16 MiB, the json, csv, ini and txt data files
// 64 MiB) are left out, neither read nor parsed, by a first build and by one on what it left;
// one of exactly the bound is read, and a data file past the Lua bound too. Sparse files.
TEST(Corpus, FilesPastTheirSizeBoundAreLeftOut) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nserver_kiv = \"srv\"\nclient_dev = \"cli\"\n"
                              "convert_tool = \"tool\"\n"},
        {"srv/dev/a.lua", "a()\n"},
        {"srv/dev/exact.lua", ""},
        {"srv/dev/over.LUA", ""},
        {"tool/lua/big.lua", ""},
        {"srv/dev/lua-sized.txt", ""},
        {"srv/dev/over.json", ""},
        {"srv/dev/表/over.CSV", ""},
        {"srv/dev/over.ini", ""},
        {"cli/kiv/dev/over.txt", ""},
        {"cli/GUIExport/over.json", ""},
    });
    constexpr std::uint64_t LUA = ide_kiv_project::MAX_LUA_FILE_BYTES;
    constexpr std::uint64_t DATA = ide_kiv_project::MAX_DATA_FILE_BYTES;
    for (auto [rel, size] : {std::pair{"srv/dev/exact.lua", LUA},
                             {"srv/dev/over.LUA", LUA + 1},
                             {"tool/lua/big.lua", LUA + 1},
                             {"srv/dev/lua-sized.txt", LUA + 1},
                             {"srv/dev/over.json", DATA + 1},
                             {"srv/dev/表/over.CSV", DATA + 1},
                             {"srv/dev/over.ini", DATA + 1},
                             {"cli/kiv/dev/over.txt", DATA + 1},
                             {"cli/GUIExport/over.json", DATA + 1}})
        ASSERT_EQ(::truncate(tree.path(rel).c_str(), static_cast<off_t>(size)), 0);
    EXPECT_EQ(size_bound("a/b.Lua"), LUA);
    EXPECT_EQ(size_bound("a/b.json"), DATA);
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    std::shared_ptr<const Corpus> corpus;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        corpus = Corpus::build(*project, true, corpus.get());
        std::vector<std::string> rels;
        for (const SourceFile& f : corpus->files)
            rels.push_back(f.rel);
        EXPECT_EQ(rels, (std::vector<std::string>{"srv/dev/a.lua", "srv/dev/exact.lua",
                                                  "srv/dev/lua-sized.txt"}));
        EXPECT_EQ(
            corpus->too_large,
            (std::vector<std::string>{"cli/GUIExport/over.json", "cli/kiv/dev/over.txt",
                                      "srv/dev/over.LUA", "srv/dev/over.ini", "srv/dev/over.json",
                                      "srv/dev/表/over.CSV", "tool/lua/big.lua"}));
    }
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
    EXPECT_EQ(f.calls().name(f.calls().calls[0]), "f");
}

// Two uses that keep a value of one type each keep their own, made once per key.
TEST(Corpus, DerivedValuesAreKeptByTheirUsesKey) {
    struct Count {
        int n = 0;
    };
    static constexpr DerivedKey<Count> FIRST, SECOND;
    const auto f = SourceFile::from_bytes("a.lua", "/a.lua", Zone::serverDev, "f()\n");
    int made = 0;
    auto make = [&](int n) {
        return [&made, n] {
            ++made;
            return Count{n};
        };
    };
    EXPECT_EQ(f.derived<FIRST>(make(1)).n, 1);
    EXPECT_EQ(f.derived<SECOND>(make(2)).n, 2);
    EXPECT_EQ(f.derived<FIRST>(make(3)).n, 1);
    EXPECT_EQ(f.derived_ptr<SECOND>(make(4))->n, 2);
    EXPECT_EQ(made, 2);
}

// A corpus built on what the previous one left equals one built fresh, file by file: an
// unchanged file takes the compact views made before (the very call index) and makes its
// spans and masked copies again; a changed one, the same size included, makes all anew.
// Stamps just taken prove nothing (all files are read again); stamps older than the racy
// window let unchanged files go unread, and a same-size rewrite whose mtime a tool put back is
// still read.
TEST(Corpus, BuiltOnWhatThePreviousLeftEqualsAFreshBuild) {
    // One line past a few position checkpoints, and GBK server text.
    std::string minified;
    while (minified.size() < 3 * 4096)
        minified += "f('名😀',{a=1}) --[[c]] ";
    // `take`: the build takes over the previous files instead of copying them.
    for (const auto& [stamps_old, take] :
         std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {true, true}}) {
        SCOPED_TRACE(fmt::format("stamps_old {} take {}", stamps_old, take));
        kiv_test::FixtureTree tree({
            {".kiv/project.toml", "[roles]\nserver_kiv = \"srv\"\nclient_dev = \"cli\"\n\n"
                                  "[[encoding]]\npath = \"srv/**\"\nencoding = \"gbk\"\n"},
            {"srv/dev/same.lua", "local s = '\xC3\xFB' -- \xD6\xD0\nf(s)\n"},
            {"srv/dev/resized.lua", "g(1) -- x\n"},
            {"srv/dev/resaved.lua", "h(1) -- x\n"},
            {"srv/dev/timekept.lua", "k(1)\n"},
            {"srv/dev/gone.lua", "k()\n"},
            {"srv/dev/notes.txt", "t -- u\n"},
            {"cli/kiv/dev/long.lua", minified},
        });
        auto project = ide_kiv_project::KivProject::open(tree.root());
        ASSERT_TRUE(project);
        const std::vector<std::size_t> offsets = {0, 5, 4100, 9000, minified.size() - 2};
        // A value derived of a file alone, as the project-wide indexes keep them.
        struct Length {
            std::size_t chars = 0;
        };
        static constexpr DerivedKey<Length> LENGTH;
        auto length = [](const SourceFile& f, int& made) -> const Length& {
            return f.derived<LENGTH>([&] {
                ++made;
                return Length{f.text().size()};
            });
        };
        std::map<std::string, const Length*> derived;
        int made_before = 0;
        auto touch = [&](const SourceFile& f) {
            derived[f.rel] = &length(f, made_before);
            (void)f.code();
            (void)f.nocomment();
            (void)f.calls();
            for (std::size_t offset : offsets)
                (void)f.position(offset);
        };
        Previous previous;
        std::map<std::string, const calls::CallIndex*> made;
        {
            const auto before = Corpus::build(*project);
            for (const SourceFile& f : before->files) {
                touch(f);
                made[f.rel] = &f.calls();
            }
            previous = Previous(*before);
        }
        EXPECT_EQ(previous.size(), 7u);
        if (stamps_old) {
            previous.read_at += 10 * Previous::RACY;
            // Past the file clock's tick: the rewrites below get other ctimes.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        tree.add({"srv/dev/resized.lua", "g(1, 2) -- x\n"});
        tree.add({"srv/dev/resaved.lua", "h('1')--x\n"});
        {
            const std::string kept = tree.path("srv/dev/timekept.lua");
            struct stat st {};
            ASSERT_EQ(::stat(kept.c_str(), &st), 0);
            tree.add({"srv/dev/timekept.lua", "k(2)\n"});
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, kept.c_str(), times, 0), 0);
        }
        tree.add({"srv/dev/new.lua", "n()\n"});
        std::filesystem::remove(tree.path("srv/dev/gone.lua"));
        const auto after = take ? Corpus::build(*project, true, std::move(previous))
                                : Corpus::build(*project, true, previous);
        EXPECT_EQ(previous.size(), take ? 0u : 7u);
        const auto fresh = Corpus::build(*project);
        std::vector<std::string> rels;
        for (const SourceFile& f : after->files)
            rels.push_back(f.rel);
        EXPECT_EQ(rels, (std::vector<std::string>{"cli/kiv/dev/long.lua", "srv/dev/new.lua",
                                                  "srv/dev/notes.txt", "srv/dev/resaved.lua",
                                                  "srv/dev/resized.lua", "srv/dev/same.lua",
                                                  "srv/dev/timekept.lua"}));
        // Nothing is decoded by the build but a GBK file it read, whose bytes it lets go of;
        // an unchanged file's derived value is taken over without decoding it, a changed
        // one's is made again.
        int made_after = 0;
        for (const SourceFile& f : after->files) {
            SCOPED_TRACE(f.rel);
            const bool unchanged = f.rel == "srv/dev/same.lua" || f.rel == "srv/dev/notes.txt" ||
                                   f.rel == "cli/kiv/dev/long.lua";
            EXPECT_EQ(f.read(), !(unchanged && stamps_old));
            const bool gbk_read = f.rel == "srv/dev/same.lua" && f.read();
            EXPECT_EQ(f.decoded(), gbk_read);
            EXPECT_EQ(f.bytes_held() != nullptr, f.read() && !gbk_read);
            const Length& got = length(f, made_after);
            EXPECT_EQ(&got == derived[f.rel], unchanged);
            EXPECT_EQ(f.decoded(), !unchanged || gbk_read);
            EXPECT_EQ(got.chars, fresh->get(f.rel)->text().size());
        }
        EXPECT_EQ(made_after, 4);
        for (const SourceFile& want : fresh->files) {
            SCOPED_TRACE(want.rel);
            const SourceFile* got = after->get(want.rel);
            ASSERT_NE(got, nullptr);
            const bool unchanged = want.rel == "srv/dev/same.lua" ||
                                   want.rel == "srv/dev/notes.txt" ||
                                   want.rel == "cli/kiv/dev/long.lua";
            EXPECT_EQ(&got->calls() == made[want.rel], unchanged);
            EXPECT_EQ(got->path, want.path);
            EXPECT_EQ(got->zone, want.zone);
            EXPECT_EQ(got->ext, want.ext);
            EXPECT_EQ(got->bytes(), want.bytes());
            EXPECT_EQ(got->digest, want.digest);
            EXPECT_EQ(got->text(), want.text());
            EXPECT_EQ(got->enc(), want.enc());
            EXPECT_EQ(got->clean(), want.clean());
            EXPECT_EQ(got->line_starts(), want.line_starts());
            EXPECT_EQ(got->spans(), want.spans());
            EXPECT_EQ(got->code(), want.code());
            EXPECT_EQ(got->nocomment(), want.nocomment());
            EXPECT_EQ(got->calls().calls, want.calls().calls);
            EXPECT_EQ(got->calls().bound_names, want.calls().bound_names);
            EXPECT_EQ(got->calls().top_level_globals, want.calls().top_level_globals);
            EXPECT_EQ(got->calls().member_names, want.calls().member_names);
            EXPECT_EQ(got->syntax_error(), want.syntax_error());
            for (std::size_t offset : offsets)
                EXPECT_EQ(got->position(offset), want.position(offset)) << offset;
        }
        EXPECT_EQ(after->get("srv/dev/same.lua")->text(), "local s = '名' -- 中\nf(s)\n");
        EXPECT_FALSE(after->get("srv/dev/resaved.lua")->syntax_error());
        EXPECT_EQ(after->get("srv/dev/timekept.lua")->text(), "k(2)\n");
        EXPECT_FALSE(after->stale());
    }
}

// Each pass's corpus handed on whole to the next build, as the language server's passes go:
// the files a pass left as it found them are taken over as they are, the list itself when the
// files are the same ones, and every build equals a fresh one. Trees inside one another list a
// file twice; each listing is kept.
TEST(Corpus, HandedOnFromPassToPassEqualsAFreshBuild) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nserver_kiv = \"srv\"\nclient_dev = \"srv/dev/c\"\n"},
        {"srv/dev/a.lua", "a(1)\n"},
        {"srv/dev/b.lua", "b(1)\n"},
        {"srv/dev/c/kiv/dev/in.lua", "i(1)\n"},
    });
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    auto same = [](const Corpus& got, const Corpus& want) {
        ASSERT_EQ(got.files.size(), want.files.size());
        for (std::size_t i = 0; i < want.files.size(); ++i) {
            SCOPED_TRACE(want.files[i].rel);
            EXPECT_EQ(got.files[i].rel, want.files[i].rel);
            EXPECT_EQ(got.files[i].path, want.files[i].path);
            EXPECT_EQ(got.files[i].zone, want.files[i].zone);
            EXPECT_EQ(got.files[i].digest, want.files[i].digest);
            EXPECT_EQ(got.files[i].text(), want.files[i].text());
            EXPECT_EQ(got.files[i].calls().calls, want.files[i].calls().calls);
        }
        EXPECT_FALSE(got.stale());
    };
    std::shared_ptr<const Corpus> pass = Corpus::build(*project);
    EXPECT_EQ(pass->files.size(), 4u); // in.lua twice
    // What each step does to the files on disk before the next build.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"nothing changed", [] {}},
        {"one file changed",
         [&] {
             tree.add({"srv/dev/b.lua", "b(22)\n"});
         }},
        {"one added",
         [&] {
             tree.add({"srv/dev/a2.lua", "a2()\n"});
         }},
        {"one removed", [&] { std::filesystem::remove(tree.path("srv/dev/a.lua")); }},
        {"the twice-listed one changed",
         [&] {
             tree.add({"srv/dev/c/kiv/dev/in.lua", "i(2)\n"});
         }},
    };
    for (const auto& [name, change] : steps) {
        SCOPED_TRACE(name);
        // The pass reads one file and leaves the others as it found them.
        (void)pass->files.at(0).text();
        Previous previous(std::move(pass));
        EXPECT_EQ(pass, nullptr);
        previous.read_at += 10 * Previous::RACY;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        change();
        pass = Corpus::build(*project, true, std::move(previous));
        EXPECT_EQ(previous.size(), 0u);
        same(*pass, *Corpus::build(*project));
    }
    // A corpus someone else still holds is copied, not taken apart.
    const std::shared_ptr<const Corpus> held = pass;
    Previous previous(std::move(pass));
    EXPECT_EQ(previous.size(), held->files.size());
    same(*held, *Corpus::build(*project));
}

// A time past what nanoseconds since the epoch hold in 64 bits (touch allows year 2400) is
// taken without overflow, and a stamp from the future proves nothing.
TEST(Corpus, FileDatedCenturiesAheadIsReadEachTime) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nserver_kiv = \"srv\"\n"},
        {"srv/dev/a.lua", "f(1)\n"},
    });
    const std::string path = tree.path("srv/dev/a.lua");
    const struct timespec times[2] = {{13'569'465'600, 0}, {13'569'465'600, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) GTEST_SKIP() << "no such times here";
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    Previous previous(*Corpus::build(*project));
    previous.read_at += 10 * Previous::RACY;
    EXPECT_TRUE(Corpus::build(*project, true, previous)->files.at(0).read());
}

// A file its stamp proved unchanged but written again before its bytes were asked for: the
// corpus says so instead of showing the new bytes beside the old views, and the next build
// reads it afresh.
TEST(Corpus, WrittenAfterItsStampWasProvedIsStale) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nserver_kiv = \"srv\"\n"},
        {"srv/dev/a.lua", "f(1)\n"},
    });
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    Previous previous(*Corpus::build(*project));
    previous.read_at += 10 * Previous::RACY;
    const auto proved = Corpus::build(*project, true, previous);
    ASSERT_FALSE(proved->files.at(0).read());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tree.add({"srv/dev/a.lua", "f(2)\n"});
    EXPECT_THROW((void)proved->files.at(0).calls(), Stale);
    EXPECT_THROW((void)proved->files.at(0).bytes(), Stale);
    EXPECT_TRUE(proved->stale());
    const Previous left(*proved);
    EXPECT_EQ(left.size(), 0u);
    const auto again = Corpus::build(*project, true, left);
    EXPECT_EQ(again->files.at(0).text(), "f(2)\n");
    EXPECT_FALSE(again->stale());
}

// A build holds the decoded text of a GBK or BOM file without its bytes: what the encoding
// rules ask of the bytes is taken first, and the bytes are read again, against their digest,
// only when asked for.
TEST(Corpus, DecodedCopiesAreHeldWithoutTheirBytes) {
    const std::string gbk = "local s = '\xC3\xFB'\r\nf(s)\n-- \xD6\xD0\r\n";
    const std::string bom = "\xEF\xBB\xBFg()\n";
    const std::string utf8 = "h('名')\r\n";
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nserver_kiv = \"srv\"\n\n"
                              "[[encoding]]\npath = \"srv/**\"\nencoding = \"gbk\"\n"},
        {"srv/dev/gbk.lua", gbk},
        {"srv/dev/bom.lua", bom},
        {"srv/dev/utf8.lua", utf8},
    });
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    const auto corpus = Corpus::build(*project);
    struct Case {
        const char* rel;
        const std::string& bytes;
        bool held;
        bool bom;
        std::uint32_t crlf, lf;
    };
    for (const Case& c : {Case{"srv/dev/gbk.lua", gbk, false, false, 2, 3},
                          Case{"srv/dev/bom.lua", bom, false, true, 0, 1},
                          Case{"srv/dev/utf8.lua", utf8, true, false, 1, 1}}) {
        SCOPED_TRACE(c.rel);
        const SourceFile* f = corpus->get(c.rel);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->bytes_held() != nullptr, c.held);
        EXPECT_EQ(f->starts_with_bom(), c.bom);
        EXPECT_EQ(f->line_ends().crlf, c.crlf);
        EXPECT_EQ(f->line_ends().lf, c.lf);
        EXPECT_EQ(f->text(), SourceFile::from_bytes(c.rel, f->path, f->zone, c.bytes).text());
        EXPECT_EQ(f->bytes(), c.bytes);
        EXPECT_NE(f->bytes_held(), nullptr);
    }
    // Proved unchanged, so not read by the build: the text read later keeps no bytes beside.
    Previous previous(*corpus);
    previous.read_at += 10 * Previous::RACY;
    const auto proved = Corpus::build(*project, true, previous);
    for (const char* rel : {"srv/dev/gbk.lua", "srv/dev/bom.lua", "srv/dev/utf8.lua"}) {
        SCOPED_TRACE(rel);
        const SourceFile* f = proved->get(rel);
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(f->read());
        EXPECT_EQ(f->text(), corpus->get(rel)->text());
        EXPECT_TRUE(f->read());
        EXPECT_EQ(f->bytes_held(), nullptr);
        EXPECT_EQ(f->line_ends().crlf, corpus->get(rel)->line_ends().crlf);
        EXPECT_EQ(f->starts_with_bom(), corpus->get(rel)->starts_with_bom());
    }
    // Written again after the build: the bytes asked for are not the ones the run decoded.
    const auto again = Corpus::build(*project);
    tree.add({"srv/dev/gbk.lua", gbk + "-- \xD6\xD0\n"});
    EXPECT_THROW((void)again->get("srv/dev/gbk.lua")->bytes(), Stale);
    EXPECT_TRUE(again->stale());
}

// A parse is taken for the text it was made of only, not for another of the same size.
TEST(Corpus, WhatThePreviousHoldsGrowsWithItsViews) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nserver_kiv = \"srv\"\n"},
        {"srv/dev/a.lua", "f('x') -- c\n"},
    });
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    auto held = [&](bool touched) {
        const auto corpus = Corpus::build(*project);
        if (touched)
            for (const SourceFile& f : corpus->files) {
                (void)f.spans();
                (void)f.calls();
                (void)f.position(0);
            }
        return Previous(*corpus).held();
    };
    const auto untouched = held(false);
    EXPECT_GT(untouched.entries, 0u);
    EXPECT_EQ(untouched.calls, 0u);
    const auto small = held(true);
    EXPECT_GT(small.calls, 0u);
    std::string more;
    for (int i = 0; i < 200; ++i)
        more += "g" + std::to_string(i) + "('y') -- d\n";
    tree.add({"srv/dev/b.lua", more});
    const auto large = held(true);
    EXPECT_GT(large.entries, small.entries);
    EXPECT_GT(large.calls, small.calls);
}

TEST(Corpus, ParsesTellTextsOfOneSizeApart) {
    const auto tree = ide_kiv_model::lua::parse("j(1)\n");
    ASSERT_TRUE(tree);
    Parses parses;
    parses.add("a.lua", "j(1)\n", *tree);
    EXPECT_TRUE(parses.find("a.lua", "j(1)\n"));
    EXPECT_FALSE(parses.find("a.lua", "j(2)\n"));
    EXPECT_FALSE(parses.find("b.lua", "j(1)\n"));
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
        EXPECT_EQ(f.position(offset), text::position(f.text(), f.line_starts(), offset)) << offset;
    EXPECT_EQ(f.position(text.size() - 1),
              text::position(f.text(), f.line_starts(), text.size() - 1));
}

} // namespace
} // namespace ide_kiv_rules::corpus
