// Timer numbers claimed by two files, item, monster and skill scripts that match no
// official row or define functions the engine never calls, and references to official
// rows that do not exist.

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "ide-core/unicode.hpp"
#include "ide-kiv-model/diagnose/diagnose_impl.hpp"
#include "ide-kiv-model/fill.hpp"

namespace ide_kiv_model::diagnose {

namespace {

// What sets one kind of script apart from the others, so that `d_scripts` can run the same checks
// for each. The views refer to string literals.
struct ScriptRow {
    std::string_view label;
    FileKindTag kind;
    diagnose::Code code;
    official::RefTable table;
    std::string_view table_name;
    std::vector<std::string_view> hooks;
};

// Built on the first call and shared after that. `label` is more than display text: it is also the
// name of the directory whose example files are read for further hook names.
const std::vector<ScriptRow>& script_rows() {
    static const std::vector<ScriptRow> rows{
        {"道具",
         FileKindTag::ItemScript,
         "item.script-orphan",
         official::RefTable::Item,
         "cfg_item",
         {"addbag", "beforeuse", "herobeforeuse", "beforethrow", "beforeequipdrop", "befortakeoff",
          "aftertakeoff", "beforputon", "afterputon"}},
        {"怪物",
         FileKindTag::MonsterScript,
         "monster.script-orphan",
         official::RefTable::Monster,
         "cfg_monster",
         {"create", "beforeattack", "beforeunderattackattack", "die", "click"}},
        {"技能",
         FileKindTag::SkillScript,
         "skill.script-orphan",
         official::RefTable::Skill,
         "cfg_magicinfo",
         {"beforapply", "herobeforapply", "beforeattack", "herobeforeattack"}},
    };
    return rows;
}

std::string_view last_segment(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Example scripts are told by words in the file name, by the "A-" start, or by a word anywhere in
// the path, so a whole directory of examples can be left out.
bool is_example(std::string_view stem, std::string_view path) {
    return stem.find("示例") != std::string_view::npos ||
           stem.find("例子") != std::string_view::npos || stem.starts_with("A-") ||
           path.find("例子") != std::string_view::npos;
}

} // namespace

// Gathers which files start each timer number, then reports the numbers with two or more files.
void d_timers(const KivModel&, const Kept& kept, Out& out) {
    // (family, id) -> file -> range of the file's first start.
    using Slot = std::pair<TimerFamily, std::string_view>;
    std::map<Slot, std::map<std::string_view, Range>> timers;
    // Only starts with a known number claim it. Stopping a timer does not, and client timers are
    // left out.
    auto starts = [](const TimerOp& t) {
        return t.action() == TimerAction::Start && t.id && t.family != TimerFamily::Client;
    };
    // Only the slots a kept file starts can be reported.
    std::set<Slot> wanted;
    // With only some files kept, their own numbers are collected first. If they start none, no
    // conflict can concern them and the rest of the project is not read.
    if (!kept.whole()) {
        for (const FileModel* file : kept.files()) {
            for (const auto& t : file->extra.timers)
                if (starts(t)) wanted.insert({t.family, *t.id});
        }
        if (wanted.empty()) return;
    }
    // The table is passed in so that the same step can fill one shared table or a separate one for
    // each part. It only reads `wanted`, which must be complete before this runs.
    auto note = [&](const Kept::File& f, decltype(timers)& into) {
        for (const auto& t : f.file->extra.timers) {
            if (!starts(t)) continue;
            const Slot slot{t.family, *t.id};
            // Several starts of one number in the same file leave just the first range, so a file
            // cannot conflict with itself.
            if (kept.whole() || wanted.contains(slot)) into[slot].try_emplace(*f.path, t.range);
        }
    };
    if (kept.whole()) {
        // The whole project's table is large: made once, in order, not made in parts and
        // merged.
        for (const auto& f : kept.every())
            note(f, timers);
    } else {
        // A part's files are its own: its first start per file stands.
        for (auto& part : every_in_parts<decltype(timers)>(kept, note))
            for (auto& [slot, users] : part)
                timers[slot].merge(users);
    }
    // Each kept file of a shared number gets the finding at its own first start, with one message
    // for all. If number 12 of a family is started in a.lua and b.lua, both texts say 2 files and
    // name both paths.
    for (const auto& [slot, users] : timers) {
        if (users.size() < 2 || !any_kept(kept, users)) continue;
        auto message =
            fill("{} 号 {} 同时被 {} 个文件使用：{}", {timer_family_label(slot.first), slot.second,
                                                       num(users.size()), join_keys(users, "、")});
        for (const auto& [path, range] : users) {
            if (!kept.has(path)) continue;
            out.push_back(diag(path, range, "timer.id-conflict", message,
                               "各文件的定时器/计划任务号要错开；号段登记见 包视图 的号段表"));
        }
    }
}

// For each kind of script, first completes the set of hook names, then judges the kept scripts of
// that kind by file name and by the functions they define.
void d_scripts(const KivModel& m, const Kept& kept, Out& out) {
    for (const auto& row : script_rows()) {
        std::unordered_set<std::string_view> hooks(row.hooks.begin(), row.hooks.end());
        if (m.layout.server_dev) {
            // The closing slash keeps out sibling directories whose names merely begin with the
            // label. `files` is ordered by path, so the wanted ones lie together and the loop can
            // stop at the first path without this start.
            const std::string lead = fill("{}/{}/", {*m.layout.server_dev, row.label});
            for (auto it = m.files.lower_bound(lead);
                 it != m.files.end() && it->first.starts_with(lead); ++it) {
                auto seg = last_segment(it->first);
                // Only example files may add hook names. If ordinary scripts did, each global
                // function would vouch for itself and nothing would be reported.
                if (!seg.starts_with("A-") && seg.find("示例") == std::string_view::npos) continue;
                for (const auto& fn : it->second->extra.functions) {
                    if (!fn.local) hooks.insert(fn.name);
                }
            }
        }
        const auto& table = *m.official.table(row.table);
        for (const FileModel* file : kept.files()) {
            if (file->kind.tag != row.kind) continue;
            const std::string& path = *file->path;
            const std::string& stem = file->kind.name;
            if (is_example(stem, path)) continue;
            // Without a loaded table only the file name goes unjudged; the functions below are
            // still checked.
            if (table.loaded) {
                std::string_view name = stem;
                // Brings the stem to the form used in the table: "id-1001" is looked up as "1001".
                // Upper-case endings are taken off first, so "x.lua.LUA" loses both and becomes
                // "x".
                if (name.size() >= 3 && name.starts_with("id-")) name.remove_prefix(3);
                while (name.ends_with(".LUA"))
                    name.remove_suffix(4);
                while (name.ends_with(".lua"))
                    name.remove_suffix(4);
                // The unchanged stem is tried too, in case a table name itself begins with "id-"
                // or ends like a file.
                if (!table.has(name) && !table.has(stem)) {
                    out.push_back(diag(
                        path, Range{}, row.code,
                        fill("{}脚本 `{}`：{} 里没有同名{}或同号 id（引擎按文件名或 id-编号 匹配）",
                             {row.label, stem, row.table_name, row.label}),
                        "文件名改成官方表里的名称，或写成 id-编号；也可能是官方表镜像还没导出"));
                }
            }
            for (const auto& fn : file->extra.functions) {
                if (fn.local || hooks.contains(fn.name)) continue;
                out.push_back(diag(path, fn.range, "script.hook-unknown",
                                   fill("{}脚本里的全局函数 `{}` 不是引擎钩子名，不会被调用",
                                        {row.label, fn.name}),
                                   "钩子名见 dev 下的 A-*示例.lua；辅助函数请写成 local function"));
            }
        }
    }
}

// Looks up each official name or number that a kept file passes to an API, and reports those the
// loaded table does not have.
void d_official_refs(const KivModel& m, const Kept& kept, Out& out) {
    using official::RefTable;
    struct Labels {
        std::string_view label;
        std::string_view table;
    };
    // Also decides which tables are checked at all: a reference to any other table gets no labels
    // and is skipped.
    auto labels = [](RefTable t) -> std::optional<Labels> {
        switch (t) {
        case RefTable::Item:
            return Labels{"物品", "cfg_item / cfg_equip"};
        case RefTable::Monster:
            return Labels{"怪物", "cfg_monster"};
        case RefTable::Skill:
            return Labels{"技能", "cfg_magicinfo"};
        case RefTable::Buff:
            return Labels{"BUFF", "cfg_buff"};
        default:
            return std::nullopt;
        }
    };
    for (const FileModel* file : kept.files()) {
        const std::string& path = *file->path;
        for (const auto& ref : file->extra.refs) {
            // The number is carried over as it is, so both enumerations must give these tables the
            // same values.
            auto t = static_cast<RefTable>(static_cast<std::uint8_t>(ref.ref_kind));
            auto l = labels(t);
            if (!l) continue;
            const auto& table = *m.official.table(t);
            // Item names are spread over two tables, cfg_item and cfg_equip. With just one of them
            // loaded, a missing name could be in the other, so nothing is reported.
            if (!table.loaded || (t == RefTable::Item && table.file_count < 2)) continue;
            std::vector<std::string_view> pieces;
            std::string_view text = ref.text;
            if (ref.ref_list) {
                std::size_t start = 0;
                // Runs one step past the last character so that the final piece is added as well:
                // "a,b#c" gives "a", "b" and "c". A trailing separator gives an empty piece, which
                // is dropped below.
                for (std::size_t i = 0; i <= text.size(); ++i) {
                    if (i == text.size() || text[i] == ',' || text[i] == '#') {
                        pieces.push_back(text.substr(start, i - start));
                        start = i + 1;
                    }
                }
            } else {
                // A single reference that contains a separator is not one plain name, so it is
                // left unjudged.
                if (text.find_first_of("#&,:;|") != std::string_view::npos) continue;
                pieces.push_back(text);
            }
            for (auto piece : pieces) {
                piece = ide_core::unicode::trim_white_space(piece);
                // Blank pieces, "*" and "-1" are not taken as names. The rest are looked up
                // without surrounding white space, so "a, b" finds "b".
                if (piece.empty() || piece == "*" || piece == "-1" || table.has(piece)) continue;
                out.push_back(
                    diag(path, ref.range, REF_MISSING.rule,
                         fill(REF_MISSING.message, {ref.api, l->label, piece, l->table, ref.param}),
                         "核对名字或编号；刚在表里加的，要先用官方工具重新导出客户端表才认得"));
            }
        }
    }
}

} // namespace ide_kiv_model::diagnose
