/*
 * Checks the project model end to end: fixture trees are written to disk, opened as projects and
 * built into a model, and the resulting files, skip reasons, official tables, key index and
 * variable queries are compared with exact expectations. The larger tests share one fixture whose
 * constructor writes the tree before opening the project, so each of them starts from a fresh
 * tree. Builds with different thread counts, with a visitor, and after updates are held against a
 * plain build through same_as. Expectations name facts by path, position and numeric kind, so
 * changing fixture text or enum values shifts them.
 */
#include "ide-kiv-model/model.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>

#include <oneapi/tbb/global_control.h>

#include "as_user.hpp"
#include "fixture_tree.hpp"
#include "ide-kiv-model/extract_testing.hpp"
#include "ide-kiv-model/model_testing.hpp"

namespace ide_kiv_model {
namespace {

using T = FileKindTag;

// The length includes the newline: two dashes, bytes - 3 filler characters and the line end, so
// line_of(20000) is 20000 bytes long with 19999 before the newline. The argument must be at least
// 3, since the subtraction is unsigned and would wrap.
std::string line_of(std::size_t bytes) {
    return "--" + std::string(bytes - 3, 'x') + "\n";
}

// A source past a mebibyte, of many short lines that bind and call.
std::string large_source() {
    // The loop tests the size before adding a block, so the result ends on a whole block and is
    // strictly longer than LARGE_TEXT. The counter goes into each name (v0, F0, t0, then v1, F1,
    // t1), which keeps the globals distinct and gives the extraction many separate definitions.
    std::string large;
    for (int i = 0; large.size() <= lua::LARGE_TEXT; ++i) {
        const std::string n = std::to_string(i);
        large += "local v" + n + " = mode.Shop.x\nfunction F" + n +
                 "(p) local q = p for k = 1, 2 do q = q + k end return q, v" + n + " end\nt" + n +
                 " = { a = ZS.f() }\n";
    }
    return large;
}

// Names server libraries but no client ones; the tests still expect ZC among the client libraries,
// so that list has to come from the tree. The gbk rule covers what is under M2, which is why
// Chinese text in those sources is written as byte escapes while client files hold it as plain
// UTF-8.
const char* PROJECT_TOML = R"([roles]
server_envir = "M2/Envir"
server_kiv = "M2/Envir/kiv"
client_dev = "client"
config_src = "xlsx"
convert_tool = "tool"

[[encoding]]
path = "M2/**"
encoding = "gbk"

[index]
exclude = ["**/skip_*.lua"]

[model]
server_libs = ["Cfg", "ZS"]
)";

// A small game project: GBK server side, the framework's guide and main directory,
// every server role directory, a client UI package, a GUI layout, the official tables,
// converted tables, long lines, hidden names, links and a link cycle.
class ModelFixture : public ::testing::Test {
protected:
    // Several entries are there to be left out. In defs.lua, `mode.Eq == 1` is a comparison and
    // `xmode.No` belongs to another table; x.lua reads mode without assigning to it, and upper.LUA
    // has an upper-case extension. None of these may add a mode name. The two long-line files sit
    // on either side of the limit, at 20000 and 20001 bytes.
    ModelFixture()
        : tree({
              {".kiv/project.toml", PROJECT_TOML},
              {"M2/Envir/kiv/main/tguide.lua", // GBK
               "local t = {\n  [\"\xB5\xC7\xC2\xBC\"] = {\"OnLogin\", \"\xCD\xE6\xBC\xD2\", "
               "\"true\"},\n"
               "  [\"\xC9\xFD\xBC\xB6\"] = {\"OnLevelUp\"},\n}\n"},
              {"M2/Envir/kiv/main/defs.lua",
               "mode.Shop = {}\nmode[\"Bag\"] = {}\nmode.Eq == 1\nxmode.No = 1\n"},
              {"M2/Envir/kiv/main/sub/more.lua", "mode.Deep = 1\n"},
              {"M2/Envir/kiv/main/sub/upper.LUA", "mode.Upper = 1\n"},
              {"M2/Envir/kiv/main/x.lua", "local ignored = mode.Read\n"},
              {"M2/Envir/kiv/dev/触发/登录.lua", "function main() end\n-- \xB5\xC7\xC2\xBC\n"},
              {"M2/Envir/kiv/dev/触发/自定义.lua", "trigger = \"OnCustom\"\n"},
              {"M2/Envir/kiv/dev/表单/商店.lua",
               "function buy() end\nsetclientallowfun({\"buy\"})\n"},
              {"M2/Envir/kiv/dev/NPC/老王.lua", "function click() end\n"},
              {"M2/Envir/kiv/dev/业务/背包.lua", "function Open() return mode.Shop.x end\n"},
              {"M2/Envir/kiv/dev/道具/金币.lua", "function use() ZS.f() end\n"},
              {"M2/Envir/kiv/dev/怪物/鸡.lua", "x = 1\n"},
              {"M2/Envir/kiv/dev/技能/火球.lua", "x = 1\n"},
              {"M2/Envir/kiv/dev/公共/ZS.lua", "ZS = ZS or {}\nfunction ZS.f() end\n"},
              {"M2/Envir/kiv/dev/配置/cfg_a.lua", "this is never read ((("},
              {"M2/Envir/kiv/dev/long_ok.lua", line_of(20000) + "x = 1\n"},
              {"M2/Envir/kiv/dev/long_bad.lua", "x = 1\n" + line_of(20001)},
              {"M2/Envir/kiv/dev/skip_me.lua", "x = 1\n"},
              {"M2/Envir/kiv/dev/.hidden/h.lua", "x = 1\n"},
              {"M2/Envir/kiv/dev/prefix.lua", "setint(a, \"k\" .. x, 1, true)\n"},
              {"M2/Envir/MapInfo.txt",
               "[3|3001 \xD0\xC2\xCA\xD6\xB4\xE5]\n"}, // GBK; unused: cfg_mapinfo exists
              {"client/kiv/dev/ui/bag/main.lua", "className = \"Bag\"\nkiv:getPlayerInt(\"hp\")\n"},
              {"client/kiv/dev/ui/bag/item/cell.lua", "ZC.x()\n"},
              {"client/kiv/dev/public/ZC.lua", "ZC = ZC or {}\n"},
              {"client/kiv/dev/config/c.lua", "return {}\n"},
              {"client/GUIExport/kiv/bag/main.lua", "GUI:Button_Create(p, \"btn_ok\")\n"},
              {"client/scripts/game_config/cfg_item.lua", "t = {\n[1] = {Name = \"金币\"},\n}\n"},
              {"client/scripts/game_config/cfg_equip.lua",
               "t = {\n[2] = {\n  Name = \"刀\",\n},\n}\n"},
              {"client/scripts/game_config/cfg_monster.lua",
               "t = {\n[\"10\"] = {Name = \"鸡\"},\n}\n"},
              {"client/scripts/game_config/cfg_magicinfo.lua",
               "t = {\n[5] = {magicName = \"火球\"},\n}\n"},
              {"client/scripts/game_config/cfg_buff.lua",
               "t = {\n['7'] = {\n name = \"毒\",\n},\n}\n"},
              {"client/scripts/game_config/cfg_npclist.lua",
               "t = {\n[1] = {sName = \"老王\", keyName = \"王\"},\n}\n"},
              {"client/scripts/game_config/cfg_mapinfo.lua",
               "t = {\n[1] = {mapname = \"比奇\", zdymapid = \"bq\", mapid = 3},\n}\n"},
              {"xlsx/道具表.xlsx", "not a workbook"},
              {"xlsx/~$道具表.xlsx", ""},
              {"tool/lua/Envir/Extension/ZT/tables/_list.lua",
               "return {\n{name = \"item\", file = \"item.lua\"},\n}\n"},
              {"tool/lua/Envir/Extension/ZT/tables/item.lua", "ZT.define(\"item\")\n"},
          }) {
        // The links are made after their targets exist. None of them may show up as a file of the
        // model: following link.lua or linkdir would index ZS.lua again under another path, and
        // main/loop leads back to the directory that holds main, so a walk that followed it would
        // not end.
        tree.symlink("M2/Envir/kiv/dev/link.lua", "公共/ZS.lua");
        tree.symlink("M2/Envir/kiv/dev/linkdir", "公共");
        tree.symlink("M2/Envir/kiv/main/loop", "..");
        // Opening comes last because the settings are read from the tree just written. The result
        // is null if opening fails, which the first test asserts against.
        project = ide_kiv_project::KivProject::open(tree.root());
    }

    // Zero threads leaves the build to the thread pool, and one asks for the sequential build. The
    // database is owned elsewhere, so the shared pointer gets a deleter that does nothing; with
    // the default one, the first model to go would free an object it does not own.
    KivModel build(unsigned threads = 0) {
        ModelOptions options;
        options.threads = threads;
        return KivModel::build(*project, std::move(options),
                               std::shared_ptr<const ide_kiv_api::db::ApiDb>(
                                   &ide_kiv_model_test::test_db(), [](const auto*) {}));
    }

    // Declared before the project so that it is destroyed after it: the directory outlasts the
    // project opened on it.
    kiv_test::FixtureTree tree;
    std::shared_ptr<const ide_kiv_project::KivProject> project;
};

// A file can be held, skipped with a reason, or absent from both lists. The hidden directory, the
// links, the `~$` workbook, the framework's main directory and the official tables other than
// cfg_npclist are in neither, so they are passed over without a record.
TEST_F(ModelFixture, FilesKindsAndSkips) {
    ASSERT_TRUE(project);
    auto m = build();
    std::vector<std::string> got;
    // Each file becomes one string of path, kind number and kind name. The number is the enum's
    // integer value, so reordering FileKindTag changes these expectations. Order matters too:
    // paths compare by bytes, which puts NPC before long_ok and the Chinese directory names after
    // both.
    for (const auto& [path, file] : m.files) {
        got.push_back(
            fmt::format("{} {} {}", path, static_cast<int>(file->kind.tag), file->kind.name));
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "M2/Envir/kiv/dev/NPC/老王.lua 2 老王",
                       "M2/Envir/kiv/dev/long_ok.lua 8 ",
                       "M2/Envir/kiv/dev/prefix.lua 8 ",
                       "M2/Envir/kiv/dev/业务/背包.lua 3 背包",
                       "M2/Envir/kiv/dev/公共/ZS.lua 7 ",
                       "M2/Envir/kiv/dev/怪物/鸡.lua 5 鸡",
                       "M2/Envir/kiv/dev/技能/火球.lua 6 火球",
                       "M2/Envir/kiv/dev/表单/商店.lua 1 商店",
                       "M2/Envir/kiv/dev/触发/登录.lua 0 登录",
                       "M2/Envir/kiv/dev/触发/自定义.lua 0 自定义",
                       "M2/Envir/kiv/dev/道具/金币.lua 4 金币",
                       "M2/Envir/kiv/dev/配置/cfg_a.lua 12 cfg_a",
                       "client/GUIExport/kiv/bag/main.lua 11 bag",
                       "client/kiv/dev/config/c.lua 13 c",
                       "client/kiv/dev/public/ZC.lua 10 ",
                       "client/kiv/dev/ui/bag/item/cell.lua 9 bag",
                       "client/kiv/dev/ui/bag/main.lua 9 bag",
                       "client/scripts/game_config/cfg_npclist.lua 17 ",
                       "tool/lua/Envir/Extension/ZT/tables/_list.lua 15 ",
                       "tool/lua/Envir/Extension/ZT/tables/item.lua 16 ",
                       "xlsx/道具表.xlsx 14 道具表",
                   }));
    EXPECT_EQ(m.skipped, (std::map<std::string, SkipReason>{
                             {"M2/Envir/kiv/dev/long_bad.lua", SkipReason::LineTooLong},
                             {"M2/Envir/kiv/dev/skip_me.lua", SkipReason::Excluded},
                         }));
    // The workbook has 14 bytes on disk yet records size 0, because it is held by its path without
    // its content being taken in. The Lua file is read and records its real 6 bytes.
    EXPECT_EQ(m.files.at("xlsx/道具表.xlsx")->size, 0u);
    EXPECT_EQ(m.files.at("M2/Envir/kiv/dev/怪物/鸡.lua")->size, 6u);
}

TEST_F(ModelFixture, LibrariesCatalogTablesAndModeNames) {
    auto m = build();
    EXPECT_EQ(m.options.server_libs, (std::vector<std::string>{"Cfg", "ZS"}));
    EXPECT_EQ(m.options.client_libs, (std::vector<std::string>{"ZC"}));
    // An assertion rather than an expectation, since the lines below dereference the looked-up
    // entry.
    ASSERT_NE(m.catalog.lookup("OnLogin"), nullptr);
    EXPECT_EQ(m.catalog.lookup("OnLogin")->cn_name, "登录");
    EXPECT_EQ(m.catalog.lookup("OnLogin")->category, "玩家");
    EXPECT_TRUE(m.catalog.lookup("OnLogin")->interceptor);
    // The fixture's guide names two triggers, so at least fourteen of the sixteen entries come
    // from somewhere other than that file.
    EXPECT_EQ(m.catalog.entries.size(), 16u);
    // callfunarr and fun_arr appear in no fixture source; the model supplies them beside the three
    // names assigned in the main directory, including the one in its subdirectory.
    EXPECT_EQ(m.official.mode_names,
              (std::set<std::string>{"Bag", "Deep", "Shop", "callfunarr", "fun_arr"}));
    // Rows are pairs of name and id. Items and equipment land in one table, cfg_item's row first,
    // which is why file_count is 2.
    EXPECT_EQ(m.official.item.rows,
              (std::vector<std::pair<std::string, std::string>>{{"金币", "1"}, {"刀", "2"}}));
    EXPECT_EQ(m.official.item.file_count, 2);
    // has() answers to ids as well as names: the monster is found by its key 10, the buff by its
    // name. A map is found by either of its ids, bq or 3.
    EXPECT_TRUE(m.official.monster.has("10"));
    EXPECT_TRUE(m.official.buff.has("毒"));
    EXPECT_TRUE(m.official.skill.has("火球"));
    EXPECT_TRUE(m.official.npc.has("老王"));
    EXPECT_TRUE(m.official.map.has("bq"));
    EXPECT_TRUE(m.official.map.has("3"));
    // With cfg_mapinfo present, MapInfo.txt must not be listed as a source; the UTF-16 test below
    // covers the case where the text file is all there is.
    EXPECT_EQ(m.official.map.files,
              std::vector<std::string>{"client/scripts/game_config/cfg_mapinfo.lua"});
}

TEST_F(ModelFixture, IndexAndBindings) {
    auto m = build();
    // Lists the references under a key as path, fact position and kind. A missing key gives an
    // empty list, so a failure prints as a difference instead of a crash. Both at() calls throw if
    // a reference points to a file or fact that is not there.
    auto refs = [&](KeyTag tag, const std::string& name) {
        std::vector<std::string> out;
        auto it = m.index.find(Key{tag, name});
        if (it == m.index.end()) return out;
        for (const auto& r : it->second) {
            const auto& f = m.files.at(*r.path)->facts.facts.at(r.index);
            out.push_back(fmt::format("{}#{} kind={}", *r.path, r.index, f.kind));
        }
        return out;
    };
    // Nothing in 登录.lua names OnLogin. The file name matches the guide's Chinese name, and the
    // guide supplies the key.
    EXPECT_EQ(refs(KeyTag::Trigger, "OnLogin"),
              std::vector<std::string>{"M2/Envir/kiv/dev/触发/登录.lua#0 kind=0"});
    EXPECT_EQ(refs(KeyTag::Trigger, "OnCustom"),
              std::vector<std::string>{"M2/Envir/kiv/dev/触发/自定义.lua#0 kind=0"});
    // Here the trigger comes from the assignment inside the file, as 自定义 is not in the guide. The
    // detail text also notes that the file has no function main.
    const auto& custom = m.files.at("M2/Envir/kiv/dev/触发/自定义.lua")->facts;
    EXPECT_EQ(custom.detail(custom.facts[0]), "文件内 trigger=；没有 function main");
    EXPECT_EQ(custom.facts[0].rank, 1);
    const auto& login = m.files.at("M2/Envir/kiv/dev/触发/登录.lua");
    // The binding made from the guide is present as fact 0 but is not counted in own_facts, which
    // keeps facts taken from the file itself apart from those that depend on other files.
    EXPECT_EQ(login->own_facts, 0u);
    EXPECT_EQ(login->facts.detail(login->facts.facts[0]), "文件名对应 tguide");
    EXPECT_EQ(refs(KeyTag::LibFn, "ZS.f"),
              (std::vector<std::string>{"M2/Envir/kiv/dev/公共/ZS.lua#0 kind=33",
                                        "M2/Envir/kiv/dev/道具/金币.lua#0 kind=34"}));
    EXPECT_EQ(refs(KeyTag::LibFn, "ZC.x"),
              std::vector<std::string>{"client/kiv/dev/ui/bag/item/cell.lua#0 kind=34"});
    // The text of cfg_a.lua is not valid Lua, so this fact can come from the path alone.
    EXPECT_EQ(refs(KeyTag::Config, "cfg_a"),
              std::vector<std::string>{"M2/Envir/kiv/dev/配置/cfg_a.lua#0 kind=23"});
    EXPECT_EQ(refs(KeyTag::Config, "item"),
              (std::vector<std::string>{"tool/lua/Envir/Extension/ZT/tables/_list.lua#0 kind=26",
                                        "tool/lua/Envir/Extension/ZT/tables/item.lua#0 kind=27"}));
    // The NPC table gives both sName and keyName; this looks up the keyName.
    EXPECT_EQ(refs(KeyTag::Npc, "王"),
              std::vector<std::string>{"client/scripts/game_config/cfg_npclist.lua#0 kind=13"});
    // The node name is qualified by the package directory: bag from the path and btn_ok from the
    // call give bag/btn_ok.
    EXPECT_EQ(refs(KeyTag::UiNode, "bag/btn_ok"),
              std::vector<std::string>{"client/GUIExport/kiv/bag/main.lua#1 kind=19"});
    // The accessor's type goes in front of the key, so getPlayerInt("hp") is filed as int_hp.
    EXPECT_EQ(refs(KeyTag::SyncKey, "int_hp"),
              std::vector<std::string>{"client/kiv/dev/ui/bag/main.lua#1 kind=30"});
    // In `"k" .. x` just the start of the key is known, so setint adds to the count of the prefix
    // int_k.
    EXPECT_EQ(m.prefix_counts, (std::unordered_map<std::string, std::uint32_t>{{"int_k", 1}}));
    for (const auto& [path, file] : m.files)
        ide_kiv_model_test::expect_kinds_hold(file->facts);
    // Every reference shares its file's path object, every fact its key's name object.
    for (const auto& [key, list] : m.index) {
        // Pointers are compared on purpose: equal text in separate copies would pass a string
        // comparison and hide the loss of sharing.
        for (const auto& r : list) {
            const auto& file = *m.files.at(*r.path);
            EXPECT_EQ(r.path.get(), file.path.get());
            EXPECT_TRUE(file.facts.facts.at(r.index).key.name.same_object(key.name)) << key.name;
        }
    }
}

TEST_F(ModelFixture, ParallelBuildEqualsSequential) {
    // Files past a mebibyte are prepared beside the rest, two at a time, and filed in their
    // place among them.
    for (const char* rel : {"M2/Envir/kiv/dev/业务/大.lua", "M2/Envir/kiv/dev/NPC/大.lua"})
        std::ofstream(tree.root() / rel, std::ios::binary) << large_source();
    // The sequential build is the baseline. The large files were written after the project was
    // opened, so the build has to find them by walking the disk itself.
    auto one = build(1);
    auto all = build(0);
    auto four = build(4);
    EXPECT_TRUE(one.same_as(all));
    EXPECT_TRUE(one.same_as(four));
}

TEST_F(ModelFixture, BuildOnOneThreadFilesEveryLargeFile) {
    // A process of one thread, as on a machine of one processor: the pool's build, whose
    // large files' lane may never get a thread, files them as the sequential build does.
    // More large files than the lane has tasks, a workbook among them.
    for (const char* rel : {"M2/Envir/kiv/dev/业务/大.lua", "M2/Envir/kiv/dev/NPC/大.lua"})
        std::ofstream(tree.root() / rel, std::ios::binary) << large_source();
    // One byte past the threshold is enough to count as large, even though a workbook's content is
    // not parsed.
    std::ofstream(tree.root() / "xlsx/大表.xlsx", std::ios::binary)
        << std::string(lua::LARGE_TEXT + 1, 'x');
    const auto sequential = build(1);
    // Without these checks the comparison below would also pass if both builds dropped the large
    // files.
    ASSERT_TRUE(sequential.files.contains("xlsx/大表.xlsx"));
    ASSERT_TRUE(sequential.files.contains("M2/Envir/kiv/dev/NPC/大.lua"));
    // The limit holds for as long as this object lives, so it is created after the baseline and
    // stays in force through the pool's build.
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_TRUE(build(0).same_as(sequential));
}

TEST_F(ModelFixture, VisitorSeesEachParsedFileOnceAndChangesNothing) {
    // A file past a mebibyte is visited beside its extraction.
    std::string large;
    // Stops at the first whole function that takes the text past 1048576 bytes.
    for (int i = 0; large.size() <= (std::size_t{1} << 20); ++i)
        large += "function f" + std::to_string(i) + "() return mode.Shop.x end\n";
    std::ofstream(tree.root() / "M2/Envir/kiv/dev/业务/大.lua", std::ios::binary) << large;
    for (unsigned threads : {1u, 0u}) {
        SCOPED_TRACE(threads);
        std::mutex mutex;
        std::map<std::string, std::string> seen;
        bool twice = false;
        // The pool may call the visitor from several threads at once, so the lock covers both the
        // map and the flag. Path and text arrive as views and are copied into the map to be used
        // after the build.
        const KivModel::TreeVisitor visit = [&](std::string_view rel, std::string_view text,
                                                const lua::Tree& tree) {
            std::lock_guard lock(mutex);
            // The root node has to span the whole text, which shows that the tree and the text
            // passed together belong to the same file.
            EXPECT_EQ(lua::text(tree.root(), text), text);
            // emplace reports false for a path already present, and the |= keeps that result
            // through later calls.
            twice |= !seen.emplace(std::string(rel), std::string(text)).second;
        };
        ModelOptions options;
        options.threads = threads;
        // Calls the build directly because the fixture's helper takes no visitor. The visitor is
        // passed by address and so must outlive the call.
        const auto visited =
            KivModel::build(*project, std::move(options),
                            std::shared_ptr<const ide_kiv_api::db::ApiDb>(
                                &ide_kiv_model_test::test_db(), [](const auto*) {}),
                            &visit);
        EXPECT_TRUE(visited.same_as(build()));
        EXPECT_FALSE(twice);
        // Parsed files are held; skipped ones were not parsed.
        for (const auto& [rel, _] : seen)
            EXPECT_TRUE(visited.files.contains(rel)) << rel;
        EXPECT_EQ(seen.at("M2/Envir/kiv/dev/道具/金币.lua"), "function use() ZS.f() end\n");
        EXPECT_TRUE(seen.contains("client/kiv/dev/ui/bag/main.lua"));
        EXPECT_FALSE(seen.contains("M2/Envir/kiv/dev/long_bad.lua"));
        EXPECT_EQ(seen.at("M2/Envir/kiv/dev/业务/大.lua"), large);
    }
}

TEST_F(ModelFixture, IndexingAPathTwiceKeepsOneCopy) {
    auto m = build();
    // Two references at this point: the definition in ZS.lua and the call in 金币.lua. Indexing
    // ZS.lua again must replace its own and leave the other.
    auto before = m.index.at(Key{KeyTag::LibFn, "ZS.f"}).size();
    // The absolute and the relative form must lead to the same entry, or the file would be held
    // twice.
    m.index_path(tree.root() / "M2/Envir/kiv/dev/公共/ZS.lua");
    m.index_path("M2/Envir/kiv/dev/公共/ZS.lua");
    EXPECT_EQ(m.index.at(Key{KeyTag::LibFn, "ZS.f"}).size(), before);
    auto fresh = build();
    const std::string zs = "M2/Envir/kiv/dev/公共/ZS.lua";
    EXPECT_TRUE(m.files.at(zs)->same_as(*fresh.files.at(zs)));
    // Counts references over all keys, which catches stale or doubled entries under keys the test
    // does not name.
    auto count = [](const KivModel& x) {
        std::size_t n = 0;
        for (const auto& [k, list] : x.index)
            n += list.size();
        return n;
    };
    EXPECT_EQ(count(m), count(fresh));
    // A prefix fact counted once, removed with its file.
    m.index_path("M2/Envir/kiv/dev/prefix.lua");
    EXPECT_EQ(m.prefix_counts.at("int_k"), 1u);
    // The new text has no prefix key. The map must end up empty, so a count that falls to zero is
    // erased rather than kept as a zero entry.
    tree.add({"M2/Envir/kiv/dev/prefix.lua", "x = 1\n"});
    m.index_path("M2/Envir/kiv/dev/prefix.lua");
    EXPECT_TRUE(m.prefix_counts.empty());
    // A path outside the root changes nothing.
    m.index_path("/elsewhere/a.lua");
    // Guards against the leading slash being dropped and the path then being taken as relative to
    // the root.
    EXPECT_FALSE(m.files.contains("elsewhere/a.lua"));
}

// The names a call's records take from the API database are one object each across the
// files of a build; an update makes its own, with the same texts.
TEST(Model, BuildSharesTheApiNamesOfCallRecords) {
    // The first call gives one choice record, the value 1 labelled 开启, and the second gives one
    // item reference. Both files hold the same text, so their records can be compared field by
    // field.
    const std::string src = "setmode(a, 1)\ngiveitem(a, \"金币\")\n";
    ide_kiv_model_test::SmallProject p({{"S/dev/a.lua", src}, {"S/dev/b.lua", src}});
    auto& m = p.model;
    // Held: an update replaces the file models in the map.
    const auto a_file = m.files.at("S/dev/a.lua");
    const auto b_file = m.files.at("S/dev/b.lua");
    const FileExtra& a = a_file->extra;
    const FileExtra& b = b_file->extra;
    ASSERT_EQ(a.choices.size(), 1u);
    ASSERT_EQ(b.choices.size(), 1u);
    ASSERT_EQ(a.refs.size(), 1u);
    ASSERT_EQ(b.refs.size(), 1u);
    EXPECT_EQ(a.choices[0].label, "开启");
    EXPECT_TRUE(a.choices[0].label.same_object(b.choices[0].label));
    EXPECT_TRUE(a.choices[0].api.same_object(b.choices[0].api));
    EXPECT_TRUE(a.choices[0].param.same_object(b.choices[0].param));
    EXPECT_TRUE(a.refs[0].api.same_object(b.refs[0].api));
    EXPECT_TRUE(a.refs[0].param.same_object(b.refs[0].param));
    // The buffer has the same text as the file on disk, which is why the model must still equal a
    // fresh build at the end.
    m.update_buffer(p.tree->path("S/dev/a.lua"), src);
    const FileExtra& updated = m.files.at("S/dev/a.lua")->extra;
    // Compared by value, as the updated file need not share name objects with the others.
    EXPECT_EQ(updated.choices, b.choices);
    EXPECT_EQ(updated.refs, b.refs);
    EXPECT_TRUE(m.same_as(p.build()));
}

// Excluded by the index settings, in a zone the model never indexes, and unreadable to
// the user who builds. The parser gives a tree for every text, so an unparseable file
// cannot be made from a fixture.
TEST(Model, SkipsWithTheirReasons) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nserver_kiv = \"S\"\nconvert_tool = \"tools/qrv\"\n"
                              "[index]\nexclude = [\"**/skip_*.lua\"]\n"},
        {"S/dev/a.lua", "x = 1\n"},
        {"S/dev/skip_b.lua", "x = 1\n"},
        {"S/dev/locked.lua", "x = 1\n"},
        {"S/dev/配置/c.lua", "never read"},
        {"tools/qrv/lua/Envir/Extension/ZT/tables/t.lua", "x = 1\n"},
    });
    // Opened before the modes change and before the switch of user, so the settings are read with
    // full rights.
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    ::chmod(tree.root().c_str(), 0755);
    ::chmod(tree.path("S/dev/locked.lua").c_str(), 0);
    ::chmod(tree.path("S/dev/配置/c.lua").c_str(), 0);
    // The tool's table file is held in the larger fixture, where the role is `tool`; here the role
    // is `tools/qrv` and the same subpath is reported as excluded by zone.
    const std::map<std::string, SkipReason> want{
        {"S/dev/locked.lua", SkipReason::Unreadable},
        {"S/dev/skip_b.lua", SkipReason::Excluded},
        {"tools/qrv/lua/Envir/Extension/ZT/tables/t.lua", SkipReason::ZoneExcluded},
    };
    // Run as another user because root can read a file whatever its mode, and locked.lua would
    // then not be skipped. The outcome travels back as a number: 1 for wrong skip reasons, 2 for
    // wrong files, 0 for success.
    int status = kiv_test::run_as_nobody([&] {
        for (unsigned threads : {1u, 0u}) {
            ModelOptions options;
            options.threads = threads;
            auto m = KivModel::build(*project, std::move(options),
                                     std::shared_ptr<const ide_kiv_api::db::ApiDb>(
                                         &ide_kiv_model_test::test_db(), [](const auto*) {}));
            if (m.skipped != want) return 1;
            // A configuration file is indexed from its path: its mode does not matter.
            if (!m.files.contains("S/dev/a.lua") || !m.files.contains("S/dev/配置/c.lua") ||
                m.files.size() != 2)
                return 2;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// No value means the path lies outside the root, while an empty string means the root itself or an
// empty input.
TEST(Model, RelativePaths) {
    struct Case {
        std::string path;
        std::optional<std::string> want;
    };
    // /r/px shares the characters of /r/p but not the path component, so it is outside. Dot
    // segments are folded before the test: /r/p/../q/a.lua becomes /r/q/a.lua and falls outside.
    // Backslashes count as separators, and a byte that is not valid UTF-8 turns into the
    // replacement character.
    const Case cases[] = {
        {"", ""},
        {"a/b.lua", "a/b.lua"},
        {"/r/p/a\\b.lua", "a/b.lua"},
        {"/r/p", ""},
        {"/r/px/a.lua", std::nullopt},
        {"/other/a.lua", std::nullopt},
        {"x\\y.lua", "x/y.lua"},
        {"/r/p/../q/a.lua", std::nullopt},
        {"/r/p/./a.lua", "a.lua"},
        {"/r/p/a\xFF.lua", "a\xEF\xBF\xBD.lua"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KivModel::rel("/r/p", c.path), c.want) << c.path;
}

TEST(Model, MapInfoInUtf16) {
    // The explicit length of 18 is needed because the text contains zero bytes, at which a plain C
    // string would end. It covers the two-byte order mark and eight two-byte units.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nserver_kiv = \"S/kiv\"\n"},
        {"S/MapInfo.txt",
         std::string("\xFF\xFE\x5B\x00\x35\x00\x20\x00\xD4\x6B\x47\x59\xCE\x57\x5D\x00\x0A\x00",
                     18)},
    });
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    auto m = KivModel::build(*project, {});
    // The file sits beside the server directory and there is no cfg_mapinfo, so its line supplies
    // the map row: name 比奇城, id 5.
    EXPECT_EQ(m.official.map.rows,
              (std::vector<std::pair<std::string, std::string>>{{"比奇城", "5"}}));
    // An official source is known to the model without being held as a file, hence the empty file
    // map.
    EXPECT_TRUE(m.is_official_source("S/MapInfo.txt"));
    EXPECT_TRUE(m.files.empty());
}

TEST(Model, VariableKeys) {
    // No project or disk is involved: file models with hand-made accesses are inserted straight
    // into an empty model.
    KivModel m;
    auto add = [&](std::string path, std::vector<VarAccess> vars) {
        FileModel f;
        f.path = std::make_shared<const std::string>(std::move(path));
        f.extra.vars = std::move(vars);
        m.insert(std::move(f));
    };
    add("a.lua", {{"k", {}, false, false, false, VarType::Int, VarScope::Player}});
    add("b.lua", {{"k", {}, true, false, true, VarType::Int, VarScope::Player},
                  {"k", {}, true, false, false, VarType::Str, VarScope::Player},
                  {"p", {}, true, true, false, VarType::Int, VarScope::Player}});
    // The two Int accesses to k differ in their first flag and fall into separate counts of 1 and
    // 1; b.lua's has the last flag set, matching the final true. The Str access belongs to another
    // type, and p, whose second flag is set, is not listed.
    EXPECT_EQ(m.var_keys(VarScope::Player, VarType::Int),
              (std::vector<VarKeyInfo>{{"k", 1, 1, true}}));
    // Usage is grouped by type, so the same name stored as Int and as Str gives two groups, with
    // Int first.
    auto usage = m.var_usage(VarScope::Player, "k");
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[0].first, VarType::Int);
    EXPECT_EQ(usage[1].first, VarType::Str);
}

} // namespace
} // namespace ide_kiv_model
