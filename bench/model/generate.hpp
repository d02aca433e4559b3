#pragma once
// Synthetic game projects for the model benchmark: trigger, form, NPC, business, item,
// library, UI and GUI-export scripts, converted tables and official tables, with the
// server side in GBK as real projects keep it.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace model_bench {

// Writes about `bytes` of Lua sources below `root` (created); returns the bytes written.
std::size_t generate(const std::filesystem::path& root, std::size_t bytes);

// `--generate DIR --mb N` of the benchmarks: generates about `mb` MB and says so; exit code.
int generate_command(const std::filesystem::path& root, std::size_t mb);

// The command line every project benchmark takes: `--project DIR`, or `--generate DIR --mb N`,
// and `--repeat N`; each flag has a value.
struct Options {
    std::string project, generate;
    std::size_t mb = 20;
    int repeat = 3;
};

// Reads the flags into `options`; `extra` takes the benchmark's own flags and says whether it
// knew one. False on an unknown flag or one without its value.
bool parse_options(int argc, char** argv, Options& options,
                   const std::function<bool(std::string_view flag, const char* value)>& extra = {});

} // namespace model_bench
