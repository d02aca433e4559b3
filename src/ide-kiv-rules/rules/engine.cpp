/*
 * Checks game rule files in two independent ways: whether the folder is one from which rules get
 * assembled, and whether the top-level fields are known and well formed. rule_file decides which
 * files qualify, and sub turns a path into its components below 规则/, which both checks use to
 * choose the event. Folders are compared with the fixed name tables, fields are found by regular
 * expressions tied to the start of a line. A search that gives up ends the field check with a
 * note, so silence from a finished run means the patterns found nothing.
 */
#include "ide-kiv-rules/rules/engine.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-rules/rules/common.hpp"

namespace ide_kiv_rules::rules::engine {

using ide_core::regex::Match;
using ide_core::regex::Regex;

namespace {

constexpr std::string_view RULES_DIR = "规则/";

// Event folders that need no further structure below them. 触发 is absent because dir_invalid
// handles its two extra levels separately.
constexpr std::array<std::string_view, 12> EVENT_DIRS = {"变量", "伤害", "死亡",   "复活",
                                                         "杀怪", "杀人", "登录",   "升级",
                                                         "进图", "离图", "穿装备", "脱装备"};
constexpr std::string_view ACTIVE = "主动攻击";
constexpr std::string_view PASSIVE = "被动攻击";
constexpr std::array<std::string_view, 7> ACTIVE_CLASSES = {
    "任意攻击任意", "怪物攻击任意", "怪物攻击怪物", "怪物攻击玩家",
    "玩家攻击任意", "玩家攻击怪物", "玩家攻击玩家"};
constexpr std::array<std::string_view, 7> PASSIVE_CLASSES = {
    "任意被任意攻击", "怪物被任意攻击", "怪物被怪物攻击", "怪物被玩家攻击",
    "玩家被任意攻击", "玩家被怪物攻击", "玩家被玩家攻击"};
constexpr std::array<std::string_view, 13> KNOWN_FIELDS = {
    "cd",       "key",       "sort",      "main",       "cd_ms",       "chance",     "skillid",
    "need_var", "watch_key", "condition", "need_equip", "attack_type", "target_type"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr std::string_view DIR_HINT =
    "按 docs 手册 06 §4.1 的目录表放置；文件名不要含「示例」或纯数字";

// A number of ASCII digits above 10000, however long; absent for other digits.
std::optional<bool> above_ten_thousand(std::string_view digits) {
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Leading zeros go first, so that length can stand for size: 00010000 becomes 10000 and is not
    // above the limit. For all zeros the search returns npos, and min clamps it to the length,
    // leaving an empty view that counts as not above.
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    // With equal length, text order is number order, so 10001 is above and 10000 is not. Nothing
    // is converted, so a 25-digit number cannot overflow.
    if (digits.size() != 5) return digits.size() > 5;
    return digits > "10000";
}

} // namespace

bool rule_file(const Corpus& corpus, const SourceFile& f) {
    // The server folder has to end in a slash, since 规则/ must follow it directly. The test for an
    // empty folder is needed because every path starts with an empty prefix.
    const std::string& dev = corpus.dirs.server_dev;
    return f.ext == "lua" && !dev.empty() && f.rel.starts_with(dev) &&
           std::string_view(f.rel).substr(dev.size()).starts_with(RULES_DIR) &&
           f.rel.find("示例") == std::string::npos && !f.is_framework_demo();
}

std::vector<std::string_view> sub(const Corpus& corpus, const SourceFile& f) {
    const std::string& dev = corpus.dirs.server_dev;
    std::vector<std::string_view> parts;
    if (dev.empty() || !f.rel.starts_with(dev)) return parts;
    const std::string_view rest = std::string_view(f.rel).substr(dev.size());
    if (rest.empty()) return parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = rest.find('/', start);
        parts.push_back(
            rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Drops the first component, taken to be 规则 without looking at it: 规则/登录/a.lua gives 登录 and
    // a.lua. Callers should have passed rule_file first. The views point into f.rel and must not
    // outlive the file.
    parts.erase(parts.begin());
    return parts;
}

void dir_invalid(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    const auto c = sub(corpus, f);
    const auto report = [&](std::string message) { out.push_back(Hit::file(message, DIR_HINT)); };
    if (c.empty()) return;
    if (c.size() == 1) {
        report("规则文件直接放在 规则/ 下不会被装配，要放进事件目录（触发/…、伤害/、登录/ 等）");
        return;
    }
    if (c[0] == "触发") {
        // The file name counts as a component, so 触发/主动攻击/x.lua has three and still lacks its
        // class folder; four or more are needed. This test also makes c[1] and c[2] below valid to
        // read.
        if (c.size() <= 3) {
            report("规则/触发/ 的文件要放在 主动攻击/<类>/ 或 被动攻击/<类>/ 下");
        } else if (c[1] != ACTIVE && c[1] != PASSIVE) {
            report(fill("规则/触发/ 下只有 主动攻击、被动攻击 两类，没有「{}」", {c[1]}));
        } else if (c[1] == ACTIVE ? !one_of(ACTIVE_CLASSES, c[2])
                                  : !one_of(PASSIVE_CLASSES, c[2])) {
            report(fill("规则/触发/{}/ 下没有「{}」这个目录名，规则不会被装配", {c[1], c[2]}));
        } else if (c[2].starts_with("怪物")) {
            // The engine's attack triggers always have the player as subject.
            report(fill(
                "规则/触发/{}/{}/ 是不可达目录（引擎的攻击/受击触发主体恒为玩家），开服时被跳过",
                {c[1], c[2]}));
        }
        return;
    }
    // Only the first component matters here, so deeper folders such as 登录/每日/ pass.
    if (one_of(EVENT_DIRS, c[0])) return;
    report(fill("规则/ 下没有「{}」这个事件目录，规则不会被装配", {c[0]}));
}

void field_invalid(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    // A line start stands for top level in these patterns, which is why indented and local
    // definitions do not count. FIELD asks for something other than = after the sign, so chance ==
    // 3 is no assignment.
    static const Regex MAIN = Regex::fixed(R"((?m)^function\s+main\s*\(|^main\s*=)");
    static const Regex FIELD = Regex::fixed(R"((?m)^([A-Za-z_]\w*)\s*=[^=])");
    static const Regex WATCH_KEY = Regex::fixed(R"((?m)^watch_key\s*=)");
    // The value may begin with neither a brace nor white space. Without the white-space part,
    // backtracking would let the blank before { count as the value, and every proper table would
    // be reported.
    static const Regex NEED_EQUIP = Regex::fixed(R"((?m)^need_equip\s*=\s*([^\s{].*)$)");
    static const Regex NEED_VAR = Regex::fixed(R"((?m)^need_var\s*=\s*([^\s{].*)$)");
    static const Regex CHANCE = Regex::fixed(R"((?m)^chance\s*=\s*(\d+))");
    static const Regex DAMAGE_TYPE = Regex::fixed(R"((?m)^attack_type\s*=\s*2\b)");
    constexpr std::string_view rule = "rule.field-invalid";
    const std::string& code = f.code();
    const auto c = sub(corpus, f);
    const auto gave_up = [&] { out.push_back(gave_up_note(rule, f)); };

    // matches has three outcomes: absent when the search gave up, otherwise whether the pattern
    // was found. Giving up ends the whole check, but hits added before it stay.
    const auto has_main = matches(MAIN, decoded(code));
    if (!has_main) return gave_up();
    if (!*has_main)
        out.push_back(Hit::file("规则文件没有 main(space) 规则体：编译后什么也不做",
                                "加 function main(space) … end"));

    if (!each_match(FIELD, decoded(code), rule, f, out, [&](const Match& m) {
            const auto [start, end] = *m.groups.at(1);
            const std::string_view name = std::string_view(code).substr(start, end - start);
            if (one_of(KNOWN_FIELDS, name)) return;
            Hit h =
                span_hit(f, fill("顶层字段 `{}` 不是规则字段，引擎会忽略它（拼写错了？）", {name}),
                         "规则字段见手册 06 §4.3；常量请写成 local", start, end);
            // An unknown field is set to Info on the hit itself; the other hits here leave the
            // level unset.
            h.level = Level::Info;
            out.push_back(std::move(h));
        }))
        return;

    if (!c.empty() && c[0] == "变量") {
        const auto watched = matches(WATCH_KEY, decoded(code));
        if (!watched) return gave_up();
        if (!*watched)
            out.push_back(Hit::file("变量目录的规则必须写 watch_key（订阅的变量名），否则永不触发",
                                    "顶层加 watch_key = \"变量名\""));
    }

    for (const auto& [field, re] :
         {std::pair<std::string_view, const Regex*>{"need_equip", &NEED_EQUIP},
          {"need_var", &NEED_VAR}}) {
        const auto found = re->try_find_at(decoded(code), 0);
        if (!found) return gave_up();
        if (!*found) continue;
        const Match& m = **found;
        const std::string_view value = ide_core::unicode::trim_white_space(*m.group(code, 1));
        // A value starting with a parenthesis or nil is left alone, as need_equip = nil is an
        // ordinary way to leave a field unset.
        if (value.starts_with("(") || value.starts_with("nil")) continue;
        out.push_back(span_hit(f, fill("{} 要写成表，结构写坏整条规则会被丢弃", {field}),
                               "need_equip = {id=道具ID, pos={装备位}}；need_var = {变量名=最小值}",
                               m.start, m.end));
    }

    // Only the first chance line is examined, so two excessive values in one file give one hit.
    const auto chance = CHANCE.try_find_at(decoded(code), 0);
    if (!chance) return gave_up();
    if (*chance) {
        const Match& m = **chance;
        // An out-of-range number is still above the limit; other digits are no number.
        if (above_ten_thousand(*m.group(code, 1)).value_or(false))
            out.push_back(
                span_hit(f, "chance 是万分比，最大 10000", "改成 0–10000", m.start, m.end));
    }

    // The attack_type test depends on the folder: the same line under 登录/ is not reported.
    if (!c.empty() && c[0] == "伤害") {
        const auto damage = matches(DAMAGE_TYPE, decoded(code));
        if (!damage) return gave_up();
        if (*damage)
            out.push_back(Hit::file("伤害线 attack_type = 2（怪物为攻击者）未装配，规则不会生效",
                                    "只用 0（不限）或 1（玩家）"));
    }
}

} // namespace ide_kiv_rules::rules::engine
