#pragma once
// Query, update and diagnostics figures on a built model, each beside its goal.

#include "ide-kiv-model/model.hpp"

namespace model_bench {

// Updates the indexed file closest to 200 KB in place (the file itself is not changed).
void query_figures(ide_kiv_model::KivModel& model, int repeat);

} // namespace model_bench
