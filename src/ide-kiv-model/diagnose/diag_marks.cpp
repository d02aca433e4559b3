// Marks the extractor left for constructs wrong only in a wider context: modules read
// while loading, attribute changes without recalculation, attribute groups overwritten
// in several files, and trigger handlers named like the framework's module hooks.

#include <algorithm>
#include <map>
#include <unordered_set>

#include "ide-kiv-model/diagnose/diagnose_impl.hpp"
#include "ide-kiv-model/fill.hpp"

namespace ide_kiv_model::diagnose {

// Goes over all files twice. Hook names must be complete before any trigger handler is judged,
// since the hook and the handler that shares its name can be in different files.
void d_marks(const KivModel&, const Kept& kept, Out& out) {
    // These two names count as hooks even if no file holds a mark for them; the marks add the
    // rest.
    std::unordered_set<std::string_view> hooks{"alarm_clock", "onLoginAttr"};
    for (const auto& [path, file] : kept.every()) {
        for (const auto& mark : file->extra.marks) {
            if (mark.kind == mark_kind::HOOK) hooks.insert(mark.name);
        }
    }
    std::map<std::string_view, std::map<std::string_view, Range>> groups;
    for (const auto& [at, file] : kept.every()) {
        const std::string& path = *at;
        // Every file's groups count; only a kept file's findings are made.
        const bool report = kept.has(path);
        for (const auto& mark : file->extra.marks) {
            // A file that is not kept is still read for its attribute groups, because it may be
            // the second user of a group that a kept file overwrites.
            if (!report && mark.kind != mark_kind::ATTR_GROUP) continue;
            switch (mark.kind) {
            case mark_kind::MODE_AT_LOAD:
                out.push_back(diag(path, mark.range, "biz.load-time-mode",
                                   fill("文件加载时（函数外）就访问 "
                                        "mode[\"{}\"]：业务文件还没加载完，可能失败或死循环",
                                        {mark.name}),
                                   "把访问挪进函数体，由触发或延迟回调在运行期调用"));
                break;
            case mark_kind::ATTR_GROUP:
                // Only a group set with "=" is counted, and a missing detail does not equal it.
                // The first range in each file stands for that file.
                if (mark.detail == "=") groups[mark.name].try_emplace(path, mark.range);
                break;
            case mark_kind::NO_RECALC:
                out.push_back(
                    diag(path, mark.range, "attr.no-recalc",
                         fill("函数 `{}` 里 {} 之后没有 recalcabilitys：属性要等下一次重算才生效",
                              {mark.name, mark.detail ? std::string_view(*mark.detail)
                                                      : std::string_view("AddAttListEx")}),
                         "紧跟 if recalcabilitys then recalcabilitys(actor) end（摘组同理）"));
                break;
            default:
                break;
            }
        }
        // Must stay below the loop over the marks: the groups of this file have to be noted before
        // it is left.
        if (!report) continue;
        const auto& fns = file->extra.functions;
        for (const auto& f : file->facts.facts) {
            if (f.kind != fact_kind::TRIGGER_TABLE) continue;
            // The trigger may have no handler that can be named, which gives null.
            const auto* h = file->facts.handler(f);
            if (!h || !hooks.contains(h->name)) continue;
            // Having the name of a hook is not enough: the same file must define the function as a
            // global. A local function of that name is not reported.
            bool global = std::any_of(fns.begin(), fns.end(), [&](const FnDef& d) {
                return d.name == h->name && !d.local;
            });
            if (!global) continue;
            out.push_back(diag(
                path, f.range, "trigger.hook-name-clash",
                fill("RegisterTrigger 指向的函数 `{}` 与 mode:callfunarr 钩子同名，框架分不清归属",
                     {h->name}),
                "RegisterTrigger 的处理函数改个名字，别与 alarm_clock / onLoginAttr "
                "这类约定钩子重名"));
        }
    }
    // Unlike a listen slot, a shared group is reported on each kept file that sets it. If a.lua
    // and b.lua both set group "x" and only a.lua is kept, there is one finding, on a.lua, and its
    // message names both paths.
    for (const auto& [group, users] : groups) {
        if (users.size() < 2 || !any_kept(kept, users)) continue;
        auto paths = join_keys(users, "、");
        auto message = fill("属性组 `{}` 以 \"=\" 整组覆盖，同名组还在 {} 个文件里使用：{}",
                            {group, num(users.size()), paths});
        for (const auto& [path, range] : users) {
            if (!kept.has(path)) continue;
            out.push_back(diag(path, range, "attr.group-overwrite", message,
                               "不同玩法用不同的属性组名，否则后设的会清掉先设的"));
        }
    }
}

} // namespace ide_kiv_model::diagnose
