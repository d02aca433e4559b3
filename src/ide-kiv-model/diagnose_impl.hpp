#pragma once
// The steps of `KivModel::diagnose`, each appending its findings in its own order.

#include <vector>

#include "ide-kiv-model/model.hpp"

namespace ide_kiv_model::diagnose {

using Out = std::vector<Diag>;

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
