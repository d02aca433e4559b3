#pragma once
// The steps of `KivModel::diagnose`, each appending its findings in its own order.

#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include <tbb/concurrent_unordered_map.h>

#include "ide-kiv-model/model.hpp"

namespace ide_kiv_model::diagnose {

using Out = std::vector<Diag>;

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

// A step's pass over the files, in slices on several threads, each slice into its own list,
// joined in file order: the list one pass in order makes. A memo the slices share must take
// many threads at once, as `Defines` does.
using Slice = std::function<void(std::span<const FileModel* const> files, Out& out)>;
void in_slices(const KivModel& m, Out& out, const Slice& slice);

void d_form_posts(const KivModel& m, Out& out);
void d_ui_modes(const KivModel& m, Out& out);
void d_notices(const KivModel& m, Out& out);
void d_callbacks(const KivModel& m, Out& out);
void d_vars(const KivModel& m, Out& out);
void d_timers(const KivModel& m, Out& out);
void d_scripts(const KivModel& m, Out& out);
void d_marks(const KivModel& m, Out& out);
void d_listens(const KivModel& m, Out& out);
void d_official_refs(const KivModel& m, Out& out);

} // namespace ide_kiv_model::diagnose
