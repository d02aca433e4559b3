#pragma once
// The small game project the model and language-server targets load: written once per process
// by the model benchmark's generator below a fresh temporary directory, removed at exit (a
// process a finding ends leaves its directory behind).

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "generate.hpp"

namespace kiv_fuzz {

struct Project {
    std::filesystem::path root;
    std::vector<std::string> lua; // project-relative, "/"-joined, in byte order
};

// About 12 KB of Lua: a file or two of each kind of script the generator makes (its
// diagnostics, which every model run makes afresh, grow with it).
inline constexpr std::size_t PROJECT_BYTES = 12000;

inline const Project& project() {
    static const Project made = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "kiv-fuzz-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        Project p{dir, {}};
        model_bench::generate(p.root, PROJECT_BYTES);
        for (const auto& e : std::filesystem::recursive_directory_iterator(p.root))
            if (e.is_regular_file() && e.path().extension() == ".lua")
                p.lua.push_back(e.path().lexically_relative(p.root).generic_string());
        std::sort(p.lua.begin(), p.lua.end());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(project().root, ec);
        });
        return p;
    }();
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
