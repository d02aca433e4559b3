// Callback strings that name nothing, reserved variable keys, and variable reads whose
// type or cache prefix no write matches.

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "ide-kiv-model/diagnose/diagnose_impl.hpp"
#include "ide-kiv-model/extract.hpp"
#include "ide-kiv-model/fill.hpp"
#include "ide-kiv-model/query_impl.hpp"
#include "ide-kiv-model/vars.hpp"

namespace ide_kiv_model::diagnose {

namespace {

constexpr std::string_view CODE_CALLBACK = "callback.unresolved";

bool holds(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// A top-level name can be known in two ways: as a function definition that is not local, or
// through the file's list of global names. Either is enough.
bool defines_global(const FileModel& file, std::string_view fn) {
    const auto& extra = file.extra;
    return std::any_of(extra.functions.begin(), extra.functions.end(),
                       [&](const FnDef& d) { return d.name == fn && !d.local; }) ||
           holds(extra.global_names, fn);
}

// The last path segment without every trailing ".lua".
std::string_view file_stem(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash != std::string_view::npos) path = path.substr(slash + 1);
    while (path.ends_with(".lua"))
        path.remove_suffix(4);
    return path;
}

// "目录:文件:函数": a top-level function of that file below the directory of the server
// development tree. A directory with no indexed file is not judged. Each directory's files
// are grouped by stem once, on its first callback.
class DirCallbacks {
public:
    // Holds a reference to the model and views into its paths, so it must not outlive the model.
    explicit DirCallbacks(const KivModel& m) : m_(m) {}

    // The layout must have a server development directory, which is used here without a check; the
    // caller tests for it first. `a`, `b` and `c` of the target are the directory, the file stem
    // and the function.
    bool resolves(const extract::CallbackTarget& t) {
        // The cache key is the full start of the path with its closing slash. `fresh` is true only
        // on the first callback into a directory, so later ones go straight to the lookup.
        auto [dir, fresh] = dirs_.try_emplace(fill("{}/{}/", {*m_.layout.server_dev, t.a}));
        if (fresh) {
            const auto& lead = dir->first;
            for (auto it = m_.files.lower_bound(lead);
                 it != m_.files.end() && it->first.starts_with(lead); ++it) {
                // Set as soon as one file is found, to tell an unknown directory from a known one
                // that lacks the stem. The first is let pass, the second is reported.
                dir->second.any = true;
                dir->second.by_stem[file_stem(it->first)].push_back(it->second.get());
            }
        }
        if (!dir->second.any) return true;
        auto stem = dir->second.by_stem.find(t.b);
        if (stem == dir->second.by_stem.end()) return false;
        // Files in subdirectories are grouped under the same directory by their last segment, so
        // several can share a stem. One that defines the function is enough.
        return std::any_of(stem->second.begin(), stem->second.end(),
                           [&](const FileModel* f) { return defines_global(*f, t.c); });
    }

private:
    struct Dir {
        bool any = false;
        std::unordered_map<std::string_view, std::vector<const FileModel*>> by_stem;
    };
    const KivModel& m_;
    std::unordered_map<std::string, Dir> dirs_;
};

} // namespace

// First gathers forms and server globals from the whole project, as a callback may name a function
// in any file, then checks the callbacks of the kept files against them.
void d_callbacks(const KivModel& m, const Kept& kept, Out& out) {
    std::unordered_multimap<std::string_view, const FormInfo*> forms;
    std::unordered_set<std::string_view> server_globals;
    // For some files, only the server globals their callbacks name.
    std::unordered_set<std::string_view> named;
    // If the kept files name no global function, `named` stays empty and the global names of the
    // other files are not read.
    if (!kept.whole()) {
        each_kept_fact(kept, [&](const FileModel&, const Fact& f) {
            // Has to select the same callbacks as the check of global functions further down. A
            // callback missed here would not have its server global collected and would be
            // reported by mistake.
            if (f.role == ROLE_USE && f.kind == fact_kind::GLOBAL_FN_CALLBACK &&
                f.key.tag == KeyTag::GlobalFn)
                named.insert(f.key.name.view());
        });
    }
    // Holds only views and pointers into the file models, so joining the parts copies no text.
    struct Found {
        std::vector<std::pair<std::string_view, const FormInfo*>> forms;
        std::vector<std::string_view> globals;
    };
    auto note = [&](const Kept::File& f, Found& into) {
        const FileModel& file = *f.file;
        if (file.kind.tag == FileKindTag::FormFile && file.extra.form_info)
            into.forms.emplace_back(file.kind.name, &*file.extra.form_info);
        if (file.kind.server_side() && (kept.whole() || !named.empty())) {
            for (const auto& g : file.extra.global_names)
                if (kept.whole() || named.contains(g)) into.globals.push_back(g);
        }
    };
    // Several forms may have the same name; the multimap keeps all of them, while repeated globals
    // fall together in the set.
    auto take = [&](const Found& found) {
        forms.insert(found.forms.begin(), found.forms.end());
        server_globals.insert(found.globals.begin(), found.globals.end());
    };
    if (kept.whole()) {
        // Every server global: one list, not many to merge.
        Found found;
        for (const auto& f : kept.every())
            note(f, found);
        take(found);
    } else {
        for (const auto& part : every_in_parts<Found>(kept, note))
            take(part);
    }
    // Built once and then only asked, so all slices can use the same one.
    const Defines defined(m);
    in_slices(kept, out, [&](std::span<const FileModel* const> files, Out& found) {
        // `resolves` fills its cache as it is asked, so each slice has its own and none changes
        // another's. A directory may be read again in another slice, with the same result.
        DirCallbacks dirs(m);
        // Puts at most one finding on a fact. Each branch either returns because the name is found
        // or cannot be judged, or reports and returns.
        auto check = [&](const FileModel& file, const Fact& f) {
            if (f.role != ROLE_USE ||
                (f.kind != fact_kind::CALLBACK_STRING && f.kind != fact_kind::GLOBAL_FN_CALLBACK))
                return;
            const std::string_view name = f.key.name;
            auto report = [&](std::string message, std::string_view hint) {
                found.push_back(diag(*file.path, f.range, CODE_CALLBACK, std::move(message), hint));
            };
            switch (f.key.tag) {
            case KeyTag::FormFn: {
                // The name is split at its first slash: "shop/open" asks for function "open" in
                // form "shop". Without a slash there is no function to look for.
                auto slash = name.find('/');
                if (slash == std::string_view::npos) return;
                std::string_view form = name.substr(0, slash);
                std::string_view fn = name.substr(slash + 1);
                // It is enough that one of the forms with this name has the function.
                auto [from, to] = forms.equal_range(form);
                for (auto it = from; it != to; ++it) {
                    if (holds(it->second->fn_names, fn)) return;
                }
                report(fill("回调串指向 表单 `{}` 的函数 `{}`，但表单或函数不存在", {form, fn}),
                       "核对 表单:文件:函数 三段是否都存在");
                return;
            }
            case KeyTag::ModePath: {
                // Both the module and the full path must be defined. A name without a slash cannot
                // pass and is reported.
                auto slash = name.find('/');
                if (slash != std::string_view::npos &&
                    defined(KeyTag::Mode, name.substr(0, slash)) && defined(KeyTag::ModePath, name))
                    return;
                // Shows the path with full-width colons, close to the way callbacks are written:
                // "bag/main/open" appears as "bag：main：open".
                std::string shown;
                for (char c : name) {
                    if (c == '/')
                        shown += "：";
                    else
                        shown += c;
                }
                report(fill("回调串指向 业务 `{}`，但模块或函数不存在", {shown}),
                       "核对 业务:文件:函数 三段是否都存在");
                return;
            }
            case KeyTag::GlobalFn:
                break;
            default:
                return;
            }
            if (f.kind == fact_kind::GLOBAL_FN_CALLBACK) {
                // A name may be defined as a fact of the model or be a global of any server file;
                // with only some files kept, `server_globals` still has it if it exists, since the
                // name was put in `named` above.
                if (defined(KeyTag::GlobalFn, name) || server_globals.contains(name)) return;
                report(
                    fill("回调 `{}` 不是已知的全局函数：没有 registergfun，也不是 _g / _schedule_ "
                         "前缀的顶层函数",
                         {name}),
                    "用 registergfun(\"名字\", 函数) 注册，或把函数改名为 _g "
                    "开头；回调串里的名字要逐字一致");
                return;
            }
            // Plain callback strings that come this far still hold their raw text. A form other
            // than directory, file and function has no target to look up and is reported as
            // unreadable.
            auto target = extract::parse_callback(name);
            if (target.kind != extract::CallbackTarget::Dir) {
                report(fill("回调串 `{}` 无法解析（应为 @函数名、global:call:_g函数 或 "
                            "目录:文件:函数）",
                            {name}),
                       "按 手册 06 §7.4 的格式写；子目录用 目录:子目录/文件:函数");
                return;
            }
            // The layout must be tested first, because `resolves` uses the directory without a
            // check. With no such directory the callback is not judged.
            if (!m.layout.server_dev || dirs.resolves(target)) return;
            report(fill("回调串 `{}`：{}/ 下找不到文件 `{}` 里的顶层函数 `{}`",
                        {name, target.a, target.b, target.c}),
                   "回调串格式 目录:文件:函数；文件名不含 .lua，函数必须是该文件顶层函数");
        };
        for (const FileModel* file : files)
            for (const Fact& f : file->facts.facts)
                check(*file, f);
    });
}

namespace {

// The names in the list must match exactly, while the two tests after it are on the start of the
// key, so "sys_x" is refused as well as "sys_". An empty result means the key is free.
std::string_view reserved_reason(std::string_view key) {
    for (std::string_view k :
         {"_kiv_sync", "_lock_form", "_lastClick", "_sync_cross", "_sync_client", "_un_find_fun"}) {
        if (key == k) return "框架保留键";
    }
    if (key.starts_with("ui_open")) return "框架表单网关保留前缀 ui_open*";
    if (key.starts_with("sys_")) return "引擎占用 sys_ 前缀";
    return {};
}

// Must be taken from the type with the highest value, because types index arrays and bits by their
// number. The written types are kept in 8 bits, so there is room for at most 8 types.
constexpr auto TYPE_COUNT = static_cast<unsigned>(VarType::Big) + 1;
// Likewise must come from the scope with the highest value, as scopes index the arrays below
// without a check.
constexpr auto SCOPE_COUNT = static_cast<unsigned>(VarScope::Cross) + 1;

} // namespace

// Collects the writes of the project, compares the kept files' reads with them, and ends with a
// separate check of cache keys read on the client. A read is reported only if the key is written
// under another type; a key nobody writes is left alone.
void d_vars(const KivModel& m, const Kept& kept, Out& out) {
    // Written types per (scope, key), one bit per type in type order; partial writes'
    // known prefixes per (scope, type).
    struct Writes {
        // Types numbered 0 and 2 written to one key give the bits 101, that is 5.
        std::unordered_map<std::string_view, std::uint8_t> exact[SCOPE_COUNT];
        std::set<std::string_view> partial[SCOPE_COUNT][TYPE_COUNT];
    };
    // Only reads of a full key can be compared with the writes. A key known just in part, or a
    // read of type `Big`, is not judged.
    auto judged = [](const VarAccess& v) {
        return !v.write && !v.partial && v.vtype != VarType::Big;
    };
    // For some files, only the keys they read are written down, and nothing when they
    // read none.
    std::unordered_set<std::string_view> read[SCOPE_COUNT];
    // And only the partial writes whose prefix starts a key they read.
    std::unordered_set<std::string_view> read_prefixes[SCOPE_COUNT];
    // Stays false when the kept files make no read to judge, and then the writes of the project
    // are not gathered at all.
    bool reads = kept.whole();
    if (!kept.whole()) {
        for (const FileModel* file : kept.files()) {
            for (const auto& v : file->extra.vars) {
                if (!judged(v)) continue;
                const auto scope = static_cast<unsigned>(v.scope);
                read[scope].insert(v.key);
                // Goes from the empty start up to the full key: "hp" gives "", "h" and "hp". The
                // empty one is needed for writes of which no part of the key is known.
                for (std::size_t n = 0; n <= v.key.size(); ++n)
                    read_prefixes[scope].insert(std::string_view(v.key).substr(0, n));
                reads = true;
            }
        }
    }
    // For a partial write `key` is the known start of the key. It goes into a set of its own,
    // because it can cover many keys.
    auto note = [&](const Kept::File& f, Writes& into) {
        for (const auto& v : f.file->extra.vars) {
            if (!v.write) continue;
            const auto scope = static_cast<unsigned>(v.scope);
            if (v.partial) {
                if (kept.whole() || read_prefixes[scope].contains(v.key))
                    into.partial[scope][static_cast<unsigned>(v.vtype)].insert(v.key);
            } else if (kept.whole() || read[scope].contains(v.key))
                into.exact[scope][v.key] |=
                    static_cast<std::uint8_t>(1u << static_cast<unsigned>(v.vtype));
        }
    };
    Writes writes;
    if (kept.whole()) {
        // The whole project's tables are large: made once, in order, not made in parts and
        // merged.
        for (const auto& f : kept.every())
            note(f, writes);
    } else if (reads) {
        // The bits are joined per key and the prefix sets are merged. `merge` moves entries out of
        // the part, which is why the parts are not const.
        for (auto& part : every_in_parts<Writes>(kept, note)) {
            for (unsigned scope = 0; scope < SCOPE_COUNT; ++scope) {
                for (const auto& [key, types] : part.exact[scope])
                    writes.exact[scope][key] |= types;
                for (unsigned type = 0; type < TYPE_COUNT; ++type)
                    writes.partial[scope][type].merge(part.partial[scope][type]);
            }
        }
    }
    const auto& exact = writes.exact;
    const auto& partial = writes.partial;
    // Tries each start of the read key in the set, rather than testing each prefix against the
    // key. After a partial write of "task_" in the same scope and type, a read of "task_12" is
    // covered at length 5.
    auto covered_by_partial = [&](const VarAccess& v) {
        const auto& prefixes =
            partial[static_cast<unsigned>(v.scope)][static_cast<unsigned>(v.vtype)];
        if (prefixes.empty()) return false;
        for (std::size_t n = 0; n <= v.key.size(); ++n) {
            if (prefixes.contains(std::string_view(v.key).substr(0, n))) return true;
        }
        return false;
    };
    for (const FileModel* file : kept.files()) {
        const std::string& path = *file->path;
        // Frees these files from the check of reserved keys only; their reads are still compared
        // with the writes.
        const bool framework_trigger = path.find("/触发/KIV/") != std::string::npos;
        for (const auto& v : file->extra.vars) {
            // Stands before the `judged` test on purpose, because a reserved key is refused for
            // writes, partial keys and `Big` variables as well.
            if (!framework_trigger) {
                if (auto reason = reserved_reason(v.key); !reason.empty()) {
                    out.push_back(diag(path, v.range, "var.reserved-key",
                                       fill("变量键 `{}` 不能用：{}", {v.key, reason}),
                                       "换一个业务自己的键名（建议「模块缩写_」前缀）"));
                }
            }
            if (!judged(v)) continue;
            const auto& in_scope = exact[static_cast<unsigned>(v.scope)];
            auto it = in_scope.find(v.key);
            std::uint8_t written = it == in_scope.end() ? 0 : it->second;
            // One write of the right type settles the read, even if others use a different type.
            if (written & (1u << static_cast<unsigned>(v.vtype))) continue;
            if (covered_by_partial(v)) continue;
            std::vector<std::string_view> types;
            for (unsigned t = 0; t < TYPE_COUNT; ++t) {
                // `Big` is not offered as the type the key was written with.
                if (t != static_cast<unsigned>(VarType::Big) && (written & (1u << t)))
                    types.push_back(vars::type_label(static_cast<VarType>(t)));
            }
            auto labels = join(types, " / ");
            // Empty when the key has no full write, or only `Big` ones. Then there is no other
            // type to point to and nothing is reported.
            if (labels.empty()) continue;
            out.push_back(diag(
                path, v.range, "var.type-mismatch",
                fill("{}变量 `{}` 按 {} 读取，但工程里只按 {} 写入过（前缀不同，读到的永远是空）",
                     {vars::scope_label(v.scope), v.key, vars::type_label(v.vtype), labels}),
                "读写用同一类型的 get*/set*，或统一改键名"));
        }
    }

    // Client reads of cache keys: what the server pushes is gathered only when a kept file
    // makes one.
    auto cache_read = [](const Fact& f) {
        // Takes only whole keys with a cache prefix: without one there is no type to compare with
        // what the server pushes.
        return f.key.tag == KeyTag::SyncKey && f.role == ROLE_READ && !f.is_prefix() &&
               f.rank != 0 && vars::has_cache_prefix(f.key.name);
    };
    if (!kept.whole()) {
        bool cache_reads = false;
        each_kept_fact(kept, [&](const FileModel&, const Fact& f) {
            cache_reads = cache_reads || cache_read(f);
        });
        // Leaves the whole function, which is right only as long as nothing but the cache check
        // follows.
        if (!cache_reads) return;
    }
    std::unordered_set<std::string_view> pushed;
    std::unordered_map<std::string_view, std::vector<std::string_view>> pushed_by_base;
    // Reads the whole project even if few files are kept, since the push of a key can be in any of
    // them.
    query::each_fact(m, [&](const FileModel&, const Fact& f) {
        if (f.key.tag != KeyTag::SyncKey || f.role != ROLE_WRITE) return;
        pushed.insert(f.key.name.view());
        // Groups the pushed keys without their type: "int_hp" and "str_hp" both go under "hp". A
        // key written in several places is listed as often.
        pushed_by_base[vars::strip_cache_prefix(f.key.name)].push_back(f.key.name.view());
    });
    // Whether some write covers a read key, asked once per key.
    std::unordered_map<std::string_view, bool> written_keys;
    each_kept_fact(kept, [&](const FileModel& file, const Fact& f) {
        // The cheap test on the exact name comes first, so that the wider query below runs only
        // for keys that were not pushed under that very name.
        if (!cache_read(f) || pushed.contains(f.key.name.view())) return;
        // `covered` points at the stored answer. It starts as false and is filled in only on the
        // first visit, so many reads of one key cost a single query.
        auto [covered, fresh] = written_keys.try_emplace(f.key.name.view(), false);
        if (fresh) {
            auto matches = query::matching(m, f.key, 0);
            covered->second =
                std::any_of(matches.begin(), matches.end(),
                            [](const query::Match& x) { return x.fact->role == ROLE_WRITE; });
        }
        if (covered->second) return;
        auto base = pushed_by_base.find(vars::strip_cache_prefix(f.key.name));
        // Nothing is pushed under any type of this key, so there is no mismatch to show, and the
        // read is left alone.
        if (base == pushed_by_base.end()) return;
        // A copy, as the stored list serves other reads of the same base. Sorting puts equal names
        // side by side for `unique`: "str_hp", "int_hp", "int_hp" is shown as "int_hp / str_hp".
        auto list = base->second;
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        auto joined = join(list, " / ");
        out.push_back(
            diag(*file.path, f.range, "var.type-mismatch",
                 fill("客户端读缓存键 `{}`，服务端只推送了 {}（类型不同，缓存里没有这个键）",
                      {f.key.name, joined}),
                 "客户端改用与服务端 set*(…, true) 对应的 getPlayer* / registerListen*"));
    });
}

} // namespace ide_kiv_model::diagnose
