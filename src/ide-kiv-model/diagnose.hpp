#pragma once
// The model's own cross-file findings: `Diag`, built through `diagnose::diag`, and the
// pairing rule of listen registrations and cancels. `KivModel::diagnose` runs the steps.

#include <string>
#include <string_view>

#include "ide-kiv-model/types.hpp"

namespace ide_kiv_model {

struct Diag {
    std::string file;
    Range range;
    std::string_view code; // one of the rule ids, a constant
    std::string message;
    std::string hint;
    bool operator==(const Diag&) const = default;
};

namespace diagnose {

Diag diag(std::string_view file, Range range, std::string_view code, std::string message,
          std::string_view hint);

// Whether cancel `c` undoes registration `r`.
bool listen_matches(const ListenSite& r, const ListenSite& c);

} // namespace diagnose

} // namespace ide_kiv_model
