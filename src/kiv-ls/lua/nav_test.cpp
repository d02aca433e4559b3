/*
 * Checks how a cursor position becomes a table reference, and what definition, references and
 * rename preparation answer for it, over small projects that mix server scripts, client scripts
 * and item tables. Replies are flattened to "path@line:col" strings, so both the targets and their
 * order are compared. Definition is tried from both sides of a relation, from write to read and
 * from publisher to handler and back. Rename preparation is expected to give an error or null.
 */
#include "kiv-ls/lua/nav.hpp"

#include <gtest/gtest.h>

#include "ide-kiv-model/extract_testing.hpp"
#include "kiv-ls/lua/loaded_testing.hpp"

namespace kiv_ls::nav {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// Wraps a database that test_db() keeps alive, so the deleter does nothing; the pointer may be
// copied and dropped freely without freeing it.
std::shared_ptr<const ide_kiv_api::db::ApiDb> nav_api() {
    return {&ide_kiv_model_test::test_db(), [](const auto*) {}};
}

// The numbers behind the lines of a.lua are the zero-based lines used as cursor positions, so a
// line added in between shifts the expectations below. The item 金币 is written once by name and
// once by its id 5, which lets the tests check that both lead to the same row.
const std::vector<kiv_test::Entry> NAV_PROJECT = {
    {"S/main/tguide.lua", "local t = {\n  [\"x\"] = {\"OnLogin\"},\n}\n"},
    {"C/scripts/game_config/cfg_item.lua",
     "t = {\n[5] = {Name = \"金币\"},\n[6] = {Name = \"银币\"},\n}\n"},
    {"S/dev/业务/a.lua", "giveitem(a, \"金币\")\n"                      // 0
                         "giveitem(a, \"5,6\")\n"                       // 1 (not a list parameter)
                         "mongen(\"鸡, 鹿\")\n"                         // 2
                         "setint(a, \"hp\", 1, true)\n"                 // 3
                         "kiv:noticeTrigger(\"OnMine\")\n"              // 4
                         "local quiet = 1\n"                            // 5
                         "zaz996:giveitem(a, 5)\n"                      // 6
                         "kiv:RegisterTrigger(\"OnLogin\", \"t\", f)\n" // 7
                         "kiv:RegisterTrigger(\"kivDelaySuccess\", \"t\", f)\n"}, // 8
    {"S/dev/业务/b.lua", "kiv:RegisterTrigger(\"OnMine\", \"t\", f)\n"},
    {"S/dev/业务/c.lua", "kiv:RegisterTrigger(\"OnMine\", \"t\", g)\n"},
    {"C/kiv/dev/r.lua", "kiv:getPlayerInt(\"hp\")\n"},
    {"S/dev/触发/登录.lua", "trigger = \"OnMyGate\"\nfunction main() end\n"},
};

// "rel@line:col" per location or link target; "null" for null.
Lines show(const kiv_ls_test::LoadedState& s, const transport::Reply& reply) {
    EXPECT_TRUE(reply.has_value());
    if (reply->is_null()) return {"null"};
    Lines out;
    // The absolute root is cut off each path so that expected strings do not depend on where the
    // fixture tree was created.
    const std::string root = s.path("") + "/";
    for (const auto& l : *reply) {
        // Links and plain locations use different member names; a link is marked in the result so
        // that tests can tell which form was sent.
        bool link = l.contains("targetUri");
        std::string uri = link ? l["targetUri"] : l["uri"];
        const auto& start = (link ? l["targetRange"] : l["range"])["start"];
        out.push_back(uri::uri_to_path(uri).value_or("?").substr(root.size()) + "@" +
                      start["line"].dump() + ":" + start["character"].dump() +
                      (link ? " link" : ""));
    }
    return out;
}

TEST(Nav, RefAtPieces) {
    kiv_ls_test::LoadedState s({{"S/dev/a.lua", "mongen(\"鸡, 鹿#羊\")\nmongen(\" ,\n狼\")\n"}},
                               nav_api());
    auto at = [&](std::uint32_t line, std::uint32_t ch) {
        auto r = ref_at(*s.state.loaded, s.path("S/dev/a.lua"), {line, ch});
        return r ? std::to_string(r->first) + " " + r->second : "none";
    };
    EXPECT_EQ(at(0, 7), "1 鸡"); // on the opening quote
    EXPECT_EQ(at(0, 9), "1 鸡"); // the end of a piece still counts for it
    EXPECT_EQ(at(0, 11), "1 鹿");
    EXPECT_EQ(at(0, 14), "1 羊");
    EXPECT_EQ(at(0, 15), "none"); // behind the closing quote no piece is left
    EXPECT_EQ(at(2, 1), "1 狼");  // over two lines: the first piece that is not blank
    EXPECT_EQ(ref_at(*s.state.loaded, "/elsewhere.lua", {0, 8}), std::nullopt);
}

TEST(Nav, Definitions) {
    kiv_ls_test::LoadedState s(NAV_PROJECT, nav_api());
    const std::string item = "C/scripts/game_config/cfg_item.lua";
    struct Case {
        protocol::Position at;
        Lines want;
    };
    const Case cases[] = {
        {{0, 14}, {item + "@1:0"}},                                    // an item by name
        {{6, 19}, {item + "@1:0"}},                                    // an item by id
        {{3, 11}, {"C/kiv/dev/r.lua@0:17"}},                           // a write jumps to its read
        {{4, 19}, {"S/dev/业务/b.lua@0:20", "S/dev/业务/c.lua@0:20"}}, // publisher: handlers
        {{5, 7}, {"null"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(s, s.state.definition(s.path("S/dev/业务/a.lua"), c.at)), c.want)
            << c.at.line << ":" << c.at.character;
    // From a handler: the publishers other than the cursor's own place.
    EXPECT_EQ(show(s, s.state.definition(s.path("S/dev/业务/b.lua"), {0, 21})),
              Lines{"S/dev/业务/a.lua@4:18"});
    // The way back from the read: it lands on the write, so the two places lead to each other.
    EXPECT_EQ(show(s, s.state.definition(s.path("C/kiv/dev/r.lua"), {0, 18})),
              Lines{"S/dev/业务/a.lua@3:10"});
    s.state.loaded.reset();
    EXPECT_EQ(show(s, s.state.definition(s.path("S/dev/业务/a.lua"), {0, 14})), Lines{"null"});
}

// In the product line "  [1] = { name = "s", hp = 1 }," the key hp starts at column 22. The
// cursor's expression goes through the local c, and the target has equal start and end because
// just the key's start is known.
TEST(Nav, ConfigFieldJumpsToTheProductKey) {
    kiv_ls_test::LoadedState s(std::vector<kiv_test::Entry>{
        {"S/dev/配置/cfg_item.lua",
         "local t = {\n  [1] = { name = \"s\", hp = 1 },\n}\nreturn t\n"},
        {"S/dev/业务/cf.lua", "local c = config[\"cfg_item\"]\n名 = c[1].hp\n"}});
    auto reply = s.state.definition(s.path("S/dev/业务/cf.lua"), {1, 10});
    EXPECT_EQ(show(s, reply), Lines{"S/dev/配置/cfg_item.lua@1:22"});
    EXPECT_EQ((*reply)[0]["range"]["start"], (*reply)[0]["range"]["end"]);
}

// Ten reads of one key are enough for the reply to switch to links, in line order within the file.
// The origin range starts at column 10, the opening quote of "hp" in the write, and not at the
// cursor's column 11.
TEST(Nav, ManySitesAreLinksWithTheirOrigin) {
    std::vector<kiv_test::Entry> files;
    std::string reads;
    for (int i = 0; i < 10; ++i)
        reads += "kiv:getPlayerInt(\"hp\")\n";
    files.push_back({"C/kiv/dev/r.lua", reads});
    files.push_back({"S/dev/w.lua", "setint(a, \"hp\", 1, true)\n"});
    kiv_ls_test::LoadedState s(files);
    auto reply = s.state.definition(s.path("S/dev/w.lua"), {0, 11});
    auto got = show(s, reply);
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[0], "C/kiv/dev/r.lua@0:17 link");
    EXPECT_EQ(got[9], "C/kiv/dev/r.lua@9:17 link");
    EXPECT_EQ((*reply)[0]["originSelectionRange"]["start"]["character"], 10);
    EXPECT_EQ((*reply)[0]["targetRange"], (*reply)[0]["targetSelectionRange"]);
}

TEST(Nav, References) {
    kiv_ls_test::LoadedState s(NAV_PROJECT, nav_api());
    const std::string a = s.path("S/dev/业务/a.lua");
    // An item by id also finds the uses naming it, and the row comes first with the declaration.
    EXPECT_EQ(show(s, s.state.references(a, {6, 19}, true)),
              (Lines{"C/scripts/game_config/cfg_item.lua@1:0", "S/dev/业务/a.lua@0:12",
                     "S/dev/业务/a.lua@6:19"}));
    EXPECT_EQ(show(s, s.state.references(a, {0, 14}, false)),
              (Lines{"S/dev/业务/a.lua@0:12", "S/dev/业务/a.lua@6:19"}));
    // Model symbols: writes stay without the declaration.
    EXPECT_EQ(show(s, s.state.references(a, {3, 11}, false)),
              (Lines{"C/kiv/dev/r.lua@0:17", "S/dev/业务/a.lua@3:10"}));
    EXPECT_EQ(show(s, s.state.references(a, {5, 7}, true)), Lines{"null"});
}

TEST(Nav, PrepareRenameRefusesTriggerNames) {
    kiv_ls_test::LoadedState s(NAV_PROJECT, nav_api());
    // Gives the reply's JSON on success and the code with the message on failure; -32803 is the
    // protocol's code for a failed request.
    auto rename = [&](const std::string& rel, protocol::Position at) -> std::string {
        auto r = s.state.prepare_rename(s.path(rel), at);
        if (r) return r->dump();
        return std::to_string(r.error().code) + " " + r.error().message;
    };
    const std::string tail = "，改名会让触发静默失效（引擎按这个名字调用）；不能重命名";
    EXPECT_EQ(rename("S/dev/业务/a.lua", {7, 22}), "-32803 `OnLogin` 是引擎触发名" + tail);
    EXPECT_EQ(rename("S/dev/业务/a.lua", {8, 22}), "-32803 `kivDelaySuccess` 是框架触发名" + tail);
    EXPECT_EQ(rename("S/dev/触发/登录.lua", {1, 10}), "-32803 `OnMyGate` 是目录触发文件" + tail);
    EXPECT_EQ(rename("S/dev/业务/a.lua", {4, 19}), "null"); // the project's own trigger
    EXPECT_EQ(rename("S/dev/业务/a.lua", {5, 7}), "null");
}

} // namespace
} // namespace kiv_ls::nav
