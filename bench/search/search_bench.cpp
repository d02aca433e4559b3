// kiv.search and kiv.file.read on game-sized trees, timed against `LC_ALL=C grep -rF` over the
// same tree in the same run (grep writes to a file, so it cannot stop at its first hit).
//
//   search-bench                       its own trees: ASCII (20,000 files, 200 MB) and a game
//                                      tree with GBK server scripts (2,000 files, 20 MB)
//   search-bench --tree DIR [--needle TEXT] [--common TEXT] [--read REL]
//                                      any project tree instead
//
// Figures, each beside its floor: a full scan for a rare literal (every page) against
// `grep -rF`; the first page of a common literal against `grep -rF … | head -n 50`; a
// kiv.file.read of a 1 MB GBK file (server time, no floor). "ratio" is ours / grep's.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ide-kiv-project/project.hpp"
#include "ide-mcp/file_read.hpp"
#include "ide-mcp/runtime.hpp"
#include "ide-mcp/search.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view NEEDLE = "kiv_bench_needle_7f3a";

const fs::path BUILD_DIR = KIV_SEARCH_BENCH_DIR;

struct Tree {
    std::string name;
    fs::path root;
    std::string needle;                     // rare: the search walks the whole tree
    std::string common;                     // on many lines: the first page fills at once
    std::optional<std::string> read;        // a file for kiv.file.read
    std::optional<std::size_t> needle_hits; // what the full scan must find, when known
};

void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// ---- the ASCII tree: Lua-looking lines of printable ASCII from a fixed seed ----

constexpr int ASCII_DIRS = 200;
constexpr int ASCII_FILES_PER_DIR = 100;
constexpr std::size_t ASCII_FILE_BYTES = 10'000;
// One file in a hundred holds the needle once.
constexpr int NEEDLE_EVERY = 100;

Tree ascii_tree() {
    const fs::path root = BUILD_DIR / "tree";
    Tree tree{"ascii", root,         std::string(NEEDLE),
              "local", std::nullopt, ASCII_DIRS * ASCII_FILES_PER_DIR / NEEDLE_EVERY};
    if (fs::exists(root / ".complete")) return tree;
    fs::remove_all(root);
    put(root / ".kiv/project.toml", "name = \"bench\"\n");
    std::mt19937 rng(20240610);
    std::uniform_int_distribution<int> word_len(2, 10);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> words(4, 12);
    int n = 0;
    for (int d = 0; d < ASCII_DIRS; ++d) {
        for (int f = 0; f < ASCII_FILES_PER_DIR; ++f, ++n) {
            std::string text;
            text.reserve(ASCII_FILE_BYTES + 200);
            bool needle = n % NEEDLE_EVERY == 0;
            while (text.size() < ASCII_FILE_BYTES) {
                std::string line = "local ";
                for (int w = words(rng); w > 0; --w) {
                    for (int c = word_len(rng); c > 0; --c)
                        line += static_cast<char>(letter(rng));
                    line += ' ';
                }
                if (needle && text.size() > ASCII_FILE_BYTES / 2) {
                    line += NEEDLE;
                    needle = false;
                }
                text += line;
                text += '\n';
            }
            put(root / fmt::format("Envir/QuestDiary/d{:03}/f{:03}.lua", d, f), text);
        }
    }
    put(root / ".complete", "ok\n");
    return tree;
}

// ---- the game tree: GBK server scripts under an encoding rule, UTF-8 client Lua ----

constexpr int GAME_SERVER_DIRS = 40;
constexpr int GAME_SERVER_FILES_PER_DIR = 40;
constexpr int GAME_CLIENT_FILES = 400;
constexpr std::size_t GAME_FILE_BYTES = 10'000;
constexpr std::size_t GAME_BIG_BYTES = 1'000'000;

// Random GB2312 level-one Hanzi, `chars` of them, as GBK bytes.
std::string gbk_chinese(std::mt19937& rng, int chars) {
    std::uniform_int_distribution<int> lead(0xB0, 0xD7);
    std::uniform_int_distribution<int> trail(0xA1, 0xF9);
    std::string out;
    for (int i = 0; i < chars; ++i) {
        out += static_cast<char>(lead(rng));
        out += static_cast<char>(trail(rng));
    }
    return out;
}

// A server script block: conditions and actions in ASCII, messages and comments in Chinese.
std::string gbk_script(std::mt19937& rng, std::size_t bytes, bool needle) {
    std::uniform_int_distribution<int> number(1, 999);
    std::uniform_int_distribution<int> chars(4, 16);
    std::string text;
    text.reserve(bytes + 400);
    int label = 0;
    while (text.size() < bytes) {
        text += fmt::format(
            "[@label_{}]\r\n; {}\r\n#IF\r\nCHECKLEVELEX > {}\r\nCHECKITEM {} 1\r\n#ACT\r\n",
            label++, gbk_chinese(rng, chars(rng)), number(rng), gbk_chinese(rng, 3));
        text += fmt::format(
            "SENDMSG 6 \"{}\"\r\nGIVE {} {}\r\nGOTO @label_{}\r\n#ELSEACT\r\nSENDMSG 5 \"{}\"\r\n",
            gbk_chinese(rng, chars(rng)), gbk_chinese(rng, 2), number(rng), label,
            gbk_chinese(rng, chars(rng)));
        if (needle && text.size() > bytes / 2) {
            text += fmt::format("MOV S1 {}\r\n", NEEDLE);
            needle = false;
        }
        text += "\r\n";
    }
    return text;
}

Tree game_tree() {
    const fs::path root = BUILD_DIR / "game-tree";
    const std::string big = "Mir200/Envir/QuestDiary/big/1mb.txt";
    // Needles in every hundredth server file and client file.
    const std::size_t needles =
        (GAME_SERVER_DIRS * GAME_SERVER_FILES_PER_DIR + GAME_CLIENT_FILES) / NEEDLE_EVERY;
    Tree tree{"gbk-game", root, std::string(NEEDLE), "SENDMSG", big, needles};
    if (fs::exists(root / ".complete")) return tree;
    fs::remove_all(root);
    put(root / ".kiv/project.toml",
        "name = \"bench-game\"\n[roles]\nserver_m2 = \"Mir200\"\nserver_envir = \"Mir200/Envir\"\n"
        "client_dev = \"client/src\"\n[[encoding]]\npath = \"Mir200/**\"\nencoding = \"gbk\"\n");
    std::mt19937 rng(20240611);
    int n = 0;
    for (int d = 0; d < GAME_SERVER_DIRS; ++d) {
        for (int f = 0; f < GAME_SERVER_FILES_PER_DIR; ++f, ++n) {
            put(root / fmt::format("Mir200/Envir/QuestDiary/q{:02}/npc{:03}.txt", d, f),
                gbk_script(rng, GAME_FILE_BYTES, n % NEEDLE_EVERY == 0));
        }
    }
    for (int f = 0; f < GAME_CLIENT_FILES; ++f) {
        std::string text;
        while (text.size() < GAME_FILE_BYTES) {
            text += fmt::format("local node_{} = GUI:Text_Create(parent, \"t{}\", 0, 0, 16, "
                                "\"#ffffff\", \"你好\")\n",
                                text.size(), f);
        }
        if (f % NEEDLE_EVERY == 0) text += fmt::format("-- {}\n", NEEDLE);
        put(root / fmt::format("client/src/ui/view{:03}.lua", f), text);
    }
    put(root / big, gbk_script(rng, GAME_BIG_BYTES, false));
    put(root / ".complete", "ok\n");
    return tree;
}

// ---- timing ----

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double run_shell_ms(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return ms_since(start);
}

std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string grep_out() {
    return (fs::temp_directory_path() / fmt::format("kiv-search-bench-{}.out", ::getpid()))
        .string();
}

void report(benchmark::State& state, double ours_ms, double floor_ms, std::size_t iterations) {
    const auto n = static_cast<double>(iterations);
    state.counters["ours_ms"] = ours_ms / n;
    state.counters["grep_ms"] = floor_ms / n;
    state.counters["ratio"] = ours_ms / floor_ms;
}

// Every page of `needle` against grep over the whole tree.
void full_scan(benchmark::State& state, const Tree& tree,
               const std::shared_ptr<const ide_kiv_project::KivProject>& project) {
    const std::string grep =
        fmt::format("LC_ALL=C grep -rF -- {} {} > {}", shell_quoted(tree.needle),
                    shell_quoted(tree.root.string()), grep_out());
    (void)std::system(grep.c_str()); // warms the page cache
    double ours = 0;
    double floor = 0;
    std::size_t hits = 0;
    for (auto _ : state) {
        json args{{"query", tree.needle}, {"max_results", 500}};
        hits = 0;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            auto result = ide_mcp::search(ide_mcp::ToolContext{}, args, project);
            if (!result) {
                state.SkipWithError(result.error().message.c_str());
                return;
            }
            const json& page = *result->structured;
            hits += page["matches"].size();
            if (page["complete"] == true) break;
            args["cursor"] = page["nextCursor"];
        }
        const double ms = ms_since(start);
        state.SetIterationTime(ms / 1000);
        ours += ms;
        const double grep_ms = run_shell_ms(grep);
        if (grep_ms < 0) {
            state.SkipWithError("grep failed");
            return;
        }
        floor += grep_ms;
    }
    if (tree.needle_hits && hits != *tree.needle_hits) {
        state.SkipWithError(fmt::format("found {} hits, not {}", hits, *tree.needle_hits).c_str());
        return;
    }
    state.counters["hits"] = static_cast<double>(hits);
    report(state, ours, floor, state.iterations());
}

// The first page (50 hits) of `common` against grep's first 50 lines.
void first_page(benchmark::State& state, const Tree& tree,
                const std::shared_ptr<const ide_kiv_project::KivProject>& project) {
    const std::string grep =
        fmt::format("LC_ALL=C grep -rF -- {} {} | head -n 50 > {}", shell_quoted(tree.common),
                    shell_quoted(tree.root.string()), grep_out());
    (void)std::system(grep.c_str());
    double ours = 0;
    double floor = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result =
            ide_mcp::search(ide_mcp::ToolContext{}, json{{"query", tree.common}}, project);
        const double ms = ms_since(start);
        if (!result || (*result->structured)["matches"].size() != 50) {
            state.SkipWithError("the common literal did not fill a page");
            return;
        }
        state.SetIterationTime(ms / 1000);
        ours += ms;
        floor += run_shell_ms(grep);
    }
    report(state, ours, floor, state.iterations());
}

// kiv.file.read of one file, as the server runs it; no floor.
void file_read(benchmark::State& state, const Tree& tree,
               const std::shared_ptr<const ide_kiv_project::KivProject>& project) {
    const json args{{"path", *tree.read}};
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = ide_mcp::file_read(ide_mcp::ToolContext{}, args, project);
        const double ms = ms_since(start);
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
        state.SetIterationTime(ms / 1000);
        total += ms;
    }
    state.counters["ours_ms"] = total / static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(fs::file_size(tree.root / *tree.read));
}

void register_tree(const Tree& tree) {
    auto project = ide_kiv_project::KivProject::open(tree.root);
    if (!project) {
        fmt::print(stderr, "{} is no project\n", tree.root.string());
        std::exit(2);
    }
    std::shared_ptr<const ide_kiv_project::KivProject> shared = std::move(project);
    benchmark::RegisterBenchmark(
        fmt::format("full_scan/{}", tree.name).c_str(),
        [tree, shared](benchmark::State& s) { full_scan(s, tree, shared); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark(
        fmt::format("first_page/{}", tree.name).c_str(),
        [tree, shared](benchmark::State& s) { first_page(s, tree, shared); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    if (tree.read) {
        benchmark::RegisterBenchmark(
            fmt::format("file_read/{}", tree.name).c_str(),
            [tree, shared](benchmark::State& s) { file_read(s, tree, shared); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(50);
    }
}

} // namespace

int main(int argc, char** argv) {
    // The allocator as the server sets it up.
    ide_mcp::keep_freed_memory();
    // Our own options first; the rest goes to the benchmark library.
    std::optional<Tree> given;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--tree" && has_value) {
            given = Tree{
                "tree",      fs::absolute(argv[++i]), std::string(NEEDLE), "local", std::nullopt,
                std::nullopt};
        } else if (arg == "--needle" && has_value && given) {
            given->needle = argv[++i];
        } else if (arg == "--common" && has_value && given) {
            given->common = argv[++i];
        } else if (arg == "--read" && has_value && given) {
            given->read = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    int rest_argc = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_argc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;
    if (given) {
        register_tree(*given);
    } else {
        register_tree(game_tree());
        register_tree(ascii_tree());
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove(grep_out(), ec);
    return 0;
}
