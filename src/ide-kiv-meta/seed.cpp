/*
 * Constant tables of string views are turned into records that own their strings, ready to go into
 * an exported document. The layout, convention and rule builders walk their table from first row
 * to last, copy the text and add what the table does not hold, such as encoding or source; the
 * mechanisms are written out directly. Row order is therefore output order, and for rules the
 * position also decides the recorded source. The builders share only constant data and return a
 * fresh vector, so they can be called in any order.
 */
#include "ide-kiv-meta/seed.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace ide_kiv_meta::seed {

namespace {

using namespace types;

// The four builders take their provenance from here, so a seeded record cannot differ from the
// others in confidence or in the final flag, which marks it as inferred.
Provenance seeded(std::string source) {
    return Provenance{std::move(source), Confidence::Medium, true};
}

// The views point at string literals, which live as long as the program, and this lets the table
// be constexpr. Encoding, dialect, presence and provenance have no column, because layout() fills
// them in.
struct LayoutRow {
    std::string_view id;
    // The path is relative to `base` and is not unique alone: "main" and "doc" both appear once
    // under ServerKiv and once under ClientKiv. Use the id to tell rows apart.
    std::string_view path;
    DirBase base;
    Side side;
    ZoneKind zone;
    // Not the same as being framework code: the two business directories dev/公共 and dev/规则 are
    // also unscanned, and so is the GUIExport output, while the two output directories for
    // converted tables are scanned.
    bool scanned;
    // NoRenameDelete is kept for dev/触发 and its KIV subdirectory, where the file name is the
    // identity of the trigger. FrameworkOnly covers the framework zone and the log directory.
    Protection protection;
    std::string_view description;
};

constexpr std::string_view LAYOUT_SOURCE = "kiv/doc/目录说明.txt, 手册01/02, kit/02";

// Tests read rows by position: index 7 must stay dev/触发, and gui-export must stay last because the
// loader test looks at the final directory. The rows may also nest: a file in dev/触发/KIV lies
// under both the "trigger" and the "trigger-kiv" path.
constexpr LayoutRow LAYOUT[] = {
    {"framework", "main", DirBase::ServerKiv, Side::Server, ZoneKind::Framework, false,
     Protection::FrameworkOnly, "框架区（压成单行），不可修改"},
    {"framework-mir3", "main_mir_3", DirBase::ServerKiv, Side::Server, ZoneKind::Framework, false,
     Protection::FrameworkOnly, "新三端框架源码（可读）"},
    {"doc", "doc", DirBase::ServerKiv, Side::Server, ZoneKind::Framework, false,
     Protection::FrameworkOnly, "EmmyLua API 桩与说明"},
    {"library", "library", DirBase::ServerKiv, Side::Server, ZoneKind::Framework, false,
     Protection::FrameworkOnly, "框架附带库"},
    {"log", "log", DirBase::ServerKiv, Side::Server, ZoneKind::Log, false,
     Protection::FrameworkOnly, "kiv 日志"},
    {"config", "dev/配置", DirBase::ServerKiv, Side::Server, ZoneKind::Output, true,
     Protection::None, "转表产物（lua 配置表）"},
    {"form", "dev/表单", DirBase::ServerKiv, Side::Server, ZoneKind::Business, true,
     Protection::None, "客户端表单调用目录，需 setclientallowfun 白名单"},
    {"trigger", "dev/触发", DirBase::ServerKiv, Side::Server, ZoneKind::Business, true,
     Protection::NoRenameDelete, "引擎触发单体文件，文件名即身份，不得删除/改名/清空 main"},
    {"trigger-kiv", "dev/触发/KIV", DirBase::ServerKiv, Side::Server, ZoneKind::Business, true,
     Protection::NoRenameDelete, "框架固定 AOP/生命周期触发文件，业务不要改"},
    {"npc", "dev/NPC", DirBase::ServerKiv, Side::Server, ZoneKind::Business, true, Protection::None,
     "NPC 挂载脚本，同名 NPC 或 id-<编号>.lua"},
    {"monster", "dev/怪物", DirBase::ServerKiv, Side::Server, ZoneKind::Business, true,
     Protection::None, "怪物挂载脚本"},
    {"item", "dev/道具", DirBase::ServerKiv, Side::Server, ZoneKind::Business, true,
     Protection::None, "物品挂载脚本"},
    {"skill", "dev/技能", DirBase::ServerKiv, Side::Server, ZoneKind::Business, true,
     Protection::None, "技能挂载脚本"},
    {"business", "dev/业务", DirBase::ServerKiv, Side::Server, ZoneKind::Business, true,
     Protection::None, "业务模块，支持多级目录，第一级目录内文件名唯一"},
    {"common", "dev/公共", DirBase::ServerKiv, Side::Server, ZoneKind::Business, false,
     Protection::None, "统一加载的公共库与常量（include 进全局），不能挂触发"},
    {"rules", "dev/规则", DirBase::ServerKiv, Side::Server, ZoneKind::Business, false,
     Protection::None, "战斗伤害等规则目录（待发布）"},
    {"client-framework", "main", DirBase::ClientKiv, Side::Client, ZoneKind::Framework, false,
     Protection::FrameworkOnly, "客户端框架区"},
    {"client-doc", "doc", DirBase::ClientKiv, Side::Client, ZoneKind::Framework, false,
     Protection::FrameworkOnly, "客户端 API 桩"},
    {"ui", "dev/ui", DirBase::ClientKiv, Side::Client, ZoneKind::Business, true, Protection::None,
     "UI 包（<包>/main.lua），与 GUIExport 同名"},
    {"client-config", "dev/config", DirBase::ClientKiv, Side::Client, ZoneKind::Output, true,
     Protection::None, "转表产物（客户端）"},
    {"client-public", "dev/public", DirBase::ClientKiv, Side::Client, ZoneKind::Business, true,
     Protection::None, "客户端公共库"},
    {"delay", "dev/delay", DirBase::ClientKiv, Side::Client, ZoneKind::Business, true,
     Protection::None, "登录后自动执行，顺序见加载顺序配置"},
    {"gui-export", "GUIExport/kiv", DirBase::ClientDev, Side::Client, ZoneKind::Output, false,
     Protection::None, "UI 导出器产物，按包同名"},
};

struct ConventionRow {
    std::string_view id;
    std::string_view title;
    std::string_view description;
    // An initializer_list only refers to its array. That array lives as long as the row it was
    // written in, and the table has static storage, so the values stay readable; copying a row
    // elsewhere would not extend their life.
    std::initializer_list<std::string_view> values;
    // Conventions name their source row by row, unlike the layout table, where one constant serves
    // every row.
    std::string_view source;
};

// The id "msg.reserved-ids" is also compared in conventions(), which attaches the number range to
// it, so renaming it here alone would drop the range. Rows with an empty value list yield a record
// whose `values` is empty.
const ConventionRow CONVENTIONS[] = {
    {"form.allowlist-functions",
     "表单白名单函数",
     "表单文件顶层调用；不设置或空表 = 全放行（危险）；漏写 = 静默拒绝",
     {"setclientallowfun", "setclientcrossallow", "setformbindnpc", "setfunbindnpc"},
     "手册03 §5, kit/05"},
    {"form.actor-first",
     "表单函数首参是 actor",
     "表单顶层函数第一个参数必须是玩家对象，名为 actor",
     {"actor"},
     "check.py form.actor-first"},
    {"form.upstream-ascii",
     "上行参数只能 ASCII",
     "客户端 submitform/formPost 的业务参数（第 3 个起）不得含中文，参数内禁 #",
     {},
     "kit/03 ⑧"},
    {"sync.key-prefix",
     "同步键前缀",
     "两端逐字一致、纯 ASCII、业务写裸 key，框架按类型加前缀；禁 sys_ 前缀",
     {"int_", "str_", "tab_", "int_cd_", "d_int_", "d_tab_"},
     "手册04, ZUI_watch"},
    {"msg.reserved-ids",
     "保留消息号段",
     "9000–10000 框架占用（含 9527 表单总线）；自定义号需先开 IsEnableMsgRegister",
     {},
     "手册03, 手册09"},
    {"name.full-chain",
     "全链同名",
     "UI 包叶子目录 = GUIExport 叶子目录 = 表单文件 = 业务文件 = NPC 窗名(keyName) = "
     "配置表名；例外在头注释写明",
     {},
     "kit/02 §8（偏好）"},
    {"layout.unique-basename",
     "第一级目录内文件基名唯一",
     "dev/ 下按第一级目录分桶，同桶重名静默覆盖",
     {},
     "kit/02 §8"},
    {"layout.demo-skipped",
     "路径含「示例」不装配",
     "服务端路径含「示例」且不含「NPC」的文件不装配（公共/ 不过滤）",
     {"示例"},
     "kit/02 §8"},
    {"layout.lua-substring",
     "名字里的 lua 子串",
     "目录名/文件基名含小写 lua 会被框架的 .lua 模式截断",
     {"lua"},
     "check.py layout.lua-substring"},
    {"trigger.file-identity",
     "触发文件名即身份",
     "dev/触发 下文件不得删除、改名、移动、清空 function main",
     {},
     "kit/10 §4"},
    {"trigger.no-register-in-common",
     "公共/ 不能挂触发",
     "公共库只暴露回调表，由业务文件接线",
     {},
     "kit/05 §3.2"},
    {"trigger.return-chain",
     "触发返回值链",
     "RegisterTrigger 链最终返回值 = 最后一个回调的返回值（nil 也覆盖）；拦截类放 dev/触发 的 main",
     {},
     "手册06 §1"},
    {"vars.reserved-keys",
     "框架保留键",
     "勿占用",
     {"_un_find_fun", "_lock_form", "_lastClick"},
     "手册06 §3.1"},
    {"func.auto-export-prefixes",
     "自动导出 _G 的函数名前缀",
     "匹配 ^ontimer ^_schedule_ ^_g ^__g 的业务函数自动导出，其余用 registergfun",
     {"ontimer", "_schedule_", "_g", "__g"},
     "kit/05 §3.1"},
    {"func.reserved-names",
     "约定函数名",
     "mode:callfunarr 批量调用的约定名，不要进 RegisterTrigger",
     {"alarm_clock"},
     "kit/05 §3.1"},
    {"lua.no-cjk-identifier",
     "标识符禁中文",
     "变量与函数名只能 ASCII；文件名/表名可中文；不能用 .中文 点取",
     {},
     "check.py lua.cjk-*"},
};

struct RuleRow {
    std::string_view id;
    RuleLevel level;
    std::string_view title;
    // Values are kept as text even when they are numbers, as in "9000", because the record stores
    // a map from string to string.
    std::initializer_list<std::pair<std::string_view, std::string_view>> params;
};

// The first 30 come from the framework's own checker, the last 6 are the IDE's.
constexpr std::size_t CHECKER_RULES = 30;

// A new checker rule belongs before index 30 and needs CHECKER_RULES raised by one; a new IDE rule
// goes after it. As it stands, "enc.bom" at index 29 is the last row credited to the checker and
// "trigger.dead-template" at index 30 is the first credited to the IDE.
const RuleRow RULES[] = {
    {"form.no-allowlist",
     RuleLevel::Error,
     "表单定义了顶层函数却没有 setclientallowfun 白名单",
     {}},
    {"form.actor-first", RuleLevel::Warn, "表单顶层函数第一个参数不是 actor", {}},
    {"form.native-allow", RuleLevel::Warn, "使用了官方原生表单通道，绕过 kiv 白名单", {}},
    {"form.upstream-cjk", RuleLevel::Warn, "客户端上行参数含中文", {}},
    {"sync.key-pair", RuleLevel::Warn, "两端同步键对不上", {}},
    {"sync.login-push", RuleLevel::Warn, "login 回调无条件再次推送同步键", {}},
    {"layout.dup-basename", RuleLevel::Warn, "第一级目录内文件基名重复", {}},
    {"layout.demo-name", RuleLevel::Warn, "路径含「示例」的文件不会装配", {}},
    {"layout.lua-substring", RuleLevel::Warn, "目录/文件名含 lua 子串", {}},
    {"lua.cjk-dot-index", RuleLevel::Error, "代码里 .中文 点取", {}},
    {"lua.cjk-identifier", RuleLevel::Error, "local/function 名含中文", {}},
    {"api.client-in-server", RuleLevel::Error, "服务端文件调用了客户端 API", {}},
    {"api.zaz996-missing", RuleLevel::Error, "调用了不存在的 zaz996 方法", {}},
    {"api.modfint-arg", RuleLevel::Warn, "math.modfint/ceilint 实参应是字符串", {}},
    {"ui.node-missing", RuleLevel::Error, "UI 包 main.lua 没有显式 node", {}},
    {"ui.node-dup", RuleLevel::Error, "UI 包 node 重复", {}},
    {"ui.classname-dup", RuleLevel::Error, "UI 包 className 重复", {}},
    {"ui.pair-missing", RuleLevel::Warn, "UI 包没有同名 GUIExport 目录", {}},
    {"cfg.header", RuleLevel::Error, "配置表表头不符合四行规范", {}},
    {"cfg.zt-unmanaged", RuleLevel::Warn, "配置表未登记进 ZT _list", {}},
    {"cfg.key-unknown", RuleLevel::Warn, "config[\"X\"] 的表名不存在", {}},
    {"mirror.stale", RuleLevel::Warn, "官方表客户端镜像落后", {}},
    {"npc.keyname-orphan", RuleLevel::Warn, "cfg_npclist.keyName 既无 UI 包也无 NPC 脚本", {}},
    {"net.outbound", RuleLevel::Error, "调用外发/外部变量接口", {}},
    {"demo.live-testfile", RuleLevel::Warn, "框架自带测试模板仍在生效", {}},
    {"client.poll-server", RuleLevel::Warn, "客户端周期回调里轮询服务端", {}},
    {"msg.reserved-id",
     RuleLevel::Error,
     "使用了框架保留消息号",
     {{"from", "9000"}, {"to", "10000"}}},
    {"enc.server-not-gbk", RuleLevel::Error, "服务端文本被写成 UTF-8", {}},
    {"enc.client-not-utf8", RuleLevel::Error, "客户端文本不是合法 UTF-8", {}},
    {"enc.bom", RuleLevel::Error, "客户端文件带 UTF-8 BOM", {}},
    {"trigger.dead-template",
     RuleLevel::Warn,
     "dev/触发 下文件名不在 tguide 且无 trigger=（死模板）",
     {}},
    {"trigger.file-guard", RuleLevel::Error, "重命名/删除/移动/清空 dev/触发 下的文件", {}},
    {"trigger.register-in-common", RuleLevel::Error, "公共/ 下的文件使用 RegisterTrigger", {}},
    {"trigger.register-ineffective",
     RuleLevel::Warn,
     "对 kiv_form_submit_* 等 AOP 名使用 RegisterTrigger 无效",
     {}},
    {"trigger.signature-flavor",
     RuleLevel::Hint,
     "RegisterTrigger 回调与目录版 main 的参数签名不同，别互抄",
     {}},
    {"perf.hot-trigger-early-return",
     RuleLevel::Hint,
     "高频触发回调首行应早退",
     {{"frequency", "high"}}},
};

constexpr std::string_view MECHANISM_SOURCE = "手册06 §1/§2, 调研E §0";

// How `value` is to be read depends on `kind`: a glob for PathGlob, a regular expression for
// CallPattern, and a plain Lua name for TopLevelAssign and TopLevelTable.
DetectRule detect(DetectKind kind, std::string value,
                  std::optional<std::string> note = std::nullopt) {
    return DetectRule{kind, std::move(value), std::move(note)};
}

} // namespace

std::vector<LayoutDir> layout() {
    std::vector<LayoutDir> out;
    out.reserve(std::size(LAYOUT));
    for (const LayoutRow& row : LAYOUT) {
        // The side decides the encoding and the dialect of a directory's scripts.
        const bool server = row.side == Side::Server;
        // Designated initializers must follow the member order of LayoutDir, which puts base
        // before path, the reverse of LayoutRow. `present` starts without a value, which differs
        // from false: nobody has looked for the directory yet. A row such as gui-export, being on
        // the client side, comes out as utf-8 and luajit.
        out.push_back(LayoutDir{
            .id = std::string(row.id),
            .base = row.base,
            .path = std::string(row.path),
            .side = row.side,
            .zone = row.zone,
            .protection = row.protection,
            .encoding = server ? "gbk" : "utf-8",
            .dialect = server ? "lua53" : "luajit",
            .scanned = row.scanned,
            .description = std::string(row.description),
            .present = std::nullopt,
            .provenance = seeded(std::string(LAYOUT_SOURCE)),
        });
    }
    return out;
}

std::vector<Mechanism> mechanisms() {
    // The string is copied into each record below, so it must not be moved into one of them.
    const std::string source(MECHANISM_SOURCE);
    std::vector<Mechanism> out;
    // The two detectors work together. The glob finds the candidate files, whose names are looked
    // up in the guide: with a guide line mapping 登录 to login, 登录.lua handles login. The top-level
    // assignment supplies the engine name for a file that the guide does not list.
    out.push_back(Mechanism{
        .id = "dirTrigger",
        .name = "目录触发",
        .summary = "dev/触发/<分组>/<中文名>.lua 的 function main；文件名查 tguide "
                   "得到引擎名，查不到则读文件顶层 "
                   "trigger=\"引擎名\"，两者都没有是死模板",
        .identity = "文件名（tguide 键）或顶层 trigger= 字符串",
        .detect = {detect(DetectKind::PathGlob, "dev/触发/**/*.lua"),
                   detect(DetectKind::TopLevelAssign, "trigger", "tguide 查不到文件名时的直挂")},
        .signature_flavor = SignatureFlavor::Dir,
        .provenance = seeded(source),
    });
    // The detector finds just the table; the engine names are its keys, so one file can register
    // handlers for several triggers.
    out.push_back(Mechanism{
        .id = "registerTable",
        .name = "RegisterTrigger 静态表",
        .summary = "业务文件末尾 RegisterTrigger = { 引擎名 = 函数 | {callBack=,priority=} "
                   "}；同键多注册共存，priority "
                   "升序；公共/ 下不能使用",
        .identity = "表的键（裸标识符或数字消息号）",
        .detect = {detect(DetectKind::TopLevelTable, "RegisterTrigger")},
        .signature_flavor = SignatureFlavor::Register,
        .provenance = seeded(source),
    });
    // The pattern needs an opening parenthesis after the name, with optional white space between.
    // On "kiv:RegisterTriggerByTable(" the first alternative matches "RegisterTrigger" but then
    // meets "B", so the match falls through to the longer name. The raw string spares a second
    // level of backslashes.
    out.push_back(Mechanism{
        .id = "runtimeRegister",
        .name = "运行期注册",
        .summary = "kiv:RegisterTrigger(name, tag, fn, priority) / kiv:RegisterTriggerByTable / "
                   "kiv:CancelRegisterTrigger(name, tag)",
        .identity = "第一个字符串参数 name",
        .detect = {detect(
            DetectKind::CallPattern,
            R"(kiv:(RegisterTrigger|RegisterTriggerByTable|CancelRegisterTrigger)\s*\()")},
        .signature_flavor = SignatureFlavor::Register,
        .provenance = seeded(source),
    });
    // This pattern finds the publishing calls only. The subscribers are ordinary RegisterTrigger
    // table keys, which the registerTable mechanism covers.
    out.push_back(Mechanism{
        .id = "noticeTrigger",
        .name = "noticeTrigger 发布订阅",
        .summary = "kiv:noticeTrigger(自定义名, ...) 发布，订阅方在 RegisterTrigger 表里用同名键",
        .identity = "自定义事件名字面量",
        .detect = {detect(DetectKind::CallPattern, R"(kiv:noticeTrigger\s*\()")},
        .signature_flavor = SignatureFlavor::Register,
        .provenance = seeded(source),
    });
    // The flavor is left empty because hook functions such as click or create follow neither the
    // directory form nor the register form. The four globs repeat the paths of the npc, monster,
    // item and skill rows in LAYOUT, so a renamed directory must be changed in both places.
    out.push_back(Mechanism{
        .id = "hookDirs",
        .name = "脚本钩子目录",
        .summary = "NPC/ 怪物/ 道具/ 技能/ 下按名字挂载的 click/create/beforeuse 等函数，由 "
                   "autowired 适配器派发",
        .identity = "文件名 = NPC/怪物/道具/技能名（NPC 另支持 id-<编号>.lua）",
        .detect = {detect(DetectKind::PathGlob, "dev/NPC/**/*.lua"),
                   detect(DetectKind::PathGlob, "dev/怪物/**/*.lua"),
                   detect(DetectKind::PathGlob, "dev/道具/**/*.lua"),
                   detect(DetectKind::PathGlob, "dev/技能/**/*.lua")},
        .signature_flavor = std::nullopt,
        .provenance = seeded(source),
    });
    return out;
}

std::vector<Convention> conventions() {
    std::vector<Convention> out;
    out.reserve(std::size(CONVENTIONS));
    for (const ConventionRow& row : CONVENTIONS) {
        Convention c{
            .id = std::string(row.id),
            .title = std::string(row.title),
            .description = std::string(row.description),
            .values = {},
            .ranges = {},
            .provenance = seeded(std::string(row.source)),
        };
        // emplace_back builds an owned string from the view; push_back would not compile, since
        // that conversion is explicit.
        for (std::string_view v : row.values)
            c.values.emplace_back(v);
        // ConventionRow has no column for ranges, so the only one is attached by id. The same
        // bounds stand as text in the parameters of the rule "msg.reserved-id", and the two should
        // be changed together.
        if (c.id == "msg.reserved-ids") c.ranges.push_back(NumRange{9000, 10000, "含 9527–9531"});
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<RuleDecl> rules() {
    std::vector<RuleDecl> out;
    out.reserve(std::size(RULES));
    // The loop runs by index because the position selects the source: index 26 gives "check.py
    // msg.reserved-id", while index 30 gives the fixed IDE text.
    for (std::size_t i = 0; i < std::size(RULES); ++i) {
        const RuleRow& row = RULES[i];
        RuleDecl r{
            .id = std::string(row.id),
            .default_level = row.level,
            .title = std::string(row.title),
            .params = {},
            .provenance = seeded(i < CHECKER_RULES ? fmt::format("check.py {}", row.id)
                                                   : std::string("IDE 新增")),
        };
        // The structured binding copies two views, and emplace turns them into owned strings. A
        // key repeated within a row would keep its first value.
        for (auto [k, v] : row.params)
            r.params.emplace(k, v);
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace ide_kiv_meta::seed
