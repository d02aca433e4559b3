#pragma once
// The rule engine's entry: `check` reads `.kiv/rules.toml`, gathers the corpus, runs the
// registry's rules in order, forwards the source model's diagnostics and returns the
// de-duplicated, sorted findings with their counts.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ide-core/error.hpp"
#include "ide-kiv-model/types.hpp"
#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"
#include "ide-kiv-rules/registry.hpp"

namespace ide_kiv_project {
struct KivProject;
}
namespace ide_kiv_model {
struct Diag;
}

namespace ide_kiv_rules {

// One diagnostic of the source model; the range is 0-based.
struct ModelDiag {
    std::string file;
    std::string message;
    std::string hint;
    std::string code;
    std::uint32_t start_line = 0, start_col = 0, end_line = 0, end_col = 0;
};

// What the run asks of the source model: its project-wide diagnostics, from the model in
// the options or from one built for the run. May throw; the run turns that into a note.
class ModelPass {
public:
    virtual ~ModelPass() = default;
    virtual std::vector<ModelDiag> diagnose(const ide_kiv_project::KivProject& project,
                                            const CheckOptions& options) const = 0;
};

// The pass over the source model the program uses: the model in the options, or one built
// for the run with `model_options()`, diagnosed once.
const ModelPass& source_model_pass();

// The build options of a model the run makes for itself.
ide_kiv_model::ModelOptions model_options();

// A model diagnostic as the run forwards it.
ModelDiag model_diag(ide_kiv_model::Diag d);

// Wall-clock seconds of a run's phases.
struct Phases {
    double corpus = 0, model = 0, rules = 0;
};

struct Engine {
    std::span<const registry::RuleDef> rules = registry::rules();
    const ModelPass* model = &source_model_pass();
    // Read files and run per-file rules on several threads; the report is the same.
    bool parallel = true;
    // A corpus built beforehand instead of the run's own: one built on the previous run's
    // (the language server's rerun), or one the benchmark times apart.
    std::shared_ptr<const corpus::Corpus> corpus;
    // Parses the corpus takes over (those the model's build made): the run's own corpus, or
    // the one passed in, which takes them while the model pass starts.
    const corpus::Parses* parses = nullptr;
    // Filled when set.
    Phases* phases = nullptr;
};

// InvalidInput "{path}: {reason}" for a bad `.kiv/rules.toml`, "未知规则: {id}" for an
// explicit rule id the registry does not know.
ide_core::Result<Report> check(const ide_kiv_project::KivProject& project,
                               const CheckOptions& options, const Engine& engine = {});

} // namespace ide_kiv_rules
