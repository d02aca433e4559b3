/*
 * Checks the merge of project declarations into an API database, using temporary project trees and
 * a small three-entry base. The first test covers the full path from files on disk to merged
 * entries, comparing them in order and then probing documentation, decoding and lookups. The other
 * two cover a project that configures no framework and one whose framework lies outside its root.
 * Positions in the entries vector matter throughout, because replaced entries keep their place and
 * new ones are appended.
 */
#include "kiv-ls/lua/project_api.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture_tree.hpp"

namespace {

namespace api = ide_kiv_api;
using api::model::ApiEntry;
using api::model::ApiKind;
using api::model::Side;
using api::model::Source;
using ide_kiv_project::KivProject;

// UTF-16LE bytes of ASCII text.
std::string ascii16le(std::string_view text) {
    // Each character gets a zero high byte, so "a" becomes 61 00. This holds for ASCII only; other
    // text has to be spelled out as bytes.
    std::string out;
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

ApiEntry base_entry(std::string name, Side side) {
    ApiEntry e;
    e.name = std::move(name);
    e.side = side;
    e.kind = ApiKind::Kiv;
    e.source = Source::Official;
    e.title = "内置";
    // Built from e.name because the parameter was moved from above.
    e.signature = e.name + "()";
    return e;
}

// The three entries meet three fates: the first is redefined by a server stub, the second shares
// its name with a new entry on the other side, and the third is left alone.
api::db::ApiDb base_db() {
    api::model::ApiData data;
    data.doc_snapshot = "base";
    data.entries = {base_entry("kiv:RegisterTrigger", Side::Server),
                    base_entry("kiv:Both", Side::Client), base_entry("SL:Keep", Side::Client)};
    return api::db::ApiDb::from_data(std::move(data));
}

std::shared_ptr<const KivProject> open(const kiv_test::FixtureTree& tree) {
    auto project = KivProject::open(tree.root());
    // A fatal ASSERT cannot be used in a function that returns a value, so this only records the
    // failure and callers assert on the pointer again.
    EXPECT_TRUE(project) << "fixture is no project";
    return project;
}

// The entry fields compared in bulk. Title, parameters and line are left out and checked one by
// one on selected entries.
struct Row {
    std::string name;
    Side side;
    ApiKind kind;
    Source source;
    std::optional<std::string> file;
    std::string category;
    std::string signature;
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and prints readable rows when a
// comparison fails.
void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name << " side=" << api::model::to_string(r.side)
        << " kind=" << api::model::to_string(r.kind)
        << " source=" << api::model::to_string(r.source) << " file=" << r.file.value_or("-")
        << " category=" << r.category << " signature=" << r.signature;
}

// Keeps the database's order, so comparing the result also checks where each entry sits.
std::vector<Row> rows(const api::db::ApiDb& db) {
    std::vector<Row> out;
    for (const ApiEntry& e : db.entries)
        out.push_back({e.name, e.side, e.kind, e.source, e.file, e.category, e.signature});
    return out;
}

// Besides the files that should contribute, the tree holds some that must not: an upper-case
// extension, a bare ".lua", a text file and a library under no known marker. kiv:Dup is declared
// in two stubs to show which one wins. ZUI sits in the server framework and ZT in the client one,
// which shows that a library's side follows its namespace.
TEST(ProjectApi, MergesStubsEngineLibraryAndLibraries) {
    const std::string k = "Mir200/Envir/kiv/";
    kiv_test::FixtureTree tree({
        {".kiv/project.toml",
         "[roles]\nserver_kiv = \"Mir200/Envir/kiv\"\nclient_dev = \"client/dev\"\n"},
        {k + "doc/a.lua", "function kiv:Dup(a)\nend\n"},
        {k + "doc/kivApi.lua",
         "-- 注册触发器\n-- @param name string 名称\nfunction kiv:RegisterTrigger(name, fn)\nend\n"
         "function kiv:Both()\nend\n"},
        {k + "doc/sub/x.lua", "function kiv:Dup(a, b)\nend\n"},
        {k + "doc/z.lua", "-- \xC4\xE3\xBA\xC3\nfunction kiv:Gbk()\nend\n"},
        {k + "doc/UPPER.LUA", "function kiv:Upper()\nend\n"},
        {k + "doc/.lua", "function kiv:Hidden()\nend\n"},
        {k + "doc/notes.txt", "function kiv:Notes()\nend\n"},
        {k + "main/zaz996.lua",
         "function zaz996:distance(a, b)\nend\nfunction other()\nend\nfunction zaz996x.y()\nend\n"},
        {k + "dev/公共/ZS/act.lua", "function ZS.act.addGate(id)\nend\nfunction "
                                    "ZS:init()\nend\nlocal function ZS.hidden()\nend\n"
                                    "function ZSX.foo()\nend\n"},
        {k + "dev/public/ZUI/ZUI_host.lua", "function ZUI.host()\nend\n"},
        {k + "dev/other/x.lua", "function ZS.nope()\nend\n"},
        {"client/dev/kiv/doc/client.lua", "\xFF\xFE" + ascii16le("-- ") +
                                              std::string("\x53\x62\x00\x5F", 4) +
                                              ascii16le("\nfunction GUI:Open(id)\nend\n")},
        {"client/dev/kiv/dev/Extension/ZT/tool.lua", "function ZT.convert(t)\nend\n"},
    });
    // A link to a target that does not exist gives no text; the other stubs must still be
    // collected.
    tree.symlink(k + "doc/dead.lua", "nowhere");
    auto project = open(tree);
    ASSERT_TRUE(project);

    auto db = kiv_ls::state::project_api_from(base_db(), *project);
    // Base entries come first, with kiv:RegisterTrigger replaced at index 0. kiv:Dup is appended
    // for a.lua and then overwritten in place by sub/x.lua, so it stands ahead of the server's
    // kiv:Both yet shows (a, b).
    const std::vector<Row> want = {
        {"kiv:RegisterTrigger", Side::Server, ApiKind::Kiv, Source::Project, k + "doc/kivApi.lua",
         "kivApi", "kiv:RegisterTrigger(name, fn)"},
        {"kiv:Both", Side::Client, ApiKind::Kiv, Source::Official, std::nullopt, "", "kiv:Both()"},
        {"SL:Keep", Side::Client, ApiKind::Kiv, Source::Official, std::nullopt, "", "SL:Keep()"},
        {"kiv:Dup", Side::Server, ApiKind::Kiv, Source::Project, k + "doc/sub/x.lua", "x",
         "kiv:Dup(a, b)"},
        {"kiv:Both", Side::Server, ApiKind::Kiv, Source::Project, k + "doc/kivApi.lua", "kivApi",
         "kiv:Both()"},
        {"kiv:Gbk", Side::Server, ApiKind::Kiv, Source::Project, k + "doc/z.lua", "z", "kiv:Gbk()"},
        {"zaz996:distance", Side::Server, ApiKind::Kiv, Source::Project, k + "main/zaz996.lua",
         "zaz996", "zaz996:distance(a, b)"},
        {"ZUI.host", Side::Client, ApiKind::Lib, Source::Project, k + "dev/public/ZUI/ZUI_host.lua",
         "ZUI_host", "ZUI.host()"},
        {"ZS.act.addGate", Side::Server, ApiKind::Lib, Source::Project, k + "dev/公共/ZS/act.lua",
         "act", "ZS.act.addGate(id)"},
        {"ZS:init", Side::Server, ApiKind::Lib, Source::Project, k + "dev/公共/ZS/act.lua", "act",
         "ZS:init()"},
        {"GUI:Open", Side::Client, ApiKind::Kiv, Source::Project, "client/dev/kiv/doc/client.lua",
         "client", "GUI:Open(id)"},
        {"ZT.convert", Side::Tool, ApiKind::Lib, Source::Project,
         "client/dev/kiv/dev/Extension/ZT/tool.lua", "tool", "ZT.convert(t)"},
    };
    EXPECT_EQ(rows(*db), want);

    // The replaced entry carries the stub's own documentation.
    const ApiEntry& replaced = db->entries[0];
    EXPECT_EQ(replaced.title, "注册触发器");
    ASSERT_EQ(replaced.params.size(), 2u);
    EXPECT_EQ(replaced.params[0].ty, "string");
    // Lines count from 1: two comment lines precede the function.
    EXPECT_EQ(replaced.line, 3u);
    // This title comes from bytes that are not valid UTF-8, and the one at index 10 from UTF-16LE
    // behind a byte order mark, so both depend on the readers decoding before parsing.
    EXPECT_EQ(db->entries[5].title, "你好");
    EXPECT_EQ(db->entries[10].title, "打开");

    // The indexes follow the merged entries.
    EXPECT_EQ(db->get("kiv:Dup", Side::Server), &db->entries[3]);
    // The same name on two sides is two entries. Comparing addresses shows that the lookup leads
    // into this database's own vector.
    EXPECT_EQ(db->get("kiv:Both", Side::Server), &db->entries[4]);
    EXPECT_EQ(db->get("kiv:Both", Side::Client), &db->entries[1]);
    // exact_index is kept up during the merge, but this list depends on the final reindex().
    EXPECT_EQ(db->lower_names.size(), db->entries.size());
    EXPECT_EQ(db->doc_snapshot, "base");
}

// The tree does contain a stub, but no role points at its directory, so nothing is collected and
// the merge loop has no work.
TEST(ProjectApi, WithoutFrameworkRolesTheBaseStays) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "name = \"empty\"\n"},
        {"Mir200/Envir/kiv/doc/a.lua", "function kiv:Ignored()\nend\n"},
    });
    auto project = open(tree);
    ASSERT_TRUE(project);

    api::db::ApiDb base = base_db();
    auto db = kiv_ls::state::project_api_from(base, *project);
    EXPECT_EQ(db->entries, base.entries);

    auto builtin = api::db::ApiDb::builtin();
    auto from_builtin = kiv_ls::state::project_api(*project);
    // Even with nothing to add, the caller gets a separate copy and not the shared built-in
    // object.
    EXPECT_NE(from_builtin.get(), builtin.get());
    EXPECT_EQ(from_builtin->entries, builtin->entries);
}

TEST(ProjectApi, FrameworkOutsideTheRoot) {
    kiv_test::FixtureTree outside({
        {"doc/a.lua", "function kiv:Far()\nend\n"},
        {"dev/公共/ZS/lib.lua", "function ZS.far()\nend\n"},
    });
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nserver_kiv = \"" + outside.root().string() + "\"\n"},
    });
    auto project = open(tree);
    ASSERT_TRUE(project);

    auto db = kiv_ls::state::project_api_from(base_db(), *project);
    // Three base entries plus one stub and one library function.
    ASSERT_EQ(db->entries.size(), 5u);
    // The label prefix is empty for a directory outside the root, so the stub's label is relative
    // to the framework. The library's label is taken against the project root and comes out as the
    // full path.
    EXPECT_EQ(db->entries[3].file, "doc/a.lua");
    EXPECT_EQ(db->entries[4].file, outside.path("dev/公共/ZS/lib.lua"));
}

} // namespace
