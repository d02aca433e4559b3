#pragma once
// The server's memory breakdown, one line on standard error under `KIV_LS_TIMING`: estimates
// of what the model copies, the kept rule corpus and the shared findings hold (see
// ide-kiv-model/memory.hpp), beside the allocator's own figures and the resident size.
//
//   kiv-ls: memory after load: model files 120.3 MB, shared by both copies 118.0 MB, ...

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ide-kiv-model/model.hpp"
#include "ide-kiv-rules/corpus.hpp"
#include "kiv-ls/diag/diag.hpp"

namespace kiv_ls::memory {

// What the line reports on; absent parts are left out.
struct Parts {
    // The copies of the model (null ones skipped); their shared file models are counted once.
    std::vector<const ide_kiv_model::KivModel*> models;
    const ide_kiv_rules::corpus::Corpus* corpus = nullptr;
    // What the worker keeps of its last pass for the next one.
    const ide_kiv_rules::corpus::Previous* previous = nullptr;
    diag::SharedFindings* findings = nullptr;
};

// "kiv-ls: memory <when>: ..." with its figures in MB, "label 1.5 MB" each, ", " between them.
std::string line(std::string_view when, const Parts& parts);

// What a file's kept findings hold beyond their own object, as the findings figure counts them;
// and what a rule engine's finding held before it was stored, to weigh the two.
std::size_t heap(const diag::StoredFile& stored);
std::size_t heap(const ide_kiv_rules::Finding& finding);

} // namespace kiv_ls::memory
