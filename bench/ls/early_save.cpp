/*
 * Times how soon a server publishes diagnostics for a file saved during its first check, and
 * prints one table row for each project variant. The project is measured unchanged first, and its
 * peak memory becomes the floor that later rows are compared with. Each workbook then goes into a
 * fresh temporary copy, which is measured the same way with the same relative file saved. A
 * measurement owns its server from start to exit, so no state passes between rows except the
 * floor.
 */
#include "early_save.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "driver.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-vfs/path.hpp"
#include "ide-vfs/write_atomic.hpp"
#include "kiv-ls/lsp/uri.hpp"
#include "measure.hpp"

namespace ls_bench {
namespace fs = std::filesystem;

namespace {

constexpr double GOAL_SECONDS = 5.0;

struct Figures {
    std::optional<double> save; // s, didSave to the saved file's next diagnostics
    double first = 0;           // s, "initialized" to the first diagnostics
    double all = 0;             // s, to the end of the first burst
    double peak = 0;            // MB
};

// The first Lua file, in path order, under the server's `dev` folder (else anywhere).
std::optional<fs::path> save_target(const fs::path& root, const ide_kiv_project::KivProject& p) {
    const fs::path dev =
        p.config.roles.server_kiv ? root / (*p.config.roles.server_kiv + "/dev") : root;
    std::vector<fs::path> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dev, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == ".lua")
            paths.push_back(it->path());
    if (paths.empty()) return std::nullopt;
    // Directory order is unspecified, so the smallest path is taken to make the choice repeatable.
    return *std::min_element(paths.begin(), paths.end());
}

std::optional<Figures> measure(const std::string& server, const fs::path& root,
                               const fs::path& saved, double after_seconds) {
    Server ls(server);
    ls.initialize(root.string());
    const auto t0 = Clock::now();
    ls.notify("initialized", nlohmann::json::object());
    // The delay runs from `t0`, so the time spent sending "initialized" is not added to it.
    std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(after_seconds)));
    const std::string uri = kiv_ls::uri::lsp_uri(saved.string());
    // The index is taken before the save goes out: publications from earlier in the check do not
    // count, and an answer that comes at once is not missed.
    const std::size_t from = ls.published();
    const auto sent = Clock::now();
    ls.notify("textDocument/didSave", {{"textDocument", {{"uri", uri}}}});
    Figures out;
    // Waited for well past the goal, so that a miss still shows how far it went.
    if (auto answer = ls.await(
            from, [&](const Publication& p) { return p.uri == uri; }, 20 * 60s))
        out.save = seconds(answer->at - sent);
    // Searches from index 0, so a publication that came during the sleep or the wait above is
    // found at once. With none at all the whole measurement is given up, whereas a missing save
    // answer only leaves `save` empty.
    auto first = ls.await(0, [](const Publication&) { return true; });
    if (!first) return std::nullopt;
    const Publication quiet = ls.await_quiet();
    out.first = seconds(first->at - t0);
    // Ends at the last publication, not after the silence that follows it; the saved file's own
    // diagnostics count in the burst too.
    out.all = seconds(quiet.at - t0);
    // Read while the process still lives, as /proc shows no memory figures for one that has
    // exited.
    out.peak = status_mb(ls.pid(), "VmHWM");
    ls.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}});
    ls.await_response(2);
    ls.notify("exit", nlohmann::json::object());
    ls.wait();
    return out;
}

void print_row(const std::string& name, const std::optional<Figures>& f, double floor_peak) {
    if (!f) {
        fmt::print("| {} | the server stopped answering | | | | |\n", name);
        return;
    }
    // A save of 4.8 s prints as 4800 and meets the goal; one without an answer prints as "none"
    // and does not.
    const std::string save = f->save ? fmt::format("{:.0f}", *f->save * 1000) : "none";
    fmt::print("| {} | {} | {} | {:.2f} | {:.2f} | {:.0f} (+{:.0f}) |\n", name, save,
               verdict(f->save && *f->save <= GOAL_SECONDS), f->first, f->all, f->peak,
               std::max(0.0, f->peak - floor_peak));
}

} // namespace

int run_early_save(const fs::path& root, const std::vector<fs::path>& workbooks,
                   double after_seconds, const std::string& server) {
    auto project = ide_kiv_project::KivProject::open(root);
    if (!project || !project->config.roles.config_src) {
        fmt::print(stderr, "not a project with a configuration-table role: {}\n", root.string());
        return 1;
    }
    const auto target = save_target(root, *project);
    if (!target) {
        fmt::print(stderr, "no Lua file to save in {}\n", root.string());
        return 1;
    }
    fmt::print("project {}, save of {} sent {:.1f} s after \"initialized\"; load {}\n",
               root.string(), target->lexically_relative(root).string(), after_seconds,
               kiv_bench::load_average());
    fmt::print("| workbook as {}/cfg_h | save -> diagnostics, ms | goal <= {:.0f} s | first "
               "diagnostics, s | first check's burst, s | peak MB (above the floor) |\n",
               *project->config.roles.config_src, GOAL_SECONDS);
    fmt::print("|---|---:|---|---:|---:|---:|\n");
    const auto floor = measure(server, root, *target, after_seconds);
    const double floor_peak = floor ? floor->peak : 0;
    print_row("(none: the floor)", floor, floor_peak);
    // A missed goal shows only in the table; the code is 1 when a server publishes nothing or a
    // workbook cannot be read or written.
    int code = floor ? 0 : 1;
    for (const fs::path& book : workbooks) {
        auto bytes = ide_vfs::path::read_file(book.string(), std::size_t{1} << 30);
        if (!bytes) {
            fmt::print(stderr, "cannot read {}\n", book.string());
            return 1;
        }
        const fs::path copy =
            fs::temp_directory_path() / fmt::format("ls-bench-early-save-{}", ::getpid());
        // Starting from a fresh copy keeps an earlier table out: a `cfg_h.xls` from one workbook
        // would otherwise stay beside the `cfg_h.xlsx` of the next.
        fs::remove_all(copy);
        fs::copy(root, copy, fs::copy_options::recursive);
        const fs::path table =
            copy / *project->config.roles.config_src / ("cfg_h" + book.extension().string());
        fs::create_directories(table.parent_path());
        if (!ide_vfs::path::write_atomic(table.string(), *bytes)) {
            fmt::print(stderr, "cannot write {}\n", table.string());
            return 1;
        }
        const auto with =
            measure(server, copy, copy / target->lexically_relative(root), after_seconds);
        fs::remove_all(copy);
        print_row(book.string(), with, floor_peak);
        if (!with) code = 1;
    }
    fmt::print("load {}\n", kiv_bench::load_average());
    return code;
}

} // namespace ls_bench
