#pragma once
// The steps of `KivModel::diagnose`, each appending its findings in its own order.

#include <unordered_map>
#include <vector>

#include "ide-kiv-model/model.hpp"

namespace ide_kiv_model::diagnose {

using Out = std::vector<Diag>;

// `KivModel::has_define` answered once per key within a step: a module or function named
// in thousands of places is searched for its definition once.
class Defines {
public:
    explicit Defines(const KivModel& m) : m_(m) {}
    bool operator()(KeyTag tag, std::string_view name);

private:
    const KivModel& m_;
    std::unordered_map<const Key*, bool> seen_;
};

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
