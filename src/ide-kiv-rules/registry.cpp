/*
 * Holds the catalogue of check rules and ties the rules that run per file or per project to the
 * functions doing the work. A constant table gives the descriptive part; on first use it is copied
 * into RuleDef entries, and callables are then attached by matching rule ids. File rules receive a
 * predicate and a worker, Project rules a single function, while External, Gate and Model rules
 * stay descriptive here. The finished list is built once and shared by its readers; the lookup
 * works on whatever list it is handed.
 */
#include "ide-kiv-rules/registry.hpp"

#include "ide-kiv-rules/rules/api.hpp"
#include "ide-kiv-rules/rules/apicheck.hpp"
#include "ide-kiv-rules/rules/asset.hpp"
#include "ide-kiv-rules/rules/cfg.hpp"
#include "ide-kiv-rules/rules/conv.hpp"
#include "ide-kiv-rules/rules/encoding.hpp"
#include "ide-kiv-rules/rules/engine.hpp"
#include "ide-kiv-rules/rules/form.hpp"
#include "ide-kiv-rules/rules/layout.hpp"
#include "ide-kiv-rules/rules/luacode.hpp"
#include "ide-kiv-rules/rules/model_rules.hpp"
#include "ide-kiv-rules/rules/style.hpp"
#include "ide-kiv-rules/rules/trigger.hpp"
#include "ide-kiv-rules/rules/ui.hpp"
#include "ide-kiv-rules/rules/ui_export.hpp"
#include "ide-kiv-rules/rules/xls.hpp"

namespace ide_kiv_rules::registry {

namespace {

// Holds constants only, so the table can be constexpr; callables join later in table(). Rows are
// filled by position, and id, title and pack share one type, so swapping two of them would still
// compile. The first row reads as kind File, id enc.bom, its title, no pack, not opt-in, level
// Error.
struct Row {
    // Decides what table() has to attach: File rows get applies and run, Project rows get
    // run_project, and External, Gate and Model rows get none of these.
    RuleKind kind;
    // The id is the key that bind, bind_project and find compare exactly, so it must be unique and
    // spelt the same way in table(). The views point at string literals, which live as long as the
    // program.
    std::string_view id, title, pack;
    // True for exactly those rows that name a pack: enc.mixed-eol has "hygiene" and true, enc.bom
    // an empty pack and false. Keep the two in step when adding a row.
    bool opt_in;
    // The level of the rule as a whole. A single hit can carry its own in Hit::level; Hit::file
    // leaves that empty, so this one counts.
    Level level;
};

// The order here is the order rules() hands out, since table() appends row by row and does not
// sort. A new File or Project row also needs its binding in table(); without it the rule is listed
// but has nothing to run. Where a title is split over two literals, as in data.live-id-change, the
// language joins them into one string.
constexpr Row ROWS[] = {
    {RuleKind::File, "enc.bom", "文件以 UTF-8 BOM 开头（客户端禁 BOM；Lua 文件带 BOM 会语法错）",
     "", false, Level::Error},
    {RuleKind::File, "enc.fffd", "含 U+FFFD 替换字符或无法解码（中文已损坏）", "", false,
     Level::Error},
    {RuleKind::File, "enc.server-not-gbk",
     "服务端文本含非 ASCII 且是 UTF-8（应为 GBK，游戏里会乱码）", "", false, Level::Error},
    {RuleKind::File, "enc.server-unencodable",
     "服务端文本含 GBK 装不下的字符（emoji、GB18030 四字节字）", "", false, Level::Error},
    {RuleKind::File, "enc.client-not-utf8", "客户端文本不是合法 UTF-8", "", false, Level::Error},
    {RuleKind::File, "enc.mixed-eol", "行尾混用（CRLF 与 LF 并存）", "hygiene", true, Level::Info},
    {RuleKind::File, "lua.syntax", "Lua 语法粗检（tree-sitter；引擎实际是 5.3 / LuaJIT）", "",
     false, Level::Error},
    {RuleKind::File, "lua.cjk-dot-index", "代码里用 .中文 点取（Lua 语法错，整文件不加载）", "",
     false, Level::Error},
    {RuleKind::File, "lua.cjk-identifier", "local/function 名含中文（Lua 标识符只能是 ASCII）", "",
     false, Level::Error},
    {RuleKind::File, "api.client-in-server", "服务端文件调用了客户端 API（SL: GUI: AUI:）", "",
     false, Level::Error},
    {RuleKind::File, "api.ghost", "命中「已知不存在 / 与文档不符」的 API", "", false, Level::Error},
    {RuleKind::File, "api.zaz996-missing", "调用了 zaz996:方法，但框架 main 与 dev 里都没有定义",
     "", false, Level::Error},
    {RuleKind::File, "api.unknown-engine",
     "服务端裸函数调用名不在引擎 API 名表、框架、项目定义里（含大小写写错）", "", false,
     Level::Warning},
    {RuleKind::File, "api.unknown-client",
     "客户端 SL:/GUI:/GUIFunction:/UIOperator: 方法名不存在（含大小写写错）", "", false,
     Level::Warning},
    {RuleKind::File, "api.modfint-arg", "math.modfint/ceilint 的实参是数字（框架要求字符串）", "",
     false, Level::Warning},
    {RuleKind::File, "form.no-allowlist", "表单定义了顶层函数却没有 setclientallowfun 白名单", "",
     false, Level::Error},
    {RuleKind::File, "form.actor-first", "表单顶层函数第一个参数名不是 actor", "", false,
     Level::Warning},
    {RuleKind::File, "form.native-allow",
     "用了引擎原生表单通道 SetFormAllowFunc / ShowFormWithContent", "", false, Level::Warning},
    {RuleKind::File, "form.upstream-cjk",
     "客户端 submitform / formPost 的业务参数含中文或疑似直接传名字（上行必须 ASCII）", "", false,
     Level::Warning},
    {RuleKind::File, "sync.login-push",
     "login 回调顶层无条件 set*(…, true) / client:sendcache（登录整包已推过）", "", false,
     Level::Warning},
    {RuleKind::File, "sync.key-pair",
     "客户端 ui 包的 VAR_KEY 等字面量在服务端同名功能里一次都没出现", "", false, Level::Warning},
    {RuleKind::File, "msg.reserved-id", "使用了框架保留的消息号 9000–10000", "", false,
     Level::Error},
    {RuleKind::File, "net.outbound",
     "调用外发或外部变量接口（setNetGatherAccount / sendGatherTable / httppost 等）", "", false,
     Level::Warning},
    {RuleKind::File, "layout.dup-basename",
     "dev 下同一个第一级目录内有相同文件基名（框架同桶同名静默覆盖）", "", false, Level::Warning},
    {RuleKind::File, "layout.demo-name", "dev 下路径含「示例」且不含「NPC」的 .lua 不会被装配", "",
     false, Level::Warning},
    {RuleKind::Project, "layout.lua-substring", "dev 下目录名或文件基名含子串 lua，被框架静默漏装",
     "", false, Level::Warning},
    {RuleKind::File, "gui.export-loop",
     "GUIExport 文件里循环体内调用 GUI:*_Create（导出器会丢循环）", "", false, Level::Error},
    {RuleKind::File, "gui.res-concat", "GUIExport 资源路径用 .. 拼接（导出器无法识别）", "", false,
     Level::Warning},
    {RuleKind::File, "ui.pair-missing", "ui/<包>/main.lua 没有同名 GUIExport/kiv/**/<包>/ 目录", "",
     false, Level::Warning},
    {RuleKind::File, "ui.node-missing", "ui 包 main.lua 没有显式写 node（缺省 comNode，互相踢窗）",
     "", false, Level::Error},
    {RuleKind::File, "ui.node-dup", "ui 包的 node 与别的包重复", "", false, Level::Error},
    {RuleKind::File, "ui.classname-dup", "ui 包的 className 与别的包重复", "", false, Level::Error},
    {RuleKind::External, "ui.force-scale",
     "贴图控件 setIgnoreContentAdaptWithSize(控件, false) 强行缩放且没设九宫格", "ui", true,
     Level::Error},
    {RuleKind::External, "ui.listview-double-parent",
     "同一节点先以列表为父创建又被 ListView_pushBackCustomItem 收", "", false, Level::Warning},
    {RuleKind::External, "ui.itemshow-anchor", "GUI:ItemShow_Create 后没有紧跟 setAnchorPoint", "",
     false, Level::Warning},
    {RuleKind::External, "ui.itemshow-click", "对 ItemShow 物品框绑 addOnClickEvent", "", false,
     Level::Warning},
    {RuleKind::External, "ui.click-and-touch", "同一控件既 addOnClickEvent 又 addOnTouchEvent", "",
     false, Level::Warning},
    {RuleKind::External, "ui.click-gap-big", "addOnClickEvent 第 3 参（秒）是大于 5 的数字字面量",
     "", false, Level::Warning},
    {RuleKind::External, "ui.color-empty", "颜色实参传了空串（TableView cell 工厂里让客户端退出）",
     "", false, Level::Error},
    {RuleKind::External, "ui.sched-global-touch",
     "全局 scheduleOnce/debounce 回调里碰控件却没判窗存活", "", false, Level::Warning},
    {RuleKind::External, "ui.pressed-same", "Button_loadTexturePressed 的图与普通态同一张", "",
     false, Level::Warning},
    {RuleKind::File, "ui.font-min", "Text/RichText/TextInput 创建时字号字面量 < 14", "ui", true,
     Level::Warning},
    {RuleKind::File, "asset.custom-name",
     "自制素材（res/custom）文件名/目录名/代码路径含大写、中文、空格", "", false, Level::Error},
    {RuleKind::File, "asset.missing", "客户端 Lua 里写的 res/custom/….png 在磁盘上找不到", "",
     false, Level::Error},
    {RuleKind::External, "client.poll-server",
     "客户端周期回调里发 formPost/submitform（疑似轮询服务端）", "ui", true, Level::Warning},
    {RuleKind::Gate, "data.live-id-change",
     "生效前检查：已有运营数据的工程（live_"
     "data）里，源配置表已有行的主键被改、被删或清空（线上存档引用的 ID 会失效）",
     "", false, Level::Error},
    {RuleKind::File, "cfg.product-no-source", "转表产物找不到同名源表，或缺转表工具文件头签名", "",
     false, Level::Warning},
    {RuleKind::Project, "cfg.header", "配置表 xlsx 表头不符合 ZT_raw 的四行结构", "", false,
     Level::Error},
    {RuleKind::Project, "cfg.zt-unmanaged",
     "配置表 xlsx 没登记进 ZT 的 tables/_list.lua，或 _list 与源表/schema 对不上", "", false,
     Level::Warning},
    {RuleKind::File, "cfg.runtime-check",
     "运行时重复校验配置（assert(config[…]) 或「请先转表」类报错）", "config", true,
     Level::Warning},
    {RuleKind::File, "cfg.key-unknown", "config[\"X\"] / CFG = \"X\" 的 X 不是转表产物文件基名", "",
     false, Level::Warning},
    {RuleKind::File, "convert.luaj-compat",
     "转表工具 lua 用了 Lua 5.3 语法/库（luaj 只到 5.1/5.2 交集）", "", false, Level::Error},
    {RuleKind::Project, "mirror.stale", "官方 cfg_X.xls 里有主键而客户端镜像里没有（镜像落后）", "",
     false, Level::Warning},
    {RuleKind::Project, "xls.blank-rows",
     "官方 cfg_*.xls 数据行之间夹着整行空行（官方工具导镜像可能截断）", "", false, Level::Warning},
    {RuleKind::Project, "npc.keyname-orphan", "cfg_npclist 的 keyName 既无 ui 包也无 NPC 脚本", "",
     false, Level::Warning},
    {RuleKind::Project, "npc.script-orphan", "NPC/<名>.lua 没有任何 cfg_npclist 行指向它", "",
     false, Level::Info},
    {RuleKind::Project, "trigger.dead-template",
     "触发/ 下的文件不在 tguide 也没有顶层 trigger=，写了 main 也不生效", "", false,
     Level::Warning},
    {RuleKind::File, "trigger.public-register", "公共/ 下的文件写 RegisterTrigger（不会被接线）",
     "", false, Level::Error},
    {RuleKind::File, "demo.live-testfile", "框架自带的「测试」模板文件正在生效", "", false,
     Level::Warning},
    {RuleKind::External, "demo.active", "框架自带模板里的演示逻辑仍然生效", "", false,
     Level::Warning},
    {RuleKind::File, "style.comment-history", "注释里出现改动史措辞（注释只写为什么）", "style",
     true, Level::Warning},
    {RuleKind::File, "style.rollback", "出现退款/回滚/补偿逻辑", "style", true, Level::Warning},
    {RuleKind::File, "style.disable-button", "客户端把按钮置灰/禁用触摸", "style", true,
     Level::Warning},
    {RuleKind::File, "style.new-log", "新增日志/打印行", "style", true, Level::Info},
    {RuleKind::External, "kit.version-leak", "【kiv-kit 文档】出现当前版本名", "", false,
     Level::Warning},
    {RuleKind::External, "kit.anchor-missing", "【kiv-kit 文档】kit 章节引用没有对应标题", "",
     false, Level::Warning},
    {RuleKind::External, "kit.pref-missing", "【kiv-kit 文档】P-NN 编号未登记", "", false,
     Level::Warning},
    {RuleKind::External, "kit.size", "【kiv-kit 文档】单个文档超体量", "", false, Level::Warning},
    {RuleKind::External, "kit.profile-size", "【kiv-kit 文档】会话必读文件超体量", "", false,
     Level::Warning},
    {RuleKind::Model, "form.post-missing-form", "formPost / submitform 指向的表单文件不存在", "",
     false, Level::Error},
    {RuleKind::Model, "form.post-missing-fn", "formPost / submitform 指向的表单里没有这个函数", "",
     false, Level::Error},
    {RuleKind::Model, "form.post-not-allowed",
     "formPost / submitform 调用的函数不在该表单 setclientallowfun 白名单里", "", false,
     Level::Error},
    {RuleKind::Model, "ui.open-missing", "uiopen / client:uiopen 指向的界面包不存在", "", false,
     Level::Warning},
    {RuleKind::Model, "mode.ref-missing",
     "mode[\"X\"] 指向的业务模块不存在（不是业务文件名、别名，也不是框架自带模块）", "", false,
     Level::Warning},
    {RuleKind::Model, "trigger.notice-no-subscriber",
     "kiv:noticeTrigger 发出的自定义触发没有任何订阅者", "", false, Level::Info},
    {RuleKind::Model, "callback.unresolved",
     "delaycall / AddScheduled / delaygoto 等的回调串解析不到目标函数", "", false, Level::Warning},
    {RuleKind::Model, "var.type-mismatch",
     "变量按一种类型读、只按另一种类型写（int/str/table/day 前缀不同，读不到）", "", false,
     Level::Warning},
    {RuleKind::Model, "var.reserved-key",
     "变量键占用了框架保留键（_sync_client / _lock_form 等）、ui_open* 或引擎的 sys_ 前缀", "",
     false, Level::Error},
    {RuleKind::Model, "timer.id-conflict", "同一个定时器 / 计划任务号被多个文件注册", "", false,
     Level::Warning},
    {RuleKind::Model, "item.script-orphan", "道具脚本文件名在 cfg_item 里找不到同名道具或同号 id",
     "", false, Level::Warning},
    {RuleKind::Model, "monster.script-orphan",
     "怪物脚本文件名在 cfg_monster 里找不到同名怪物或同号 id", "", false, Level::Warning},
    {RuleKind::Model, "skill.script-orphan",
     "技能脚本文件名在 cfg_magicinfo 里找不到同名技能或同号 id", "", false, Level::Warning},
    {RuleKind::Model, "script.hook-unknown",
     "道具 / 怪物 / 技能脚本里的全局函数不是引擎钩子名，不会被调用", "", false, Level::Info},
    {RuleKind::Model, "biz.load-time-mode",
     "业务文件加载期（函数外）访问 mode[\"X\"]，业务模块还没加载完", "", false, Level::Warning},
    {RuleKind::Model, "attr.no-recalc",
     "AddAttListEx / delattlist 之后同一函数里没有 recalcabilitys", "", false, Level::Warning},
    {RuleKind::Model, "attr.group-overwrite", "同名属性组被多个文件以 \"=\" 整组覆盖", "", false,
     Level::Info},
    {RuleKind::Model, "trigger.hook-name-clash",
     "RegisterTrigger 指向的函数与 mode:callfunarr 钩子同名", "", false, Level::Warning},
    {RuleKind::Model, "listen.tag-conflict",
     "客户端监听（缓存变量 / 标志秒级 / NPC 点击 / 任务 / "
     "官方界面挂钩）的同一个槽在多个文件重复，后注册的覆盖先注册的",
     "", false, Level::Warning},
    {RuleKind::Model, "listen.reserved-tag",
     "业务代码占用了框架自己注册的监听 tag（red / taskListen / GCCall / minVersionCheck 等）", "",
     false, Level::Warning},
    {RuleKind::Model, "listen.cancel-no-prefix",
     "kiv:cancellistencache 的 key 没带缓存前缀（int_ / str_ / tab_ …），注销不掉", "", false,
     Level::Warning},
    {RuleKind::Model, "listen.cancel-unmatched",
     "注销了一个工程里没有注册过的监听（key + tag 对不上）", "", false, Level::Info},
    {RuleKind::Model, "listen.unbound",
     "界面包里的缓存监听没绑窗口（第 4 参）也没有注销，界面每开一次多一份回调", "", false,
     Level::Info},
    {RuleKind::Model, "listen.sl-name", "kiv:listensl 的函数名不在框架开放的 8 个官方界面里", "",
     false, Level::Warning},
    {RuleKind::Model, "red.condition",
     "kiv:registerred 的条件不是函数，或内联条件函数返回了 0 / 1 / 2 以外的值（红点监听会被移除）",
     "", false, Level::Warning},
    {RuleKind::Model, "ref.missing",
     "API 的物品 / 怪物 / 技能 / BUFF 参数写了官方表里找不到的名称或编号（按 ide-kiv-api "
     "的参数标注、官方表镜像核对）",
     "", false, Level::Warning},
    {RuleKind::Project, "form.guard-incomplete",
     "表单提交前触发缺失或缺 200ms 节流 / 账号锁 / GM 权限检查（所有表单共用的服务端防线）", "",
     false, Level::Warning},
    {RuleKind::File, "rule.dir-invalid",
     "规则/ 下的文件放错目录或在不可达目录里，规则引擎不会装配它", "", false, Level::Warning},
    {RuleKind::File, "rule.field-invalid",
     "规则文件顶层字段有问题：缺 main、变量线缺 watch_key、need_* 不是表、chance 超 "
     "10000、未知字段",
     "", false, Level::Warning},
    {RuleKind::Project, "pkg.name-mismatch", "功能包各处名字不一致：界面包的服务端表单与它不同名",
     "", false, Level::Info},
    {RuleKind::Project, "pkg.ui-no-server",
     "界面包没有对应的服务端（同名表单、业务或 NPC），也没向任何已有表单发请求", "", false,
     Level::Info},
    {RuleKind::Project, "pkg.no-doc", "功能包没有文档（docs/功能/<名>.md 等）", "convention", true,
     Level::Info},
    {RuleKind::File, "client.ex-enabled",
     "客户端 ex/ 目录文件 enable=true：官方未开源函数硬接管，需自行维护", "", false, Level::Info},
};

// Works in two passes: first each Row becomes a RuleDef, then callables are attached by id. The
// second pass needs the complete list, because a binding may name a row anywhere in it. No id is
// bound twice, so the order of the bindings has no effect on the result.
std::vector<RuleDef> table() {
    std::vector<RuleDef> rows;
    for (const Row& r : ROWS) {
        // The callable members are not touched in this loop. They keep their default state until a
        // binding fills them, and in External, Gate and Model rows they leave this function that
        // way, so a caller should look at kind before it runs anything.
        RuleDef d;
        d.kind = r.kind;
        d.id = r.id;
        d.title = r.title;
        d.pack = r.pack;
        d.opt_in = r.opt_in;
        d.level = r.level;
        rows.push_back(std::move(d));
    }
    // Attaches both halves of a File rule in one step, so a predicate is not set without its
    // worker. An id that matches no row changes nothing and raises no error; after renaming an id
    // in ROWS, rename it here as well.
    auto bind = [&](std::string_view id, Applies applies, RunFile run) {
        for (RuleDef& r : rows) {
            if (r.id != id) continue;
            // Both callables are moved into the matching row, while the loop runs on to the end. A
            // second row with the same id would get the moved-from remains, which is one more
            // reason for ids to be unique.
            r.applies = std::move(applies);
            r.run = std::move(run);
        }
    };
    namespace enc = rules::encoding;
    // The arguments are id, predicate and worker. The two GBK rules below share server_text, so a
    // change to that predicate shifts the range of both, while the other four encoding rules have
    // predicates of their own.
    bind("enc.bom", enc::bom_applies, enc::bom);
    bind("enc.fffd", enc::fffd_applies, enc::fffd);
    bind("enc.server-not-gbk", enc::server_text, enc::server_not_gbk);
    bind("enc.server-unencodable", enc::server_text, enc::server_unencodable);
    bind("enc.client-not-utf8", enc::client_not_utf8_applies, enc::client_not_utf8);
    bind("enc.mixed-eol", enc::mixed_eol_applies, enc::mixed_eol);
    namespace luacode = rules::luacode;
    // These three share any_lua. The fourth rule from this namespace, convert.luaj-compat, is
    // bound further down with luaj_applies instead.
    bind("lua.syntax", luacode::any_lua, luacode::syntax);
    bind("lua.cjk-dot-index", luacode::any_lua, luacode::cjk_dot_index);
    bind("lua.cjk-identifier", luacode::any_lua, luacode::cjk_identifier);
    // is_form covers this rule and the next. The other two form ids bound here differ:
    // form.native-allow takes the server_lua predicate of the api family, and form.upstream-cjk
    // has its own.
    bind("form.no-allowlist", rules::form::is_form, rules::form::no_allowlist);
    bind("form.actor-first", rules::form::is_form, rules::form::actor_first);
    bind("form.native-allow", rules::api::server_lua, rules::form::native_allow);
    bind("form.upstream-cjk", rules::form::upstream_applies, rules::form::upstream_cjk);
    // The first part of an id does not always name the namespace of its code: sync.login-push,
    // msg.reserved-id and net.outbound all have their workers in rules::form. To find the code of
    // a rule, start from its binding and not from its id.
    bind("sync.login-push", rules::api::server_lua, rules::form::login_push);
    bind("msg.reserved-id", rules::form::msg_applies, rules::form::reserved_id);
    // key_unknown_applies belongs to the cfg family but serves five rules: this one,
    // style.comment-history, style.rollback, style.new-log and cfg.key-unknown. Narrowing it for
    // one of them narrows all five.
    bind("net.outbound", rules::cfg::key_unknown_applies, rules::form::net_outbound);
    bind("convert.luaj-compat", luacode::luaj_applies, luacode::luaj_compat);
    namespace style = rules::style;
    bind("style.comment-history", rules::cfg::key_unknown_applies, style::comment_history);
    bind("style.rollback", rules::cfg::key_unknown_applies, style::rollback);
    // Of the four style ids, this is the one that does not borrow the predicate from cfg.
    bind("style.disable-button", style::disable_applies, style::disable_button);
    bind("style.new-log", rules::cfg::key_unknown_applies, style::new_log);
    // A cfg id whose predicate and worker both sit in rules::style, so edits to the cfg predicates
    // do not reach it.
    bind("cfg.runtime-check", style::runtime_check_applies, style::runtime_check);
    // Both gui rules see the same files through gui_export_applies; ui.font-min has font_applies,
    // so its range can be changed without touching theirs.
    bind("gui.export-loop", rules::ui::gui_export_applies, rules::ui::export_loop);
    bind("gui.res-concat", rules::ui::gui_export_applies, rules::ui::res_concat);
    bind("ui.font-min", rules::ui::font_applies, rules::ui::font_min);
    // Both rule ids depend on rule_file: a file it turns down is checked neither for its place nor
    // for its fields.
    bind("rule.dir-invalid", rules::engine::rule_file, rules::engine::dir_invalid);
    bind("rule.field-invalid", rules::engine::rule_file, rules::engine::field_invalid);
    bind("asset.custom-name", rules::asset::client_lua, rules::asset::custom_name);
    bind("asset.missing", rules::asset::client_lua, rules::asset::missing);
    bind("trigger.public-register", rules::trigger::public_lua, rules::trigger::public_register);
    bind("client.ex-enabled", rules::model_rules::client_ex_lua, rules::model_rules::ex_enabled);
    // Workbook, table, product, spreadsheet, NPC list, feature package, API, layout, UI and
    // sync-key families.
    auto bind_project = [&](std::string_view id, RunProject run) {
        // Sets run_project alone and leaves applies and run as they were. As with bind, an id
        // without a row is passed over silently, and the function is moved into the match.
        for (RuleDef& r : rows)
            if (r.id == id) r.run_project = std::move(run);
    };
    namespace cfg = rules::cfg;
    // This family mixes both kinds, two File rules through bind and two Project rules through
    // bind_project. Neither helper checks the kind of the row, so the choice must follow ROWS:
    // bind on a Project row would fill applies and run and leave run_project unset.
    bind("cfg.product-no-source", cfg::product_applies, cfg::product_no_source);
    bind("cfg.key-unknown", cfg::key_unknown_applies, cfg::key_unknown);
    bind_project("cfg.header", cfg::header);
    bind_project("cfg.zt-unmanaged", cfg::zt_unmanaged);
    namespace api = rules::api;
    namespace apicheck = rules::apicheck;
    // server_lua limits seven rules in all: these three, form.native-allow, sync.login-push,
    // layout.dup-basename and layout.demo-name. Check each of them before changing what it
    // accepts.
    bind("api.client-in-server", api::server_lua, api::client_in_server);
    bind("api.zaz996-missing", api::server_lua, api::zaz996_missing);
    bind("api.modfint-arg", api::server_lua, api::modfint_arg);
    // Unlike the three above, the apicheck rules have a different predicate each, so the range of
    // one can be changed alone.
    bind("api.ghost", apicheck::any_code, apicheck::ghost);
    bind("api.unknown-engine", apicheck::server_code, apicheck::unknown_engine);
    bind("api.unknown-client", apicheck::client_code_no_tip, apicheck::unknown_client);
    namespace layout = rules::layout;
    bind("layout.dup-basename", api::server_lua, layout::dup_basename);
    bind("layout.demo-name", api::server_lua, layout::demo_name);
    bind_project("layout.lua-substring", layout::lua_substring);
    // Shares msg_applies with msg.reserved-id, although the worker sits in the layout namespace.
    bind("demo.live-testfile", rules::form::msg_applies, layout::live_testfile);
    namespace ui = rules::ui;
    // Five rules hang on is_ui_main, among them sync.key-pair, whose id is outside the ui family.
    // The other ui ids in ROWS are External or Model and get no binding, except ui.font-min, which
    // is bound above.
    bind("ui.pair-missing", ui::is_ui_main, ui::pair_missing);
    bind("ui.node-missing", ui::is_ui_main, ui::node_missing);
    bind("ui.node-dup", ui::is_ui_main, ui::node_dup);
    bind("ui.classname-dup", ui::is_ui_main, ui::classname_dup);
    bind("sync.key-pair", ui::is_ui_main, ui::sync_key_pair);
    // The four workers from rules::xls carry their ids with dot and dashes turned into
    // underscores, only xls.blank-rows and the others keeping the family as prefix; the pkg
    // workers in rules::conv drop theirs, so pkg.no-doc is no_doc.
    bind_project("mirror.stale", rules::xls::mirror_stale);
    bind_project("xls.blank-rows", rules::xls::xls_blank_rows);
    bind_project("npc.keyname-orphan", rules::xls::npc_keyname_orphan);
    bind_project("npc.script-orphan", rules::xls::npc_script_orphan);
    bind_project("pkg.name-mismatch", rules::conv::name_mismatch);
    bind_project("pkg.ui-no-server", rules::conv::ui_no_server);
    bind_project("pkg.no-doc", rules::conv::no_doc);
    // Has the same effect as bind_project for two more Project rules: only run_project is set. The
    // if and else-if together form the loop body, so a row that fails the first test still gets
    // the second.
    for (RuleDef& r : rows)
        if (r.id == "trigger.dead-template")
            r.run_project = rules::trigger::dead_template;
        else if (r.id == "form.guard-incomplete")
            r.run_project = rules::form::guard_incomplete;
    return rows;
}

} // namespace

// Each call returns a view of the same list, so pointers that find takes from it can be compared
// and kept for as long as the program's static objects exist.
std::span<const RuleDef> rules() {
    // Built on the first call, not at program start. The language lets one thread initialise a
    // local static while others wait, and since the list is const afterwards, reading it needs no
    // lock.
    static const std::vector<RuleDef> rows = table();
    return rows;
}

// Searches linearly and compares the whole id, case included. The list is a parameter, so a caller
// can pass rules() or another one; the returned pointer aims into the storage behind that span and
// must not outlive it.
const RuleDef* find(std::span<const RuleDef> table, std::string_view id) {
    for (const RuleDef& r : table)
        if (r.id == id) return &r;
    // An unknown id is an ordinary outcome and not an error here, so callers have to test for null
    // before they use the result.
    return nullptr;
}

} // namespace ide_kiv_rules::registry
