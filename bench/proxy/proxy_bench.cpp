// The luals-proxy mirror's full synchronisation on a game project's Lua files: cold (an
// empty mirror: every file read, GBK converted, written) and warm (nothing changed: every
// file read and compared), beside the floor of reading all the Lua bytes once, in parallel,
// in the same run. Wall and CPU time; the machine may be shared.
//
//   proxy-bench --project DIR [--repeat N]   the mirror is made beside DIR and removed after
//   proxy-bench --generate DIR --mb N        writes a synthetic project of about N MB

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tbb/parallel_for_each.h>

#include "generate.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-vfs/path.hpp"
#include "kiv-ls/proxy/proxy_mirror.hpp"
#include "measure.hpp"

namespace {

namespace fs = std::filesystem;
using kiv_ls::proxy::FullSync;

constexpr double WARM_GOAL_MS = 50;
constexpr double COLD_GOAL_MS = 1000;

double cpu_ms() {
    return kiv_bench::cpu_seconds() * 1e3;
}

struct Timed {
    double wall_ms = 0;
    double cpu_ms = 0;
};

template <typename F> Timed timed(F&& f) {
    const double cpu0 = cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - t0;
    return {wall.count(), cpu_ms() - cpu0};
}

// The floor: the project listed, its Lua files read once on all cores.
Timed read_lua_once(const std::string& root, std::size_t& files, std::size_t& bytes) {
    std::atomic<std::size_t> total{0};
    std::vector<std::string> paths;
    Timed t = timed([&] {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_directory(ec) && kiv_ls::proxy::is_lua_name(it->path().filename().string()))
                paths.push_back(it->path().string());
        }
        tbb::parallel_for_each(paths.begin(), paths.end(), [&](const std::string& p) {
            thread_local std::string buf;
            if (ide_vfs::path::read_file_into(p, buf, ide_kiv_project::MAX_RECORD_FILE_BYTES))
                total += buf.size();
        });
    });
    files = paths.size();
    bytes = total;
    return t;
}

void report(std::string_view what, const Timed& t, double goal_ms, const FullSync& sync) {
    fmt::print("{:<6} {:9.2f} ms wall {:9.2f} ms cpu  goal <= {:.0f} ms: {}  {}\n", what, t.wall_ms,
               t.cpu_ms, goal_ms, t.wall_ms <= goal_ms ? "met" : "NOT met",
               kiv_ls::proxy::to_text(sync.stats));
}

int usage() {
    std::fputs("usage: proxy-bench --project DIR [--repeat N] | --generate DIR --mb N\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    model_bench::Options options;
    options.repeat = 5;
    if (!model_bench::parse_options(argc, argv, options) || !options.only.empty()) return usage();
    if (!options.generate.empty())
        return model_bench::generate_command(options.generate, options.mb);
    const std::string project_dir = options.project;
    const int repeat = options.repeat;
    if (project_dir.empty()) return usage();
    const std::string root = fs::path(project_dir).lexically_normal().string();
    if (!fs::is_directory(root)) {
        fmt::print(stderr, "not a directory: {}\n", project_dir);
        return 1;
    }
    const std::string mirror_dir = fs::path(root).parent_path().string() + "/" +
                                   fs::path(root).filename().string() + ".proxy-bench-mirror";
    std::error_code ec;
    fs::remove_all(mirror_dir, ec);
    const kiv_ls::proxy::Mirror mirror{root, mirror_dir};

    std::size_t files = 0, bytes = 0;
    read_lua_once(root, files, bytes); // the page cache warmed for every phase alike
    Timed floor = timed([] {});
    for (int i = 0; i < repeat; ++i) {
        Timed t = read_lua_once(root, files, bytes);
        if (i == 0 || t.wall_ms < floor.wall_ms) floor = t;
    }
    fmt::print("{} Lua files, {:.1f} MB\n", files, bytes / 1048576.0);
    fmt::print("floor  {:9.2f} ms wall {:9.2f} ms cpu  (list and read every Lua file once)\n",
               floor.wall_ms, floor.cpu_ms);

    FullSync cold_sync;
    Timed cold = timed([&] { cold_sync = kiv_ls::proxy::full_sync(mirror); });
    report("cold", cold, COLD_GOAL_MS, cold_sync);

    std::vector<Timed> warm;
    FullSync warm_sync;
    for (int i = 0; i < repeat; ++i)
        warm.push_back(timed([&] { warm_sync = kiv_ls::proxy::full_sync(mirror); }));
    std::sort(warm.begin(), warm.end(),
              [](const Timed& a, const Timed& b) { return a.wall_ms < b.wall_ms; });
    report("warm", warm[warm.size() / 2], WARM_GOAL_MS, warm_sync);
    fmt::print("       (median of {}; best {:.2f} ms wall)\n", repeat, warm.front().wall_ms);

    fs::remove_all(mirror_dir, ec);
    return 0;
}
