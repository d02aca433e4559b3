#pragma once
// The steps of `KivModel::diagnose`, each appending its findings in its own order.

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tbb/concurrent_unordered_map.h>
#include <tbb/parallel_for.h>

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
    // The files that are one of `entries` or below one.
    Kept(const KivModel& m, const std::vector<std::string>& entries);
    std::span<const FileModel* const> files() const { return files_; }
    // Whether findings on `path` (a file's path in the model) are reported.
    bool has(std::string_view path) const;
    bool whole() const { return whole_; }

    // Every file of the model, in path order: what a step learns of the whole project.
    using File = KivModel::ListedFile;
    std::span<const File> every() const { return every_; }

private:
    bool whole_ = true;
    std::vector<const FileModel*> files_;
    std::vector<std::string_view> paths_; // of `files_`, when not whole
    std::span<const File> every_;
};

// `KivModel::has_define` answered once per key within a step, from any of its threads: a
// module or function named in thousands of places is searched for its definition once.
class Defines {
public:
    explicit Defines(const KivModel& m) : m_(m) {}
    bool operator()(KeyTag tag, std::string_view name) const;

private:
    const KivModel& m_;
    mutable tbb::concurrent_unordered_map<const Key*, bool> seen_;
};

// `fn(file, part)` over every file on several threads, each run of consecutive files into
// its own part, the parts in path order: a pass over every file is mostly waiting for memory.
template <typename Part, typename Fn> std::vector<Part> every_in_parts(const Kept& kept, Fn&& fn) {
    constexpr std::size_t PER_PART = 256;
    const auto every = kept.every();
    std::vector<Part> parts((every.size() + PER_PART - 1) / PER_PART);
    tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) {
        const std::size_t end = std::min(every.size(), (i + 1) * PER_PART);
        for (std::size_t at = i * PER_PART; at < end; ++at)
            fn(every[at], parts[i]);
    });
    return parts;
}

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
