#pragma once
// The TXT service of one TXT root: the state it shares with its scan thread and its
// diagnostics thread, the editor's open scripts in it, and the editor features over them.
//
//   services()                       how the router starts real services
//   Service::start(root, project, out)
//   flush(shared, inner) / publish(out, ...) what the threads and the features share
//
// Locks: `Shared::inner` guards all TXT state of the root; `Shared::scanned` (with
// `scan_done`) says the first scan has ended. Nobody holds both. The writer is taken only
// after `inner` is released, except by `load_commands`, which may log under it: the writer
// is a leaf lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ide-core/channel.hpp"
#include "ide-core/clock.hpp"
#include "ide-kiv-txt/commands.hpp"
#include "ide-kiv-txt/ide.hpp"
#include "ide-kiv-txt/index.hpp"
#include "ide-kiv-txt/model.hpp"
#include "kiv-ls/lsp/notifier.hpp"
#include "kiv-ls/lsp/paths.hpp"
#include "kiv-ls/txt/txt.hpp"

namespace kiv_ls::txt {

namespace model = ide_kiv_txt::model;

// A message to the diagnostics thread.
struct CheckFile {
    std::string path; // this open document was opened, edited or saved
};
struct CheckAll {};  // something every open document may depend on changed
struct CheckStop {}; // the service is gone
using Check = std::variant<CheckFile, CheckAll, CheckStop>;

// When the override file `.kiv/txt-commands.json` was last seen.
struct Stamp {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
    std::uint64_t length = 0;

    bool operator==(const Stamp&) const = default;
};

struct Open {
    std::string rel; // below the root, "/"-joined
    model::TxtDoc doc;
    std::optional<std::string> text; // newer than `doc`, not parsed yet
    std::optional<model::TxtDiagnostic> encoding;
    std::string uri; // exactly as the editor sent it
    std::int32_t version = 0;
    bool changed = false; // edited since it was opened
};

using Paths = std::set<std::string, paths::ComponentLess>;

struct Inner {
    ide_kiv_txt::commands::CommandDb commands;
    std::optional<Stamp> stamp;
    ide_kiv_txt::index::TxtIndex index;
    std::map<std::string, Open, paths::ComponentLess> open;
    std::map<std::string, nlohmann::json, paths::ComponentLess> published;
    Paths dirty;
    bool ready = false;
    // Below the root, changed on disk (or closed after an edit) while the first scan ran: the
    // scan may have read them before the change, so they are read again when it installs.
    std::set<std::string> stale;
    // Scripts left out of the index that the editor was told of (once each).
    std::set<std::string> left_out;
};

struct Shared {
    std::string root;
    std::optional<std::string> project_root;
    std::shared_ptr<Notifier> out;
    ide_core::Channel<Check> checks;

    std::mutex inner_mutex;
    Inner inner;

    std::mutex scanned_mutex;
    std::condition_variable scan_done;
    bool scanned = false;
    // False when the scan thread could not start: nobody waits for a scan that never comes.
    bool scan_running = true;

    // Runs on the scan thread between the scan and its installation; tests change the disk
    // there.
    std::function<void()> after_scan;
};

// The on-disk encoding note of a script: UTF-8 or undecodable bytes; none when it cannot
// be read or is clean GBK.
std::optional<model::TxtDiagnostic> disk_encoding(const std::string& path);
std::optional<Stamp> commands_stamp(const std::optional<std::string>& project_root);
// Reloads the table when the override file changed since it was loaded.
bool refresh_commands(Shared& shared, Inner& inner);

// Parses the edited documents and, once the index is ready, puts them into it.
void flush(Shared& shared, Inner& inner);
// An editor's text as a document: one past `MAX_SCRIPT_BYTES` is neither parsed nor indexed
// (an empty document stands for it), and the editor is told once.
model::TxtDoc parse_open(Shared& shared, Inner& inner, const std::string& path, std::string text);
// Tells the editor once that a script was left out of the index (`window/logMessage` type 2).
void log_left_out(Shared& shared, Inner& inner, const ide_kiv_txt::index::LeftOut& left);
// `index.reload(rel)`, telling the editor of a script past the bound.
void reload_script(Shared& shared, Inner& inner, ide_kiv_txt::index::TxtIndex& index,
                   const std::string& rel);
void publish(Notifier& out, const std::string& uri, const nlohmann::json& diagnostics);
// One document's diagnostics as the protocol carries them, empty spans widened.
nlohmann::json to_protocol(const std::vector<model::TxtDiagnostic>& list, const model::TxtDoc& doc);
// A span of `doc` as a protocol range; an empty span inside its line covers one unit.
nlohmann::json range_of(const model::Span& span, const model::TxtDoc& doc);

// The diagnostics thread's timers: a file run 150 ms after the last edit, a full run 1.5 s
// after it, and a full run at most 150 ms after one is asked for.
class Debounce {
public:
    using time_point = ide_core::Clock::time_point;
    enum class Run { None, Files, Full };

    void file(const std::string& path, time_point now);
    void all(time_point now);
    // The run due at `now`, pending paths taken with it; None leaves everything standing.
    Run due(time_point now, Paths& files);
    std::optional<time_point> next() const;

private:
    Paths pending_;
    std::optional<time_point> file_at_;
    std::optional<time_point> full_at_;
};

// How a service's threads are started; tests make one fail.
using Spawner = std::function<std::expected<std::thread, std::string>(std::string_view name,
                                                                      std::function<void()>)>;

class Service final : public TxtService {
public:
    static std::shared_ptr<Service> start(const std::string& root,
                                          const std::optional<std::string>& project_root,
                                          std::shared_ptr<Notifier> out, const Spawner& spawn,
                                          const ide_core::Clock& clock = ide_core::steady_clock(),
                                          std::function<void()> after_scan = {});
    ~Service() override;

    const std::string& root() const override { return shared_->root; }
    void open(const TxtDoc& doc, std::string text, std::int32_t version) override;
    void change(const TxtDoc& doc, std::string text, std::int32_t version) override;
    void saved(const TxtDoc& doc) override;
    void close(const TxtDoc& doc) override;
    void disk_changed(const TxtDoc& doc) override;

    nlohmann::json hover(const TxtDoc& doc, protocol::Position at) override;
    nlohmann::json definition(const TxtDoc& doc, protocol::Position at) override;
    nlohmann::json references(const TxtDoc& doc, protocol::Position at,
                              bool include_declaration) override;
    nlohmann::json completion(const TxtDoc& doc, protocol::Position at) override;
    nlohmann::json document_symbols(const TxtDoc& doc) override;

    // Returns once the first scan has ended, after 2 s, or at once when it never started.
    void wait_ready();
    // `inner`, locked, flushed and with a fresh command table.
    std::unique_lock<std::mutex> state();
    Shared& shared() { return *shared_; }

private:
    explicit Service(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // The frame of every feature: the wait for the first scan (when `wait`), then `body` with
    // the locked, flushed state and the open document; null when the document is not open.
    template <typename Body> nlohmann::json answer(const TxtDoc& doc, bool wait, Body body) {
        if (wait) wait_ready();
        auto lock = state();
        auto it = shared_->inner.open.find(doc.path);
        if (it == shared_->inner.open.end()) return nullptr;
        return body(static_cast<const Inner&>(shared_->inner),
                    static_cast<const Open&>(it->second));
    }
    nlohmann::json locations(const std::vector<ide_kiv_txt::ide::Location>& found,
                             const Open& open) const;

    std::shared_ptr<Shared> shared_;
    std::thread diagnostics_;
    std::thread scan_;
};

// The two thread bodies.
void run_scan(Shared& shared);
void run_diagnostics(Shared& shared, const ide_core::Clock& clock);

} // namespace kiv_ls::txt
