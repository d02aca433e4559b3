// Model build on a game project: facts and keys, one-thread parse-only time of the same
// Lua bytes (the floor), build time on one thread and on all cores, peak RSS and the
// memory the built model holds; then updating a file of about 200 KB with its code lenses,
// symbol search, sync-key summaries and the model's diagnostics on that model, of the whole
// project and of that file alone.
//
//   model-bench --project DIR [--repeat N]
//   model-bench --project DIR --only parse|one|all   one phase alone, for a profiler
//   model-bench --project DIR --only save [--repeat N]  a save's model work, N times: the
//                                         first server Lua file updated, then diagnosed alone
//   model-bench --generate DIR --mb N     writes a synthetic project of about N MB

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/info.h>

#include "generate.hpp"
#include "ide-kiv-model/lua.hpp"
#include "ide-kiv-model/model.hpp"
#include "ide-kiv-model/text.hpp"
#include "ide-vfs/path.hpp"
#include "measure.hpp"
#include "queries.hpp"
#include "sources.hpp"

namespace {

using ide_kiv_model::KivModel;
using kiv_bench::Clock;
using kiv_bench::cpu_seconds;
using kiv_bench::heap_in_use;
using kiv_bench::load_average;
using kiv_bench::seconds_since;

long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

KivModel build(const ide_kiv_project::KivProject& project, unsigned threads) {
    ide_kiv_model::ModelOptions options;
    options.threads = threads;
    return KivModel::build(project, std::move(options));
}

// What a save asks of the model, as the language server's check does: the file updated from
// disk, then the model's diagnostics of that file alone.
int save_only(const ide_kiv_project::KivProject& project, int repeat) {
    auto model = build(project, 0);
    std::string rel;
    for (const auto& [path, file] : model.files) {
        if (path.ends_with(".lua") && file->kind.server_side()) {
            rel = path;
            break;
        }
    }
    if (rel.empty()) {
        fmt::print("no server Lua file indexed\n");
        return 1;
    }
    double update = 1e9, diagnose = 1e9;
    std::size_t found = 0;
    for (int r = 0; r < repeat; ++r) {
        auto t = Clock::now();
        model.update_file(model.root / rel);
        update = std::min(update, seconds_since(t));
        t = Clock::now();
        found = model.diagnose([&](std::string_view path) { return path == rel; }).size();
        diagnose = std::min(diagnose, seconds_since(t));
    }
    fmt::print("{}: update {:.2f} ms, diagnose alone {:.2f} ms ({} findings), best of {}\n", rel,
               update * 1e3, diagnose * 1e3, found, repeat);
    return 0;
}

int usage() {
    std::fputs(
        "usage: model-bench --project DIR [--repeat N | --only parse|one|all|save] | --generate "
        "DIR --mb N\n",
        stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    model_bench::Options options;
    std::shared_ptr<const ide_kiv_project::KivProject> project;
    if (auto exit = model_bench::start(argc, argv, options, usage, project)) return *exit;
    const std::string& only = options.only;
    const int repeat = options.repeat;
    if (only == "one" || only == "all") {
        auto m = build(*project, only == "one" ? 1 : 0);
        fmt::print("{} files\n", m.files.size());
        return 0;
    }
    if (only == "save") return save_only(*project, repeat);

    std::size_t before = heap_in_use();
    auto t0 = Clock::now();
    auto model = build(*project, 0);
    double first_all = seconds_since(t0);
    std::size_t held = heap_in_use() - before;

    std::size_t facts = 0;
    for (const auto& [rel, file] : model.files)
        facts += file->facts.facts.size();
    auto [texts, source] = model_bench::model_sources(model);

    if (only == "parse") {
        for (const auto& text : texts)
            ide_kiv_model::lua::parse(text);
        return 0;
    }
    if (!only.empty()) return usage();

    const model_bench::Timing floor = model_bench::parse_only(texts, repeat);
    const double parse_one = floor.wall;
    const double cpu_parse = floor.cpu;
    double build_one = 1e9;
    double build_all = first_all;
    double cpu_one = 1e9;
    double cpu_all = 1e9;
    for (int r = 0; r < repeat; ++r) {
        auto t = Clock::now();
        double c = cpu_seconds();
        auto one = build(*project, 1);
        build_one = std::min(build_one, seconds_since(t));
        cpu_one = std::min(cpu_one, cpu_seconds() - c);
        t = Clock::now();
        c = cpu_seconds();
        auto all = build(*project, 0);
        build_all = std::min(build_all, seconds_since(t));
        cpu_all = std::min(cpu_all, cpu_seconds() - c);
    }

    unsigned cores = static_cast<unsigned>(tbb::info::default_concurrency());
    fmt::print("project            {}\n", options.project);
    fmt::print("files indexed      {}\n", model.files.size());
    fmt::print("files skipped      {}\n", model.skipped.size());
    fmt::print("source bytes       {} ({:.1f} MB)\n", source,
               static_cast<double>(source) / 1048576.0);
    fmt::print("facts              {}\n", facts);
    fmt::print("keys               {}\n", model.index.size());
    fmt::print("parse only, 1 thr  {:.3f} s   (floor; cpu {:.3f} s)\n", parse_one, cpu_parse);
    fmt::print("build, 1 thread    {:.3f} s   ({:.2f} x floor; cpu {:.3f} s)\n", build_one,
               build_one / parse_one, cpu_one);
    fmt::print("build, {} cores     {:.3f} s   ({:.2f} x floor; goal <= 0.30 x floor: {})\n", cores,
               build_all, build_all / parse_one, build_all <= 0.3 * parse_one ? "met" : "NOT met");
    fmt::print("                   cpu {:.3f} s on all cores; machine load {}\n", cpu_all,
               load_average());
    fmt::print("cpu ratios         build 1 thread {:.2f} x parse, all cores {:.2f} x parse (work "
               "added by threads)\n",
               cpu_one / cpu_parse, cpu_all / cpu_parse);
    fmt::print("peak RSS           {:.1f} MB\n", static_cast<double>(peak_rss_kb()) / 1024.0);
    fmt::print("model holds        {:.1f} MB   ({:.2f} bytes per source byte; goal <= 10: {})\n",
               static_cast<double>(held) / 1048576.0,
               static_cast<double>(held) / static_cast<double>(source),
               static_cast<double>(held) <= 10.0 * static_cast<double>(source) ? "met" : "NOT met");
    model_bench::query_figures(model, repeat);
    return 0;
}
