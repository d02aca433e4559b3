// Guarded write latency for small and large files, and layout detection on a large tree.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ide-kiv-project/classify.hpp"
#include "ide-kiv-project/config.hpp"
#include "ide-kiv-project/detect.hpp"
#include "ide-kiv-project/kernel.hpp"

namespace {

namespace fs = std::filesystem;
namespace kernel = ide_kiv_project::kernel;

// A fresh directory under the system's temporary directory, removed with the value.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "kiv-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Replaces one file again and again, alternating two contents, so every write reads the
// old content, finds its backup already stored and appends two receipts.
void BM_GuardedWrite(benchmark::State& state) {
    TempDir dir;
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string one(size, 'a');
    const std::string two(size, 'b');
    const fs::path target = dir.path() / "Mir200/Envir/QuestDiary/file.txt";
    put(target, one);
    auto classifier = std::make_shared<const ide_kiv_project::classify::Classifier>(
        dir.path(), ide_kiv_project::config::ProjectConfig{});
    const kernel::WriteKernel k(dir.path() / ".kiv" / "local", classifier);
    bool flip = false;
    for (auto _ : state) {
        auto got = k.write(target, flip ? one : two, kernel::Writer::ai, {});
        if (!got) {
            state.SkipWithError(got.error().message.c_str());
            break;
        }
        flip = !flip;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
}
BENCHMARK(BM_GuardedWrite)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A game project of 20,000 files: server scripts, framework, data tables, client tree.
const fs::path& big_tree() {
    static TempDir dir;
    static const bool made = [] {
        const fs::path root = dir.path();
        put(root / "Mir200/Envir/kiv/main/version.lua", "version = \"2.3.1\"\n");
        put(root / "client/kiv/main/version.lua", "version = \"1.9.0\"\n");
        int n = 0;
        const char* areas[] = {
            "Mir200/Envir/QuestDiary", "Mir200/Envir/Data", "Mir200/Envir/kiv/dev",
            "client/kiv/dev",          "client/res",        "excel"};
        while (n < 20000) {
            for (const char* area : areas) {
                fs::path d = root / area / ("d" + std::to_string(n / 500)) /
                             ("s" + std::to_string(n / 50 % 10));
                put(d / ("f" + std::to_string(n) + ".lua"), "-- x\n");
                if (++n >= 20000) break;
            }
        }
        return true;
    }();
    (void)made;
    return dir.path();
}

void BM_Detect20k(benchmark::State& state) {
    const fs::path& root = big_tree();
    for (auto _ : state) {
        auto detected = ide_kiv_project::detect::detect(root);
        benchmark::DoNotOptimize(detected);
    }
}
BENCHMARK(BM_Detect20k)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
