// A TXT service's start and the editor's document lifecycle in it: open, edit, save,
// close, and scripts changed on disk.

#include "kiv-ls/txt/txt_service.hpp"

#include <sys/stat.h>

#include <cstdio>

#include <fmt/format.h>

#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-txt/parse.hpp"
#include "ide-kiv-txt/script_paths.hpp"
#include "ide-kiv-txt/text.hpp"
#include "ide-vfs/path.hpp"
#include "kiv-ls/lsp/thread.hpp"
#include "kiv-ls/txt/txt_commands.hpp"

namespace kiv_ls::txt {

namespace tx = ide_kiv_txt;

// Judges the bytes on disk, not the editor's text, and touches no shared state, so `open` and
// `saved` call it before they lock `inner` and no other thread waits for the file read.
std::optional<model::TxtDiagnostic> disk_encoding(const std::string& path) {
    auto bytes = ide_vfs::path::read_file(path, tx::index::MAX_SCRIPT_BYTES);
    if (!bytes) return std::nullopt;
    auto decoded = tx::text::decode_gbk(*bytes);
    // UTF-8 is asked first and a file gets one note at most: if both flags were set, only the
    // UTF-8 note would come back.
    if (decoded.utf8)
        return model::TxtDiagnostic::make("txt.utf8-encoding",
                                          "文件是 UTF-8 编码，996 引擎按 GBK 读取，中文会乱码", {},
                                          model::WARNING);
    if (decoded.had_errors)
        return model::TxtDiagnostic::make("txt.bad-bytes", "文件里有无法按 GBK 解码的字节", {},
                                          model::WARNING);
    return std::nullopt;
}

void log_left_out(Shared& shared, Inner& inner, const tx::index::LeftOut& left) {
    const std::string path = ide_vfs::path::display(left.path.native());
    // `second` is false for a path already in the set, so a script reported when it was opened
    // stays silent when a later reload yields the same display path. The set belongs to `inner`,
    // so the caller must hold its mutex.
    if (!inner.left_out.insert(path).second) return;
    const std::string message = left.error
                                    ? fmt::format("kiv-ls: {} 未索引：{}", path, *left.error)
                                    : ide_kiv_project::unindexed_notice(
                                          "kiv-ls", {path, left.size, tx::index::MAX_SCRIPT_BYTES});
    shared.out->notify("window/logMessage", {{"message", message}, {"type", 2}});
}

// The bound is inclusive: a text of exactly `MAX_SCRIPT_BYTES` is still parsed, one byte more
// gives the empty document. Needs `inner` locked, because the second path writes to `left_out`.
model::TxtDoc parse_open(Shared& shared, Inner& inner, const std::string& path, std::string text) {
    if (text.size() <= tx::index::MAX_SCRIPT_BYTES) return tx::parse::parse_owned(std::move(text));
    log_left_out(shared, inner, {path, text.size(), std::nullopt});
    return tx::parse::parse_owned(std::string());
}

void reload_script(Shared& shared, Inner& inner, tx::index::TxtIndex& index,
                   const std::string& rel) {
    constexpr auto LIMIT = tx::index::MAX_SCRIPT_BYTES;
    auto done = index.reload(rel);
    // Only the error for this very bound is reported; success and other read errors end here
    // silently. The limit given to `too_large_error` must be the one the index reads with, or the
    // comparison never matches.
    if (done || done.error() != ide_vfs::path::too_large_error(LIMIT)) return;
    const std::filesystem::path full = std::filesystem::path(shared.root) / rel;
    struct stat st {};
    // The size is only for the message. If the file vanished since the reload, `LIMIT + 1` stands
    // in, the smallest size that is over the bound.
    const std::uint64_t size =
        ::stat(full.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : LIMIT + 1;
    log_left_out(shared, inner, {full, size, std::nullopt});
}

// An absent project, an absent file and an unusable time all give an empty stamp, and two empty
// stamps compare equal, so a project without the file causes no reload.
std::optional<Stamp> commands_stamp(const std::optional<std::string>& project_root) {
    if (!project_root) return std::nullopt;
    const std::filesystem::path file =
        std::filesystem::path(*project_root) / tx::commands::EXTRA_FILE;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    // Checked before the cast to unsigned 32 bits below, where -1 would turn into 4294967295.
    if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
    return Stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                 static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
                 static_cast<std::uint64_t>(st.st_size)};
}

// Creating, changing and deleting the file all count as a change: empty to stamp, stamp to another
// stamp, stamp to empty. The caller must hold the lock of `inner`.
bool refresh_commands(Shared& shared, Inner& inner) {
    auto fresh = commands_stamp(shared.project_root);
    if (fresh == inner.stamp) return false;
    // The stamp was taken before the load. If the file is written in between, the next call sees a
    // newer stamp and loads again, instead of keeping an old table under a new stamp.
    inner.stamp = fresh;
    std::optional<std::filesystem::path> root;
    if (shared.project_root) root = *shared.project_root;
    inner.commands = load_commands(root, *shared.out);
    return true;
}

// Fills the shared state first, then starts the two threads; a thread that cannot start is logged
// and the service is returned all the same. `clock` is captured by reference and must outlive the
// service, whose destructor joins the thread using it.
std::shared_ptr<Service> Service::start(const std::string& root,
                                        const std::optional<std::string>& project_root,
                                        std::shared_ptr<Notifier> out, const Spawner& spawn,
                                        const ide_core::Clock& clock,
                                        std::function<void()> after_scan) {
    auto shared = std::make_shared<Shared>();
    shared->after_scan = std::move(after_scan);
    shared->root = root;
    shared->project_root = project_root;
    shared->out = std::move(out);
    std::optional<std::filesystem::path> commands_root;
    if (project_root) commands_root = *project_root;
    // No thread runs yet, so `inner` is filled without its lock.
    shared->inner.commands = load_commands(commands_root, *shared->out);
    shared->inner.stamp = commands_stamp(project_root);

    // The constructor is private, which `make_shared` cannot reach.
    std::shared_ptr<Service> svc(new Service(shared));
    auto log_failure = [&](std::string_view name, const std::string& why) {
        std::string text = fmt::format("kiv-ls: cannot start thread {}: {}", name, why);
        std::fprintf(stderr, "%s\n", text.c_str());
        shared->out->notify("window/logMessage", {{"message", text}, {"type", 1}});
    };
    // Each thread holds the state, never the service: the service's end stops them.
    auto diag =
        spawn("kiv-ls-txt-diagnostics", [shared, &clock] { run_diagnostics(*shared, clock); });
    if (diag)
        svc->diagnostics_ = std::move(*diag);
    else
        log_failure("kiv-ls-txt-diagnostics", diag.error());
    auto scan = spawn("kiv-ls-txt-scan", [shared] { run_scan(*shared); });
    if (scan) {
        svc->scan_ = std::move(*scan);
    } else {
        log_failure("kiv-ls-txt-scan", scan.error());
        // The diagnostics thread may already be running on this state, so the flag changes under
        // its mutex.
        std::lock_guard lock(shared->scanned_mutex);
        shared->scan_running = false;
    }
    return svc;
}

// The stop message goes out before the joins, or the diagnostics thread would never be told to
// end. Both threads must be joined, since destroying a joinable `std::thread` terminates the
// process; one that never started is not joinable and is skipped.
Service::~Service() {
    shared_->checks.send(CheckStop{});
    if (scan_.joinable()) scan_.join();
    if (diagnostics_.joinable()) diagnostics_.join();
}

// Parses the text at once, unlike `change`, and does not mark it dirty.
void Service::open(const TxtDoc& doc, std::string text, std::int32_t version) {
    auto encoding = disk_encoding(doc.path);
    {
        std::lock_guard lock(shared_->inner_mutex);
        Open entry{.rel = doc.rel,
                   .doc = parse_open(*shared_, shared_->inner, doc.path, std::move(text)),
                   .text = std::nullopt,
                   .encoding = std::move(encoding),
                   .uri = doc.uri,
                   .version = version,
                   .changed = false};
        // Opening a path that is already open replaces the whole entry, so a pending `text` and
        // `changed` start over.
        shared_->inner.open.insert_or_assign(doc.path, std::move(entry));
    }
    shared_->checks.send(CheckFile{doc.path});
}

// Only stores the text and marks the path; `flush` parses it later. Of several edits arriving
// before a flush, the last alone is parsed.
void Service::change(const TxtDoc& doc, std::string text, std::int32_t version) {
    {
        std::lock_guard lock(shared_->inner_mutex);
        auto it = shared_->inner.open.find(doc.path);
        if (it == shared_->inner.open.end()) return;
        it->second.text = std::move(text);
        it->second.version = version;
        it->second.changed = true;
        shared_->inner.dirty.insert(doc.path);
    }
    shared_->checks.send(CheckFile{doc.path});
}

// A save brings no text, since edits came through `change`; what can differ now is the encoding on
// disk.
void Service::saved(const TxtDoc& doc) {
    auto encoding = disk_encoding(doc.path);
    {
        std::lock_guard lock(shared_->inner_mutex);
        auto it = shared_->inner.open.find(doc.path);
        if (it != shared_->inner.open.end()) it->second.encoding = std::move(encoding);
    }
    shared_->checks.send(CheckFile{doc.path});
}

void Service::close(const TxtDoc& doc) {
    std::string uri;
    {
        std::lock_guard lock(shared_->inner_mutex);
        Inner& inner = shared_->inner;
        auto it = inner.open.find(doc.path);
        if (it == inner.open.end()) return;
        // Moved out before the erase, which invalidates `it`; `rel`, `changed` and `uri` are still
        // needed below.
        Open gone = std::move(it->second);
        inner.open.erase(it);
        inner.dirty.erase(doc.path);
        // Forgets the last published list, so a re-opened document is published even if its
        // diagnostics are the same.
        inner.published.erase(doc.path);
        if (gone.changed) {
            // The index holds the editor's text; the disk's comes back. Before the scan has
            // installed its index, the scan must not keep what it may have read earlier.
            if (inner.ready)
                reload_script(*shared_, inner, inner.index, gone.rel);
            else
                inner.stale.insert(gone.rel);
        }
        uri = std::move(gone.uri);
    }
    // An empty list removes the marks the editor still shows. It is sent after the lock is
    // released, hence the copy of `uri` outside the block.
    publish(*shared_->out, uri, nlohmann::json::array());
    shared_->checks.send(CheckAll{});
}

void Service::disk_changed(const TxtDoc& doc) {
    {
        std::lock_guard lock(shared_->inner_mutex);
        Inner& inner = shared_->inner;
        // While a script is open, the editor's text stands for it and the disk's is not loaded
        // over it.
        if (inner.open.contains(doc.path)) return;
        if (!inner.ready) {
            // Whether the new index wants it is decided when it is installed.
            inner.stale.insert(doc.rel);
            return;
        }
        // A file the index already holds is reloaded whatever its name; the name tests decide only
        // about files it does not know.
        if (!inner.index.file(doc.rel) && !tx::index::is_txt_script(doc.rel) &&
            !tx::index::is_lua_func_list(doc.rel))
            return;
        reload_script(*shared_, inner, inner.index, doc.rel);
    }
    shared_->checks.send(CheckAll{});
}

namespace {

class RealServices final : public TxtServices {
public:
    std::shared_ptr<TxtService> start(const std::string& root,
                                      const std::optional<std::string>& project_root,
                                      std::shared_ptr<Notifier> out) override {
        // Leaves the clock and `after_scan` at their defaults: the steady clock and no hook.
        return Service::start(root, project_root, std::move(out), thread::start_thread);
    }
};

} // namespace

std::shared_ptr<TxtServices> services() {
    return std::make_shared<RealServices>();
}

} // namespace kiv_ls::txt
