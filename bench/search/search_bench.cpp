// A literal kiv.search over a synthetic tree of 20,000 files and 200 MB, timed against
// `grep -rF` over the same tree in the same run; the "ratio" counter is search time / grep time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "ide-kiv-project/project.hpp"
#include "ide-mcp/search.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int DIRS = 200;
constexpr int FILES_PER_DIR = 100;
constexpr std::size_t FILE_BYTES = 10'000;
// One file in a hundred holds the needle once: 200 hits, one page of at most 500.
constexpr int NEEDLE_EVERY = 100;
constexpr std::string_view NEEDLE = "kiv_bench_needle_7f3a";

const fs::path TREE = KIV_SEARCH_TREE;

// Lua-looking lines of printable ASCII from a fixed seed, so every build makes the same tree.
void generate() {
    const fs::path done = TREE / ".complete";
    if (fs::exists(done)) return;
    fs::remove_all(TREE);
    fs::create_directories(TREE / ".kiv");
    std::ofstream(TREE / ".kiv/project.toml") << "name = \"bench\"\n";
    std::mt19937 rng(20240610);
    std::uniform_int_distribution<int> word_len(2, 10);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> words(4, 12);
    int n = 0;
    for (int d = 0; d < DIRS; ++d) {
        const fs::path dir = TREE / fmt::format("Envir/QuestDiary/d{:03}", d);
        fs::create_directories(dir);
        for (int f = 0; f < FILES_PER_DIR; ++f, ++n) {
            std::string text;
            text.reserve(FILE_BYTES + 200);
            bool needle = n % NEEDLE_EVERY == 0;
            while (text.size() < FILE_BYTES) {
                std::string line = "local ";
                for (int w = words(rng); w > 0; --w) {
                    for (int c = word_len(rng); c > 0; --c) line += static_cast<char>(letter(rng));
                    line += ' ';
                }
                if (needle && text.size() > FILE_BYTES / 2) {
                    line += NEEDLE;
                    needle = false;
                }
                text += line;
                text += '\n';
            }
            std::ofstream(dir / fmt::format("f{:03}.lua", f), std::ios::binary) << text;
        }
    }
    std::ofstream(done) << "ok\n";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SearchVsGrep(benchmark::State& state) {
    generate();
    auto project = ide_kiv_project::KivProject::open(TREE);
    if (!project) {
        state.SkipWithError("the tree is no project");
        return;
    }
    const std::string grep = fmt::format("grep -rF -- '{}' '{}' > /dev/null", NEEDLE, TREE.string());
    const json args{{"query", NEEDLE}, {"max_results", 500}};
    // Warm the page cache, so both read from memory.
    (void)std::system(grep.c_str());

    double search_total = 0;
    double grep_total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto result = ide_mcp::search(ide_mcp::ToolContext{}, args, project);
        const double search_s = seconds_since(start);
        if (!result || (*result->structured)["complete"] != true ||
            (*result->structured)["matches"].size() != DIRS * FILES_PER_DIR / NEEDLE_EVERY) {
            state.SkipWithError("the search did not walk the whole tree");
            return;
        }
        start = std::chrono::steady_clock::now();
        if (std::system(grep.c_str()) != 0) {
            state.SkipWithError("grep failed");
            return;
        }
        const double grep_s = seconds_since(start);
        state.SetIterationTime(search_s);
        search_total += search_s;
        grep_total += grep_s;
    }
    state.counters["search_s"] = benchmark::Counter(search_total / static_cast<double>(state.iterations()));
    state.counters["grep_s"] = benchmark::Counter(grep_total / static_cast<double>(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(search_total / grep_total);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * DIRS * FILES_PER_DIR *
                            static_cast<std::int64_t>(FILE_BYTES));
}
BENCHMARK(BM_SearchVsGrep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
