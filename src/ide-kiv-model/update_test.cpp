#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include "ide-kiv-model/model.hpp"
#include "ide-kiv-model/model_testing.hpp"
#include "ide-kiv-project/bounds.hpp"

namespace ide_kiv_model {
namespace {

using ide_kiv_model_test::SmallProject;

// The guide is GBK: "登录" maps to OnLogin.
const std::string GUIDE = "t = {\n  [\"\xB5\xC7\xC2\xBC\"] = {\"OnLogin\"},\n}\n";
const std::string GUIDE_MOVED = "t = {\n  [\"\xB5\xC7\xC2\xBC\"] = {\"OnEnter\"},\n}\n";

std::vector<std::string> trigger_files(const KivModel& m, const std::string& name) {
    std::vector<std::string> out;
    auto it = m.index.find(Key{KeyTag::Trigger, name});
    if (it == m.index.end()) return out;
    for (const auto& r : it->second)
        out.push_back(*r.path);
    return out;
}

TEST(Update, GuideEditRebindsTriggerFiles) {
    SmallProject p({
        {"S/main/tguide.lua", GUIDE},
        {"S/dev/触发/登录.lua", "function main() end\nkiv:noticeTrigger(\"OnX\")\n"},
    });
    auto& m = p.model;
    const std::string path = "S/dev/触发/登录.lua";
    EXPECT_EQ(trigger_files(m, "OnLogin"), std::vector<std::string>{path});
    auto own_before = m.files.at(path)->own_facts;
    p.tree->add({"S/main/tguide.lua", GUIDE_MOVED});
    m.update_file("S/main/tguide.lua");
    EXPECT_TRUE(trigger_files(m, "OnLogin").empty());
    EXPECT_EQ(trigger_files(m, "OnEnter"), std::vector<std::string>{path});
    EXPECT_EQ(m.files.at(path)->own_facts, own_before);
    EXPECT_EQ(trigger_files(m, "OnX"), std::vector<std::string>{path});
    EXPECT_FALSE(m.files.contains("S/main/tguide.lua"));
    EXPECT_TRUE(m.same_as(p.build()));
}

TEST(Update, FilesComeAndGo) {
    SmallProject p({
        {"S/dev/prefix.lua", "setint(a, \"k\" .. x, 1, true)\n"},
        {"S/dev/keep.lua", "function g() end\n"},
        {"C/scripts/game_config/cfg_item.lua", "t = {\n[1] = {Name = \"金币\"},\n}\n"},
    });
    auto& m = p.model;
    EXPECT_EQ(m.prefix_counts.count("int_k"), 1u);
    std::filesystem::remove(p.tree->path("S/dev/prefix.lua"));
    m.update_file(p.tree->path("S/dev/prefix.lua"));
    EXPECT_FALSE(m.files.contains("S/dev/prefix.lua"));
    EXPECT_FALSE(m.index.contains(Key{KeyTag::SyncKey, "int_k"}));
    EXPECT_TRUE(m.prefix_counts.empty());

    p.tree->add({"C/scripts/game_config/cfg_item.lua",
                 "t = {\n[1] = {Name = \"金币\"},\n[2] = {Name = \"银币\"},\n}\n"});
    auto files_before = m.files.size();
    m.update_file("C/scripts/game_config/cfg_item.lua");
    EXPECT_TRUE(m.official.item.has("银币"));
    EXPECT_EQ(m.files.size(), files_before);

    p.tree->add({"S/dev/new.lua", "function n() end\n"});
    m.update_file("S/dev/new.lua");
    EXPECT_TRUE(m.has_define(KeyTag::GlobalFn, "n") || m.files.contains("S/dev/new.lua"));
    m.update_file("/elsewhere/x.lua");
    EXPECT_TRUE(m.same_as(p.build()));
}

// A deleted folder takes its files, keys and skips along; a folder moved in is indexed
// as a build would.
TEST(Update, Directories) {
    SmallProject p({
        {"S/dev/dir/a.lua", "setint(a, \"k\" .. x, 1, true)\n"},
        {"S/dev/dir/sub/b.lua", "kiv:noticeTrigger(\"OnB\")\n"},
        {"S/dev/dir/long.lua", "--" + std::string(20001, 'x') + "\n"},
        {"S/dev/dirx.lua", "kiv:noticeTrigger(\"OnD\")\n"},
    });
    auto& m = p.model;
    ASSERT_TRUE(m.skipped.contains("S/dev/dir/long.lua"));
    std::filesystem::remove_all(p.tree->path("S/dev/dir"));
    m.update_file("S/dev/dir");
    EXPECT_FALSE(m.files.contains("S/dev/dir/a.lua"));
    EXPECT_FALSE(m.files.contains("S/dev/dir/sub/b.lua"));
    EXPECT_TRUE(m.files.contains("S/dev/dirx.lua"));
    EXPECT_FALSE(m.skipped.contains("S/dev/dir/long.lua"));
    EXPECT_TRUE(m.prefix_counts.empty());
    EXPECT_TRUE(m.same_as(p.build()));

    p.tree->add({"S/dev/moved/c.lua", "kiv:noticeTrigger(\"OnC\")\n"});
    p.tree->add({"S/dev/moved/deep/d.lua", "function d() end\n"});
    m.update_file(p.tree->path("S/dev/moved"));
    EXPECT_TRUE(m.files.contains("S/dev/moved/c.lua"));
    EXPECT_TRUE(m.files.contains("S/dev/moved/deep/d.lua"));
    EXPECT_TRUE(m.same_as(p.build()));
}

TEST(Update, EditorBuffers) {
    SmallProject p(std::vector<kiv_test::Entry>{{"S/dev/a.lua", "function old() end\n"}});
    auto& m = p.model;
    const std::string path = "S/dev/a.lua";
    m.update_buffer(p.tree->path(path), "x = 1\n--" + std::string(20001, 'x'));
    EXPECT_EQ(m.skipped.at(path), SkipReason::LineTooLong);
    ASSERT_TRUE(m.files.contains(path));
    EXPECT_TRUE(m.index.contains(Key{KeyTag::GlobalFn, "old"}) ||
                !m.files.at(path)->extra.functions.empty());
    m.update_buffer(path, "function fresh() end\n");
    EXPECT_FALSE(m.skipped.contains(path));
    ASSERT_EQ(m.files.at(path)->extra.functions.size(), 1u);
    EXPECT_EQ(m.files.at(path)->extra.functions[0].name, "fresh");
    // A buffer outside every role is left alone.
    m.update_buffer("notes/x.lua", "function y() end\n");
    EXPECT_FALSE(m.files.contains("notes/x.lua"));
}

// A Lua file past the size bound is neither read whole nor parsed: on disk it has no model,
// and an editor buffer that grows past it keeps its last good one. The files are sparse:
// one read whole would show as a line too long, never as too large.
TEST(Update, FilesPastTheSizeBound) {
    constexpr std::uint64_t MAX = ide_kiv_project::MAX_LUA_FILE_BYTES;
    SmallProject p({{"S/dev/a.lua", "function a() end\n"},
                    {"S/dev/exact.lua", ""},
                    {"S/dev/over.lua", ""},
                    {"S/dev/公共/huge.lua", ""},
                    {"S/main/huge.lua", ""}});
    auto resize = [&](const std::string& rel, std::uint64_t size) {
        ASSERT_EQ(::truncate(p.tree->path(rel).c_str(), static_cast<off_t>(size)), 0);
    };
    resize("S/dev/exact.lua", MAX);
    resize("S/dev/over.lua", MAX + 1);
    resize("S/dev/公共/huge.lua", MAX + 1);
    resize("S/main/huge.lua", MAX + 1);
    p.model = p.build();
    auto& m = p.model;
    auto skipped = m.skipped;
    skipped.erase("C/scripts/game_config/cfg_npclist.lua"); // absent, as in every small project
    EXPECT_EQ(skipped, (std::map<std::string, SkipReason>{
                           {"S/dev/exact.lua", SkipReason::LineTooLong},
                           {"S/dev/over.lua", SkipReason::TooLarge},
                           {"S/dev/公共/huge.lua", SkipReason::TooLarge},
                       }));
    EXPECT_FALSE(m.files.contains("S/dev/over.lua"));
    EXPECT_TRUE(m.files.contains("S/dev/a.lua"));

    // Back under the bound it is indexed; past it again, it goes.
    p.tree->add({"S/dev/over.lua", "function o() end\n"});
    m.update_file("S/dev/over.lua");
    EXPECT_TRUE(m.files.contains("S/dev/over.lua"));
    EXPECT_FALSE(m.skipped.contains("S/dev/over.lua"));
    resize("S/dev/over.lua", MAX + 1);
    m.update_file("S/dev/over.lua");
    EXPECT_FALSE(m.files.contains("S/dev/over.lua"));
    EXPECT_EQ(m.skipped.at("S/dev/over.lua"), SkipReason::TooLarge);

    // A buffer past the bound keeps the last good model.
    const std::string a = p.tree->path("S/dev/a.lua");
    m.update_buffer(a, std::string(MAX + 1, '\n'));
    EXPECT_EQ(m.skipped.at("S/dev/a.lua"), SkipReason::TooLarge);
    ASSERT_TRUE(m.files.contains("S/dev/a.lua"));
    ASSERT_EQ(m.files.at("S/dev/a.lua")->extra.functions.size(), 1u);
    EXPECT_EQ(m.files.at("S/dev/a.lua")->extra.functions[0].name, "a");
    m.update_buffer(a, "function b() end\n");
    EXPECT_FALSE(m.skipped.contains("S/dev/a.lua"));
    ASSERT_EQ(m.files.at("S/dev/a.lua")->extra.functions.size(), 1u);
    EXPECT_EQ(m.files.at("S/dev/a.lua")->extra.functions[0].name, "b");
}

// Two files register the same trigger to a handler of their own and define the same library
// function: the earlier file in a build's walk keeps both ties after updates in any order.
TEST(Update, TiesKeepTheBuildsOrder) {
    const std::string both =
        "RegisterTrigger = { evA = h }\nfunction h() end\nfunction ZS.f() end\n";
    struct Case {
        std::string first;
        std::string second;
        std::string roles; // more of the project's roles
    };
    const Case cases[] = {
        {"S/dev/a.lua", "S/dev/b.lua", ""},
        {"S/dev/a/x.lua", "S/dev/a.lua", ""},   // the folder "a" before the name "a.lua"
        {"S/dev/a/x.lua", "S/dev/a-b.lua", ""}, // "a" ends before "-" goes on
        {"S/dev/z.lua", "C/kiv/dev/a.lua", ""},
        // The configuration sources' later walk files its files again.
        {"S/dev/z.lua", "S/dev/cfg/a.lua", "config_src = \"S/dev/cfg\"\n"},
    };
    ModelOptions options;
    options.server_libs = {"ZS"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        SmallProject p({{".kiv/project.toml", ide_kiv_model_test::SMALL_PROJECT_TOML + c.roles},
                        {c.first, both},
                        {c.second, both},
                        {"S/dev/use.lua", "RegisterTrigger = { evB = ZS.f }\n"}},
                       options);
        auto& m = p.model;
        auto answers = [&] {
            auto symbols = m.workspace_symbols("evA", 10);
            std::string symbol = symbols.empty() ? "" : symbols[0].path;
            auto refs = m.index.find(Key{KeyTag::Trigger, "evB"});
            std::string library;
            if (refs != m.index.end() && !refs->second.empty()) {
                if (auto s = m.site(refs->second[0])) library = s->target_path.value_or("");
            }
            return std::pair{symbol, library};
        };
        const auto fresh = answers();
        EXPECT_EQ(fresh, std::pair(c.first, c.first));
        // An unchanged file reported changed, a buffer of either, then both orders.
        m.update_file(p.tree->path(c.first));
        EXPECT_EQ(answers(), fresh);
        m.update_buffer(p.tree->path(c.first), both);
        m.update_buffer(p.tree->path(c.second), both);
        EXPECT_EQ(answers(), fresh);
        m.update_file(p.tree->path(c.second));
        m.update_file(p.tree->path(c.first));
        EXPECT_EQ(answers(), fresh);
        std::filesystem::remove(p.tree->path(c.first));
        m.update_file(p.tree->path(c.first));
        p.tree->add({c.first, both});
        m.update_file(p.tree->path(c.first));
        EXPECT_EQ(answers(), fresh);
        EXPECT_TRUE(m.same_as(p.build(options)));
    }
}

// A model kept for the session holds no room its vectors grew and do not use: the file's
// records and the index lists after the build, and after an update refiles the file among
// the references of another.
TEST(Update, ModelKeepsNoUnusedRoom) {
    std::string src;
    for (int i = 0; i < 5; ++i) {
        src += fmt::format("function f{}() end\nsetint(a, \"k\", {}, true)\nsetmode(a, 1)\n"
                           "giveitem(a, \"金币\")\n",
                           i, i);
    }
    SmallProject p({{"S/dev/a.lua", src}, {"S/dev/b.lua", src}});
    auto& m = p.model;
    auto check = [&](const char* when) {
        const FileModel& file = *m.files.at("S/dev/a.lua");
        const auto& e = file.extra;
        const std::tuple<const char*, std::size_t, std::size_t> members[] = {
            {"facts", file.facts.facts.size(), file.facts.facts.capacity()},
            {"functions", e.functions.size(), e.functions.capacity()},
            {"vars", e.vars.size(), e.vars.capacity()},
            {"choices", e.choices.size(), e.choices.capacity()},
            {"refs", e.refs.size(), e.refs.capacity()},
        };
        for (const auto& [name, size, capacity] : members) {
            EXPECT_GE(size, 5u) << when << " " << name;
            EXPECT_EQ(capacity, size) << when << " " << name;
        }
        for (const auto& [key, refs] : m.index)
            EXPECT_EQ(refs.capacity(), refs.size()) << when << " " << key.name;
    };
    check("build");
    m.update_buffer(p.tree->path("S/dev/a.lua"), src + "setint(a, \"k\", 9, true)\n");
    check("update");
}

// Files changed on disk without anyone telling the model: what `changed_on_disk` finds, once
// the stamps are past the racy window, is exactly what changed, and updating those paths
// leaves the model a fresh build's.
TEST(Update, ChangesOnDiskNoOneToldOf) {
    namespace fs = std::filesystem;
    const std::string a = "S/dev/业务/a.lua", n = "S/dev/业务/n.lua", r = "S/dev/业务/r.lua";
    const std::string v = "C/kiv/dev/ui/p/sub/v.lua", main = "C/kiv/dev/ui/p/main.lua";
    SmallProject p({
        {a, "function go() end\n"},
        {"S/dev/配置/c.lua", "return {}\n"},
        {"S/dev/dir/x.lua", "function x() end\n"},
        {"S/dev/dir/y.lua", "--" + std::string(20001, 'y') + "\n"},
        {v, "function v() end\n"},
    });
    auto& m = p.model;
    const struct {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> changed;
    } steps[] = {
        {"nothing", [] {}, {}},
        {"a line appended",
         [&] {
             p.tree->add({a, "function go() end\nmode.nosuch.go(actor)\n"});
         },
         {a}},
        {"rewritten at the same size, the time put back",
         [&] {
             const auto then = fs::last_write_time(p.tree->path(a));
             p.tree->add({a, "function go() end\nmode.nosucx.go(actor)\n"});
             fs::last_write_time(p.tree->path(a), then);
         },
         {a}},
        {"a new file",
         [&] {
             p.tree->add({n, "function n() end\n"});
         },
         {n}},
        {"renamed", [&] { fs::rename(p.tree->path(a), p.tree->path(r)); }, {a, r}},
        {"deleted", [&] { fs::remove(p.tree->path(n)); }, {n}},
        {"a directory removed",
         [&] { fs::remove_all(p.tree->path("S/dev/dir")); },
         {"S/dev/dir/x.lua", "S/dev/dir/y.lua"}},
        // Its path alone makes a configuration file's model; a text file is never indexed.
        {"a configuration file rewritten, a text file added",
         [&] {
             p.tree->add({"S/dev/配置/c.lua", "return { 1 }\n"});
             p.tree->add({"S/dev/readme.txt", "x\n"});
         },
         {}},
        // The UI files below a new package's main.lua are of that package now.
        {"a UI package's main.lua added",
         [&] {
             p.tree->add({main, "function m() end\n"});
         },
         {main, v}},
        // Read besides the roots' files.
        {"the trigger guide added",
         [&] {
             p.tree->add({"S/main/tguide.lua", GUIDE});
         },
         {"S/main/tguide.lua"}},
        {"an official table added",
         [&] {
             p.tree->add(
                 {"C/scripts/game_config/cfg_item.lua", "t = {\n[1] = {Name = \"金币\"},\n}\n"});
         },
         {"C/scripts/game_config/cfg_item.lua"}},
        {"an official table changed",
         [&] {
             p.tree->add(
                 {"C/scripts/game_config/cfg_item.lua", "t = {\n[1] = {Name = \"银币\"},\n}\n"});
         },
         {"C/scripts/game_config/cfg_item.lua"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The stamps as if taken long after the files' last writes; the writes below get
        // other times, past the file clock's tick.
        for (auto& [_, stamp] : m.stamps)
            stamp.at += 10 * ide_vfs::RACY;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        step.change();
        const auto changed = m.changed_on_disk();
        EXPECT_EQ(changed, step.changed);
        for (const auto& path : changed)
            m.update_file(path);
        EXPECT_TRUE(m.same_as(p.build()));
    }
    // A stamp taken within the racy window of its file's write proves nothing.
    for (auto& [_, stamp] : m.stamps)
        stamp.at += 10 * ide_vfs::RACY;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.tree->add({r, "function go() end\n"});
    m.update_file(r);
    EXPECT_EQ(m.changed_on_disk(), std::vector<std::string>{r});
}

// A path the walks found once and no longer reach goes at the next full pass, saved by an
// editor since or not; one no walk found, which an editor named, stays while it is a file
// where it leads, and is read again when it changes there.
TEST(Update, PathsTheWalksNoLongerReach) {
    namespace fs = std::filesystem;
    const std::string a = "S/dev/业务/a.lua", b = "S/dev/业务/b.lua", x = "S/dev/dir/x.lua";
    const std::string hidden = "S/dev/业务/.h.lua", link = "S/dev/业务/l.lua";
    SmallProject p({
        {a, "function a() end\n"},
        {b, "function b() end\n"},
        {x, "function x() end\n"},
        {"elsewhere/t.lua", "function t() end\n"},
        {"elsewhere/dir/x.lua", "function y() end\n"},
    });
    auto& m = p.model;
    const std::string target = p.tree->path("elsewhere/t.lua");
    auto full_pass = [&] {
        // The stamps as if taken long after the files' last writes.
        for (auto& [_, stamp] : m.stamps)
            stamp.at += 10 * ide_vfs::RACY;
        const auto changed = m.changed_on_disk();
        for (const auto& path : changed)
            m.update_file(path);
        return changed;
    };

    p.tree->add({hidden, "function h() end\n"});
    p.tree->symlink(link, target);
    m.update_file(p.tree->path(hidden));
    m.update_file(p.tree->path(link));
    EXPECT_EQ(full_pass(), std::vector<std::string>{});
    EXPECT_TRUE(m.files.contains(hidden));
    EXPECT_TRUE(m.files.contains(link));
    fs::remove(p.tree->path(hidden));
    fs::remove(p.tree->path(link));
    EXPECT_EQ(full_pass(), (std::vector<std::string>{hidden, link}));
    EXPECT_TRUE(m.same_as(p.build()));

    const struct {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> changed;
    } steps[] = {
        {"a file replaced by a link",
         [&] {
             fs::remove(p.tree->path(a));
             p.tree->symlink(a, target);
         },
         {a}},
        // The save leaves it out already.
        {"a file replaced by a link, saved since",
         [&] {
             fs::remove(p.tree->path(b));
             p.tree->symlink(b, target);
             m.update_file(p.tree->path(b));
         },
         {}},
        {"a folder replaced by a link",
         [&] {
             fs::remove_all(p.tree->path("S/dev/dir"));
             p.tree->symlink("S/dev/dir", p.tree->path("elsewhere/dir"));
         },
         {x}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(full_pass(), step.changed);
        EXPECT_TRUE(m.same_as(p.build()));
    }

    // What a save named is looked at where it leads: changed there, it is read again; no file
    // there, it goes. Each against a fresh build that saved it too.
    const std::string other = p.tree->path("elsewhere/u.lua");
    p.tree->add({"elsewhere/u.lua", "function u() end\nmode.u_nosuch.go(actor)\n"});
    p.tree->add({hidden, "function h() end\n"});
    p.tree->symlink(link, target);
    m.update_file(p.tree->path(hidden));
    m.update_file(p.tree->path(link));
    EXPECT_EQ(full_pass(), std::vector<std::string>{});
    const struct {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> changed;
        bool held;
    } named_steps[] = {
        {"the link's target edited",
         [&] {
             p.tree->add({"elsewhere/t.lua", "function t() end\nmode.t_nosuch.go(actor)\n"});
         },
         {link},
         true},
        {"the link retargeted",
         [&] {
             fs::remove(p.tree->path(link));
             p.tree->symlink(link, other);
         },
         {link},
         true},
        {"the hidden file rewritten",
         [&] {
             p.tree->add({hidden, "function h() end\nmode.h_nosuch.go(actor)\n"});
         },
         {hidden},
         true},
        {"the link left dangling", [&] { fs::remove(other); }, {link}, false},
    };
    for (const auto& step : named_steps) {
        SCOPED_TRACE(step.name);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        step.change();
        EXPECT_EQ(full_pass(), step.changed);
        EXPECT_EQ(m.files.contains(step.changed[0]), step.held);
        EXPECT_EQ(m.named.contains(step.changed[0]), step.held);
        auto fresh = p.build();
        fresh.update_file(p.tree->path(hidden));
        fresh.update_file(p.tree->path(link));
        EXPECT_TRUE(m.same_as(fresh));
        EXPECT_EQ(full_pass(), std::vector<std::string>{});
    }
}

} // namespace
} // namespace ide_kiv_model
