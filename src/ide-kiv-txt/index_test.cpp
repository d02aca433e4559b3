/*
 * Builds small script trees on disk, indexes them and checks the answers of the queries against
 * counts worked out by hand. The tests go from a whole scan to single changes through update,
 * remove and reload, and then to the equivalences the index rests on: a changed index equals a
 * rebuilt one, a scan on one thread equals a scan on all cores, and a summary streamed from text
 * equals one made from the parsed document. Tests that need files build their own tree, so edits
 * in one do not reach another. The exception is the reporter for files that are not regular, which
 * is shared by the program and has to be reset by the test that sets it.
 */
#include "ide-kiv-txt/index.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "fixture_tree.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-txt/parse.hpp"
#include "ide-vfs/encoding.hpp"
#include "ide-vfs/path.hpp"

namespace {

using namespace ide_kiv_txt::index;
using ide_kiv_txt::parse::parse;

// The result of encode is dereferenced without a check, so the text passed in must be
// representable in GBK.
std::string gbk(std::string_view utf8) {
    return *ide_vfs::encoding::encode(utf8, ide_vfs::encoding::GBK());
}

// A small Envir tree with every kind of file the scan meets.
kiv_test::FixtureTree envir() {
    // Several entries are here to be absent from the scan: names.txt has no script content, and
    // the log, .svn, Other and top-level files yield no entry. The UTF-16 text is built with its
    // length of 10, because a plain literal would end at its first NUL. Many tests depend on the
    // exact counts, so a GIVE or a global label added here changes their expected numbers.
    return kiv_test::FixtureTree({
        {"Npc_Def/a.txt", gbk("[@main]\n#ACT\nGIVE 金币 10\nGIVE 金币 10\nGIVE "
                              "金币\n#SAY\n<去/@领取> <$LEVEL> <$A<$B>>\n"
                              "#CALL [\\QFunction-0.txt] @Start\n")},
        {"Npc_Def/b.txt", "[@x]\n#ACT\ngive x 1\n<$LEVEL>\n"},
        // "[@标签𠀀]" in GB18030, the last character a four-byte sequence.
        {"QuestDiary/QFunction-0.txt", "[@\xB1\xEA\xC7\xA9\x95\x32\x82\x36]\n[@start]\n"},
        {"QuestDiary/names.txt", "张三\n李四\n"},
        {"QuestDiary/bom.txt", "\xEF\xBB\xBF[@utf8标签]\n"},
        {"QuestDiary/utf16.txt", std::string("\xFF\xFE[\0@\0u\0]\0", 10)},
        {"QuestDiary/bad.txt", "[@a\xFF]\n"},
        {"Robot_def/x.txt", "[@main]\n"},
        {"MapQuest_def/y.txt", "[@MAIN]\n"},
        {"Market_Def/LuaFuncList.txt", "GiveX\nb\n"},
        {"Market_Def/sub/luafunclist.txt", "givex\nA\nc\n"},
        {"npc_def/log/l.txt", "[@log]\n"},
        {"Npc_Def/.svn/s.txt", "[@svn]\n"},
        {"Other/o.txt", "[@other]\n"},
        {"top.txt", "[@top]\n"},
    });
}

TEST(TxtIndex, ScanSummarisesScripts) {
    auto tree = envir();
    TxtIndex index = TxtIndex::scan(tree.root());
    std::vector<std::string> paths;
    for (const auto& [rel, entry] : index.files)
        paths.push_back(rel);
    // The order is that of the std::map keys, compared by byte: upper case sorts before lower
    // case, which puts QFunction-0.txt ahead of bad.txt. The two Lua lists are missing because
    // they go to lua_lists, not to files.
    EXPECT_EQ(paths, (std::vector<std::string>{"MapQuest_def/y.txt", "Npc_Def/a.txt",
                                               "Npc_Def/b.txt", "QuestDiary/QFunction-0.txt",
                                               "QuestDiary/bad.txt", "QuestDiary/bom.txt",
                                               "QuestDiary/utf16.txt", "Robot_def/x.txt"}));
    // Lookups ignore case whichever way the path is written.
    for (const char* p : {"npc_def/A.TXT", "/x/Envir/NPC_DEF/a.txt", "Npc_Def\\a.txt"}) {
        // An absolute path is matched by the part after Envir and backslashes count as slashes.
        // The entry found still carries the spelling of the disk, not that of the query.
        const FileEntry* e = index.file(p);
        ASSERT_NE(e, nullptr) << p;
        EXPECT_EQ(e->path, "Npc_Def/a.txt");
    }
    EXPECT_EQ(index.file("QuestDiary/names.txt"), nullptr);
    // Names come out as UTF-8 whatever the file's encoding: the four-byte GB18030 sequence becomes
    // U+20000, the byte order marks are consumed and do not hide the label on the first line, and
    // the stray byte FF turns into U+FFFD instead of costing the whole file.
    EXPECT_EQ(index.file("QuestDiary/QFunction-0.txt")->labels.at(0).name, "标签\xF0\xA0\x80\x80");
    EXPECT_EQ(index.file("QuestDiary/bom.txt")->labels.at(0).name, "utf8标签");
    EXPECT_EQ(index.file("QuestDiary/utf16.txt")->labels.at(0).name, "u");
    EXPECT_EQ(index.file("QuestDiary/bad.txt")->labels.at(0).name, "a\xEF\xBF\xBD");

    const FileEntry& a = *index.file("npc_def/a.txt");
    // The text has eight lines, and the empty piece after the last newline counts as the ninth.
    EXPECT_EQ(a.lines, 9u);
    EXPECT_FALSE(a.global);
    ASSERT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(a.calls[0].file, "\\QFunction-0.txt");
    // One #CALL line leaves two records: a CallRef with the label as written, and a LabelUse with
    // the name in lower case and the target script. The second is what makes label_uses hold two
    // items, after the link in the #SAY text.
    EXPECT_EQ(a.calls[0].label, "Start");
    ASSERT_EQ(a.label_uses.size(), 2u);
    EXPECT_EQ(a.label_uses[0].name, "领取");
    EXPECT_EQ(a.label_uses[1].name, "start");
    EXPECT_EQ(a.label_uses[1].file, "\\QFunction-0.txt");

    const Usage* give = index.command_usage("Give");
    ASSERT_NE(give, nullptr);
    EXPECT_EQ(give->uses, 4u);
    EXPECT_EQ(give->files, 2u);
    // a.txt has GIVE twice with two arguments and once with one; b.txt has it once with two. So
    // one argument gives 1 use in 1 file, two arguments give 3 uses in 2 files, and together they
    // make the 4 uses above. The files of the single counts may add up to more than give->files,
    // since a.txt is in both.
    EXPECT_EQ(give->args, (std::map<std::uint32_t, UseCount>{{1, {1, 1}}, {2, {3, 2}}}));
    EXPECT_EQ(index.const_usage("level"), (UseCount{2, 2}));
    EXPECT_EQ(index.const_usage("A"), std::nullopt); // runs into another `<$`
    EXPECT_EQ(index.const_usage("b"), (UseCount{1, 1}));

    EXPECT_TRUE(index.global_label_set.contains("start"));
    EXPECT_FALSE(index.global_label_set.contains("x"));
    auto mains = index.global_labels("MAIN");
    // Npc_Def/a.txt also defines main but is no global script, so two of the three definitions are
    // returned, in path order.
    ASSERT_EQ(mains.size(), 2u);
    EXPECT_EQ(mains[0].first->path, "MapQuest_def/y.txt");
    EXPECT_EQ(mains[1].first->path, "Robot_def/x.txt");

    // Both lists name this function. Market_Def/LuaFuncList.txt sorts before
    // Market_Def/sub/luafunclist.txt, so its spelling GiveX is kept and givex is ignored.
    EXPECT_EQ(index.lua_funcs.at("givex"), "GiveX");
    EXPECT_TRUE(index.has_lua_func("GIVEX"));
    // The names are sorted without regard to case; a byte order would put GiveX before b.
    EXPECT_EQ(index.lua_func_names(), (std::vector<std::string>{"A", "b", "c", "GiveX"}));
}

TEST(TxtIndex, CallTargets) {
    struct Case {
        const char* target;
        // Compared as a sequence, because the order decides which script wins when several
        // candidates exist.
        std::vector<std::string> want;
    };
    // The cases show the clean-up before the three prefixes are applied: a leading backslash is
    // dropped, a `..` with nothing before it disappears instead of climbing out, and
    // a/./b/../c.txt folds to a/c.txt.
    const Case cases[] = {
        {"\\QFunction-0.txt",
         {"QuestDiary/QFunction-0.txt", "QFunction-0.txt", "Market_Def/QFunction-0.txt"}},
        {"..\\Market_Def\\x.txt",
         {"QuestDiary/Market_Def/x.txt", "Market_Def/x.txt", "Market_Def/Market_Def/x.txt"}},
        {"a/./b/../c.txt", {"QuestDiary/a/c.txt", "a/c.txt", "Market_Def/a/c.txt"}},
        {"C:\\x.txt", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call_candidates(c.target), c.want) << c.target;

    kiv_test::FixtureTree tree(
        {{"NPC_Def/a.txt", "[@a]\n"}, {"QuestDiary/QFunction-0.txt", "[@q]\n"}});
    TxtIndex index = TxtIndex::scan(tree.root());
    EXPECT_EQ(index.resolve_call("\\qfunction-0.TXT")->path, "QuestDiary/QFunction-0.txt");
    // QuestDiary/NPC_Def/a.txt does not exist yet, so the second candidate, from the top of Envir,
    // answers. Once that file is added and reloaded, the first candidate takes over for the same
    // target.
    EXPECT_EQ(index.resolve_call("\\NPC_Def\\a.txt")->path, "NPC_Def/a.txt");
    EXPECT_EQ(index.resolve_call("C:\\x.txt"), nullptr);
    tree.add({"QuestDiary/NPC_Def/a.txt", "[@b]\n"});
    ASSERT_TRUE(index.reload("QuestDiary/NPC_Def/a.txt"));
    EXPECT_EQ(index.resolve_call("\\NPC_Def\\a.txt")->path, "QuestDiary/NPC_Def/a.txt");
}

TEST(TxtIndex, EmptyIndex) {
    TxtIndex index;
    EXPECT_EQ(index.file("npc_def/a.txt"), nullptr);
    EXPECT_EQ(index.resolve_call("a.txt"), nullptr);
    EXPECT_EQ(index.command_usage("give"), nullptr);
    EXPECT_EQ(index.const_usage("x"), std::nullopt);
    EXPECT_FALSE(index.has_lua_func("x"));
    EXPECT_TRUE(index.lua_func_names().empty());
    // A default-constructed index has no root, so there is no directory to read from and reload
    // reports an error instead of treating the file as vanished.
    auto r = index.reload("npc_def/a.txt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "InvalidInput: 索引没有对应的 Envir 目录");
}

TEST(TxtIndex, ChangesFileByFile) {
    auto tree = envir();
    TxtIndex index = TxtIndex::scan(tree.root());

    // An editor path in another case replaces the scanned entry.
    index.update("/p/Envir/NPC_DEF/A.TXT", parse("[@new]\n#ACT\nGIVE 1\n"));
    EXPECT_EQ(index.file("npc_def/a.txt")->path, "Npc_Def/a.txt");
    EXPECT_EQ(index.files.count("NPC_DEF/A.TXT"), 0u);
    // One use from the new text of a.txt and one from b.txt; the three uses of the scanned a.txt
    // must be gone.
    EXPECT_EQ(index.command_usage("give")->uses, 2u);
    // Content gone: no entry; Lua lists are not taken from editor text.
    index.update("Npc_Def/a.txt", parse("names only\n"));
    EXPECT_EQ(index.file("Npc_Def/a.txt"), nullptr);
    index.update("Market_Def/LuaFuncList.txt", parse("[@x]\n"));
    EXPECT_TRUE(index.has_lua_func("GiveX"));

    // A list is removed only under its own spelling; a script whatever the case.
    index.remove("market_def/luafunclist.txt");
    EXPECT_EQ(index.lua_funcs.at("givex"), "GiveX");
    index.remove("Market_Def/LuaFuncList.txt");
    // With the first list gone, the spelling falls back to the list in sub, which still names the
    // function.
    EXPECT_EQ(index.lua_funcs.at("givex"), "givex");
    index.remove("npc_def/B.txt");
    EXPECT_EQ(index.file("Npc_Def/b.txt"), nullptr);
    // a.txt lost its entry above and b.txt was the last user, so the command disappears from the
    // table rather than staying with a count of zero.
    EXPECT_EQ(index.command_usage("give"), nullptr);

    // Reload: new files, vanished files, links and unsafe paths.
    tree.add({"Npc_Def/new.txt", "[@fresh]\n"});
    // Read from disk under the name given, which must be the name on disk.
    ASSERT_TRUE(index.reload("npc_def/new.txt"));
    // The reload succeeds although nothing is found: a name that is not on disk counts as a
    // vanished file.
    EXPECT_EQ(index.file("Npc_Def/new.txt"), nullptr);
    ASSERT_TRUE(index.reload("Npc_Def/new.txt"));
    ASSERT_NE(index.file("NPC_DEF/NEW.TXT"), nullptr);
    EXPECT_EQ(index.file("NPC_DEF/NEW.TXT")->labels.at(0).name, "fresh");
    std::filesystem::remove(tree.root() / "Robot_def/x.txt");
    ASSERT_TRUE(index.reload("Robot_def/x.txt"));
    EXPECT_EQ(index.global_labels("main").size(), 1u);
    std::filesystem::remove(tree.root() / "MapQuest_def/y.txt");
    tree.symlink("MapQuest_def/y.txt", tree.path("Other/o.txt"));
    // The path now names a link, which is treated like a missing file: success, and the old entry
    // is dropped. The same holds below for a link in the middle of a path.
    ASSERT_TRUE(index.reload("MapQuest_def/y.txt"));
    EXPECT_EQ(index.file("MapQuest_def/y.txt"), nullptr);
    tree.symlink("Npc_Def/linked", tree.path("Other"));
    ASSERT_TRUE(index.reload("Npc_Def/linked/o.txt"));
    EXPECT_EQ(index.file("Npc_Def/linked/o.txt"), nullptr);
    auto bad = index.reload("../x.txt");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "路径必须是 Envir 下的相对路径：../x.txt");
    tree.add({"Npc_Def/dir.txt/", ""});
    // A directory with a script's name is no error either.
    ASSERT_TRUE(index.reload("Npc_Def/dir.txt"));
    tree.add({"Market_Def/LuaFuncList.txt", "Late\n"});
    ASSERT_TRUE(index.reload("Market_Def/LuaFuncList.txt"));
    EXPECT_TRUE(index.has_lua_func("late"));

    // Whatever the changes, the derived tables agree with a fresh scan of the same files.
    TxtIndex again = TxtIndex::scan(tree.root());
    // MapQuest_def/y.txt is a link by now, so the sets match only if the scan passes over links as
    // the reload did. Otherwise the label other would turn up as global in the fresh index.
    EXPECT_EQ(index.global_label_set, again.global_label_set);
}

TEST(TxtIndex, EditsChangeTheDerivedTablesAsARebuildWould) {
    auto tree = envir();
    TxtIndex index = TxtIndex::scan(tree.root());
    struct Edit {
        const char* path;
        // Each edit builds on the one before. The second takes MOV out of its only file, so its
        // entry has to be erased. The third removes main from Robot_def/x.txt while
        // MapQuest_def/y.txt still defines it, so a label shared by global scripts must outlive
        // the loss of one of them.
        const char* text;
    } edits[] = {
        {"Npc_Def/a.txt", "[@a]\n#ACT\nGIVE 1\nGIVE 1 2\nMOV <$LEVEL> <$LEVEL>\n"},
        {"Npc_Def/a.txt", "[@a]\n#ACT\nTAKE 3\n"},         // GIVE and LEVEL leave this file
        {"Robot_def/x.txt", "[@g1]\n[@g2]\n#ACT\nGIVE\n"}, // a global script's labels
        {"Robot_def/x.txt", "no content\n"},               // dropped
        {"Npc_Def/new.txt", "[@n]\n#ACT\nNEWCMD 1\n"},     // a script the scan did not see
    };
    for (const Edit& e : edits) {
        index.update(e.path, parse(e.text));
        TxtIndex rebuilt = index;
        rebuilt.rebuild_usage();
        // The comparison covers every member, so a leftover entry with zero uses or an empty
        // argument count fails it even though queries might not show the difference.
        EXPECT_EQ(index, rebuilt) << e.path << ": " << e.text;
    }
    EXPECT_FALSE(index.global_label_set.contains("g1"));
    EXPECT_EQ(index.command_usage("newcmd")->args.at(1).files, 1u);
}

TEST(TxtIndex, UnreadableRootAndCancel) {
    kiv_test::FixtureTree tree;
    TxtIndex index = TxtIndex::scan(tree.root() / "missing");
    // The root is kept although it cannot be read, which lets the later reload work once the
    // directory exists.
    EXPECT_EQ(index.root, tree.root() / "missing");
    EXPECT_TRUE(index.files.empty());
    tree.add({"missing/Npc_Def/a.txt", "[@a]\n"});
    ASSERT_TRUE(index.reload("Npc_Def/a.txt"));
    EXPECT_NE(index.file("npc_def/a.txt"), nullptr);
    // The tree holds a script by now, so the empty result comes from the cancellation and not from
    // a missing directory.
    EXPECT_TRUE(
        TxtIndex::scan_cancellable(tree.root() / "missing", [] { return true; }).files.empty());
    // A script directory that is itself a link is followed.
    kiv_test::FixtureTree linked;
    linked.symlink("QuestDiary", tree.path("missing/Npc_Def"));
    EXPECT_NE(TxtIndex::scan(linked.root()).file("QuestDiary/a.txt"), nullptr);
}

// A script past the size bound is left out of the index and named to the caller, by the scan
// and by a reload, and taken again once back under it; one of exactly the bound is read.
// Sparse files: nothing reads them.
TEST(TxtIndex, ScriptsPastTheSizeBoundAreLeftOut) {
    kiv_test::FixtureTree tree({
        {"Npc_Def/a.txt", "[@main]\n"},
        {"Npc_Def/exact.txt", "[@exact]\n"},
        {"QuestDiary/big.txt", ""},
        {"Market_Def/LuaFuncList.txt", ""},
    });
    // resize_file throws for a missing file, which is why the tree lists the big files with empty
    // content first.
    auto resize = [&](const char* rel, std::uint64_t size) {
        std::filesystem::resize_file(tree.path(rel), size);
    };
    resize("Npc_Def/exact.txt", MAX_SCRIPT_BYTES);
    resize("QuestDiary/big.txt", MAX_SCRIPT_BYTES + 1);
    resize("Market_Def/LuaFuncList.txt", MAX_SCRIPT_BYTES + 2);
    // One thread and then all cores: the list must come out in path order, Market_Def before
    // QuestDiary, in whichever order the workers finish.
    for (unsigned threads : {1u, 0u}) {
        std::vector<LeftOut> left;
        auto index = TxtIndex::scan(tree.root(), threads, &left);
        EXPECT_TRUE(index.file("Npc_Def/a.txt"));
        EXPECT_TRUE(index.file("Npc_Def/exact.txt"));
        EXPECT_FALSE(index.file("QuestDiary/big.txt"));
        EXPECT_TRUE(index.lua_lists.empty());
        ASSERT_EQ(left.size(), 2u);
        EXPECT_EQ(left[0].path, tree.root() / "Market_Def/LuaFuncList.txt");
        EXPECT_EQ(left[0].size, MAX_SCRIPT_BYTES + 2);
        EXPECT_EQ(left[1].path, tree.root() / "QuestDiary/big.txt");
        EXPECT_EQ(left[1].size, MAX_SCRIPT_BYTES + 1);
        EXPECT_FALSE(left[1].error);
    }
    auto index = TxtIndex::scan(tree.root());
    tree.add({"QuestDiary/big.txt", "[@big]\n"});
    ASSERT_TRUE(index.reload("QuestDiary/big.txt"));
    EXPECT_TRUE(index.file("QuestDiary/big.txt"));
    // The file keeps its label at the start and was indexed a moment ago, so the failing reload
    // must also remove the old entry rather than leave it stale.
    resize("QuestDiary/big.txt", MAX_SCRIPT_BYTES + 1);
    auto reloaded = index.reload("QuestDiary/big.txt");
    ASSERT_FALSE(reloaded);
    EXPECT_EQ(reloaded.error(), ide_vfs::path::too_large_error(MAX_SCRIPT_BYTES));
    EXPECT_FALSE(index.file("QuestDiary/big.txt"));
}

// A script that is no regular file (a FIFO) is never opened, so that the scan cannot block on
// it, and is said to the program's reporter; a FIFO that is no script is passed over.
TEST(TxtIndex, AScriptOnNoRegularFileIsSaidAndNeverRead) {
    kiv_test::FixtureTree tree({{"Npc_Def/a.txt", "[@main]\n"}, {"QuestDiary/.keep", ""}});
    for (const char* rel : {"QuestDiary/fifo.txt", "Market_Def/LuaFuncList.txt", "Npc_Def/x.bin"}) {
        std::filesystem::create_directories(std::filesystem::path(tree.path(rel)).parent_path());
        ASSERT_EQ(::mkfifo(tree.path(rel).c_str(), 0600), 0) << rel;
    }
    // The scan may call the reporter from several threads at once, so the vector needs the lock.
    std::mutex mutex;
    std::vector<std::string> said;
    // The callback refers to locals of this test, so it must be taken off again before they go out
    // of scope. Until then the checks are EXPECT ones, since a failing ASSERT would return before
    // the reset.
    ide_kiv_api::whole_file::set_left_out_reporter([&](const ide_kiv_api::whole_file::LeftOut& l) {
        std::lock_guard lock(mutex);
        said.push_back(fmt::format("{} {} {}", l.path.native(), l.size, l.bound));
    });
    for (unsigned threads : {1u, 0u}) {
        SCOPED_TRACE(threads);
        said.clear();
        std::vector<LeftOut> left;
        auto index = TxtIndex::scan(tree.root(), threads, &left);
        EXPECT_TRUE(index.file("Npc_Def/a.txt"));
        EXPECT_FALSE(index.file("QuestDiary/fifo.txt"));
        EXPECT_TRUE(index.lua_lists.empty());
        // Such files go to the reporter alone, not to the caller's list, which is for scripts past
        // the bound or failing in indexing.
        EXPECT_TRUE(left.empty());
        // The order of the reports depends on the threads, so it is fixed before the comparison.
        std::sort(said.begin(), said.end());
        EXPECT_EQ(said, (std::vector<std::string>{tree.path("Market_Def/LuaFuncList.txt") + " 0 0",
                                                  tree.path("QuestDiary/fifo.txt") + " 0 0"}));
    }
    ide_kiv_api::whole_file::set_left_out_reporter({});
}

TEST(TxtIndex, ParallelScanEqualsSequential) {
    kiv_test::FixtureTree tree;
    const char* const dirs[] = {"Npc_Def",      "QuestDiary", "Robot_def",
                                "MapQuest_def", "Market_Def", "Merchant_Def"};
    for (int i = 0; i < 300; ++i) {
        // The different moduli spread directories, argument values and variables unevenly, so that
        // many files add to the same counters. For i = 10 the file is Market_Def/d1/f10.txt with
        // label l10, CHECKLEVEL 3, a GOTO to @l11 and `<$V10>`; the last file, 299, jumps back to
        // @l0.
        std::string body = fmt::format(
            "[@l{}]\n#IF\nCHECKLEVEL {}\n#ACT\nGIVE 物品{} {}\nGOTO @l{}\n#SAY\n<$V{}> @x{}\n", i,
            i % 7, i % 5, i % 3, (i + 1) % 300, i % 11, i % 13);
        if (i % 4 == 0) body += fmt::format("#CALL [\\f{}.txt] @l{}\n", i / 2, i / 2);
        tree.add({fmt::format("{}/d{}/f{}.txt", dirs[i % 6], i % 9, i), gbk(body)});
    }
    tree.add({"Market_Def/LuaFuncList.txt", "F1\nF2\n"});
    TxtIndex one = TxtIndex::scan(tree.root(), 1);
    TxtIndex all = TxtIndex::scan(tree.root(), 0);
    // Every generated file has a label and so an entry; the Lua list adds none.
    EXPECT_EQ(one.files.size(), 300u);
    EXPECT_TRUE(one == all);
}

} // namespace

namespace {

// Summarising straight from the parse gives what summarising the whole document gives.
TEST(FileEntry, FromTextEqualsFromDoc) {
    // The texts mix complete scripts with broken labels, nested braces, CRLF line ends and dynamic
    // targets, where a streaming summary could most easily drift from the document. The empty text
    // and the one without script content test the case where no entry is made.
    const char* const texts[] = {
        "[@main]\n#IF\nCHECKLEVEL 10\n#ACT\nGIVE 金币 10\ngive 金币 1 ;x\nGOTO @Next\n"
        "#SAY\n<去/@领取> <$LEVEL> <$A<$B>> $(X)\n#ELSESAY\n<@@back>\n[@Next] {\n}\n",
        "#CALL [\\QFunction-0.txt] @Start\n(@paren)\n",
        "#INCLUDE [a.txt] @x\n",
        "#AutoRun NPC RUNONDAY 1:00 * @robot\n",
        "no script here\n(@paren)\n",
        "",
        "[@标签]\r\n#ACT\r\nMOV S1 <$HUMAN(X)>\r\n<$HUMAN(X)>.GIVE 𠀀 1\r\n996.CheckLevel 1\r\n",
        "[@bad\n[@]\n#IF(x) CHECK 1\n#ACT GIVE a 1\n#ELSEACT TAKE b\n#DEFINE\n{\nA 1\n}\n}\n",
        "[@a]\n#CALL [x.txt] @<$S1>\n#CALL @nofile\n",
    };
    for (const char* text : texts) {
        const auto doc = parse(text);
        // The path lies below Robot_def, so both ways must also agree on the global flag.
        const std::optional<FileEntry> streamed = FileEntry::from_text("Robot_def/t.txt", text);
        ASSERT_EQ(streamed.has_value(), doc.has_content()) << text;
        if (streamed) {
            EXPECT_EQ(*streamed, FileEntry::from_doc("Robot_def/t.txt", doc)) << text;
        }
    }
}

} // namespace
