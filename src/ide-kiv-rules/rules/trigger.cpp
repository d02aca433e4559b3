/*
 * Finds trigger scripts that nothing connects, and RegisterTrigger assignments in the public
 * folder. dead_template works on the whole corpus: it reads the guide's keys once, then passes a
 * script whose name is a key or whose own text sets trigger at the start of a line.
 * public_register takes a single file and does not look at its path; that choice belongs to
 * public_lua.
 */
#include "ide-kiv-rules/rules/trigger.hpp"

#include <string>
#include <unordered_set>

#include "ide-core/regex.hpp"
#include "ide-kiv-rules/lua.hpp"
#include "ide-kiv-rules/rules/common.hpp"

namespace ide_kiv_rules::rules::trigger {

using ide_core::regex::Match;
using ide_core::regex::Regex;

void dead_template(const Corpus& corpus, registry::Pairs& out) {
    // Only a double-quoted key that opens a table is taken: ["登录"] = { counts, ['登录'] = { does
    // not.
    static const Regex GUIDE_KEY = Regex::fixed(R"re(\[\s*"([^"]+)"\s*\]\s*=\s*\{)re");
    static const Regex TRIGGER_LINE = Regex::fixed(R"((?m)^trigger\s*=\s*["'])");
    const std::string& kiv = corpus.dirs.server_kiv;
    if (kiv.empty()) return;
    const auto guide =
        Corpus::read_lua(corpus.root / kiv.substr(0, kiv.size() - 1) / "main/tguide.lua");
    if (!guide) return;
    // Comments are masked but strings kept: the keys are strings, and a commented-out entry must
    // not count.
    const std::string masked = lua::mask(*guide, lua::scan(*guide), false);
    std::unordered_set<std::string> keys;
    for (const Match& m : GUIDE_KEY.find_all(masked))
        keys.insert(std::string(*m.group(masked, 1)));
    // Without this, a guide with no keys would turn each script lacking a trigger line into a hit.
    if (keys.empty()) return;
    const std::string prefix = corpus.dirs.server_dev + "触发/";
    for (const SourceFile& f : corpus.files) {
        if (f.ext != "lua" || !f.rel.starts_with(prefix) || !out.wants(f.rel)) continue;
        // Subfolders do not matter: 触发/子目录/登录.lua is looked up as 登录.
        const std::string name = f.rel.substr(f.rel.rfind('/') + 1);
        const std::size_t dot = name.rfind('.');
        const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        if (keys.contains(stem)) continue;
        struct Wired {
            bool checked = true, wired = false;
            std::vector<Hit> notes;
        };
        static constexpr corpus::DerivedKey<Wired> WIRED;
        // The derived value rests on the script's text alone; the comparison with the guide stays
        // outside it.
        const Wired& w = f.derived<WIRED>([&] {
            Wired made;
            made.checked = each_match(TRIGGER_LINE, decoded(f.nocomment()), "trigger.dead-template",
                                      f, made.notes, [&](const Match&) { made.wired = true; });
            return made;
        });
        // After a search that gave up, an unset `wired` proves nothing, so the notes go out in
        // place of a verdict.
        if (!w.checked) {
            for (const Hit& h : w.notes)
                out.emplace_back(f.rel, h);
            continue;
        }
        if (w.wired) continue;
        out.emplace_back(f.rel, Hit::file(fill("触发文件 `{}` 的名字不在 main/tguide.lua "
                                               "里，文件顶层也没有 trigger = \"引擎名\"："
                                               "写了 main 也不会接到引擎（死模板）",
                                               {name}),
                                          "要用就在顶层写 trigger = \"引擎触发名\"，或改成 tguide "
                                          "里已有的文件名；不用就删掉；"
                                          "业务逻辑改走业务文件的 RegisterTrigger"));
    }
}

bool public_lua(const Corpus& corpus, const SourceFile& f) {
    return f.ext == "lua" && f.rel.starts_with(corpus.dirs.server_dev + "公共/");
}

void public_register(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    // Matches at column one only, so an indented assignment is passed over; code() hides those in
    // strings and comments.
    static const Regex REGISTER = Regex::fixed(R"((?m)^RegisterTrigger\s*=)");
    each_match(REGISTER, decoded(f.code()), "trigger.public-register", f, out, [&](const Match& m) {
        out.push_back(span_hit(
            f, "公共/ 下的文件不能挂触发：RegisterTrigger 在这里不会被接线",
            "公共库只暴露回调表（如 ZS.xxx.hooks.login），由业务文件的 RegisterTrigger 接线",
            m.start, m.end));
    });
}

} // namespace ide_kiv_rules::rules::trigger
