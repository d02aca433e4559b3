// The framework metadata of a generated framework of 2,000 Lua sources (300 trigger files,
// 50 stub files, two helper libraries, the rest business code the export does not read):
//   BM_Export      export_with over the sources, against reading the same files raw;
//   BM_LoadFile    MetaLoader::load of a metadata file of the same content, against a
//                  plain strict parse of that file.
// Usage: meta-bench [TREE] [benchmark flags]. TREE (default: beside the binary) is made by
// the generator below on the first run and reused after; the benchmark writes the
// metadata file itself, as the system never does.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-kiv-meta/extract.hpp"
#include "ide-kiv-meta/loader.hpp"
#include "ide-kiv-meta/text.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-vfs/encoding.hpp"
#include "ide-vfs/path.hpp"

namespace {

namespace fs = std::filesystem;
namespace meta = ide_kiv_meta;

// BM_Export requires the export to find exactly this many triggers, so the generator has to
// produce them all: 280 listed in the guide table and 20 that name their own event.
constexpr int TRIGGER_FILES = 300;
constexpr int FRAMEWORK_TRIGGER_FILES = 20; // of them, in KIV/ and 跨服/ with trigger = "..."
constexpr int STUB_FILES = 50;
constexpr int LIBRARY_FILES = 40; // per library
constexpr int ALL_FILES = 2000;
// 2000 - 300 - 50 - 2 * 40 = 1570. The two version files and the guide come on top of ALL_FILES.
constexpr int BUSINESS_FILES = ALL_FILES - TRIGGER_FILES - STUB_FILES - 2 * LIBRARY_FILES;

// main may replace this before any benchmark runs; server() and client() build their paths from it
// on each call, so they follow the change.
fs::path g_tree = KIV_META_TREE;

fs::path server() {
    return g_tree / "kiv";
}
fs::path client() {
    return g_tree / "client/kiv";
}

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The result is dereferenced unchecked, so `text` must be something GBK can encode.
std::string gbk(const std::string& text) {
    return *ide_vfs::encoding::encode(text, ide_vfs::encoding::GBK());
}

// Each line ends with its own line feed, so callers put `end` straight after the text.
std::string body_lines(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += fmt::format("    local v{} = lib.call(actor, {}, \"参数{}\")\n", i, i, i);
    return out;
}

// Does nothing once the marker file exists, so a change to the counts or contents below shows only
// after the old tree is deleted. Without the marker everything under g_tree is removed first: the
// tree must be a directory given over to this benchmark.
void generate() {
    if (fs::exists(g_tree / ".complete")) return;
    fs::remove_all(g_tree);
    write(server() / "main/version.lua", "version = \"2.4.1\"\n");
    write(client() / "main/version.lua", "version = \"2.4.1-client\"\n");
    fs::create_directories(server() / "main_mir_3");

    // Each guide row and its trigger file must agree on name and group. For i = 14 the row is
    // 触发014 with event14, 分组2 (14 % 12) and "true" (14 % 7 == 0), and the file is
    // dev/触发/分组2/触发014.lua.
    std::string guide = "local tguide = {\n";
    const int guide_files = TRIGGER_FILES - FRAMEWORK_TRIGGER_FILES;
    for (int i = 0; i < guide_files; ++i) {
        guide += fmt::format("  [\"触发{:03}\"] = {{\"event{}\", \"分组{}\", \"{}\"}},\n", i, i,
                             i % 12, i % 7 == 0 ? "true" : "false");
        write(server() / fmt::format("dev/触发/分组{}/触发{:03}.lua", i % 12, i),
              gbk(fmt::format("-- 触发{:03}\nfunction main(actor, a{}, b)\n{}end\n", i, i,
                              body_lines(30))));
    }
    guide += "}\n";
    write(server() / "main/tguide.lua", gbk(guide));
    // These have no row in the guide; the event name stands in the file's own `trigger` line. Even
    // numbers go to KIV and odd ones to 跨服, ten each.
    for (int i = 0; i < FRAMEWORK_TRIGGER_FILES; ++i) {
        const char* sub = i % 2 == 0 ? "KIV" : "跨服";
        write(server() / fmt::format("dev/触发/{}/框架{:02}.lua", sub, i),
              gbk(fmt::format("trigger = \"kivOwn{}\"\nfunction main(actor)\n{}end\n", i,
                              body_lines(30))));
    }

    // Every fifth file goes to the client, so it gets 10 and the server 40. The file number is
    // part of the function name, which keeps names distinct across files: f = 3, n = 7 gives
    // api3_7. Stubs are written as UTF-8, not GBK.
    for (int f = 0; f < STUB_FILES; ++f) {
        std::string stub;
        for (int n = 0; n < 40; ++n) {
            stub += fmt::format(
                "--- 第{}个接口的说明\n---@param actor string 玩家对象\n---@param id number 编号\n"
                "---@return boolean 是否成功\nfunction api{}_{}(actor, id, ...)\nend\n\n",
                n, f, n);
        }
        write((f % 5 == 0 ? client() : server()) / fmt::format("doc/stub{:02}.lua", f), stub);
    }

    // The two libraries differ on purpose in form: ZS uses `function ZS.mX.fY(...)` in GBK, ZUI
    // assigns `ZUI.mX.fY = function(...)` in UTF-8. Each has 40 files of 20 functions.
    for (int f = 0; f < LIBRARY_FILES; ++f) {
        std::string zs = "-- ZS 工具 —— 服务端工具模块\n";
        std::string zui = "-- ZUI 工具 —— 客户端界面模块\n";
        for (int n = 0; n < 20; ++n) {
            zs += fmt::format("function ZS.m{}.f{}(actor, a, b)\n{}end\n", f, n, body_lines(4));
            zui += fmt::format("ZUI.m{}.f{} = function(node, a)\n{}end\n", f, n, body_lines(4));
        }
        write(server() / fmt::format("dev/公共/ZS/ZS_m{:02}.lua", f), gbk(zs));
        write(client() / fmt::format("dev/public/ZUI/ZUI_m{:02}.lua", f), zui);
    }

    // Spread over 40 folders by f % 40. export_inputs leaves this folder out, so these files do
    // not count towards the read floor.
    for (int f = 0; f < BUSINESS_FILES; ++f) {
        write(server() / fmt::format("dev/业务/模块{}/f{:04}.lua", f % 40, f),
              gbk(fmt::format("local M = {{}}\nfunction M.run(actor)\n{}end\nreturn M\n",
                              body_lines(40))));
    }
    // Written last, so a run broken off earlier leaves no marker and the next one starts the tree
    // afresh.
    std::ofstream(g_tree / ".complete") << "ok\n";
}

// The files the export reads: versions, guide, trigger files, stubs, library files.
std::vector<fs::path> export_inputs() {
    // This list has to stay in step with what the export reads, or the ratio in BM_Export compares
    // different work.
    std::vector<fs::path> files = {server() / "main/version.lua", client() / "main/version.lua",
                                   server() / "main/tguide.lua"};
    auto add = [&](const fs::path& dir) {
        std::vector<std::string> rel;
        meta::text::walk(dir, dir, rel);
        for (const std::string& r : rel)
            files.push_back(dir / r);
    };
    add(server() / "dev/触发");
    add(server() / "doc");
    add(client() / "doc");
    add(server() / "dev/公共/ZS");
    add(client() / "dev/public/ZUI");
    return files;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reading the export's inputs raw: the floor the export is compared with.
double read_floor() {
    // Listed before the clock starts, so the floor holds the reads alone and not the directory
    // walks.
    const auto inputs = export_inputs();
    auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    for (const fs::path& p : inputs)
        bytes += ide_vfs::path::read_file(p.native(), ide_kiv_project::MAX_DATA_FILE_BYTES)
                     .value_or("")
                     .size();
    // Uses the sum, so that the compiler cannot drop it as dead.
    benchmark::DoNotOptimize(bytes);
    return seconds_since(start);
}

// Only the time handed to SetIterationTime is reported; generating the tree and reading the floor
// stay outside it. The floor is read after each export, so both totals cover the same number of
// rounds.
void BM_Export(benchmark::State& state) {
    generate();
    double export_total = 0;
    double floor_total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto doc = meta::extract::export_with(server(), client());
        const double export_s = seconds_since(start);
        if (!doc || doc->triggers.entries.size() != TRIGGER_FILES) {
            state.SkipWithError("the export did not find every trigger");
            return;
        }
        state.SetIterationTime(export_s);
        export_total += export_s;
        floor_total += read_floor();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["export_ms"] = export_total / n * 1000;
    state.counters["read_floor_ms"] = floor_total / n * 1000;
    state.counters["ratio"] = export_total / floor_total;
}
BENCHMARK(BM_Export)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Exports once, untimed, and writes the result where the loader looks for it; each round then
// times a load and a bare parse of the same content.
void BM_LoadFile(benchmark::State& state) {
    generate();
    auto doc = meta::extract::export_with(server(), client());
    if (!doc) {
        state.SkipWithError("no export to write");
        return;
    }
    const fs::path file = server() / "meta/kiv-meta.json";
    write(file, meta::types::write_meta(*doc));
    // Held in memory for the parse floor, which therefore includes no file reading.
    const std::string bytes =
        ide_vfs::path::read_file(file.native(), ide_kiv_project::MAX_DATA_FILE_BYTES).value_or("");

    double load_total = 0;
    double floor_total = 0;
    for (auto _ : state) {
        meta::loader::MetaLoader loader; // a fresh, empty cache, as the language server makes one
        auto start = std::chrono::steady_clock::now();
        auto loaded = loader.load(server(), client());
        const double load_s = seconds_since(start);
        // A load that did not take its data from the file, or that gave warnings, would time
        // something else, so it ends the benchmark with an error.
        if (!loaded || !loaded->meta_file || !loaded->warnings.empty()) {
            state.SkipWithError("the metadata file was not used");
            return;
        }
        state.SetIterationTime(load_s);
        load_total += load_s;

        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ide_core::json::parse_strict(bytes));
        floor_total += seconds_since(start);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["load_ms"] = load_total / n * 1000;
    state.counters["parse_floor_ms"] = floor_total / n * 1000;
    state.counters["ratio"] = load_total / floor_total;
    state.counters["file_kib"] = static_cast<double>(bytes.size()) / 1024;
    // The tree is kept for later runs, so the metadata file is taken out again.
    fs::remove(file);
}
BENCHMARK(BM_LoadFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    // A first argument that is not a flag names the tree.
    if (argc > 1 && std::strncmp(argv[1], "--", 2) != 0) {
        g_tree = fs::absolute(argv[1]);
        // Closes the gap left by the tree, since the benchmark library would report it as an
        // unrecognized argument: `meta-bench T --x` becomes `meta-bench --x` with argc 2.
        for (int i = 1; i + 1 < argc; ++i)
            argv[i] = argv[i + 1];
        --argc;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Goes to standard error to keep standard output for the benchmark results.
    fmt::print(stderr, "meta-bench: tree {}\n", g_tree.string());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
