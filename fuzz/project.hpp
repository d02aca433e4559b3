#pragma once
// The small game project the model and language-server targets load: written once per process
// by the model benchmark's generator below a fresh temporary directory, removed at exit (a
// process a finding ends leaves its directory behind).

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "generate.hpp"

namespace kiv_fuzz {

// About 12 KB of Lua: a file or two of each kind of script the generator makes (its
// diagnostics, which every model run makes afresh, grow with it).
inline constexpr std::size_t PROJECT_BYTES = 12000;

struct Project {
    TempDir dir{"kiv-fuzz"};
    std::filesystem::path root = dir.path();
    std::vector<std::string> lua; // project-relative, "/"-joined, in byte order

    Project() {
        model_bench::generate(root, PROJECT_BYTES);
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.is_regular_file() && e.path().extension() == ".lua")
                lua.push_back(e.path().lexically_relative(root).generic_string());
        std::sort(lua.begin(), lua.end());
    }
};

inline const Project& project() {
    static const Project made;
    return made;
}

// The project file a first input line names: the file itself when it is one, else one picked
// by the line's bytes (so every line names some file).
inline const std::string& pick_file(const Project& p, std::string_view line) {
    if (auto it = std::find(p.lua.begin(), p.lua.end(), line); it != p.lua.end()) return *it;
    std::size_t sum = 0;
    for (unsigned char c : line)
        sum = sum * 31 + c;
    return p.lua[sum % p.lua.size()];
}

} // namespace kiv_fuzz
