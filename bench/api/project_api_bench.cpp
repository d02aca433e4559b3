// The per-project database of a project with 200 stub files of 10
// documented functions each, on top of the built-in database.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ide-kiv-project/project.hpp"
#include "kiv-ls/lua/project_api.hpp"

namespace {

namespace fs = std::filesystem;

// A temporary project, removed when the benchmark ends.
struct StubProject {
    fs::path root;

    StubProject() {
        std::string tmpl = (fs::temp_directory_path() / "kiv-bench-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        write(".kiv/project.toml", "[roles]\nserver_kiv = \"Mir200/Envir/kiv\"\n");
        for (int f = 0; f < 200; ++f) {
            std::string text;
            for (int i = 0; i < 10; ++i) {
                std::string name = "kiv:Stub" + std::to_string(f) + "_" + std::to_string(i);
                text += "-- 示例函数 " + name + "\n";
                text += "-- @param actor userdata 玩家对象\n";
                text += "-- @param count? integer 数量，默认1\n";
                text += "-- @return boolean 是否成功\n";
                text += "function " + name + "(actor, count)\nend\n\n";
            }
            write("Mir200/Envir/kiv/doc/m" + std::to_string(f / 20) + "/stub" + std::to_string(f) +
                      ".lua",
                  text);
        }
    }
    ~StubProject() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void write(const std::string& rel, const std::string& bytes) {
        fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
};

void BM_ProjectApi200Stubs(benchmark::State& state) {
    StubProject fixture;
    auto project = ide_kiv_project::KivProject::open(fixture.root);
    if (!project) {
        state.SkipWithError("fixture is no project");
        return;
    }
    ide_kiv_api::db::ApiDb::builtin(); // the one-time load is not what is measured
    for (auto _ : state)
        benchmark::DoNotOptimize(kiv_ls::state::project_api(*project));
}
BENCHMARK(BM_ProjectApi200Stubs)->Unit(benchmark::kMillisecond);

} // namespace
