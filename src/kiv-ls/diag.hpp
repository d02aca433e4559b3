#pragma once
// The handle of the Lua diagnostics worker and the jobs the main thread sends it. The
// worker thread at the other end (debounce, checks, publishing) is started by whoever
// loads the project; this is all the server state holds of it.

#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "ide-core/channel.hpp"
#include "ide-kiv-rules/finding.hpp"

namespace kiv_ls::diag {

namespace job {
struct All {}; // re-check the whole project
struct Saved { // the editor saved the file at `path` (absolute, from its URI)
    std::string path;
};
} // namespace job
using Job = std::variant<job::All, job::Saved>;

class DiagWorker {
public:
    explicit DiagWorker(std::shared_ptr<ide_core::Channel<Job>> jobs) : jobs_(std::move(jobs)) {}

    // Both ignore a worker that is gone.
    void send(Job job) const { (void)jobs_->send(std::move(job)); }
    void file_saved(std::string path) const { send(job::Saved{std::move(path)}); }

private:
    std::shared_ptr<ide_core::Channel<Job>> jobs_;
};

// The one conversion of a rule finding into a protocol diagnostic: 1-based positions made
// 0-based, source "kiv", the rule id as its code, the hint behind the message.
nlohmann::json to_diagnostic(const ide_kiv_rules::Finding& finding);

} // namespace kiv_ls::diag
