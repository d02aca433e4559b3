/*
 * Checks three rules about messages and network use: where the unknown-key rule applies, which
 * message numbers are reserved, and which calls send data out. Path and zone matter as much as
 * text here, so the cases carry all three. The call tests also pin how names are matched: without
 * regard to case, and as whole names.
 */
#include <gtest/gtest.h>

#include "ide-kiv-rules/registry.hpp"
#include "ide-kiv-rules/rules/cfg.hpp"
#include "ide-kiv-rules/rules/rule_testing.hpp"

namespace ide_kiv_rules::rules {
namespace {

using corpus::Zone;

// Unlike a fixed-path helper, this one takes path and zone from the case, because several rules
// switch off by directory.
std::vector<std::string> run_msg(const char* rule, const char* rel, Zone zone,
                                 const std::string& text) {
    return ide_kiv_rules_test::run_rule(rule, rel, zone, text);
}

// The extension may be in capitals, but product zones are out. A development zone alone does not
// suffice: srv/other/a.lua has one and is refused for its path.
TEST(MsgRules, KeyUnknownApplies) {
    const struct {
        const char* rel;
        Zone zone;
        bool applies;
    } cases[] = {
        {"srv/dev/a.lua", Zone::serverDev, true},
        {"cli/kiv/dev/a.LUA", Zone::clientDev, true},
        {"srv/dev/配置/a.lua", Zone::serverProduct, false},
        {"cli/kiv/dev/config/a.lua", Zone::clientProduct, false},
        {"srv/other/a.lua", Zone::serverDev, false},
        {"srv/dev/a.txt", Zone::serverDev, false},
    };
    const auto corpus = corpus::Corpus::of("/p", ide_kiv_rules_test::dev_dirs(), {});
    for (const auto& c : cases)
        EXPECT_EQ(cfg::key_unknown_applies(
                      *corpus, corpus::SourceFile::from_bytes(c.rel, c.rel, c.zone, "")),
                  c.applies)
            << c.rel;
}

TEST(MsgRules, ReservedIds) {
    const char* a = "srv/dev/a.lua";
    // Expected finding for a number; when the call passes a name, `v` is the value found for it
    // and `at` is the place of the name.
    const auto msg = [](const char* v, const char* at) {
        return std::string("消息号 ") + v + " 落在框架保留段 9000–10000@" + at;
    };
    // Both ends of 9000–10000 are reserved, while 8999 and 10001 pass. `sendluamsg` has its number
    // in second place, so a 9500 in first place is ignored. A name is looked up among the file's
    // assignments, even those after the call, and the last one wins: `ID = 1`, then `ID = 9200`,
    // gives 9200. A sum such as `9000 + 1` is not worked out. The range covers the whole argument
    // with its spaces, hence 3:15-3:22 for ` 10000 `.
    const ide_kiv_rules_test::PlacedCase cases[] = {
        {a,
         Zone::serverDev,
         "SendLuaNetMsg(8999)\nSendLuaNetMsg(9000)\nsendluanetmsg( 10000 )\nSendLuaNetMsg(10001)\n",
         {msg("9000", "2:15-2:19"), msg("10000", "3:15-3:22")}},
        {a,
         Zone::serverDev,
         "sendluamsg(actor, 9500)\nSENDLUAMSG(9500, x)\n",
         {msg("9500", "1:18-1:23")}},
        {a,
         Zone::serverDev,
         "local ID = 9100; -- note\nRegisterLuaNetMsg(ID, f)\n",
         {msg("9100", "2:19-2:21")}},
        {a,
         Zone::serverDev,
         "RegisterLuaNetMsg(ID, f)\nID = 1\nID = 9200\n",
         {msg("9200", "1:19-1:21")}},
        {a,
         Zone::serverDev,
         "x = 1 ID = 9300\nRegisterLuaNetMsg(ID)\nJ = 9000 + 1\nRegisterLuaNetMsg(J)\n",
         {}},
        {a, Zone::serverDev, "ID = 9100\r\nRegisterLuaNetMsg(ID)\n", {}},
        {a,
         Zone::serverDev,
         "t.UnRegisterLuaNetMsg(9001)\nxSendLuaNetMsg(9001)\n",
         {msg("9001", "1:23-1:27")}},
        {"srv/dev/配置/a.lua",
         Zone::serverProduct,
         "SendLuaNetMsg(9000)",
         {msg("9000", "1:15-1:19")}},
        {"srv/other/a.lua", Zone::serverDev, "SendLuaNetMsg(9000)", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_msg("msg.reserved-id", c.rel, c.zone, c.text), c.hits) << c.text;
}

TEST(MsgRules, OutboundCalls) {
    const char* a = "srv/dev/a.lua";
    // The name is expected as the source spells it, apart from spaces around a ":", which are
    // dropped.
    const auto msg = [](const char* name, const char* at) {
        return std::string("调用 `") + name + "(`：会把数据发出服务器 / 读写外部变量@" + at;
    };
    // Defining a function named `httppost` is no call, but using it afterwards is. `x.setNetCount`
    // counts and `t.client:sendpost` does not. The 示例 directory is exempt on the server unless the
    // path also holds NPC; on the client it is not exempt.
    const ide_kiv_rules_test::PlacedCase cases[] = {
        {a,
         Zone::serverDev,
         "HttpPost(u) httppost(v)\nx.setNetCount(1)\n",
         {msg("HttpPost", "1:1-1:9"), msg("setNetCount", "2:3-2:14")}},
        {a,
         Zone::serverDev,
         "local function httppost(u) end\nfunction M.getNetworkVar() end\nhttppost(1)\n",
         {msg("httppost", "3:1-3:9")}},
        {a,
         Zone::serverDev,
         "client : sendpost(x)\nt.client:sendpost(x)\n",
         {msg("client:sendpost", "1:1-1:18")}},
        {a, Zone::serverDev, "-- httppost(u)\ns = 'httppost(u)'\n", {}},
        {"srv/dev/示例/a.lua", Zone::serverDev, "httppost(u)", {}},
        {"srv/dev/示例NPC/a.lua", Zone::serverDev, "httppost(u)", {msg("httppost", "1:1-1:9")}},
        {"cli/kiv/dev/示例/a.lua", Zone::clientDev, "httppost(u)", {msg("httppost", "1:1-1:9")}},
        {"srv/dev/配置/a.lua", Zone::serverProduct, "httppost(u)", {}},
        // Without case the engine takes the Kelvin sign for "k": the literal test lets it by.
        {a, Zone::serverDev, "getNetwor\u212Avar(1)", {msg("getNetwor\u212Avar", "1:1-1:14")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_msg("net.outbound", c.rel, c.zone, c.text), c.hits) << c.text;
}

} // namespace
} // namespace ide_kiv_rules::rules
