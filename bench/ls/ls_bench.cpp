// kiv-ls as an editor drives it, over standard input and output on a game project:
// "initialized" to the first diagnostics and to the diagnostics of every file, a save to its
// diagnostics, the server's peak and post-load resident memory and CPU time, and in the same
// run the one-thread parse-only time of the project's Lua bytes (the floor). The server runs
// with `KIV_LS_TIMING` set; from the lines of its standard error the report adds
//   memory breakdown  its "kiv-ls: memory" estimates after load and after the first full
//                     check (model files, index, kept corpus, findings, allocator, VmRSS), each
//                     in MB and in bytes per byte of Lua
//   server load       its "kiv-ls: meta" and "read ahead of the model" lines as written
//   server phases     the phase times of the first full check and the median of the saves'
//                     (with the corpus a save's check read while it waited for its deadline)
// and it judges the goals: save to diagnostics median <= 300 ms, resident after load <= 5 and
// peak RSS <= 8 bytes per byte of Lua, first diagnostics <= 0.5 x the floor.
//
//   ls-bench --project DIR [--saves N] [--server PATH] [--features]
//                                      --features adds completion, code lenses, hover and
//                                      workspace symbols on a 5,000-line file
//   ls-bench --project DIR --minified-mb N
//                                      the project as it is and with a one-line minified
//                                      Lua file of N MB: see minified.hpp
//   ls-bench --project DIR --big-files N --big-mb M [--sparse-gb G] [--open-big]
//                                      the project as it is and copies of it with N many-line
//                                      Lua files of M MB under the server's dev/业务/, table
//                                      rows in one and the project's own code in the other:
//                                      see big_files.hpp
//   ls-bench --project DIR --early-save WORKBOOK [--early-save WORKBOOK ...] [--save-after S]
//                                      a save sent S s (2 unless told) after "initialized",
//                                      with each workbook as the project's configuration table
//                                      in a copy of it, against the project as it is: see
//                                      early_save.hpp
//   ls-bench --generate DIR --mb N [--books N]
//                                      writes a synthetic project (the model benchmark's),
//                                      with N configuration workbooks (500 unless told)

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/info.h>

#include "big_files.hpp"
#include "driver.hpp"
#include "early_save.hpp"
#include "features.hpp"
#include "generate.hpp"
#include "ide-kiv-model/model.hpp"
#include "ide-vfs/path.hpp"
#include "measure.hpp"
#include "minified.hpp"
#include "phases.hpp"
#include "sources.hpp"

namespace {

using namespace ls_bench;

int usage() {
    std::fputs("usage: ls-bench --project DIR [--saves N] [--server PATH] [--features | "
               "--minified-mb N | --big-files N --big-mb M [--sparse-gb G] [--open-big] | "
               "--early-save WORKBOOK... [--save-after S]] | "
               "--generate DIR --mb N [--books N]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::string project_dir, generate_dir, server = KIV_LS;
    std::size_t mb = 20, minified_mb = 0, books = model_bench::DEFAULT_BOOKS;
    int saves = 3;
    bool features = false;
    ls_bench::BigFiles big;
    std::vector<std::filesystem::path> early_saves;
    double save_after = 2.0;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view a = argv[i];
        if (a == "--features" || a == "--open-big") {
            (a == "--features" ? features : big.open) = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (a == "--project")
            project_dir = argv[i + 1];
        else if (a == "--generate")
            generate_dir = argv[i + 1];
        else if (a == "--mb")
            mb = std::stoul(argv[i + 1]);
        else if (a == "--minified-mb")
            minified_mb = std::stoul(argv[i + 1]);
        else if (a == "--books")
            books = std::stoul(argv[i + 1]);
        else if (a == "--big-files")
            big.files = std::stoul(argv[i + 1]);
        else if (a == "--big-mb")
            big.mb = std::stoul(argv[i + 1]);
        else if (a == "--sparse-gb")
            big.sparse_gb = std::stoul(argv[i + 1]);
        else if (a == "--saves")
            saves = std::max(1, std::stoi(argv[i + 1]));
        else if (a == "--server")
            server = argv[i + 1];
        else if (a == "--early-save")
            early_saves.emplace_back(argv[i + 1]);
        else if (a == "--save-after")
            save_after = std::stod(argv[i + 1]);
        else
            return usage();
    }
    if (!generate_dir.empty()) return model_bench::generate_command(generate_dir, mb, books);
    if (project_dir.empty()) return usage();
    std::string root = std::filesystem::absolute(project_dir).lexically_normal().string();
    if (minified_mb) return run_minified(root, minified_mb, server);
    if (!early_saves.empty()) return run_early_save(root, early_saves, save_after, server);
    if (big.files || big.sparse_gb) return run_big_files(root, big, server);
    // The feature file is chosen, or written into a copy of the project, before the server loads.
    std::optional<FeatureFile> feature_target;
    if (features) {
        feature_target = feature_file(root);
        if (!feature_target) {
            fmt::print(stderr, "no 5,000-line Lua file and no server scripts to write one from\n");
            return 1;
        }
        root = feature_target->root.string();
    }

    Server ls(server);
    ls.initialize(root);
    const auto t0 = Clock::now();
    ls.notify("initialized", nlohmann::json::object());
    auto first = ls.await(0, [](const Publication&) { return true; });
    if (!first) {
        fmt::print(stderr, "no diagnostics came\n");
        return 1;
    }
    const Publication last = ls.await_quiet();
    const double cpu_loaded = cpu_of(ls.pid());
    const double rss_loaded = status_mb(ls.pid(), "VmRSS");
    const auto burst = ls.publications();

    // The save target: the first published Lua file, as an editor would have it open.
    std::string target;
    for (const auto& p : burst) {
        if (p.uri.ends_with(".lua")) {
            target = p.uri;
            break;
        }
    }
    std::vector<double> save_times;
    for (int i = 0; i < saves && !target.empty(); ++i) {
        const std::size_t from = ls.published();
        const auto t = Clock::now();
        ls.notify("textDocument/didSave", {{"textDocument", {{"uri", target}}}});
        auto got = ls.await(from, [&](const Publication& p) { return p.uri == target; });
        if (!got) break;
        save_times.push_back(seconds(got->at - t));
        // The full check 2 s later publishes in one burst at its end; the next save waits for
        // it, or for three times the first check when the project has nothing to publish.
        const std::size_t after = ls.published();
        if (ls.await(
                after, [](const Publication&) { return true; }, 2s + 3 * (last.at - t0)))
            ls.await_quiet();
    }
    const double peak = status_mb(ls.pid(), "VmHWM");
    const double cpu_all = cpu_of(ls.pid());
    // The features run after the figures above are taken, so that they do not change them.
    std::optional<std::string> feature_lines;
    if (feature_target) feature_lines = run_features(ls, *feature_target);
    ls.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}});
    ls.await_response(2);
    ls.notify("exit", nlohmann::json::object());
    const int code = ls.wait();
    const auto server_lines = ls.stderr_lines();

    // The floor, after the server is gone so that nothing competes with it.
    auto project = ide_kiv_project::KivProject::open(root);
    if (!project) {
        fmt::print(stderr, "not a project: {}\n", root);
        return 1;
    }
    auto model = ide_kiv_model::KivModel::build(*project, {});
    const auto sources = model_bench::model_sources(model);
    const model_bench::Timing floor = model_bench::parse_only(sources.texts, 3);

    std::sort(save_times.begin(), save_times.end());
    const double first_s = seconds(first->at - t0);
    const double all_s = seconds(last.at - t0);
    std::set<std::string> files;
    std::size_t diagnostics = 0;
    for (const auto& p : burst) {
        files.insert(p.uri);
        diagnostics += p.count;
    }
    const unsigned cores = static_cast<unsigned>(tbb::info::default_concurrency());
    fmt::print("project              {}\n", root);
    fmt::print("Lua files, bytes     {} files, {:.1f} MB\n", sources.texts.size(),
               static_cast<double>(sources.bytes) / 1048576.0);
    fmt::print("machine              {} cores, load {}\n", cores, kiv_bench::load_average());
    fmt::print("floor (parse, 1 thr) {:.3f} s   (cpu {:.3f} s)\n", floor.wall, floor.cpu);
    const double lua = static_cast<double>(std::max<std::size_t>(sources.bytes, 1));
    auto per_lua = [&](double mb) { return mb * 1048576.0 / lua; };
    fmt::print("first diagnostics    {:.3f} s   ({:.2f} x floor; goal <= 0.5 x floor: {})\n",
               first_s, first_s / floor.wall, verdict(first_s <= 0.5 * floor.wall));
    fmt::print("every file's         {:.3f} s   ({} files published, {} diagnostics)\n", all_s,
               files.size(), diagnostics);
    if (save_times.empty()) {
        fmt::print("save -> diagnostics  not measured (no Lua file was published)\n");
    } else {
        const double median = save_times[save_times.size() / 2];
        fmt::print("save -> diagnostics  {:.0f} ms median, {:.0f} ms best of {} ({} ms debounce "
                   "included; goal <= 300 ms: {})\n",
                   median * 1000, save_times.front() * 1000, save_times.size(),
                   std::chrono::milliseconds(150).count(), verdict(median <= 0.3));
    }
    fmt::print("resident after load  {:.1f} MB   ({:.2f} bytes per byte of Lua; goal <= 5: {})\n",
               rss_loaded, per_lua(rss_loaded), verdict(per_lua(rss_loaded) <= 5));
    fmt::print("peak RSS             {:.1f} MB   ({:.2f} bytes per byte of Lua; goal <= 8: {})\n",
               peak, per_lua(peak), verdict(per_lua(peak) <= 8));
    fmt::print("server cpu           {:.2f} s to load and check, {:.2f} s in all\n", cpu_loaded,
               cpu_all);
    fmt::print("server exit code     {}\n", code);
    print_memory(server_lines, lua);
    print_phases(server_lines);
    if (!feature_target) return 0;
    if (!feature_lines) {
        fmt::print("features             not measured (the server stopped answering)\n");
        return 1;
    }
    fmt::print("{}", *feature_lines);
    return 0;
}
