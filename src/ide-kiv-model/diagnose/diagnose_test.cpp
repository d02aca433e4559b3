/*
 * Runs the whole diagnosis over small projects written as path and text pairs and compares the
 * findings, in order, with expected lines. `check_scenario` is the usual path: it builds a model,
 * compares the described findings, checks each hint against the tables at the top, then repeats
 * the run on parts of the project. That last part, `expect_restricted_like_filtered`, holds the
 * rule that a restricted run equals the full one filtered. Generated projects put the same rule to
 * larger inputs. Other tests work on hand-made facts, listen sites or message texts to reach
 * ordering, pairing and formatting directly.
 */
#include "ide-kiv-model/diagnose/diagnose.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include <fmt/ranges.h>

#include "ide-core/regex.hpp"
#include "ide-kiv-model/fill.hpp"
#include "ide-kiv-model/model_testing.hpp"

namespace ide_kiv_model {
namespace {

using ide_kiv_model_test::describe;
using ide_kiv_model_test::fact;
using ide_kiv_model_test::SmallProject;
using Lines = std::vector<std::string>;

// Every model rule's hint, byte for byte.
const std::map<std::string_view, std::string_view> HINTS = {
    {"form.post-missing-form",
     "表单名就是 dev/表单 下的文件名（不含 .lua）；核对拼写或补建表单文件"},
    {"form.post-missing-fn", "表单函数必须是该文件顶层的全局函数；核对函数名拼写"},
    {"form.post-not-allowed",
     "把函数名加进该表单的 setclientallowfun({...})，或确认这个函数本就不该被客户端调用"},
    {"ui.open-missing",
     "包名是 ui/ 下含 main.lua 的目录名；核对拼写，或先建好界面包（可能还没导出布局）"},
    {"mode.ref-missing", "mode 的键是 dev/业务 下文件的基名，或文件里 as=\"别名\" 声明的名字"},
    {"trigger.notice-no-subscriber",
     "在需要响应的业务文件里 RegisterTrigger = { 触发名 = 函数 }；或确认事件名拼写一致"},
    {"var.reserved-key", "换一个业务自己的键名（建议「模块缩写_」前缀）"},
    {"timer.id-conflict", "各文件的定时器/计划任务号要错开；号段登记见 包视图 的号段表"},
    {"item.script-orphan", "文件名改成官方表里的名称，或写成 id-编号；也可能是官方表镜像还没导出"},
    {"monster.script-orphan",
     "文件名改成官方表里的名称，或写成 id-编号；也可能是官方表镜像还没导出"},
    {"skill.script-orphan", "文件名改成官方表里的名称，或写成 id-编号；也可能是官方表镜像还没导出"},
    {"script.hook-unknown", "钩子名见 dev 下的 A-*示例.lua；辅助函数请写成 local function"},
    {"biz.load-time-mode", "把访问挪进函数体，由触发或延迟回调在运行期调用"},
    {"attr.no-recalc", "紧跟 if recalcabilitys then recalcabilitys(actor) end（摘组同理）"},
    {"attr.group-overwrite", "不同玩法用不同的属性组名，否则后设的会清掉先设的"},
    {"trigger.hook-name-clash",
     "RegisterTrigger 的处理函数改个名字，别与 alarm_clock / onLoginAttr 这类约定钩子重名"},
    {"listen.tag-conflict", "每个界面用自己独有的 tag（例如 包名_序号）"},
    {"listen.reserved-tag", "换一个业务自己的 tag；要看这些数据请读缓存，不要占框架的监听槽"},
    {"listen.cancel-no-prefix", "registerListenIntVarCache 内部拼了 int_ "
                                "前缀，但框架没有对称的注销封装：注销时自己写 \"int_\" "
                                ".. key"},
    {"listen.sl-name", "要挂别的官方界面，用 ex/ 目录接管（需自行维护），或在自己的界面里处理"},
    {"listen.unbound", "第 4 参传 _parent，控件销毁时框架自动注销；常驻监听要自己防重"},
    {"ref.missing", "核对名字或编号；刚在表里加的，要先用官方工具重新导出客户端表才认得"},
};

// Codes whose hint depends on the wording: checked by message in the scenarios.
const std::map<std::string_view, std::vector<std::string_view>> HINT_CHOICES = {
    {"callback.unresolved",
     {"核对 表单:文件:函数 三段是否都存在", "核对 业务:文件:函数 三段是否都存在",
      "用 registergfun(\"名字\", 函数) 注册，或把函数改名为 _g 开头；回调串里的名字要逐字一致",
      "按 手册 06 §7.4 的格式写；子目录用 目录:子目录/文件:函数",
      "回调串格式 目录:文件:函数；文件名不含 .lua，函数必须是该文件顶层函数"}},
    {"var.type-mismatch",
     {"读写用同一类型的 get*/set*，或统一改键名",
      "客户端改用与服务端 set*(…, true) 对应的 getPlayer* / registerListen*"}},
    {"listen.cancel-unmatched",
     {"核对 key 与 tag 是否和注册处逐字一致（key 带缓存前缀）", "核对 tag 是否和注册处逐字一致",
      "核对名称与 tag 是否和注册处逐字一致"}},
    {"red.condition",
     {"第 2 参传 function(handle, serverTime) … end，返回 1 显示 / 2 隐藏",
      "显示返回 1，不显示返回 2；返回 0 是终态，之后不再评估"}},
};

// Each code must have a row in `HINTS` or `HINT_CHOICES`, so a scenario that yields a new code
// fails here until its hint is listed. The described lines carry no hint, so comparing them would
// not notice a changed one.
void expect_hints(const std::vector<Diag>& diags) {
    for (const auto& d : diags) {
        if (auto it = HINTS.find(d.code); it != HINTS.end()) {
            EXPECT_EQ(d.hint, it->second) << d.code;
        } else if (auto c = HINT_CHOICES.find(d.code); c != HINT_CHOICES.end()) {
            // These hints vary with the case, so any wording listed for the code passes; which of
            // them belongs to which message is not checked.
            EXPECT_NE(std::find(c->second.begin(), c->second.end(), d.hint), c->second.end())
                << d.code << " " << d.hint;
        } else {
            ADD_FAILURE() << "unknown code " << d.code;
        }
    }
}

// The diagnose restricted to each file, to each directory above one, to two files at
// once and to none: the whole diagnose filtered to them, in its order.
void expect_restricted_like_filtered(const KivModel& m) {
    // The full run is the reference: each restricted run below must give the same findings for its
    // files. It would not if a step learned something, such as who else uses a timer number, from
    // the kept files alone.
    const auto whole = m.diagnose();
    // The character after the directory must be a slash: `S/dev` covers `S/dev/r.lua` but not
    // `S/devil.lua`. The length test comes first so that the index into `file` is in range.
    auto under = [](std::string_view file, std::string_view dir) {
        return file == dir ||
               (file.size() > dir.size() && file.starts_with(dir) && file[dir.size()] == '/');
    };
    // Starts with one filter that has no entries, which must yield no findings.
    std::vector<std::vector<std::string>> filters{{}};
    std::set<std::string> dirs;
    for (const auto& [path, file] : m.files) {
        filters.push_back({path});
        // Cuts the path at each slash: `S/dev/业务/t1.lua` adds `S`, `S/dev` and `S/dev/业务`. The set
        // drops the repeats that files of one directory bring.
        for (auto slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            dirs.insert(path.substr(0, slash));
    }
    for (const auto& dir : dirs)
        filters.push_back({dir});
    // Takes the two ends of the map, so the kept files have a gap between them once there are
    // three or more.
    if (m.files.size() >= 2)
        filters.push_back({m.files.begin()->first, std::prev(m.files.end())->first});
    for (const auto& entries : filters) {
        auto keep = [&](std::string_view path) {
            return std::any_of(entries.begin(), entries.end(),
                               [&](const std::string& e) { return under(path, e); });
        };
        std::vector<Diag> want;
        for (const auto& d : whole)
            if (keep(d.file)) want.push_back(d);
        const auto got = m.diagnose(keep);
        EXPECT_EQ(describe(got), describe(want)) << fmt::format("{}", fmt::join(entries, ", "));
        // Compares every field, the hint and the end of the range included, which the described
        // lines leave out.
        EXPECT_TRUE(got == want) << fmt::format("{}", fmt::join(entries, ", "));
        EXPECT_TRUE(m.diagnose_under(entries) == want)
            << fmt::format("{}", fmt::join(entries, ", "));
    }
}

// `want` holds lines as `describe` writes them: the file, the zero-based line and column of the
// start, the code and the message, in the order of the result.
struct Scenario {
    std::string name;
    std::vector<kiv_test::Entry> files;
    Lines want;
};

void check_scenario(const Scenario& s) {
    SCOPED_TRACE(s.name);
    SmallProject p(s.files);
    auto diags = p.model.diagnose();
    auto got = describe(diags);
    EXPECT_EQ(got, s.want);
    // EXPECT_EQ does not end the test, so the actual lines can still be printed one by one, and
    // the checks after it run as well.
    if (got != s.want) {
        for (const auto& line : got)
            std::cerr << "  got: " << line << "\n";
    }
    expect_hints(diags);
    expect_restricted_like_filtered(p.model);
}

// The official tables of the script and reference checks.
const std::vector<kiv_test::Entry> TABLES = {
    {"C/scripts/game_config/cfg_item.lua", "t = {\n[1] = {Name = \"金币\"},\n}\n"},
    {"C/scripts/game_config/cfg_equip.lua", "t = {\n[2] = {\n  Name = \"刀\",\n},\n}\n"},
    {"C/scripts/game_config/cfg_monster.lua", "t = {\n[\"10\"] = {Name = \"鸡\"},\n}\n"},
    {"C/scripts/game_config/cfg_magicinfo.lua", "t = {\n[5] = {magicName = \"火球\"},\n}\n"},
    {"C/scripts/game_config/cfg_buff.lua", "t = {\n['7'] = {\n name = \"毒\",\n},\n}\n"},
};

// Adds the five tables to a scenario's own files. Between them they cover numeric and quoted ids,
// rows on one line and on several, and the name fields Name, magicName and name.
std::vector<kiv_test::Entry> with_tables(std::vector<kiv_test::Entry> files) {
    files.insert(files.end(), TABLES.begin(), TABLES.end());
    return files;
}

// `a/g` exists but is not in the list {f}; `a/h` is missing because the first file of the stem
// wins and h is only in sub/a.lua; `b` has no file. `star/k` passes by its `*`, `open/k` because
// its form has no list, and submitform is checked for the form alone. The missing form is placed
// at column 14, on the name, while the function findings start at 13, on the quote.
TEST(Diagnose, Forms) {
    check_scenario({"forms",
                    {
                        {"S/dev/表单/a.lua",
                         "function f() end\nfunction g() end\nsetclientallowfun({\"f\"})\n"},
                        {"S/dev/表单/star.lua", "function k() end\nsetclientallowfun({\"*\"})\n"},
                        {"S/dev/表单/open.lua", "function k() end\n"},
                        {"S/dev/表单/sub/a.lua", "function h() end\n"},
                        {"C/kiv/dev/x.lua",
                         "kiv:formPost(\"a/g\")\nkiv:formPost(\"a/h\")\nkiv:formPost(\"b/x\")\n"
                         "kiv:formPost(\"star/k\")\nkiv:formPost(\"open/k\")\n"
                         "kiv:submitform(\"a\", fn)\nkiv:formPost(\"a/f\")\n"},
                    },
                    {
                        "C/kiv/dev/x.lua@0:13 form.post-not-allowed 表单 `a` 的 setclientallowfun "
                        "白名单里没有 `g`，客户端调用会被服务端拒绝",
                        "C/kiv/dev/x.lua@1:13 form.post-missing-fn 表单 `a` 里没有函数 `h`",
                        "C/kiv/dev/x.lua@2:14 form.post-missing-form 提交到表单 `b`，但 表单/ "
                        "目录里没有这个文件",
                    }});
}

// `only` is a package through its main.lua under GUIExport; `nomain` has just view.lua and is not
// one. Modules are found by alias (Bag), by file name (背包) and by the definition in
// S/main/defs.lua (Fw), which leaves Nope; the client's `mode.Nope` is passed over. Column 36
// counts 背包 as two characters, where UTF-8 bytes would give 40. OnHandled has its listener in
// h.lua, and OnKill12 must stay quiet although no file registers that name.
TEST(Diagnose, UiModulesAndNotices) {
    check_scenario(
        {"ui, modules, notices",
         {
             {"C/kiv/dev/ui/bag/main.lua", "className = 'Bag'\n"},
             {"C/GUIExport/kiv/only/main.lua", ""},
             {"C/kiv/dev/ui/nomain/view.lua", "x = 1\n"},
             {"C/kiv/dev/open.lua", "kiv:uiopen(\"bag\")\nkiv:uiopen(\"only\")\n"
                                    "kiv:uiopen(\"nomain\")\nx = mode.Nope\n"},
             {"S/main/defs.lua", "mode.Fw = {}\n"},
             {"S/main/tguide.lua", "t = {\n  [\"kill\"] = {\"OnKillX\"},\n}\n"},
             {"S/dev/业务/背包.lua", "as = \"Bag\"\nfunction Open()\n  return mode.Bag, "
                                     "mode[\"背包\"], mode.Nope, mode.Fw\nend\n"},
             {"S/dev/n.lua", "kiv:noticeTrigger(\"OnMine\")\nkiv:noticeTrigger(\"OnHandled\")\n"
                             "kiv:noticeTrigger(\"OnKill12\")\n"},
             {"S/dev/h.lua", "RegisterTrigger = { OnHandled = function() end }\n"},
         },
         {
             "C/kiv/dev/open.lua@2:11 ui.open-missing 打开界面包 `nomain`，但客户端 ui/ 和 "
             "GUIExport 里都没有这个包",
             "S/dev/n.lua@0:18 trigger.notice-no-subscriber "
             "kiv:noticeTrigger(\"OnMine\")：整个工程没有订阅这个触发的处理者",
             "S/dev/业务/背包.lua@2:36 mode.ref-missing mode[\"Nope\"]：业务/ "
             "下没有这个模块（文件名或 as= 别名）",
         }});
}

// A 业务 module is found by its base name: `a/bag:close` passes though the file is 业务/bag.lua, while
// `a/bag:open` fails on the function. onTick is a top-level function of a 业务 file and passes;
// clientOnly exists only in a client file and does not. In 商城/main.lua the local onBuy does not
// count and the global onSell does. A directory the project lacks, 空目录, yields no finding, and
// `a:b` fits none of the accepted formats.
TEST(Diagnose, Callbacks) {
    check_scenario(
        {"callbacks",
         {
             {"S/dev/表单/shop.lua", "function buy() end\n"},
             {"S/dev/业务/bag.lua", "function close() end\n"},
             {"S/dev/业务/tick.lua", "function onTick() end\n"},
             {"C/kiv/dev/cl.lua", "function clientOnly() end\n"},
             {"S/dev/商城/main.lua", "local function onBuy() end\nfunction onSell() end\n"},
             {"S/dev/cb.lua", "delaycall(a, b, c, \"表单:shop:buy\")\n"
                              "delaycall(a, b, c, \"表单:shop:sell\")\n"
                              "setenvirontimer(m, 1, 5, \"业务:a/bag:open\")\n"
                              "delaygoto(a, b, \"onTick,1\")\n"
                              "delaygoto(a, b, \"clientOnly,1\")\n"
                              "grobaldelaygoto(a, \"商城:main:onBuy\")\n"
                              "grobaldelaygoto(a, \"商城:main:onSell\")\n"
                              "grobaldelaygoto(a, \"空目录:main:x\")\n"
                              "delaycall(a, b, c, \"a:b\")\n"
                              "setenvirontimer(m, 2, 5, \"业务:a/bag:close\")\n"},
         },
         {
             "S/dev/cb.lua@1:19 callback.unresolved 回调串指向 表单 `shop` 的函数 "
             "`sell`，但表单或函数不存在",
             "S/dev/cb.lua@2:25 callback.unresolved 回调串指向 业务 "
             "`bag：open`，但模块或函数不存在",
             "S/dev/cb.lua@4:16 callback.unresolved 回调 `clientOnly` 不是已知的全局函数：没有 "
             "registergfun，也不是 _g / _schedule_ 前缀的顶层函数",
             "S/dev/cb.lua@5:19 callback.unresolved 回调串 `商城:main:onBuy`：商城/ 下找不到文件 "
             "`main` 里的顶层函数 `onBuy`",
             "S/dev/cb.lua@8:19 callback.unresolved 回调串 `a:b` 无法解析（应为 "
             "@函数名、global:call:_g函数 或 目录:文件:函数）",
         }});
}

// `score` is read as int but written only as str, so it is reported; `ok` has an int write,
// `never` has no write at all, and `pre2` is covered by the computed key `"pre" .. x`, so these
// three pass. On the client, int_gold meets only str_gold, named once though it is sent twice,
// while `hp` passes because the server's setint has `true` as its last argument. The reserved
// `_lock_form` is accepted in 触发/KIV/x.lua.
TEST(Diagnose, VariableKeys) {
    check_scenario(
        {"variable keys",
         {
             {"S/dev/业务/v.lua", "setint(a, \"_lock_form\", 1)\nlocal s = getint(a, \"score\")\n"
                                  "setstr(a, \"score\", \"x\")\nlocal t = getint(a, \"ok\")\n"
                                  "setint(a, \"ok\", 1)\nlocal n = getint(a, \"never\")\n"
                                  "local p = getint(a, \"pre2\")\nsetstr(a, \"pre2\", \"\")\n"
                                  "setint(a, \"pre\" .. x, 1)\nsetint(a, \"sys_x\", 1)\n"
                                  "setint(a, \"ui_open1\", 1)\nsetint(a, \"hp\", 1, true)\n"},
             {"S/dev/触发/KIV/x.lua", "setint(a, \"_lock_form\", 1)\n"},
             {"S/dev/sync.lua", "client:sendcache(a, \"str_gold\", v, \"1\")\n"
                                "client:sendcache(a, \"str_gold\", v, \"1\")\n"},
             {"C/kiv/dev/read.lua", "kiv:getPlayerInt(\"gold\")\nkiv:getPlayerInt(\"hp\")\n"},
         },
         {
             "C/kiv/dev/read.lua@0:17 var.type-mismatch 客户端读缓存键 "
             "`int_gold`，服务端只推送了 str_gold（类型不同，缓存里没有这个键）",
             "S/dev/业务/v.lua@0:10 var.reserved-key 变量键 `_lock_form` 不能用：框架保留键",
             "S/dev/业务/v.lua@1:20 var.type-mismatch 玩家变量 `score` 按 int 读取，但工程里只按 "
             "str 写入过（前缀不同，读到的永远是空）",
             "S/dev/业务/v.lua@9:10 var.reserved-key 变量键 `sys_x` 不能用：引擎占用 sys_ 前缀",
             "S/dev/业务/v.lua@10:10 var.reserved-key 变量键 `ui_open1` "
             "不能用：框架表单网关保留前缀 ui_open*",
         }});
}

TEST(Diagnose, TimersScriptsAndReferences) {
    check_scenario(
        {"timers, scripts, references",
         with_tables({
             {"S/dev/业务/t1.lua", "setontimer(a, 1001, 5)\nsetontimer(a, 1001, 5)\n"},
             {"S/dev/业务/t2.lua", "setontimer(a, 1001, 5)\n"},
             {"S/dev/业务/t3.lua", "setontimer(a, 7, 5)\nsetontimer(a, 7, 5)\n"},
             {"S/dev/道具/金币.lua", "function beforeuse() end\nfunction helper() end\n"
                                     "local function ok() end\nfunction custom() end\n"},
             {"S/dev/道具/id-1.lua", "function addbag() end\n"},
             {"S/dev/道具/木剑.lua", "x = 1\n"},
             {"S/dev/道具/A-示例.lua", "function custom() end\n"},
             {"S/dev/怪物/鸡.lua", "function die() end\n"},
             {"S/dev/怪物/狼.lua", ""},
             {"S/dev/技能/火球.lua", "function herobeforapply() end\nfunction boom() end\n"},
             {"S/dev/技能/冰箭.lua", ""},
             {"S/dev/r.lua", "giveitem(a, \"金币\")\ngiveitem(a, \"木剑\")\ngiveitem(a, \"a,b\")\n"
                             "mongen(\"鸡, 狼#-1,*\")\n"},
         }),
         {
             "S/dev/r.lua@1:12 ref.missing giveitem(…)：物品 `木剑` 不在客户端的 cfg_item / "
             "cfg_equip 里（参数 item）",
             "S/dev/r.lua@3:7 ref.missing mongen(…)：怪物 `狼` 不在客户端的 cfg_monster 里（参数 "
             "mons）",
             "S/dev/业务/t1.lua@0:14 timer.id-conflict 个人定时器 号 1001 同时被 2 "
             "个文件使用：S/dev/业务/t1.lua、S/dev/业务/t2.lua",
             "S/dev/业务/t2.lua@0:14 timer.id-conflict 个人定时器 号 1001 同时被 2 "
             "个文件使用：S/dev/业务/t1.lua、S/dev/业务/t2.lua",
             "S/dev/怪物/狼.lua@0:0 monster.script-orphan 怪物脚本 `狼`：cfg_monster "
             "里没有同名怪物或同号 id（引擎按文件名或 id-编号 匹配）",
             "S/dev/技能/冰箭.lua@0:0 skill.script-orphan 技能脚本 `冰箭`：cfg_magicinfo "
             "里没有同名技能或同号 id（引擎按文件名或 id-编号 匹配）",
             "S/dev/技能/火球.lua@1:9 script.hook-unknown 技能脚本里的全局函数 `boom` "
             "不是引擎钩子名，不会被调用",
             "S/dev/道具/木剑.lua@0:0 item.script-orphan 道具脚本 `木剑`：cfg_item "
             "里没有同名道具或同号 id（引擎按文件名或 id-编号 匹配）",
             "S/dev/道具/金币.lua@1:9 script.hook-unknown 道具脚本里的全局函数 `helper` "
             "不是引擎钩子名，不会被调用",
         }});
}

// In bag/main.lua, `hp` has no window and no cancel and is reported; `mp` has a window and `sp` is
// cancelled in c.lua, so both pass. The tag `mine` sits in three files but yields one finding, in
// the first file by path. `tab_task_info` gets two findings at one position, ordered by code. The
// red dot returning 5 is reported at its return statement, column 32, and the one without a
// function at the nil, column 19.
TEST(Diagnose, ListensAndRedDots) {
    // In c.lua the message for `sp` names the registered key int_sp, while the one for `zz` has
    // none to name. `int_sp`, `red`, the task listener `q` with tag `t` and the handle pass;
    // `int_zz`, `gone` and `q` with tag `x` match no registration. The last line registers `away`
    // without a window and still passes, in a file outside the ui directories.
    check_scenario(
        {"listens",
         {
             {"C/kiv/dev/ui/bag/main.lua",
              "kiv:registerListenIntVarCache(\"hp\", \"t\", f, nil)\n"
              "kiv:registerListenIntVarCache(\"mp\", \"t\", f, win)\n"
              "kiv:registerListenIntVarCache(\"sp\", \"t\", f, nil)\n"
              "kiv:registertaglisten(\"red\")\n"
              "kiv:registertaglisten(\"mine\")\n"
              "kiv:registerlistencache(\"tab_task_info\", \"taskListen\", f)\n"
              "kiv:listensl(\"OpenPlayerBagUI\", \"t\")\n"
              "kiv:listensl(\"PlayerFrameUI\", \"t\")\n"
              "kiv:registerhandlelisten(h, f)\n"
              "kiv:registerred(w, nil)\n"
              "kiv:registerred(btn, function() return 5 end)\n"
              "kiv:cancelred(w, nil)\n"},
             {"C/kiv/dev/ui/shop/main.lua", "kiv:registertaglisten(\"mine\")\n"
                                            "kiv:registerTaskListen(\"q\", \"t\", f, w)\n"},
             {"C/kiv/dev/ui/other/main.lua", "kiv:registertaglisten(\"mine\")\n"
                                             "kiv:registerhandlelisten(h, f)\n"},
             {"C/kiv/dev/c.lua", "kiv:cancellistencache(\"sp\", \"t\")\n"
                                 "kiv:cancellistencache(\"int_sp\", \"t\")\n"
                                 "kiv:cancellistencache(\"int_zz\", \"t\")\n"
                                 "kiv:cancellistencache(\"zz\", \"t\")\n"
                                 "kiv:canceltaglisten(\"red\")\n"
                                 "kiv:canceltaglisten(\"gone\")\n"
                                 "kiv:cancelTaskListen(\"q\", \"x\")\n"
                                 "kiv:cancelTaskListen(\"q\", \"t\")\n"
                                 "kiv:cancelhandlelisten(h)\n"
                                 "kiv:registerListenIntVarCache(\"away\", \"t\", f, nil)\n"},
         },
         {
             "C/kiv/dev/c.lua@0:22 listen.cancel-no-prefix kiv:cancellistencache(\"sp\", "
             "…)：注销要带缓存前缀（int_ / str_ / tab_ …），不带前缀永远注销不掉；注册时用的键是 "
             "`int_sp`",
             "C/kiv/dev/c.lua@2:22 listen.cancel-unmatched 注销缓存监听 `int_zz`（tag "
             "`t`），但工程里没有注册过这个 key + tag",
             "C/kiv/dev/c.lua@3:22 listen.cancel-no-prefix kiv:cancellistencache(\"zz\", "
             "…)：注销要带缓存前缀（int_ / str_ / tab_ …），不带前缀永远注销不掉",
             "C/kiv/dev/c.lua@5:20 listen.cancel-unmatched 注销标志秒级监听 "
             "`gone`，但工程里没有注册过这个 tag",
             "C/kiv/dev/c.lua@6:21 listen.cancel-unmatched 注销任务监听 `q`（tag "
             "`x`），但工程里没有注册过",
             "C/kiv/dev/ui/bag/main.lua@0:30 listen.unbound 监听 `int_hp`（tag `t`）没绑窗口（第 "
             "4 参）也没有注销：界面每打开一次就多一次回调，关掉后仍在跑",
             "C/kiv/dev/ui/bag/main.lua@3:22 listen.reserved-tag 标志秒级监听 `red` "
             "是框架自己注册的：红点系统每秒评估所有红点（red.lua）。业务再注册会把框架的顶掉",
             "C/kiv/dev/ui/bag/main.lua@4:22 listen.tag-conflict 标志秒级监听 tag `mine` 在 3 "
             "个文件里重复：同一个槽只留一个，后注册的覆盖（或先停掉）先注册的（C/kiv/dev/ui/bag/"
             "main.lua、C/kiv/dev/ui/other/main.lua、C/kiv/dev/ui/shop/main.lua）",
             "C/kiv/dev/ui/bag/main.lua@5:24 listen.reserved-tag 缓存变量监听 `tab_task_info` "
             "是框架自己注册的：任务数据变化重新初始化任务框架（taskGuide."
             "lua）。业务再注册会把框架的顶掉",
             "C/kiv/dev/ui/bag/main.lua@5:24 listen.unbound 监听 `tab_task_info`（tag "
             "`taskListen`）没绑窗口（第 4 "
             "参）也没有注销：界面每打开一次就多一次回调，关掉后仍在跑",
             "C/kiv/dev/ui/bag/main.lua@6:13 listen.sl-name kiv:listensl 不认 "
             "`OpenPlayerBagUI`：框架只开放 OpenPlayerEquipUI / OpenPlayerBaseAttrUI / "
             "OpenPlayerExtraAttrUI / OpenPlayerSkillUI / OpenPlayerTitleUI / "
             "OpenPlayerSuperEquipUI / OpenPlayerBuffUI / PlayerFrameUI",
             "C/kiv/dev/ui/bag/main.lua@9:19 red.condition registerred 的条件（第 2 "
             "参）不是函数：框架直接忽略这次注册（控件 w）",
             "C/kiv/dev/ui/bag/main.lua@10:32 red.condition 红点条件函数返回 数字 5：框架只认 0 "
             "停止 / 1 显示 / 2 隐藏，其他值会让这个红点监听被移除（控件 btn）",
         }});
}

TEST(Diagnose, Marks) {
    check_scenario(
        {"marks",
         {
             {"S/dev/业务/a.lua",
              "local o = mode.Other\n"
              "function f()\n  AddAttListEx(a, \"g\", \"=\")\nend\n"
              "function alarm_clock() end\n"
              "function myhook() end\n"
              "RegisterTrigger = { OnA = alarm_clock, OnB = myhook, OnC = other }\n"},
             {"S/dev/业务/b.lua",
              "function g()\n  AddAttListEx(a, \"g\", \"=\")\n"
              "  AddAttListEx(a, \"g\", \"=\")\n  AddAttListEx(a, \"h\", \"+\")\n"
              "  recalcabilitys(a)\nend\n"
              "function h()\n  delattlist(a, \"g\")\nend\n"},
             {"S/dev/业务/c.lua", "function x() mode:callfunarr(\"myhook\") end\n"
                                  "local function onLoginAttr() end\n"
                                  "RegisterTrigger = { OnD = onLoginAttr }\n"},
         },
         {
             "S/dev/业务/a.lua@0:15 biz.load-time-mode 文件加载时（函数外）就访问 "
             "mode[\"Other\"]：业务文件还没加载完，可能失败或死循环",
             "S/dev/业务/a.lua@0:15 mode.ref-missing mode[\"Other\"]：业务/ "
             "下没有这个模块（文件名或 as= 别名）",
             "S/dev/业务/a.lua@2:2 attr.no-recalc 函数 `f` 里 AddAttListEx 之后没有 "
             "recalcabilitys：属性要等下一次重算才生效",
             "S/dev/业务/a.lua@2:18 attr.group-overwrite 属性组 `g` 以 \"=\" "
             "整组覆盖，同名组还在 2 个文件里使用：S/dev/业务/a.lua、S/dev/业务/b.lua",
             "S/dev/业务/a.lua@6:20 trigger.hook-name-clash RegisterTrigger 指向的函数 "
             "`alarm_clock` 与 mode:callfunarr 钩子同名，框架分不清归属",
             "S/dev/业务/a.lua@6:39 trigger.hook-name-clash RegisterTrigger 指向的函数 `myhook` "
             "与 mode:callfunarr 钩子同名，框架分不清归属",
             "S/dev/业务/b.lua@1:18 attr.group-overwrite 属性组 `g` 以 \"=\" "
             "整组覆盖，同名组还在 2 个文件里使用：S/dev/业务/a.lua、S/dev/业务/b.lua",
             "S/dev/业务/b.lua@7:2 attr.no-recalc 函数 `h` 里 delattlist 之后没有 "
             "recalcabilitys：属性要等下一次重算才生效",
         }});
}

// A generated project whose files meet across directories: timers, attribute groups,
// listen tags, variables, notices, forms and callbacks shared by files of several
// directories, with items and references against the official tables.
std::vector<kiv_test::Entry> generated_project(int groups) {
    std::vector<kiv_test::Entry> files = TABLES;
    auto put = [&](std::string path, std::string text) {
        files.push_back({std::move(path), std::move(text)});
    };
    // f0 and f2 allow only fn0, f1 allows only fn1, and none of the three has fn2, so a post can
    // meet a function that is allowed, refused or missing. Doubled braces are literal ones for
    // fmt.
    for (int i = 0; i < 3; ++i)
        put(fmt::format("S/dev/表单/f{}.lua", i),
            fmt::format("function fn0() end\nfunction fn1() end\nsetclientallowfun({{\"fn{}\"}})\n",
                        i % 2));
    // The remainders decide which groups share what. Timer numbers 1000 to 1003 repeat every
    // fourth group and attribute groups every third. Notices On0 to On4 are sent, but only On0 and
    // On1 have handlers. Each file reads the k of another number as str, while every k is written
    // as int. The module M{i+2} exists except for the last two groups, and forms f3 and f4 have no
    // file.
    for (int i = 0; i < groups; ++i) {
        put(fmt::format("S/dev/业务/g{}/m{}.lua", i % 3, i),
            fmt::format("as = \"M{0}\"\n"
                        "local o = mode.M{1}\n"
                        "setontimer(a, 100{2}, 5)\n"
                        "function f{0}()\n  AddAttListEx(a, \"grp{3}\", \"=\")\nend\n"
                        "function alarm_clock() end\n"
                        "RegisterTrigger = {{ On{4} = function() end, OnT = alarm_clock }}\n"
                        "kiv:noticeTrigger(\"On{5}\")\n"
                        "setint(a, \"k{2}\", 1)\nlocal s = getstr(a, \"k{6}\")\n"
                        "setint(a, \"sys_{0}\", 1)\n"
                        "client:sendcache(a, \"str_s{3}\", v, \"1\")\n"
                        "delaycall(a, b, c, \"表单:f{5}:fn{7}\")\n"
                        "delaycall(a, b, c, \"业务:M{1}/f{1}:x\")\n"
                        "giveitem(a, \"金币\")\ngiveitem(a, \"物品{0}\")\n",
                        i, i + 2, i % 4, i % 3, i % 2, i % 5, (i + 1) % 4, i % 3));
        // These names are in none of the tables, so each script is an orphan and each giveitem of
        // such a name a missing reference, while 金币 is found.
        put(fmt::format("S/dev/道具/物品{}.lua", i),
            fmt::format("function beforeuse() end\nfunction helper{}() end\n", i));
        // The client reads int_s0 to int_s2 where the server sends only str_ keys, which gives the
        // type mismatch. The hp listeners are cancelled once with the int_ prefix and once without
        // it.
        put(fmt::format("C/kiv/dev/c{}/c.lua", i % 4),
            fmt::format("kiv:uiopen(\"p{0}\")\n"
                        "kiv:formPost(\"f{1}/fn{2}\")\n"
                        "kiv:registertaglisten(\"t{3}\")\n"
                        "kiv:cancellistencache(\"int_hp{3}\", \"t\")\n"
                        "kiv:cancellistencache(\"hp{2}\", \"t\")\n"
                        "kiv:getPlayerInt(\"s{3}\")\n"
                        "kiv:listensl(\"Bad{0}\", \"t\")\n",
                        i, i % 5, i % 3, i % 3));
        // Only even groups get an interface package, so opening an odd one such as p9 finds
        // nothing, and a cancel of int_hp1 has no registration to match.
        if (i % 2 == 0)
            put(fmt::format("C/kiv/dev/ui/p{}/main.lua", i),
                fmt::format("kiv:registerListenIntVarCache(\"hp{0}\", \"t\", f, nil)\n"
                            "kiv:registertaglisten(\"t{1}\")\n"
                            "kiv:registertaglisten(\"red\")\n"
                            "kiv:registerred(w, nil)\n",
                            i, i % 3));
    }
    return files;
}

TEST(Diagnose, RestrictedOnAGeneratedProject) {
    SmallProject p(generated_project(12));
    // The views outlive the temporary list of findings because each code points to a constant, not
    // into its finding.
    std::set<std::string_view> codes;
    for (const auto& d : p.model.diagnose())
        codes.insert(d.code);
    // A finding of every step, so that each is compared.
    for (std::string_view code : {"form.post-missing-form",
                                  "form.post-not-allowed",
                                  "ui.open-missing",
                                  "mode.ref-missing",
                                  "trigger.notice-no-subscriber",
                                  "callback.unresolved",
                                  "var.reserved-key",
                                  "var.type-mismatch",
                                  "timer.id-conflict",
                                  "item.script-orphan",
                                  "script.hook-unknown",
                                  "biz.load-time-mode",
                                  "attr.no-recalc",
                                  "attr.group-overwrite",
                                  "trigger.hook-name-clash",
                                  "listen.tag-conflict",
                                  "listen.reserved-tag",
                                  "listen.cancel-no-prefix",
                                  "listen.cancel-unmatched",
                                  "listen.sl-name",
                                  "listen.unbound",
                                  "red.condition",
                                  "ref.missing"})
        EXPECT_TRUE(codes.contains(code)) << code;
    expect_restricted_like_filtered(p.model);
}

// Enough files that the steps' passes over every file go in several parts on several
// threads, joined again.
TEST(Diagnose, RestrictedOnAProjectOfManyFiles) {
    SmallProject p(generated_project(220));
    // The 220 module files, 220 item scripts and 110 interface files already make 550.
    // `every_in_parts` takes 256 files a part, so more than 512 give at least three parts; the
    // assertion stops the test should the project shrink below that.
    ASSERT_GT(p.model.files.size(), 512u);
    expect_restricted_like_filtered(p.model);
}

// Puts a file of ready-made facts into the model, so a test sets ranges, roles and the order of
// facts itself instead of getting them from Lua text.
void add(KivModel& m, std::string path, FileKind kind, std::vector<Fact> facts) {
    m.insert(ide_kiv_model_test::file(std::move(path), std::move(facts), std::move(kind)));
}

// Sorted by file, start and code only; equal neighbours collapse, others stay in the
// order the steps made them.
TEST(Diagnose, SortAndDeduplicate) {
    KivModel m;
    const Range at{{0, 5}, {0, 9}};
    const Range longer{{0, 5}, {2, 0}};
    add(m, "b.lua", {FileKindTag::ServerOther, "", false},
        {fact(KeyTag::Trigger, "OnX", at, ROLE_PUBLISH, 4)});
    // At 0:5 the notices come as X, X, Y, X. Sorting leaves that order, since start and code are
    // equal, and removing equal neighbours gives X, Y, X. The package finding, from the third
    // fact, moves behind them because `trigger` sorts before `ui`; its longer range plays no part.
    // OnZ, added last, moves to the front by its smaller column. This file was added after b.lua
    // and still comes first.
    add(m, "a.lua", {FileKindTag::ClientOther, "", false},
        {
            fact(KeyTag::Trigger, "OnX", at, ROLE_PUBLISH, 4),
            fact(KeyTag::Trigger, "OnX", at, ROLE_PUBLISH, 4),
            fact(KeyTag::UiPackage, "p", longer, ROLE_USE, 17),
            fact(KeyTag::Trigger, "OnY", at, ROLE_PUBLISH, 4),
            fact(KeyTag::Trigger, "OnX", at, ROLE_PUBLISH, 4),
            fact(KeyTag::Trigger, "OnZ", {{0, 4}, {0, 5}}, ROLE_PUBLISH, 4),
        });
    auto diags = m.diagnose();
    std::vector<std::string> got;
    // The message is cut at its full-width colon; the package message has none, so `find` returns
    // npos and `substr` keeps it whole.
    for (const auto& d : diags)
        got.push_back(fmt::format("{}@{} {} {}", d.file, ide_kiv_model_test::start_of(d.range),
                                  d.code, d.message.substr(0, d.message.find("："))));
    EXPECT_EQ(
        got,
        (Lines{
            "a.lua@0:4 trigger.notice-no-subscriber kiv:noticeTrigger(\"OnZ\")",
            "a.lua@0:5 trigger.notice-no-subscriber kiv:noticeTrigger(\"OnX\")",
            "a.lua@0:5 trigger.notice-no-subscriber kiv:noticeTrigger(\"OnY\")",
            "a.lua@0:5 trigger.notice-no-subscriber kiv:noticeTrigger(\"OnX\")",
            "a.lua@0:5 ui.open-missing 打开界面包 `p`，但客户端 ui/ 和 GUIExport 里都没有这个包",
            "b.lua@0:5 trigger.notice-no-subscriber kiv:noticeTrigger(\"OnX\")",
        }));
    // With no files there is nothing to slice, sort or join, and the result must be an empty list.
    EXPECT_TRUE(KivModel{}.diagnose().empty());
    expect_restricted_like_filtered(m);
}

TEST(Diagnose, ListenMatches) {
    using F = ListenFamily;
    // `raw` is the key as the call writes it and `key` the one with the cache prefix: registering
    // `hp` as an int gives int_hp, while a cancel has to write int_hp itself.
    auto site = [](F family, std::string key, std::optional<std::string> tag,
                   std::optional<std::string> raw, bool cancel, bool dynamic = false) {
        ListenSite s;
        s.family = family;
        s.key = std::move(key);
        s.tag = std::move(tag);
        s.raw_key = std::move(raw);
        s.cancel = cancel;
        s.dynamic = dynamic;
        return s;
    };
    struct Case {
        std::string name;
        ListenSite r;
        ListenSite c;
        bool want;
    };
    // A dynamic registration knows only the start of its key, here int_a. The cancel `int_ab`
    // begins with it; `str_ab` matches too, because without the cache prefixes `ab` begins with
    // `a`; `int_b` fails either way. An empty start fits `x` as well. A cancel without a raw key
    // cannot be compared by key, so agreeing tags are enough, and a tag known on one side only
    // does not prevent a match.
    const Case cases[] = {
        {"same key and tag", site(F::Cache, "int_hp", "t", "hp", false),
         site(F::Cache, "int_hp", "t", "int_hp", true), true},
        {"other family", site(F::Task, "int_hp", "t", "hp", false),
         site(F::Cache, "int_hp", "t", "int_hp", true), false},
        {"registration is a cancel", site(F::Cache, "int_hp", "t", "hp", true),
         site(F::Cache, "int_hp", "t", "int_hp", true), false},
        {"other tag", site(F::Cache, "int_hp", "t", "hp", false),
         site(F::Cache, "int_hp", "u", "int_hp", true), false},
        {"tag on one side only", site(F::Cache, "int_hp", std::nullopt, "hp", false),
         site(F::Cache, "int_hp", "u", "int_hp", true), true},
        {"cancel without raw key compares tags only", site(F::Cache, "int_a", "t", "a", false),
         site(F::Cache, "", "t", std::nullopt, true), true},
        {"other key", site(F::Cache, "int_a", "t", "a", false),
         site(F::Cache, "int_b", "t", "int_b", true), false},
        {"dynamic by raw prefix", site(F::Cache, "int_a", "t", std::nullopt, false, true),
         site(F::Cache, "", "t", "int_ab", true), true},
        {"dynamic by stripped prefix", site(F::Cache, "int_a", "t", std::nullopt, false, true),
         site(F::Cache, "", "t", "str_ab", true), true},
        {"dynamic with empty prefix", site(F::Tag, "", std::nullopt, std::nullopt, false, true),
         site(F::Tag, "x", std::nullopt, "x", true), true},
        {"dynamic, other prefix", site(F::Cache, "int_a", "t", std::nullopt, false, true),
         site(F::Cache, "", "t", "int_b", true), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diagnose::listen_matches(c.r, c.c), c.want) << c.name;
}

// Placeholders are exactly `{}` and are filled from left to right. Braces with something between
// them, even dots or spaces, stay as text, which the Lua tables in the texts need. A placeholder
// left without a value stays too, as the last `{}` of the first line does with two values for
// three places.
TEST(Diagnose, FillKeepsBraces) {
    EXPECT_EQ(fill("{} = { 触发名 = {} } {}", {"a", "b"}), "a = { 触发名 = b } {}");
    EXPECT_EQ(fill("setclientallowfun({...}) {}", {"x"}), "setclientallowfun({...}) x");
    // An empty value still uses up its placeholder, so 12 lands in the second.
    EXPECT_EQ(fill("{}{}", {"", num(12)}), "12");
}

// Each message, filled with names of every shape, gives its names back through its pattern.
TEST(Diagnose, MessagePatternsReadTheirMessagesBack) {
    using diagnose::MessagePattern;
    struct Case {
        const MessagePattern& message;
        std::string text;
        std::vector<std::string> want; // groups 1, 2, ...
    };
    std::vector<Case> cases;
    // The names mix dots, underscores, digits and Chinese, which the patterns must take in whole:
    // their groups run up to the closing backtick or quote. Each name makes 4 + 3 + 4 = 11 cases,
    // 44 in all.
    for (std::string n : {"金币", "背包.主界面", "form_1.x", "龙之息_v2.0"}) {
        for (std::string label : {"物品", "怪物", "技能", "BUFF"}) {
            auto& m = diagnose::REF_MISSING;
            cases.push_back(
                {m,
                 fill(m.message, {"giveitem", label, n, "cfg_item / cfg_equip", "物品名"}),
                 {label, n}});
        }
        for (const auto* m : {&diagnose::UI_OPEN_MISSING, &diagnose::MODE_REF_MISSING,
                              &diagnose::FORM_POST_MISSING_FORM})
            cases.push_back({*m, fill(m->message, {n}), {n}});
        // These messages hold two names, so the tested one stands once as the function and once as
        // the form; swapped groups would show.
        for (const auto* m : {&diagnose::FORM_POST_MISSING_FN, &diagnose::FORM_POST_NOT_ALLOWED}) {
            cases.push_back({*m, fill(m->message, {"商城_表单", n}), {"商城_表单", n}});
            cases.push_back({*m, fill(m->message, {n, "领奖"}), {n, "领奖"}});
        }
    }
    for (const auto& c : cases) {
        auto re = ide_core::regex::Regex::compile(c.message.pattern);
        // Ends the test on failure, because the next line uses the compiled pattern.
        ASSERT_TRUE(re) << c.message.rule;
        auto m = re->find_at(c.text, 0);
        ASSERT_TRUE(m) << c.message.rule << ": " << c.text;
        // Group 0 is the whole match by convention, so the first wanted name is compared with
        // group 1.
        for (std::size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(m->group(c.text, i + 1), c.want[i]) << c.message.rule << ": " << c.text;
    }
}

// A table never read: no orphan findings, hooks still checked. One item source of two:
// orphans checked, references not.
TEST(Diagnose, TablesNotLoaded) {
    // Only cfg_equip is present. 狼.lua gets no orphan finding, but its `fly` is still checked as a
    // hook; 木剑.lua is compared with the one name loaded, 刀, and is an orphan. Neither call in
    // r.lua is reported, although the same two names are missing references in
    // TimersScriptsAndReferences, where the tables are loaded.
    SmallProject p({
        {"S/dev/怪物/狼.lua", "function fly() end\n"},
        {"S/dev/道具/木剑.lua", "x = 1\n"},
        {"S/dev/r.lua", "giveitem(a, \"木剑\")\nmongen(\"狼\")\n"},
        {"C/scripts/game_config/cfg_equip.lua", "t = {\n[2] = {\n  Name = \"刀\",\n},\n}\n"},
    });
    EXPECT_EQ(describe(p.model.diagnose()),
              (Lines{"S/dev/怪物/狼.lua@0:9 script.hook-unknown 怪物脚本里的全局函数 `fly` "
                     "不是引擎钩子名，不会被调用",
                     "S/dev/道具/木剑.lua@0:0 item.script-orphan 道具脚本 `木剑`：cfg_item "
                     "里没有同名道具或同号 id（引擎按文件名或 id-编号 匹配）"}));
    expect_restricted_like_filtered(p.model);
}

} // namespace
} // namespace ide_kiv_model
