#pragma once
// Synthetic game projects for the model benchmark: trigger, form, NPC, business, item,
// library, UI and GUI-export scripts, converted tables and official tables, with the
// server side in GBK as real projects keep it.

#include <cstddef>
#include <filesystem>

namespace model_bench {

// Writes about `bytes` of Lua sources below `root` (created); returns the bytes written.
std::size_t generate(const std::filesystem::path& root, std::size_t bytes);

// `--generate DIR --mb N` of the benchmarks: generates about `mb` MB and says so; exit code.
int generate_command(const std::filesystem::path& root, std::size_t mb);

} // namespace model_bench
