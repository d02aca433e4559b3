// Cells per second reading whole workbooks: a 50,000-row x 20-column xlsx and xls made by
// make_workbooks.py (into --dir, by default this build directory), or any workbook given with
// --file PATH. The floor is openpyxl in read-only mode on the same xlsx, in the same run.
//
//   workbook-bench [--dir DIR] [--file PATH]... [benchmark flags]

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ide-workbook/workbook.hpp"

// Registers one or two benchmarks per workbook, runs them, then prints our rate beside openpyxl's.
// bm_read and bm_openpyxl leave their rates in g_rates, under the path and under "openpyxl:" plus
// the path. main looks them up only after the run, so a benchmark that failed or was filtered out
// has no entry there. run starts Python both for the generator and for the floor.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Has to be a full path, because posix_spawn does not search PATH.
constexpr const char* PYTHON = "/usr/bin/python3";

// openpyxl's read-only walk over every cell; prints the non-empty cells and the seconds.
constexpr const char* OPENPYXL_READ = R"(
import sys, time, openpyxl
start = time.perf_counter()
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
n = 0
for ws in wb.worksheets:
    for row in ws.iter_rows(values_only=True):
        for v in row:
            if v is not None:
                n += 1
print(n, time.perf_counter() - start)
)";

// Runs a program without a shell; its standard output, or nullopt when it fails.
std::optional<std::string> run(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe. Its standard error is left alone, so Python's
    // messages still show.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The pointers borrow from args, which outlives the call. The list must end in a null pointer.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The error is returned, not put in errno. It is examined only after both pipe ends are
    // closed, so a failed start leaks no descriptor.
    const int err = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    // End of file arrives only because the parent has closed its own write end. Reading everything
    // before waitpid keeps a child that fills the pipe from blocking for good.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (err != 0) return std::nullopt;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal and a nonzero exit code both count as failure, and any output is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// Adds up the range sizes of all sheets. An error also returns 0, as a workbook without cells
// does, so callers must test error and not the count.
std::size_t read_all(const std::string& path, std::string& error) {
    auto wb = ide_workbook::Workbook::open(path);
    if (!wb) {
        error = wb.error().message;
        return 0;
    }
    std::size_t cells = 0;
    for (std::size_t i = 0; i < wb->sheet_names().size(); ++i) {
        auto range = wb->range(i);
        if (!range) {
            error = range.error().message;
            return 0;
        }
        cells += range->cells().size();
    }
    return cells;
}

std::map<std::string, double> g_rates; // label -> cells per second

void bm_read(benchmark::State& state, const std::string& path) {
    std::size_t cells = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::string error;
        cells = read_all(path, error);
        // Returning here leaves no rate behind, so main prints no summary line for the file.
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["cells"] = benchmark::Counter(static_cast<double>(cells));
    // kIsRate divides by the time of the whole run, so the cells of all iterations go in:
    // 1,000,000 cells read 3 times is 3,000,000.
    state.counters["cells_per_s"] =
        benchmark::Counter(static_cast<double>(cells) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    // Wall time, while the library's own rate uses CPU time by default, so the two figures can
    // differ.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_rates[path] = static_cast<double>(cells) * static_cast<double>(state.iterations()) / seconds;
}

void bm_openpyxl(benchmark::State& state, const std::string& path) {
    double cells = 0, seconds = 0;
    for (auto _ : state) {
        auto out = run({PYTHON, "-c", OPENPYXL_READ, path});
        // The script prints the count and the seconds, and both must be read. "1000000 2.5" makes
        // 400,000 cells per second.
        if (!out || std::sscanf(out->c_str(), "%lf %lf", &cells, &seconds) != 2) {
            state.SkipWithError("python3-openpyxl failed");
            return;
        }
        // The script starts its clock after its imports, so starting Python and loading openpyxl
        // stay out of the floor. This needs UseManualTime at registration.
        state.SetIterationTime(seconds);
    }
    state.counters["cells"] = benchmark::Counter(cells);
    state.counters["cells_per_s"] = benchmark::Counter(cells / seconds);
    g_rates["openpyxl:" + path] = cells / seconds;
}

} // namespace

int main(int argc, char** argv) {
    fs::path dir = KIV_WORKBOOK_DIR;
    std::vector<std::string> files;
    // The library expects the program name first. Whatever is not one of the two options here,
    // including one without its value, is passed on to it.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--file" && i + 1 < argc)
            files.push_back(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    // With any --file given, --dir has no effect and nothing is generated.
    if (files.empty()) {
        const fs::path xlsx = dir / "bench.xlsx", xls = dir / "bench.xls";
        if (!fs::exists(xlsx) || !fs::exists(xls)) {
            fmt::print(stderr, "generating the workbooks into {} ...\n", dir.string());
            if (!run({PYTHON, KIV_WORKBOOK_GENERATOR, dir.string()})) {
                fmt::print(stderr,
                           "make_workbooks.py failed (needs python3-openpyxl and python3-xlwt)\n");
                return 1;
            }
        }
        files = {xlsx.string(), xls.string()};
    }
    for (const auto& f : files) {
        // The lambda keeps its own copy of the path, as it is called only once the benchmarks run.
        benchmark::RegisterBenchmark(
            fmt::format("read/{}", fs::path(f).filename().string()).c_str(),
            [f](benchmark::State& s) { bm_read(s, f); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        // openpyxl does not read the old xls format, so such a file gets no floor and the shorter
        // summary line.
        if (fs::path(f).extension() == ".xlsx" || fs::path(f).extension() == ".xlsm")
            benchmark::RegisterBenchmark(
                fmt::format("openpyxl_read_only/{}", fs::path(f).filename().string()).c_str(),
                [f](benchmark::State& s) { bm_openpyxl(s, f); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
    }
    int rest_argc = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_argc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& f : files) {
        const auto ours = g_rates.find(f), floor = g_rates.find("openpyxl:" + f);
        if (ours == g_rates.end()) continue;
        if (floor != g_rates.end())
            fmt::print("{}: {:.0f} cells/s; floor openpyxl read-only {:.0f} cells/s; {:.1f}x (goal "
                       ">= 10x)\n",
                       f, ours->second, floor->second, ours->second / floor->second);
        else
            fmt::print("{}: {:.0f} cells/s\n", f, ours->second);
    }
    return 0;
}
