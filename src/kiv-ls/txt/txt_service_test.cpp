/*
 * Runs real services over a small script tree on disk and checks what they publish and answer. A
 * recorder takes the place of the editor's connection; since diagnostics come from another thread,
 * a test marks the number of messages, acts, and waits for a match from that mark on. Tests that
 * need the index of the whole tree first wait for the scan through `ready`. The encoding check,
 * the debounce timers and the thread names are tested at the end without a service. Positions
 * count lines and UTF-16 units from 0, while the lines named in hover texts count from 1.
 */
#include "kiv-ls/txt/txt_service.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "fixture_tree.hpp"
#include "kiv-ls/lsp/thread.hpp"
#include "kiv-ls/lsp/timing.hpp"
#include "kiv-ls/lsp/uri.hpp"
#include "time_scale.hpp"

namespace {

using namespace kiv_ls;
using namespace std::chrono_literals;
using nlohmann::json;
using txt::Service;

// Every notification, as sent; waited on from the test thread.
class ServiceRecorder final : public Notifier {
public:
    // Called from the service's threads and the test thread alike. The lock ends before
    // `notify_all`, so a woken waiter does not run straight into a held mutex.
    void notify(std::string_view method, const json& params) override {
        {
            std::lock_guard lock(mutex_);
            sent_.push_back({{"method", method}, {"params", params}});
        }
        changed_.notify_all();
    }
    // The first message from `from` on that `match` accepts; null when none comes in 30 s, scaled.
    template <typename Match> json wait(std::size_t from, Match match) {
        std::unique_lock lock(mutex_);
        json found;
        // The condition is tested before the first sleep, so a message that came before the call
        // is found at once. The comma expression stores the match and yields true; on a timeout
        // `found` stays null.
        changed_.wait_for(lock, kiv_test::scaled(30s), [&] {
            for (std::size_t i = from; i < sent_.size(); ++i)
                if (match(sent_[i])) return (found = sent_[i]), true;
            return false;
        });
        return found;
    }
    // The diagnostics published for `uri` from message `from` on.
    json diagnostics(std::size_t from, const std::string& uri) {
        // The method is compared first because other messages, such as `window/logMessage`, have
        // no `uri`. After a timeout the null passes through both lookups as null, so the test's
        // expectation fails instead of an exception being thrown.
        return wait(from, [&](const json& m) {
            return m["method"] == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri;
        })["params"]["diagnostics"];
    }
    // Taken as a mark before an action: it is the index the next message will get.
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<json> sent_;
};

// GBK bytes of the few Chinese words the fixtures use.
std::string gbk(std::string_view utf8) {
    static const std::pair<std::string_view, std::string_view> WORDS[] = {
        {"测试", "\xb2\xe2\xca\xd4"}, {"商店", "\xc9\xcc\xb5\xea"}};
    std::string out(utf8);
    // Each search starts from the front again and ends because the GBK bytes no longer contain the
    // UTF-8 word. Text outside the table stays as it is, so a fixture with other Chinese words
    // would remain UTF-8.
    for (auto [from, to] : WORDS)
        for (auto at = out.find(from); at != std::string::npos; at = out.find(from))
            out.replace(at, from.size(), to);
    return out;
}

const char* const MAIN_TXT = "[@main]\n#ACT\nGOTO @buy\nOLDCMD 1\n#CALL [\\lib.txt] @lib\n"
                             "[@buy]\n#SAY\n测试 <$cfg_item> @glob\n";

class TxtServiceTest : public ::testing::Test {
protected:
    // The files depend on each other: `main.txt` jumps into `lib.txt` and `global.txt`, and
    // `user.txt` adds a second use of both `OLDCMD` and `@glob`. `utf8.txt` is left unconverted to
    // earn the encoding note.
    kiv_test::FixtureTree tree{
        {"Envir/QuestDiary/main.txt", gbk(MAIN_TXT)},
        {"Envir/QuestDiary/lib.txt", "[@lib]\n#SAY\nx\n"},
        {"Envir/QuestDiary/user.txt", "[@u]\n#ACT\nOLDCMD 1 2\nGOTO @glob\n"},
        {"Envir/MapQuest_Def/global.txt", gbk("[@glob]\n#SAY\n商店\n")},
        {"Envir/Market_Def/LuaFuncList.txt", "MyLuaFn\n"},
        {"Envir/Market_Def/utf8.txt", "[@m]\n#SAY\n中文\n"},
        {"Envir/Market_Def/data.txt", "只是数据\n"},
    };
    std::shared_ptr<ServiceRecorder> out = std::make_shared<ServiceRecorder>();
    // Must stay below `tree`, since members are initialised in the order of their declaration.
    std::string root = tree.path("Envir");

    // The project root is the parent of `Envir`, so `.kiv/txt-commands.json` lies beside the TXT
    // root, not in it.
    std::shared_ptr<Service> start(const txt::Spawner& spawn = thread::start_thread,
                                   std::function<void()> after_scan = {}) {
        return Service::start(root, tree.root().string(), out, spawn, ide_core::steady_clock(),
                              std::move(after_scan));
    }
    txt::TxtDoc doc(const std::string& rel) {
        std::string path = tree.path("Envir/" + rel);
        // Not the URI the server would build: the service must use the editor's own.
        return {uri::path_to_uri(path) + "?editor", path, rel};
    }
    // `wait_ready` gives up after 2 s, so 15 rounds allow a slow machine about 30 s. `FAIL` leaves
    // only this function, and the calling test goes on.
    static void ready(Service& svc) {
        for (int i = 0; i < 15; ++i) {
            svc.wait_ready();
            std::lock_guard lock(svc.shared().scanned_mutex);
            if (svc.shared().scanned) return;
        }
        FAIL() << "the scan did not end";
    }
    // Opens the document with its text on disk, decoded as the editor would.
    txt::TxtDoc open(Service& svc, const std::string& rel, std::string text) {
        // `text` need not equal the file: some tests open `main.txt` or `lib.txt` with a text of
        // their own.
        auto d = doc(rel);
        svc.open(d, std::move(text), 1);
        return d;
    }
};

TEST_F(TxtServiceTest, PublishesChecksOfOpenScripts) {
    auto svc = start();
    auto data = open(*svc, "Market_Def/data.txt", "只是数据\n");
    auto utf8 = open(*svc, "Market_Def/utf8.txt", "[@m]\n#SAY\n中文\n");
    auto main = open(*svc, "QuestDiary/main.txt", MAIN_TXT);
    EXPECT_EQ(out->diagnostics(0, data.uri), json::array());
    // The note is made with an empty span; the protocol form widens it to one unit, hence
    // characters 0 to 1.
    json first = out->diagnostics(0, utf8.uri)[0];
    EXPECT_EQ(
        first,
        json::parse(
            R"({"code":"txt.utf8-encoding","message":"文件是 UTF-8 编码，996 引擎按 GBK 读取，中文会乱码","range":{"end":{"character":1,"line":0},"start":{"character":0,"line":0}},"severity":2,"source":"kiv-txt"})"));
    json main_list = out->diagnostics(0, main.uri);
    ASSERT_TRUE(main_list.is_array());
    // This is the first list published for the file, perhaps while the scan still runs; even then
    // no label may be reported as undefined.
    for (const json& d : main_list)
        EXPECT_NE(d["code"], "txt.undefined-label") << d.dump(); // buy, lib and glob all resolve

    // An edit that breaks a jump is published; closing clears the list.
    std::size_t mark = out->size();
    svc->change(main, std::string(MAIN_TXT) + "#ACT\nGOTO @nowhere\n", 2);
    json edited = out->diagnostics(mark, main.uri);
    ASSERT_FALSE(edited.empty());
    EXPECT_EQ(edited.back()["range"]["start"]["line"], 9);
    mark = out->size();
    svc->close(main);
    EXPECT_EQ(out->diagnostics(mark, main.uri), json::array());
    // Re-opened, it is published again even though its list did not change meanwhile.
    mark = out->size();
    open(*svc, "QuestDiary/main.txt", MAIN_TXT);
    EXPECT_TRUE(out->diagnostics(mark, main.uri).is_array());
}

TEST_F(TxtServiceTest, CompletionKeepsTheTextAfterTheCursor) {
    auto svc = start();
    ready(*svc);
    auto d = open(*svc, "QuestDiary/main.txt", "[@main]\n#SAY\n<$>\n<关闭/@>\n测𝄞 @g\n");
    // The cursor stands between `$` and `>` of `<$>`.
    json vars = svc->completion(d, {2, 2});
    ASSERT_TRUE(vars.is_object());
    EXPECT_EQ(vars["isIncomplete"], false);
    // Empty edit ranges stay empty, so accepting keeps the ">".
    EXPECT_EQ(vars["items"][0]["textEdit"]["range"],
              json::parse(R"({"start":{"line":2,"character":2},"end":{"line":2,"character":2}})"));
    // In `<关闭/@>` the `@` is unit 4 and the cursor is at 5, just before `>`; the edit must end
    // there.
    json labels = svc->completion(d, {3, 5});
    EXPECT_EQ(labels["items"][0]["textEdit"]["range"]["end"]["character"], 5);
    // After a character outside the BMP: two units each.
    json glob = svc->completion(d, {4, 6});
    // `测` is unit 0, the musical sign 1 and 2, the space 3, `@` 4 and `g` 5. The edit therefore
    // replaces 5 to 6, the typed `g` without its `@`.
    ASSERT_EQ(glob["items"].size(), 1u);
    EXPECT_EQ(
        glob["items"][0],
        json::parse(
            R"({"detail":"全局脚本","kind":18,"label":"glob","sortText":"1glob","textEdit":{"newText":"glob","range":{"end":{"character":6,"line":4},"start":{"character":5,"line":4}}}})"));
    // Null in two ways: nothing can be completed behind `[@main]`, and `lib.txt` is indexed but
    // not open.
    EXPECT_EQ(svc->completion(d, {0, 7}), nullptr);
    EXPECT_EQ(svc->completion(doc("QuestDiary/lib.txt"), {0, 0}), nullptr);
}

// Checks each kind of target on the fixture. `OLDCMD` takes one argument in `main.txt` and two in
// `user.txt`, which gives 2 uses in 2 files and the counts [1, 2].
TEST_F(TxtServiceTest, Hovers) {
    auto svc = start();
    ready(*svc);
    auto d = open(*svc, "QuestDiary/main.txt", MAIN_TXT);
    struct Case {
        protocol::Position at;
        const char* value; // the start of the hover's text
        // The end is exclusive. `<$cfg_item>` starts at 3 and is 11 units long, yet its range ends
        // at 13, leaving out the closing `>`.
        int from, to;      // its range on the line
    } cases[] = {
        {{3, 2},
         "**OLDCMD**\n\n帮助文档里没有，本工程用了 2 次（2 个文件），参数个数 [1, 2]",
         0,
         6},
        {{7, 5}, "**<$cfg_item>**\n\n读取自定义配置表 `cfg_item` 的单元格。", 3, 13},
        {{7, 17}, "**@glob**\n\n定义在 MapQuest_Def/global.txt 第 1 行（全局脚本）\n", 15, 20},
        {{2, 7},
         "**@buy**\n\n本文件第 6 行\n\n```\n[@buy]\n#SAY\n测试 <$cfg_item> @glob\n```\n",
         5,
         9},
        {{4, 10}, "**QuestDiary/lib.txt**\n\n1 个标签 · 4 行", 7, 15},
        {{4, 17}, "**@lib**\n\n定义在 QuestDiary/lib.txt 第 1 行\n", 17, 21},
        {{1, 1}, "**#ACT**\n\n", 0, 4},
    };
    for (const Case& c : cases) {
        json h = svc->hover(d, c.at);
        ASSERT_TRUE(h.is_object()) << c.value;
        EXPECT_EQ(h["contents"]["kind"], "markdown");
        // Only the beginning is compared, so a case may stop before the rest of the text.
        EXPECT_TRUE(h["contents"]["value"].get<std::string>().starts_with(c.value))
            << h["contents"]["value"].get<std::string>();
        EXPECT_EQ(h["range"]["start"]["character"], c.from) << c.value;
        EXPECT_EQ(h["range"]["end"]["character"], c.to) << c.value;
    }
    EXPECT_EQ(svc->hover(d, {7, 2}), nullptr);

    auto other = open(*svc, "QuestDiary/lib.txt", "#FOO\n[@AddBag]\n");
    EXPECT_EQ(svc->hover(other, {0, 1}), nullptr); // a directive the table does not list
    json trigger = svc->hover(other, {1, 2});
    ASSERT_TRUE(trigger.is_object());
    EXPECT_TRUE(trigger["contents"]["value"].get<std::string>().starts_with(
        "**@AddBag**\n\n第 2 行\n\n触发标签：物品进背包触发\n\n文档：脚本命令详解/触发类型功能/"
        "物品进背包时触发.htm"));
}

TEST_F(TxtServiceTest, DefinitionsAndReferences) {
    auto svc = start();
    ready(*svc);
    auto d = open(*svc, "QuestDiary/main.txt", MAIN_TXT);
    // Shortens a location to file, line and columns. The open document must come back under the
    // editor's own URI to be called `self`; other files show the last part of theirs.
    auto at = [&](const json& loc) {
        std::string uri = loc["uri"];
        return fmt::format("{}@{}:{}-{}", uri == d.uri ? "self" : uri.substr(uri.rfind('/') + 1),
                           loc["range"]["start"]["line"].get<int>(),
                           loc["range"]["start"]["character"].get<int>(),
                           loc["range"]["end"]["character"].get<int>());
    };
    auto list = [&](const json& locs) {
        std::vector<std::string> out;
        for (const json& l : locs)
            out.push_back(at(l));
        return out;
    };
    using V = std::vector<std::string>;
    // Column 7 lies inside `@buy` of the `GOTO` line; the target is the label in `[@buy]`, columns
    // 1 to 5, without the brackets.
    EXPECT_EQ(list(svc->definition(d, {2, 7})), V{"self@5:1-5"});
    EXPECT_EQ(list(svc->definition(d, {7, 18})), V{"global.txt@0:1-6"});
    EXPECT_EQ(list(svc->definition(d, {4, 17})), V{"lib.txt@0:1-5"});
    // A script path leads to the very start of that file, as an empty range.
    EXPECT_EQ(list(svc->definition(d, {4, 10})), V{"lib.txt@0:0-0"});
    // Neither a command nor a directive has a definition to go to.
    EXPECT_EQ(svc->definition(d, {3, 2}), nullptr);
    EXPECT_EQ(svc->definition(d, {6, 3}), nullptr);

    // The declaration comes first when it is asked for and is left out otherwise.
    EXPECT_EQ(list(svc->references(d, {5, 2}, true)), (V{"self@5:1-5", "self@2:5-9"}));
    EXPECT_EQ(list(svc->references(d, {5, 2}, false)), V{"self@2:5-9"});
    // Asked from a use, the answer spans three files: this document's use, the definition in
    // `global.txt` and the jump in `user.txt`.
    EXPECT_EQ(list(svc->references(d, {7, 18}, true)),
              (V{"self@7:15-20", "global.txt@0:1-6", "user.txt@3:5-10"}));
    // For a command only the uses in this document are expected, although `user.txt` holds
    // `OLDCMD` too.
    EXPECT_EQ(list(svc->references(d, {3, 2}, true)), V{"self@3:0-6"});
    EXPECT_EQ(svc->references(d, {4, 10}, true), nullptr);
    EXPECT_EQ(svc->references(d, {1, 1}, true), nullptr);
}

// Leaves out `ready` on purpose: symbols come from the open document alone and must not depend on
// the scan.
TEST_F(TxtServiceTest, SymbolsWithoutWaiting) {
    auto svc = start();
    auto d = open(*svc, "QuestDiary/main.txt", MAIN_TXT);
    json syms = svc->document_symbols(d);
    ASSERT_EQ(syms.size(), 2u);
    EXPECT_EQ(
        syms[0],
        json::parse(
            R"({"detail":"5 行 · #CALL ×1","kind":12,"name":"@main","range":{"end":{"character":21,"line":4},"start":{"character":0,"line":0}},"selectionRange":{"end":{"character":6,"line":0},"start":{"character":1,"line":0}}})"));
    // A document that is not open gives null; an open one without labels gives an empty list.
    EXPECT_EQ(svc->document_symbols(doc("QuestDiary/lib.txt")), nullptr);
    auto empty = open(*svc, "Market_Def/data.txt", "只是数据\n");
    EXPECT_EQ(svc->document_symbols(empty), json::array());
}

TEST_F(TxtServiceTest, AThreadThatCannotStartIsLoggedAndNobodyWaitsForIt) {
    // Refuses only the scan thread, so diagnostics still run.
    txt::Spawner failing =
        [](std::string_view name,
           std::function<void()> body) -> std::expected<std::thread, std::string> {
        if (name == "kiv-ls-txt-scan") return std::unexpected(std::string("no threads left"));
        return thread::start_thread(name, std::move(body));
    };
    auto svc = start(failing);
    json log = out->wait(0, [](const json& m) { return m["method"] == "window/logMessage"; });
    EXPECT_EQ(log["params"],
              json({{"message", "kiv-ls: cannot start thread kiv-ls-txt-scan: no threads left"},
                    {"type", 1}}));
    auto d = open(*svc, "QuestDiary/main.txt", MAIN_TXT);
    svc->wait_ready(); // returns at once: there is no scan to wait for
    // The cursor is right behind the `@` of `@glob`; the two items are `@main` and `@buy`.
    json c = svc->completion(d, {7, 16});
    ASSERT_TRUE(c.is_object());
    EXPECT_EQ(c["items"].size(), 2u); // the index stays empty: only this file's labels
}

TEST_F(TxtServiceTest, DiskChangesDuringTheScanAreReadAgain) {
    std::shared_ptr<Service> svc;
    std::mutex started;
    // The scan thread may reach the hook before `start` has returned and `svc` is assigned.
    // Holding this mutex until then keeps the hook from using an empty pointer.
    std::unique_lock hold(started);
    svc = start(thread::start_thread, [&] {
        std::lock_guard wait_for_start(started);
        // The scan has read lib.txt; the file changes before the index is installed.
        tree.add({"Envir/QuestDiary/lib.txt", "[@lib]\n[@lib2]\n"});
        // The index is not installed yet, so this only notes the file as stale; the installation
        // has to read it again.
        svc->disk_changed(doc("QuestDiary/lib.txt"));
    });
    hold.unlock();
    ready(*svc);
    auto lock = svc->state();
    const auto* lib = svc->shared().inner.index.file("QuestDiary/lib.txt");
    ASSERT_NE(lib, nullptr);
    // The version the scan read has one label, the changed one two.
    EXPECT_EQ(lib->labels.size(), 2u);
}

TEST_F(TxtServiceTest, CommandTableFollowsTheOverrideFile) {
    auto svc = start();
    // Held to the end, so no other thread can refresh the table between two calls and take the
    // expected change away.
    auto lock = svc->state();
    auto& shared = svc->shared();
    // No override file exists yet: both stamps are empty and nothing is loaded.
    EXPECT_FALSE(txt::refresh_commands(shared, shared.inner));
    tree.add({".kiv/txt-commands.json", R"({"commands":[{"name":"OLDCMD","kind":"action"}]})"});
    EXPECT_TRUE(txt::refresh_commands(shared, shared.inner));
    // Found in lower case although the file spells it `OLDCMD`.
    EXPECT_NE(shared.inner.commands.command("oldcmd"), nullptr);
    EXPECT_FALSE(txt::refresh_commands(shared, shared.inner));
    std::filesystem::remove(tree.root() / ".kiv/txt-commands.json");
    // Removing the file counts as a change too and drops the command it had added.
    EXPECT_TRUE(txt::refresh_commands(shared, shared.inner));
    EXPECT_EQ(shared.inner.commands.command("oldcmd"), nullptr);
}

TEST(TxtDiskEncoding, UtfEightAndBadBytes) {
    // One file for each outcome: a valid GBK pair, UTF-8 text, and a lead byte followed by a
    // space, which cannot complete a pair in GBK.
    kiv_test::FixtureTree tree{{"g.txt", "\xb2\xe2"}, {"u.txt", "中"}, {"b.txt", "\x81\x20"}};
    EXPECT_EQ(txt::disk_encoding(tree.path("g.txt")), std::nullopt);
    EXPECT_EQ(txt::disk_encoding(tree.path("u.txt"))->code, "txt.utf8-encoding");
    EXPECT_EQ(txt::disk_encoding(tree.path("b.txt"))->code, "txt.bad-bytes");
    EXPECT_EQ(txt::disk_encoding(tree.path("missing.txt")), std::nullopt);
}

// Time is passed in, so nothing sleeps. In the first case the last edit at 200 ms puts the file
// run at 350 and the full run at 1700; 349 and 1699 test the last moment before each.
TEST(TxtDebounce, FileRunsFullRunsAndAskedFullRuns) {
    using Run = txt::Debounce::Run;
    const ide_core::Clock::time_point t0{};
    struct Step {
        char what; // 'f' a file check, 'a' a full check asked, '?' what is due
        int ms;
        Run due;
    };
    // An asked full run can only move the timer forward: asked at 500 it is due at 650, not 1500,
    // but asked at 1400 it would be due at 1550, so 1500 stays. When both are due at 150, the full
    // run also uses up the file run, and nothing is left at 2000.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"edits keep pushing both runs",
         {{'f', 0, Run::None},
          {'f', 100, Run::None},
          {'?', 200, Run::None},
          {'f', 200, Run::None},
          {'?', 349, Run::None},
          {'?', 350, Run::Files},
          {'?', 1699, Run::None},
          {'?', 1700, Run::Full},
          {'?', 5000, Run::None}}},
        {"asked full run moves an later one closer",
         {{'f', 0, Run::None},
          {'?', 150, Run::Files},
          {'a', 500, Run::None},
          {'?', 650, Run::Full}}},
        {"asked full run leaves an earlier one",
         {{'f', 0, Run::None},
          {'?', 150, Run::Files},
          {'a', 1400, Run::None},
          {'?', 1500, Run::Full}}},
        {"both due: the full run wins",
         {{'f', 0, Run::None}, {'a', 0, Run::None}, {'?', 150, Run::Full}, {'?', 2000, Run::None}}},
    };
    for (const Case& c : cases) {
        txt::Debounce timers;
        for (const Step& s : c.steps) {
            auto now = t0 + std::chrono::milliseconds(s.ms);
            if (s.what == 'f') timers.file("/a.txt", now);
            if (s.what == 'a') timers.all(now);
            txt::Paths files;
            // Asked after every step, so the `f` and `a` steps also prove that nothing is due at
            // their own time.
            EXPECT_EQ(timers.due(now, files), s.due) << c.name << " at " << s.ms;
            if (s.due == Run::Files) {
                EXPECT_EQ(files, txt::Paths{"/a.txt"}) << c.name;
            }
        }
    }
}

// Linux allows a thread name 15 bytes besides the closing zero. The last name is 13 letters plus a
// character of 3 bytes, 16 in all; the character is dropped whole, not cut in the middle.
TEST(Thread, NamesFitLinux) {
    EXPECT_EQ(thread::os_name("kiv-ls-txt-diagnostics"), "kiv-ls-txt-diag");
    EXPECT_EQ(thread::os_name("kiv-ls-txt-scan"), "kiv-ls-txt-scan");
    EXPECT_EQ(thread::os_name("abcdefghijklm中"), "abcdefghijklm");
}

} // namespace
