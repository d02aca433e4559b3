#pragma once
// The steps of `KivModel::diagnose`, each appending its findings in its own order.

#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tbb/concurrent_unordered_map.h>

#include "ide-core/once.hpp"
#include "ide-kiv-model/model.hpp"

namespace ide_kiv_model::diagnose {

using Out = std::vector<Diag>;

// The files a diagnose reports on, in path order: every file, or those the caller keeps.
// A step reports only on these; what it learns of the whole project it learns from every
// file, so that a kept file's findings are those of the whole diagnose.
class Kept {
public:
    // Every file when `keep` is null.
    Kept(const KivModel& m, const std::function<bool(std::string_view)>* keep);
    std::span<const FileModel* const> files() const { return files_; }
    // Whether findings on `path` (a file's path in the model) are reported.
    bool has(std::string_view path) const;
    bool whole() const { return whole_; }
    // The fact `query::resolve` finds, mostly without searching the paths: a key named in
    // thousands of places is resolved for one file as for the whole project.
    const Fact* fact(const FactRef& ref) const;

    // Every file of the model, in path order: what a step learns of the whole project. A
    // list, as the steps walk it many times over and a tree's nodes lie all over the heap.
    struct File {
        const std::string* path; // the model's key
        const FileModel* file;
    };
    std::span<const File> every() const { return every_; }

private:
    const KivModel& m_;
    bool whole_ = true;
    std::vector<const FileModel*> files_;
    std::vector<std::string_view> paths_; // of `files_`, when not whole
    std::vector<File> every_;
    // Every file by its path object, on first use: sorted by the object's address.
    mutable ide_core::Once by_path_once_;
    mutable std::vector<std::pair<const std::string*, const FileModel*>> by_path_;
};

// `KivModel::has_define` answered once per key within a step, from any of its threads: a
// module or function named in thousands of places is searched for its definition once.
class Defines {
public:
    Defines(const KivModel& m, const Kept& kept) : m_(m), kept_(kept) {}
    bool operator()(KeyTag tag, std::string_view name) const;

private:
    const KivModel& m_;
    const Kept& kept_;
    mutable tbb::concurrent_unordered_map<const Key*, bool> seen_;
};

// Whether a map by file path holds a kept file.
template <typename Map> bool any_kept(const Kept& kept, const Map& by_path) {
    if (kept.whole()) return !by_path.empty();
    for (const auto& [path, value] : by_path) {
        if (kept.has(path)) return true;
    }
    return false;
}

// `query::each_fact` over the kept files.
template <typename Fn> void each_kept_fact(const Kept& kept, Fn&& fn) {
    for (const FileModel* file : kept.files()) {
        for (const Fact& f : file->facts.facts)
            fn(*file, f);
    }
}

// A step's pass over the kept files, in slices on several threads, each slice into its own
// list, joined in file order: the list one pass in order makes. A memo the slices share must
// take many threads at once, as `Defines` does.
using Slice = std::function<void(std::span<const FileModel* const> files, Out& out)>;
void in_slices(const Kept& kept, Out& out, const Slice& slice);

void d_form_posts(const KivModel& m, const Kept& kept, Out& out);
void d_ui_modes(const KivModel& m, const Kept& kept, Out& out);
void d_notices(const KivModel& m, const Kept& kept, Out& out);
void d_callbacks(const KivModel& m, const Kept& kept, Out& out);
void d_vars(const KivModel& m, const Kept& kept, Out& out);
void d_timers(const KivModel& m, const Kept& kept, Out& out);
void d_scripts(const KivModel& m, const Kept& kept, Out& out);
void d_marks(const KivModel& m, const Kept& kept, Out& out);
void d_listens(const KivModel& m, const Kept& kept, Out& out);
void d_official_refs(const KivModel& m, const Kept& kept, Out& out);

} // namespace ide_kiv_model::diagnose
