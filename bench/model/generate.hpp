#pragma once
// Synthetic game projects for the model benchmark: trigger, form, NPC, business, item,
// library, UI and GUI-export scripts, converted tables and official tables, with the
// server side in GBK as real projects keep it.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ide-kiv-project/project.hpp"

namespace model_bench {

// Writes about `bytes` of Lua sources below `root` (created) and `books` configuration
// workbooks as a game project holds them (tables under 配置表 with the converter's list naming
// them, a few products, the engine's official spreadsheets of the mirrors and the NPC list;
// none without books); returns the bytes of Lua written. The Lua sources do not depend on
// `books` but for the converter's list and the products.
std::size_t generate(const std::filesystem::path& root, std::size_t bytes, std::size_t books = 0);

// One minified Lua file of about `bytes` on a single line, among the server's common scripts
// below `root` (a project `generate` wrote): server code without its line breaks, nested
// tables and closures. Its path.
std::filesystem::path write_minified(const std::filesystem::path& root, std::size_t bytes);

// `--generate DIR --mb N [--books B]` of the benchmarks: generates about `mb` MB with `books`
// workbooks and says so; exit code.
int generate_command(const std::filesystem::path& root, std::size_t mb, std::size_t books = 0);

// The workbooks a generated project holds unless told otherwise (`--books`).
inline constexpr std::size_t DEFAULT_BOOKS = 500;

// The command line of the project benchmarks: `--project DIR`, or `--generate DIR --mb N`,
// `--books N` (with `--generate`, the configuration workbooks), `--minified-mb N` (with
// `--generate`, a one-line minified file of N MB written too), `--repeat N` and `--only PART`
// (the part to run alone under a profiler); each flag has a value.
struct Options {
    std::string project, generate, only;
    std::size_t mb = 20, minified_mb = 0, books = DEFAULT_BOOKS;
    int repeat = 3;
};

// Reads the flags into `options`. False on an unknown flag or one without its value.
bool parse_options(int argc, char** argv, Options& options);

// How a benchmark over a project starts: the flags read, then `--generate` run or the
// `--project` directory opened into `project` and the built-in API database made. The exit code to
// end with, or none to go on; `usage` answers a bad command line.
std::optional<int> start(int argc, char** argv, Options& options, int (*usage)(),
                         std::shared_ptr<const ide_kiv_project::KivProject>& project);

} // namespace model_bench
