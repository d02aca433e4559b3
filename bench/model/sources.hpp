#pragma once
// What the model and language-server benchmarks compare against: the Lua bytes a model
// holds and the one-thread tree-sitter parse of them (the floor), and process figures.

#include <cstddef>
#include <string>
#include <vector>

#include "ide-kiv-model/model.hpp"

namespace model_bench {

struct Sources {
    std::vector<std::string> texts; // decoded as the model decodes them
    std::size_t bytes = 0;          // on disk
};

// Every file the model holds with content, read again from disk.
Sources model_sources(const ide_kiv_model::KivModel& model);

struct Timing {
    double wall = 0; // seconds
    double cpu = 0;
};

// The best of `repeat` one-thread parses of every text, parse only.
Timing parse_only(const std::vector<std::string>& texts, int repeat);

} // namespace model_bench
