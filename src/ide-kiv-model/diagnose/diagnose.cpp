// The run of the model's own checks, and the first three: client posts to forms, UI
// packages and business modules that do not exist, and notices nobody subscribes to.

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "ide-kiv-model/diagnose/diagnose_impl.hpp"
#include "ide-kiv-model/fill.hpp"
#include "ide-kiv-model/query_impl.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_model {

// The code stays a view: a `Code` is built at compile time from one of `CODES`, so its text
// outlives the result. The path and the hint are copied, so callers may pass views that end
// sooner.
Diag diagnose::diag(std::string_view file, Range range, Code code, std::string message,
                    std::string_view hint) {
    return Diag{std::string(file), range, code.view(), std::move(message), std::string(hint)};
}

namespace {

std::vector<Diag> run_steps(const KivModel& m, const diagnose::Kept& kept) {
    using Step = void (*)(const KivModel&, const diagnose::Kept&, diagnose::Out&);
    // A step's place here is its number in the sort below, so moving one changes the output order
    // of findings that share file, start and code.
    static constexpr Step STEPS[] = {diagnose::d_form_posts, diagnose::d_ui_modes,
                                     diagnose::d_notices,    diagnose::d_callbacks,
                                     diagnose::d_vars,       diagnose::d_timers,
                                     diagnose::d_scripts,    diagnose::d_marks,
                                     diagnose::d_listens,    diagnose::d_official_refs};
    // The steps only read the model: side by side, each into its own list, joined in order.
    std::array<diagnose::Out, std::size(STEPS)> found;
    tbb::parallel_for(std::size_t{0}, std::size(STEPS),
                      [&](std::size_t i) { STEPS[i](m, kept, found[i]); });
    // By file, then position, then code; ties keep the joined order, which the last key keeps
    // on many threads too. Each diagnostic is moved once, a duplicate of the one before not.
    struct At {
        std::uint32_t step, index;
    };
    std::vector<At> order;
    std::size_t total = 0;
    for (const auto& step : found)
        total += step.size();
    order.reserve(total);
    for (std::uint32_t s = 0; s < found.size(); ++s)
        for (std::uint32_t i = 0; i < found[s].size(); ++i)
            order.push_back({s, i});
    tbb::parallel_sort(order.begin(), order.end(), [&](const At& x, const At& y) {
        const Diag& a = found[x.step][x.index];
        const Diag& b = found[y.step][y.index];
        if (const int c = a.file.compare(b.file)) return c < 0;
        // Neither the end of the range nor the message is a key, so findings that differ only
        // there keep the order their steps made them in.
        if (a.range.start != b.range.start) return a.range.start < b.range.start;
        if (const int c = a.code.compare(b.code)) return c < 0;
        return x.step != y.step ? x.step < y.step : x.index < y.index;
    });
    std::vector<Diag> out;
    out.reserve(order.size());
    for (const At& at : order) {
        Diag& d = found[at.step][at.index];
        // Only the last finding kept is compared, over all five fields. X, X, Y, X at one place
        // therefore becomes X, Y, X: the last X stays because Y stands between.
        if (out.empty() || !(out.back() == d)) out.push_back(std::move(d));
    }
    return out;
}

} // namespace

std::vector<Diag> KivModel::diagnose() const {
    return run_steps(*this, diagnose::Kept(*this, nullptr));
}

// `keep` is called once per file of the model, one after another on the caller's thread, while
// `Kept` is built; the steps on other threads do not call it.
std::vector<Diag> KivModel::diagnose(const std::function<bool(std::string_view)>& keep) const {
    return run_steps(*this, diagnose::Kept(*this, &keep));
}

std::vector<Diag> KivModel::diagnose_under(const std::vector<std::string>& entries) const {
    return run_steps(*this, diagnose::Kept(*this, entries));
}

// Walks the key's references on each call. A name that is used but has no definition can be in the
// index too, so finding the key is not enough.
bool KivModel::has_define(KeyTag tag, std::string_view name) const {
    auto it = index.find(Key{tag, std::string(name)});
    if (it == index.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [](const FactRef& ref) { return ref.role == ROLE_DEFINITION; });
}

namespace diagnose {

// The lists and views held here point into the model, so the model must stay unchanged for as long
// as this object is in use.
Kept::Kept(const KivModel& m, const std::function<bool(std::string_view)>* keep)
    : whole_(keep == nullptr), every_(m.file_list) {
    for (const File& f : every_) {
        if (whole_ || (*keep)(*f.path)) {
            files_.push_back(f.file);
            // Filled in path order because `every_` has it; `has` searches this list by halves and
            // needs that order.
            if (!whole_) paths_.push_back(*f.path);
        }
    }
}

// `has` and the steps need path order, so this relies on `at_or_below` returning ascending
// indices, with no index twice when entries overlap, as a directory and a file in it do.
Kept::Kept(const KivModel& m, const std::vector<std::string>& entries)
    : whole_(false), every_(m.file_list) {
    const std::vector<std::size_t> at = ide_vfs::path::at_or_below(
        m.file_list, entries, [](const File& f) -> const std::string& { return *f.path; });
    for (const std::size_t i : at) {
        files_.push_back(every_[i].file);
        paths_.push_back(*every_[i].path);
    }
}

bool Kept::has(std::string_view path) const {
    return whole_ || std::binary_search(paths_.begin(), paths_.end(), path);
}

void in_slices(const Kept& kept, Out& out, const Slice& slice) {
    const auto files = kept.files();
    constexpr std::size_t PER_SLICE = 64;
    // Rounded up: 130 files give (130 + 63) / 64 = 3 slices, of 64, 64 and 2 files. No files give
    // no slices, and `out` stays as it was.
    std::vector<Out> parts((files.size() + PER_SLICE - 1) / PER_SLICE);
    tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) {
        const std::size_t first = i * PER_SLICE;
        slice(files.subspan(first, std::min(PER_SLICE, files.size() - first)), parts[i]);
    });
    std::size_t total = out.size();
    for (const auto& part : parts)
        total += part.size();
    out.reserve(total);
    for (auto& part : parts)
        std::move(part.begin(), part.end(), std::back_inserter(out));
}

bool Defines::operator()(KeyTag tag, std::string_view name) const {
    auto it = m_.index.find(Key{tag, name});
    if (it == m_.index.end()) return false;
    // The memo is keyed by the address of the index's own key, so no name is copied into it; it
    // holds only while the index is not changed. Names missing from the index were answered above
    // and are not stored.
    if (auto seen = seen_.find(&it->first); seen != seen_.end()) return seen->second;
    // Two threads may both work it out: the same answer either way.
    const bool defined = std::any_of(it->second.begin(), it->second.end(), [](const FactRef& ref) {
        return ref.role == ROLE_DEFINITION;
    });
    seen_.emplace(&it->first, defined);
    return defined;
}

namespace {

// The first form file of each stem, in path order.
std::unordered_map<std::string_view, const FormInfo*> form_map(const Kept& kept) {
    // Built from every file, not just the kept ones, or a post to a form outside the kept set
    // would look like a missing form. `emplace` does not overwrite: of 表单/a.lua and 表单/sub/a.lua
    // the first in path order stays, and the functions of the other are not seen.
    std::unordered_map<std::string_view, const FormInfo*> forms;
    for (const auto& [path, file] : kept.every()) {
        if (file->kind.tag == FileKindTag::FormFile && file->extra.form_info)
            forms.emplace(file->kind.name, &*file->extra.form_info);
    }
    return forms;
}

bool lists_name(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace

void d_form_posts(const KivModel&, const Kept& kept, Out& out) {
    auto forms = form_map(kept);
    each_kept_fact(kept, [&](const FileModel& file, const Fact& f) {
        if (f.role != ROLE_USE ||
            (f.kind != fact_kind::FORM_SUBMIT && f.kind != fact_kind::FORM_POST) || f.rank == 0)
            return;
        const auto& path = *file.path;
        if (f.key.tag == KeyTag::Form) {
            if (!forms.contains(f.key.name.view())) {
                out.push_back(
                    diag(path, f.range, FORM_POST_MISSING_FORM.rule,
                         fill(FORM_POST_MISSING_FORM.message, {f.key.name}),
                         "表单名就是 dev/表单 下的文件名（不含 .lua）；核对拼写或补建表单文件"));
            }
        } else if (f.key.tag == KeyTag::FormFn) {
            // `a/g` is form `a` and function `g`, cut at the first slash; a key without a slash
            // names no function to check.
            auto slash = f.key.name.view().find('/');
            if (slash == std::string_view::npos) return;
            std::string_view form = std::string_view(f.key.name).substr(0, slash);
            std::string_view fn = std::string_view(f.key.name).substr(slash + 1);
            auto it = forms.find(form);
            // A missing form is reported through the `Form` key above, so this branch stays silent
            // about it. `*` names no single function.
            if (fn == "*" || it == forms.end()) return;
            const FormInfo& info = *it->second;
            // Existence comes first, so a missing function is not also called forbidden. With
            // functions f and g and the list {f}, `a/h` is missing and `a/g` is not allowed; a
            // form without a list, or with `*` in it, admits every function it has.
            if (!lists_name(info.fn_names, fn)) {
                out.push_back(diag(path, f.range, FORM_POST_MISSING_FN.rule,
                                   fill(FORM_POST_MISSING_FN.message, {form, fn}),
                                   "表单函数必须是该文件顶层的全局函数；核对函数名拼写"));
            } else if (info.allow && !lists_name(*info.allow, fn) &&
                       !lists_name(*info.allow, "*")) {
                out.push_back(diag(path, f.range, FORM_POST_NOT_ALLOWED.rule,
                                   fill(FORM_POST_NOT_ALLOWED.message, {form, fn}),
                                   "把函数名加进该表单的 "
                                   "setclientallowfun({...})，或确认这个函数本就不该被客户端调用"));
            }
        }
    });
}

void d_ui_modes(const KivModel& m, const Kept& kept, Out& out) {
    std::unordered_set<std::string_view> packages;
    for (const auto& [path, file] : kept.every()) {
        const auto& k = file->kind;
        // Only a file marked `main` makes a package: a directory holding just view.lua does not
        // count, and opening it is reported.
        if (k.main && (k.tag == FileKindTag::ClientUi || k.tag == FileKindTag::GuiLayout))
            packages.insert(k.name);
    }
    const Defines defined(m);
    in_slices(kept, out, [&](std::span<const FileModel* const> files, Out& found) {
        auto check = [&](const FileModel& file, const Fact& f) {
            if (f.rank == 0 || f.role != ROLE_USE) return;
            if (f.key.tag == KeyTag::UiPackage && f.kind == fact_kind::UI_OPEN &&
                !f.key.name.empty()) {
                if (!packages.contains(f.key.name.view())) {
                    found.push_back(diag(*file.path, f.range, UI_OPEN_MISSING.rule,
                                         fill(UI_OPEN_MISSING.message, {f.key.name}),
                                         "包名是 ui/ 下含 main.lua "
                                         "的目录名；核对拼写，或先建好界面包（可能还没导出布局）"));
                }
            } else if (f.key.tag == KeyTag::Mode && f.kind == fact_kind::MODE_USE) {
                // Modules are checked in server-side files only; the same `mode.Nope` in a client
                // file is passed over.
                if (!file.kind.server_side()) return;
                // Either source is enough, and the definition may lie in a file that is not kept,
                // since the index belongs to the whole model.
                if (m.official.mode_names.contains(f.key.name.str()) ||
                    defined(KeyTag::Mode, f.key.name))
                    return;
                found.push_back(
                    diag(*file.path, f.range, MODE_REF_MISSING.rule,
                         fill(MODE_REF_MISSING.message, {f.key.name}),
                         "mode 的键是 dev/业务 下文件的基名，或文件里 as=\"别名\" 声明的名字"));
            }
        };
        for (const FileModel* file : files)
            for (const Fact& f : file->facts.facts)
                check(*file, f);
    });
}

void d_notices(const KivModel& m, const Kept& kept, Out& out) {
    // A trigger published in many places is looked up once.
    std::unordered_map<const Key*, bool> handled;
    // `handled` is a plain map, which works because `each_kept_fact` stays on one thread; running
    // this step through `in_slices` would need a memo like that of `Defines`. A key with no index
    // entry has no listener and is not stored.
    auto has_handler = [&](const Key& key) {
        auto it = m.index.find(key);
        if (it == m.index.end()) return false;
        auto [slot, fresh] = handled.try_emplace(&it->first, false);
        if (fresh) {
            slot->second = std::any_of(it->second.begin(), it->second.end(),
                                       [](const FactRef& ref) { return ref.role == ROLE_LISTEN; });
        }
        return slot->second;
    };
    each_kept_fact(kept, [&](const FileModel& file, const Fact& f) {
        if (f.role != ROLE_PUBLISH || f.rank == 0) return;
        // A trigger the catalog knows counts as answered even when no file listens to it.
        if (m.catalog.lookup(f.key.name) || has_handler(f.key)) return;
        out.push_back(diag(
            *file.path, f.range, "trigger.notice-no-subscriber",
            fill("kiv:noticeTrigger(\"{}\")：整个工程没有订阅这个触发的处理者", {f.key.name}),
            "在需要响应的业务文件里 RegisterTrigger = { 触发名 = 函数 }；或确认事件名拼写一致"));
    });
}

} // namespace diagnose

} // namespace ide_kiv_model
