#pragma once
// The Lua diagnostics worker: a thread of its own that debounces the main thread's jobs,
// keeps its own copy of the project model, runs the rule engine and the dialect checks and
// publishes each file's diagnostics; the latest rule findings per file go to the shared map
// the quick fixes read.
//
//   auto worker = DiagWorker::spawn(setup, model_copy);   worker.send(job::All{})
//   worker.file_saved(path)       checked 150 ms after the last save, everything 2 s after it
//
// The thread ends when the last copy of the handle that spawned it is dropped.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ide-core/channel.hpp"
#include "ide-core/clock.hpp"
#include "ide-kiv-model/model.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-kiv-rules/check.hpp"
#include "ide-kiv-rules/finding.hpp"
#include "kiv-ls/diag/stored.hpp"
#include "kiv-ls/lsp/notifier.hpp"

namespace kiv_ls::diag {

namespace job {
struct All {}; // re-check the whole project
struct Saved { // the editor saved the file at `path` (absolute, from its URI)
    std::string path;
    // When it was saved, by the worker's clock; absent, when the worker takes the job. The
    // batch is due 150 ms after the save itself, whatever the worker was busy with meanwhile.
    std::optional<ide_core::Clock::time_point> at = std::nullopt;
};
struct Changed { // a watched-file event: `path` changed on disk, perhaps outside the editor
    std::string path;
};
} // namespace job
using Job = std::variant<job::All, job::Saved, job::Changed>;

// Each file's latest rule findings by project-relative path ("/" separators), present only
// while not empty, each file's kept deflated in one buffer (`StoredFile`). The worker alone
// writes; the lock is held to copy, replace or remove one entry, or to copy the keys.
struct SharedFindings {
    std::mutex mutex;
    std::map<std::string, StoredFile> by_file;
};

// What a worker checks with; fixed at spawn.
struct Setup {
    std::shared_ptr<const ide_kiv_project::KivProject> project;
    std::shared_ptr<Notifier> out;
    std::shared_ptr<SharedFindings> findings;
    std::optional<std::string> official_docs; // for the trigger catalog of a model it builds
    ide_kiv_rules::Engine engine{};
    // Each pass writes its phase times to standard error (`KIV_LS_TIMING`).
    bool timing = false;
    // Tests: called as a pass starts on the model copy ("model") and on the rules ("rules");
    // what it throws fails the pass as any error of it would.
    std::function<void(std::string_view step)> inject;
};

// What a worker keeps from pass to pass; its thread alone touches it.
struct Kept {
    // Built by the first pass unless the loader handed one over; updated in place by batches
    // for their paths, and by full passes for every file changed on disk since the copy read
    // it, whatever told of it or not.
    std::shared_ptr<ide_kiv_model::KivModel> model;
    // The copy is as its build left it and no pass has run on it: nothing to look for yet.
    bool model_as_built = true;
    // What the last pass's corpus left: the next one takes over the views the rules built of
    // every file whose bytes did not change.
    ide_kiv_rules::corpus::Previous previous;
    // Read ahead (below), until the first pass.
    std::shared_ptr<const ide_kiv_rules::corpus::Corpus> corpus;
    // The parses the loader's model build made, until the first pass's corpus takes them.
    std::shared_ptr<const ide_kiv_rules::corpus::Parses> parses;
    // Read while the loader built the model (`read_ahead`): `corpus` is then the first full
    // pass's, which adopts the build's parses into it, and these its dialect diagnostics. A
    // batch first pass (its files may have changed since) reads again.
    bool corpus_ahead = false;
    std::optional<std::map<std::string, std::vector<nlohmann::json>>> dialect_ahead;
    // Read while a batch waited for its deadline, after the last job came (`read_for_batch`):
    // `corpus` is then that batch's. A job that comes later makes it false.
    bool batch_ahead = false;
    // Files published with dialect diagnostics since the last full pass.
    std::set<std::string> dialect_published;
    // Run-level notes of the rule engine already logged.
    std::set<std::string> logged_notes;
    // What a full pass published from, freed after it in a slice of its own (`Later`).
    std::shared_ptr<void> left_over;
};

// Absent files: a full pass; otherwise a batch over these saved absolute paths.
using Files = std::optional<std::vector<std::string>>;

// One check pass and its publications. A saved file of a batch is always published; a file
// that only changed on disk (`unsaved`) only when it has or had diagnostics, so that an empty
// list never overwrites what another service published for it. A pass that throws (allocation
// failures included) is a failed check: "kiv check: {}" logged, nothing published, the
// findings map and the dialect-published set as they were; a model copy it was building or
// updating is dropped, so the next pass builds one.
void run(const Setup& setup, const Files& files, Kept& kept,
         const std::set<std::string>& unsaved = {});

// Reads the corpus and makes the dialect diagnostics, into `kept`, for the next full pass:
// the worker's work while the model (and the parses the rules need) is still being built.
void read_ahead(const Setup& setup, Kept& kept);

// Reads the corpus into `kept` for the batch that waits for its deadline, on the disk as it
// is after the last job: the walk of a big project, which proves every file unchanged, is
// then done before the pass instead of in it. Nothing while the first full pass's corpus,
// read ahead of the model, waits for that pass.
void read_for_batch(const Setup& setup, Kept& kept);

// The dialect diagnostics of a pass by project-relative path; files without any are absent.
std::map<std::string, std::vector<nlohmann::json>>
dialect_diagnostics(const ide_kiv_project::KivProject& project, const Files& files);

// The worker's own notice on a file of `bytes` past `bound`, which nothing checks: a Lua file
// past `ide_kiv_project::MAX_LUA_FILE_BYTES`, a data file of the rules (json, csv, ini, txt)
// past `ide_kiv_project::MAX_DATA_FILE_BYTES`. Published as the dialect diagnostics are (no
// code, not a rule finding).
nlohmann::json too_large_diagnostic(std::uint64_t bytes, std::uint64_t bound);
// The notices of the files of `rels` (project-relative) that are past their bound on disk now
// (`ide_kiv_rules::corpus::size_bound`).
std::map<std::string, nlohmann::json> too_large_diagnostics(const std::filesystem::path& root,
                                                            const std::vector<std::string>& rels);

// The one conversion of a rule-engine finding into a protocol diagnostic.
nlohmann::json to_diagnostic(const ide_kiv_rules::Finding& finding);

// The project path as the findings map keys it: below the root without it, else whole;
// "\" made "/".
std::string rel_path(const std::filesystem::path& root, const std::string& path);

inline constexpr std::chrono::milliseconds BATCH_DELAY{150};
inline constexpr std::chrono::seconds FULL_DELAY{2};

// The worker's timing: which passes are due when.
class Debounce {
public:
    using time_point = ide_core::Clock::time_point;

    void on_job(const Job& job, time_point now);
    // The earlier deadline that is set.
    std::optional<time_point> next() const;
    // What is due at `now`: the batch's paths in order (taken from the pending set) with
    // those of them that were never saved, then whether a full pass follows.
    struct Due {
        Files batch;
        std::set<std::string> unsaved;
        bool full = false;
    };
    Due take_due(time_point now);
    // Whether a batch waits for its deadline.
    bool batch_waits() const { return batch_at_.has_value(); }

private:
    std::map<std::string, bool> pending_; // path -> saved at least once
    std::optional<time_point> batch_at_;
    std::optional<time_point> full_at_;
};

// Receives jobs and runs the passes that come due, until `ended` is set and a job wakes it.
// While a batch waits for its deadline and no job is queued, `ahead.read` does what it can of
// the batch beforehand, once; a job that comes after it calls `ahead.outdated`.
// After a pass, `later` does one slice of the work the pass left (memory given back, the
// memory line) at a time, while no job is queued and no batch waits, until it says none is
// left: a save that comes meanwhile waits for the slice under way at most, and its batch runs
// before the next one.
using Pass = std::function<void(const Files& files, const std::set<std::string>& unsaved)>;
struct Ahead {
    std::function<void()> read;
    std::function<void()> outdated;
};
using Later = std::function<bool()>; // whether slices are left
void serve(ide_core::Channel<Job>& jobs, const std::atomic<bool>& ended,
           const ide_core::Clock& clock, const Pass& pass, const Ahead& ahead = {},
           const Later& later = {});

class DiagWorker {
public:
    // A handle on a channel someone else receives from.
    explicit DiagWorker(std::shared_ptr<ide_core::Channel<Job>> jobs) : jobs_(std::move(jobs)) {}

    // Starts the worker thread. `model`, when given, is the worker's own copy from now on.
    static DiagWorker spawn(Setup setup, std::shared_ptr<ide_kiv_model::KivModel> model = nullptr,
                            const ide_core::Clock& clock = ide_core::steady_clock());
    // Starts the worker thread, which reads what it can of its first pass (`read_ahead`)
    // while `model` is built elsewhere and then takes it as its own copy; a promise broken
    // instead leaves the first pass to build one.
    struct Handed {
        std::shared_ptr<ide_kiv_model::KivModel> model;
        // What its build parsed, for the first pass's corpus.
        std::shared_ptr<const ide_kiv_rules::corpus::Parses> parses;
    };
    using ModelFuture = std::shared_future<Handed>;
    static DiagWorker spawn(Setup setup, ModelFuture model,
                            const ide_core::Clock& clock = ide_core::steady_clock());

    // Both ignore a worker that is gone; a save carries its instant.
    void send(Job job) const { (void)jobs_->send(std::move(job)); }
    void file_saved(std::string path) const { send(job::Saved{std::move(path), clock_->now()}); }

    // Ready once a spawned worker's thread has returned. The program never waits (it ends with
    // `_Exit`); a test waits after dropping the handle, so no pass outlives its statics.
    std::shared_future<void> finished() const { return finished_; }

private:
    struct Life;
    static DiagWorker start(Setup setup, ModelFuture model, bool ahead,
                            const ide_core::Clock& clock);
    std::shared_ptr<ide_core::Channel<Job>> jobs_;
    // The worker's, which its deadlines are counted on.
    const ide_core::Clock* clock_ = &ide_core::steady_clock();
    std::shared_future<void> finished_;
    // Shared by the copies of a spawned worker's handle; the last one dropped ends it.
    std::shared_ptr<Life> life_;
};

} // namespace kiv_ls::diag
