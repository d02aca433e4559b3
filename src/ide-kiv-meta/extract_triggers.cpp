/*
 * Builds the trigger section of the metadata from three sources: the guide text passed in, Lua
 * files below dev/触发, and the constant tables declared here. extract_triggers first indexes the
 * directory files by stem, then turns guide entries into triggers, then adds triggers named by
 * files in the framework subdirectories, and last emits templates for prefix families. The guide
 * pass fills a set of names that the subdirectory pass uses to skip known triggers, so the guide
 * has to come first. Table lookups compare names exactly, with case, and give no value or Unknown
 * when nothing matches.
 */
#include "ide-kiv-meta/extract.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-meta/extract_impl.hpp"
#include "ide-kiv-meta/text.hpp"
#include "ide-kiv-project/bounds.hpp"

namespace ide_kiv_meta::extract {

namespace fs = std::filesystem;
using namespace types;

namespace {

// Triggers the framework raises itself.
struct RaisedRow {
    std::string_view name;
    // True for four rows that run ahead of an action; the notes of three of them say that
    // returning false stops it.
    bool interceptor;
    TriggerRole role;
    std::string_view notes;
};

// Consulted in the subdirectory pass of extract_triggers, where a row replaces the defaults that
// the subdirectory would give. kivSyncCrossVarOk, for example, comes out as Framework even when
// its file lies under 跨服, whose default is Engine.
constexpr RaisedRow FRAMEWORK_RAISED[] = {
    {"kivQFStartSuccess", false, TriggerRole::Lifecycle,
     "业务/config 装配完成；此后才可跨模块调 mode"},
    {"kivFormStartSuccess", false, TriggerRole::Lifecycle, "表单装配完成"},
    {"kivDelaySuccess", false, TriggerRole::Lifecycle,
     "仅开服/合服触发，框架直调 kivDelaySuccess(players)"},
    {"kiv_form_submit_before", true, TriggerRole::Aop,
     "return false 全局阻断表单提交；不是全局触发，RegisterTrigger 无效"},
    {"kiv_form_submit_after", false, TriggerRole::Aop, "表单提交后审计钩子；RegisterTrigger 无效"},
    {"kiv_form_call_nil", false, TriggerRole::Aop, "调用不存在的表单"},
    {"kiv_form_call_nil_function", false, TriggerRole::Aop, "调用不存在的函数"},
    {"kiv_form_call_not_allow_function", false, TriggerRole::Aop, "setclientallowfun 白名单拒绝"},
    {"kiv_form_call_not_allow_function_cross", false, TriggerRole::Aop,
     "setclientcrossallow 跨服白名单拒绝"},
    {"kiv_form_call_out_of_npc", false, TriggerRole::Aop, "绑 NPC 距离校验拒绝"},
    {"kiv_click_npc_before", true, TriggerRole::Aop, "框架级点 NPC 前置门，return false 阻止"},
    {"checkcansoftclose", true, TriggerRole::Aop, "小退前，return false 禁小退"},
    {"kivSayError", false, TriggerRole::Aop, "say 回调异常钩子"},
    {"kiv_click_task_guide_before", true, TriggerRole::Aop, "任务点击引导前置"},
    {"kivSyncCrossVarOk", false, TriggerRole::Event, "跨服变量同步完成"},
};

// Guide triggers that the framework makes up or that are interface callbacks.
constexpr std::string_view FRAMEWORK_MADE[] = {
    "untitled",          "moneychange",     "herountitled",    "titlechanged",
    "beforeitemuse",     "canbuyshopitem",  "changemoneyout",  "create_monster",
    "canshowshopitem",   "herodropitemext", "removestoneitem", "herotitlechanged",
    "bagusestoneitemok",
};
constexpr std::string_view FRAMEWORK_MADE_NOTE = "框架自造或接口回调，官方触发文档无此页";

struct FrequencyRow {
    std::string_view group;
    std::initializer_list<std::string_view> names;
};

// Rows are searched from the top, so a name listed twice would take the upper group. The arrays
// behind the initializer lists live as long as this table, because aggregate initialization
// extends their lifetime to that of the object.
const FrequencyRow HIGH_FREQUENCY[] = {
    {"每次出手",
     {"attackdamage", "struckdamage", "attack", "struck", "magicattack", "magicstruck",
      "crittrigger", "ignoredef", "reboundhurt", "itemdamage"}},
    {"每次放技能/每一步",
     {"magselffunc", "magtagfunc", "magmonfunc", "custommagicdamage", "sendability", "walk", "run",
      "horserun"}},
    {"每次进包/杀怪/切图/升级/获经验/拾取/货币变动",
     {"addbag", "killmon", "entermap", "playlevelup", "getexp", "getexpbykillmon",
      "pickupitemfront", "pickupitemfrontex", "moneychange"}},
};

constexpr std::string_view LOW_FREQUENCY[] = {"login", "clicknpc", "playoffline",
                                              "playreconnection"};
constexpr std::string_view LOW_GROUP = "低频";

struct SignatureRow {
    std::string_view name;
    std::string_view params;
};

// Names are full trigger names, not prefixes: takeoffex has a row, but a lookup of takeoff finds
// nothing. Name and params are joined without a separator, so params must begin with the
// parenthesis.
constexpr SignatureRow REGISTER_SIGNATURES[] = {
    {"login", "(actor)"},
    {"playreconnection", "(actor)"},
    {"playoffline", "(actor)"},
    {"resetday", "(actor)"},
    {"entermap", "(actor, mapId, x, y, mapId2)"},
    {"leavemap", "(actor, mapId, x, y, mapId2)"},
    {"playlevelup", "(actor, level)"},
    {"killmon", "(actor, mon, itype, kill, monName, mapID)"},
    {"killplay", "(actor, killed)"},
    {"playdie", "(actor, hitter)"},
    {"nextdie", "(actor, hitter, isplayer)"},
    {"revival", "(actor)"},
    {"addbag", "(actor, makeIndex, index)"},
    {"takeonex", "(actor, makeIndex, where, itemName, idx)"},
    {"takeoffex", "(actor, makeIndex, where, itemName, idx)"},
    {"itemexpired", "(actor, makeIndex, itemName, itemid)"},
    {"beforeeatitem", "(actor, itemMakeIndex, itemIndex, itemNum, stdMode)"},
    {"stdmodefunc", "(actor, Anicount, makeIndex, itemIdx, nOverLap)"},
    {"clicknpc", "(actor, npcId, script)"},
    {"beginmagic", "(actor, magicId, magicName, target, x, y)"},
    {"attackdamage", "(actor, target, hitter, magicId, damage, model)"},
    {"struckdamage", "(actor, hitter, target, magicId, damage)"},
    {"attack", "(actor, target, hitter, magicId)"},
    {"magicattack", "(actor, target, hitter, magicId)"},
    {"takeonbeforeex", "(actor, makeIndex, where, idx)"},
    {"takeoffbeforeex", "(actor, makeIndex, where, idx)"},
    {"pickupitemfrontex", "(actor, makeIndex)"},
    {"dropitemfrontex", "(actor, makeIndex, itemName, model)"},
    {"checkdropuseitems", "(actor, where, itemIndex)"},
    {"mondropitemex", "(actor, makeIndex, mon, nX, nY, index)"},
    {"beforeaddjiaoyisuo", "(actor, itemName, itemIdx, itemMakeIndex, moneyIdx, price, num)"},
    {"beforebuyjiaoyisuo", "(actor, itemName, itemIdx, itemMakeIndex, moneyIdx, price, num)"},
};
constexpr std::string_view REGISTER_SOURCE = "手册09 §4";

struct FamilyRow {
    std::string_view prefix;
    // Without a value here, the template's own x_meaning stays unset.
    std::optional<std::string_view> x_meaning;
};

constexpr FamilyRow FAMILIES[] = {
    {"takeoff", "装备位"},
    {"herotakeon", "装备位"},
    {"pulselvup", std::nullopt},
    {"heropulselvup", std::nullopt},
    {"collectmon", std::nullopt},
    {"herodropitem", std::nullopt},
    {"herodropitemfront", std::nullopt},
    {"herogroupitemoff", std::nullopt},
    {"magselffunc", "技能 id"},
    {"magtagfunc", "技能 id"},
    {"magmonfunc", "技能 id"},
    {"custommagicdamage", "技能 id"},
    {"moneychange", "货币 id"},
    {"pickupitemfront", "物品 id"},
    {"itemdamage", "物品 id"},
    {"stdmodefunc", "物品 StdMode/Anicount (0..500)"},
    {"herostdmodefunc", "物品 StdMode/Anicount (0..500)"},
};
constexpr std::string_view FAMILY_SOURCE = "手册09 §4, 调研E §1.4";

constexpr std::string_view GUIDE_SOURCE = "kiv/main/tguide.lua";
// The two framework subdirectories whose files name their trigger with `trigger = "..."`.
constexpr std::string_view FRAMEWORK_SUBDIRS[] = {"KIV", "跨服"};

// std::begin and std::end let one body serve both the plain arrays and the initializer lists.
template <typename Range> bool contains(const Range& names, std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The pointer refers to the constant table, so it stays valid for the whole run; null means that
// the name has no row.
const RaisedRow* raised_row(std::string_view name) {
    for (const RaisedRow& row : FRAMEWORK_RAISED) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// The file name of a relative path without its final ".lua".
std::string stem_of(std::string_view rel) {
    // For b/登录.lua the slash is at index 1, which leaves 登录.lua and then 登录. Just one extension
    // goes: x.lua.lua gives x.lua.
    std::size_t slash = rel.rfind('/');
    std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    if (name.ends_with(".lua")) name.remove_suffix(4);
    return std::string(name);
}

// Returns paths relative to dir. The sort makes the outcome independent of the order in which the
// walk meets the files, which matters because the callers let the first file win.
std::vector<std::string> sorted_lua_files(const fs::path& dir) {
    std::vector<std::string> files;
    text::walk(dir, dir, files);
    std::sort(files.begin(), files.end());
    return files;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

// Keeps the whole text, because the signature is parsed later and just for files whose stem
// matches a guide key.
struct TriggerFile {
    std::string label;
    std::string text;
};

} // namespace

// The group is set for High and Low and absent for Unknown. High rows are tried first, so a name
// in both tables would count as High. Case counts: login is Low, while Login is Unknown.
std::pair<Frequency, std::optional<std::string>> frequency_of(std::string_view name) {
    for (const FrequencyRow& row : HIGH_FREQUENCY) {
        if (contains(row.names, name)) return {Frequency::High, std::string(row.group)};
    }
    if (contains(LOW_FREQUENCY, name)) return {Frequency::Low, std::string(LOW_GROUP)};
    return {Frequency::Unknown, std::nullopt};
}

// Takes the first match of the main pattern and rebuilds the text from the split parameters, so
// spacing and empty pieces of the source vanish: main( actor ,, npc ) becomes main(actor, npc). No
// match gives no signature.
std::optional<Signature> dir_signature(std::string_view text, std::string_view label) {
    auto m = impl::re_main().find_at(text, 0);
    if (!m) return std::nullopt;
    Signature sig;
    // The group is dereferenced unchecked, so re_main has to keep a group 1 that takes part in
    // every match.
    sig.params = ide_core::unicode::split_params(*m->group(text, 1));
    sig.text = fmt::format("main({})", join(sig.params));
    sig.provenance = {std::string(label), Confidence::High, true};
    return sig;
}

std::optional<Signature> register_signature(std::string_view name) {
    for (const SignatureRow& row : REGISTER_SIGNATURES) {
        if (row.name == name) {
            // Parsing the joined text keeps text and params in step: login and (actor) give the
            // text login(actor) with the single parameter actor.
            return signature_from_text(fmt::format("{}{}", row.name, row.params),
                                       std::string(REGISTER_SOURCE), Confidence::Medium);
        }
    }
    return std::nullopt;
}

// The text is kept verbatim, while params come from what follows the first opening parenthesis.
// Without one, params stay empty.
Signature signature_from_text(std::string_view text, std::string source, Confidence confidence) {
    Signature sig;
    sig.text = std::string(text);
    if (std::size_t open = text.find('('); open != std::string_view::npos) {
        // Trailing blanks go first, or the loop below would not see the closing parenthesis. For
        // "f(a, b)) " this leaves "a, b))", and the loop strips both parentheses to reach "a, b".
        std::string_view inner = ide_core::unicode::trim_end(text.substr(open + 1));
        while (inner.ends_with(')'))
            inner.remove_suffix(1);
        sig.params = ide_core::unicode::split_params(inner);
    }
    sig.provenance = {std::move(source), confidence, true};
    return sig;
}

// A missing trigger directory is not an error: it contributes no files, and the section still
// holds the guide entries and the templates.
TriggerSection extract_triggers(const fs::path& root, std::string_view guide) {
    const fs::path trigger_dir = root / "dev/触发";

    // Directory trigger files by stem; the first in sorted path order wins.
    std::unordered_map<std::string, TriggerFile> files;
    for (const std::string& rel : sorted_lua_files(trigger_dir)) {
        std::string stem = stem_of(rel);
        // Tested before the read, so once a/登录.lua is stored, b/登录.lua is not even opened.
        if (files.contains(stem)) continue;
        // The variable named text does not hide the namespace here, since lookup of a name before
        // :: ignores variables.
        auto text = text::read_gbk_or_utf8(trigger_dir / rel, ide_kiv_project::MAX_LUA_FILE_BYTES);
        // A file that gives no text does not claim its stem, so the next path with the same stem
        // can still supply it.
        if (!text) continue;
        files.emplace(std::move(stem),
                      TriggerFile{fmt::format("dev/触发/{}", rel), std::move(*text)});
    }

    TriggerSection section;
    // Engine names that already have an entry. The guide pass adds to the set without consulting
    // it, so a name repeated in the guide yields repeated entries.
    std::unordered_set<std::string> names;
    for (GuideEntry& e : parse_tguide(guide)) {
        Trigger t;
        const bool made = contains(FRAMEWORK_MADE, e.first);
        t.origin = made ? TriggerOrigin::Framework : TriggerOrigin::Engine;
        t.role = TriggerRole::Event;
        t.interceptor = e.flag;
        std::tie(t.frequency, t.frequency_group) = frequency_of(e.first);
        // The guide key, not the engine name, links an entry to its file: key 登录 finds 登录.lua.
        // trigger_file is set even if that file has no main and dir_signature stays empty.
        if (auto f = files.find(e.key); f != files.end()) {
            t.dir_signature = dir_signature(f->second.text, f->second.label);
            t.trigger_file = f->second.label;
        }
        t.register_signature = register_signature(e.first);
        if (made) t.notes = std::string(FRAMEWORK_MADE_NOTE);
        t.provenance = {std::string(GUIDE_SOURCE), Confidence::High, true};
        // The moves come last because the lookups above still read first and key; a moved-from
        // string has an unspecified value.
        t.engine_name = std::move(e.first);
        t.cn_name = std::move(e.key);
        t.category = std::move(e.second);
        // Has to precede the push_back, which moves t away.
        names.insert(t.engine_name);
        section.entries.push_back(std::move(t));
    }

    // KIV is handled before 跨服, so a name assigned in both keeps its KIV entry.
    for (std::string_view sub : FRAMEWORK_SUBDIRS) {
        const fs::path dir = trigger_dir / sub;
        for (const std::string& rel : sorted_lua_files(dir)) {
            const std::string label = fmt::format("dev/触发/{}/{}", sub, rel);
            auto read = text::read_gbk_or_utf8(dir / rel, ide_kiv_project::MAX_LUA_FILE_BYTES);
            if (!read) continue;
            const std::string& text = *read;
            auto m = impl::re_trigger_assign().find_at(text, 0);
            // The assignment is the sole source of the engine name here, so a file without one
            // yields no entry.
            if (!m) continue;
            std::string name(*m->group(text, 1));
            // Skips names known from the guide and from earlier files. If 新1.lua and 新2.lua both
            // assign kivNew, the entry comes from 新1.lua.
            if (names.contains(name)) continue;

            Trigger t;
            // Rises to High when FRAMEWORK_RAISED also knows the name; a file's assignment alone
            // counts as Medium.
            Confidence confidence = Confidence::Medium;
            if (const RaisedRow* row = raised_row(name)) {
                t.origin = TriggerOrigin::Framework;
                t.interceptor = row->interceptor;
                t.role = row->role;
                t.notes = std::string(row->notes);
                confidence = Confidence::High;
            } else {
                t.origin = sub == "KIV" ? TriggerOrigin::Framework : TriggerOrigin::Engine;
                t.interceptor = false;
                t.role = TriggerRole::Event;
            }
            // There is no guide key for this trigger, so the file stem serves as its cn_name.
            t.cn_name = stem_of(rel);
            t.category = std::string(sub);
            std::tie(t.frequency, t.frequency_group) = frequency_of(name);
            t.dir_signature = dir_signature(text, label);
            t.register_signature = register_signature(name);
            t.trigger_file = label;
            t.provenance = {fmt::format("{} trigger=\"{}\"", label, name), confidence, true};
            // Copied, because the next statement moves name into the set.
            t.engine_name = name;
            names.insert(std::move(name));
            section.entries.push_back(std::move(t));
        }
    }

    // A map, so that templates come out sorted by prefix whatever the row order of FAMILIES. A
    // repeated prefix would keep its first row.
    std::map<std::string, TriggerTemplate> families;
    for (const FamilyRow& row : FAMILIES) {
        TriggerTemplate f;
        f.prefix = std::string(row.prefix);
        // The X is literal and marks the variable part: takeoff gives takeoffX.
        f.pattern = fmt::format("{}X", row.prefix);
        if (row.x_meaning) f.x_meaning = std::string(*row.x_meaning);
        f.interceptor = false;
        std::tie(f.frequency, f.frequency_group) = frequency_of(row.prefix);
        // Looks up the bare prefix, which among the current families has a row just for
        // stdmodefunc.
        f.register_signature = register_signature(row.prefix);
        f.provenance = {std::string(FAMILY_SOURCE), Confidence::Medium, true};
        // The key is copied before f is moved: std::move is a mere cast, and the pair builds its
        // first member before its second.
        families.emplace(f.prefix, std::move(f));
    }
    for (auto& [prefix, f] : families)
        section.templates.push_back(std::move(f));
    return section;
}

} // namespace ide_kiv_meta::extract
