// A TXT service's two threads: the scan that builds the root's index once, and the
// diagnostics thread that turns edits into debounced check runs and publishes what changed.

#include <cstdio>
#include <cstdlib>

#include "ide-core/unicode.hpp"
#include "ide-kiv-txt/check.hpp"
#include "ide-kiv-txt/parse.hpp"
#include "ide-kiv-txt/script_paths.hpp"
#include "kiv-ls/lsp/timing.hpp"
#include "kiv-ls/txt/txt_service.hpp"

namespace kiv_ls::txt {

namespace tx = ide_kiv_txt;
using namespace std::chrono_literals;

// An edit starts two timers: a short one that checks just the edited files, and a longer one that
// checks all open files, since an edit in one can change what is found in another.
constexpr auto FILE_DEBOUNCE = 150ms;
constexpr auto FULL_DEBOUNCE = 1500ms;
// Delay for a full run that was asked for outright with CheckAll. It can bring a full run forward
// but not push it back, see Debounce::all.
constexpr auto ASKED_FULL = 150ms;

// Brings the documents and the index up to the latest edits. The caller must hold inner_mutex. A
// path closed since it was marked dirty is skipped.
void flush(Shared& shared, Inner& inner) {
    Paths dirty = std::move(inner.dirty);
    // A moved-from container is only promised to be valid, not empty, so it is cleared by hand.
    inner.dirty.clear();
    for (const std::string& path : dirty) {
        auto it = inner.open.find(path);
        if (it == inner.open.end()) continue;
        Open& open = it->second;
        if (open.text) {
            open.doc = parse_open(shared, inner, path, std::move(*open.text));
            // Moving the string out leaves the optional engaged; without the reset the next flush
            // would parse the leftover string.
            open.text.reset();
        }
        // Before the scan is done the update would be lost, as run_scan replaces the whole index
        // and merges the changed open documents itself.
        if (inner.ready) inner.index.update(open.rel, open.doc);
    }
}

void publish(Notifier& out, const std::string& uri, const nlohmann::json& diagnostics) {
    out.notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", diagnostics}});
}

// Columns count UTF-16 units. An empty span is widened by one unit where the line has one: on a
// line of 10 units, 3..3 becomes 3..4, while 10..10 at the line's end stays empty.
nlohmann::json range_of(const model::Span& span, const model::TxtDoc& doc) {
    std::uint32_t end_col = span.end.col;
    if (span.start == span.end) {
        auto units = ide_core::unicode::utf16_len(doc.line_text(span.start.line));
        if (span.start.col < units) end_col = span.start.col + 1;
    }
    return {{"start", {{"line", span.start.line}, {"character", span.start.col}}},
            {"end", {{"line", span.end.line}, {"character", end_col}}}};
}

nlohmann::json to_protocol(const std::vector<model::TxtDiagnostic>& list,
                           const model::TxtDoc& doc) {
    nlohmann::json out = nlohmann::json::array();
    for (const model::TxtDiagnostic& d : list) {
        out.push_back({{"range", range_of(d.span, doc)},
                       {"severity", d.severity + 1},
                       {"code", d.code},
                       {"source", "kiv-txt"},
                       {"message", d.message}});
    }
    return out;
}

// ---- diagnostics thread ----------------------------------------------------------------------

void Debounce::file(const std::string& path, time_point now) {
    // Each edit restarts both timers. Edits at 0 and 100 ms give a run over the files at 250 ms
    // and a full run at 1600 ms.
    pending_.insert(path);
    file_at_ = now + FILE_DEBOUNCE;
    full_at_ = now + FULL_DEBOUNCE;
}

// Keeps the earlier deadline, so repeated requests cannot postpone the run: asked at 200 ms the
// run is due at 350, and asking again at 300 leaves it there.
void Debounce::all(time_point now) {
    const time_point soon = now + ASKED_FULL;
    if (!full_at_ || soon < *full_at_) full_at_ = soon;
}

Debounce::Run Debounce::due(time_point now, Paths& files) {
    Run run = Run::None;
    // Full is tested first because it covers the pending files too; it then clears both timers. A
    // Files run leaves full_at_ set, so the full run still follows.
    if (full_at_ && now >= *full_at_)
        run = Run::Full;
    else if (file_at_ && now >= *file_at_)
        run = Run::Files;
    if (run == Run::None) return run;
    files = std::move(pending_);
    pending_.clear();
    file_at_.reset();
    if (run == Run::Full) full_at_.reset();
    return run;
}

// The nearer deadline, or nothing when no timer runs, in which case run_diagnostics waits for a
// message without a limit.
std::optional<Debounce::time_point> Debounce::next() const {
    if (file_at_ && full_at_) return std::min(*file_at_, *full_at_);
    return file_at_ ? file_at_ : full_at_;
}

namespace {

// One check run; `only` limits it to those documents.
void check_run(Shared& shared, const Paths* only) {
    // Results are gathered under the lock and sent after it is released, so output does not hold
    // up other users of inner_mutex.
    struct Queued {
        std::string uri;
        nlohmann::json list;
    };
    std::vector<Queued> queue;
    {
        std::lock_guard lock(shared.inner_mutex);
        Inner& inner = shared.inner;
        // A run that comes too early is dropped, not kept: run_scan sends CheckAll once the index
        // is in place.
        if (!inner.ready) return;
        // Flushes all dirty files even when `only` is set, because each check reads the index that
        // they share.
        flush(shared, inner);
        refresh_commands(shared, inner);
        for (const auto& [path, open] : inner.open) {
            if (only && !only->contains(path)) continue;
            nlohmann::json list = nlohmann::json::array();
            // A file without sections or top-level directives is data, not a script.
            if (open.doc.has_content()) {
                std::vector<model::TxtDiagnostic> found;
                if (open.encoding) found.push_back(*open.encoding);
                auto checked = tx::check::check_with(tx::index::envir_relative(open.rel), open.doc,
                                                     inner.commands, inner.index);
                found.insert(found.end(), std::make_move_iterator(checked.begin()),
                             std::make_move_iterator(checked.end()));
                list = to_protocol(found, open.doc);
            }
            // An unchanged list is not sent again. A path with no entry yet is sent even if its
            // list is empty, and a list that became empty is sent to clear the old marks.
            auto old = inner.published.find(path);
            if (old != inner.published.end() && old->second == list) continue;
            inner.published.insert_or_assign(path, list);
            queue.push_back({open.uri, std::move(list)});
        }
    }
    for (const Queued& q : queue)
        publish(*shared.out, q.uri, q.list);
}

} // namespace

void run_diagnostics(Shared& shared, const ide_core::Clock& clock) {
    Debounce timers;
    for (;;) {
        std::optional<Check> got;
        if (auto deadline = timers.next()) {
            got = shared.checks.receive_until(clock, *deadline);
        } else {
            got = shared.checks.receive();
        }
        const auto now = clock.now();
        // No message means that the wait ended at the deadline. due() is asked after messages as
        // well, so a busy queue does not keep a run that is due from starting.
        if (got) {
            if (std::holds_alternative<CheckStop>(*got)) break;
            if (const auto* f = std::get_if<CheckFile>(&*got))
                timers.file(f->path, now);
            else
                timers.all(now);
        }
        Paths files;
        switch (timers.due(clock.now(), files)) {
        case Debounce::Run::None:
            break;
        case Debounce::Run::Files:
            check_run(shared, &files);
            break;
        case Debounce::Run::Full:
            check_run(shared, nullptr);
            break;
        }
    }
    shared.checks.close();
}

// ---- scan thread -----------------------------------------------------------------------------

void run_scan(Shared& shared) {
    // The scan runs without inner_mutex, so edits can go on meanwhile. They collect in inner.open
    // and inner.stale and are merged into the new index under the lock below.
    const auto started = std::chrono::steady_clock::now();
    std::vector<tx::index::LeftOut> left_out;
    auto index = tx::index::TxtIndex::scan(shared.root, 0, &left_out);
    if (std::getenv("KIV_LS_TIMING") != nullptr) {
        auto took = std::chrono::steady_clock::now() - started;
        std::fprintf(stderr, "kiv-ls: TXT scan of %zu files took %s\n", index.files.size(),
                     timing::format_duration(took).c_str());
    }
    if (shared.after_scan) shared.after_scan();
    {
        std::lock_guard lock(shared.inner_mutex);
        Inner& inner = shared.inner;
        for (const auto& left : left_out)
            log_left_out(shared, inner, left);
        for (auto& [path, open] : inner.open) {
            if (!open.text) continue;
            open.doc = parse_open(shared, inner, path, std::move(*open.text));
            open.text.reset();
        }
        // The loop above has parsed all waiting text and the changed documents go into the index
        // below, so nothing is left for flush to do.
        inner.dirty.clear();
        // Changed on disk while the scan ran: read again unless the editor holds the file.
        for (const std::string& rel : inner.stale) {
            bool is_open = std::ranges::any_of(
                inner.open, [&](const auto& entry) { return entry.second.rel == rel; });
            if (is_open) continue;
            // Besides files the index knows, this lets in scripts that appeared after the scan had
            // passed their place.
            if (index.file(rel) || tx::index::is_txt_script(rel) ||
                tx::index::is_lua_func_list(rel))
                reload_script(shared, inner, index, rel);
        }
        inner.stale.clear();
        for (auto& [path, open] : inner.open)
            if (open.changed) index.update(open.rel, open.doc);
        // Set together with `ready` under one lock, so whoever sees `ready` also sees the full
        // index.
        inner.index = std::move(index);
        inner.ready = true;
    }
    {
        // Changing the flag under its mutex keeps a waiter from missing the notification between
        // its test and its sleep.
        std::lock_guard lock(shared.scanned_mutex);
        shared.scanned = true;
    }
    shared.scan_done.notify_all();
    shared.checks.send(CheckAll{});
}

} // namespace kiv_ls::txt
