#pragma once
// The editor features on one 5,000-line file of a loaded project: code lenses, hover and
// workspace symbols with no edit between the requests, then completion after one didChange,
// its first answer (the one that folds the edit into the model) apart.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "driver.hpp"

namespace ls_bench {

struct FeatureFile {
    std::filesystem::path root; // the project the server loads: DIR, or a copy in /tmp
    std::filesystem::path file;
    std::size_t lines = 0;
    std::string note; // where the file came from
};

// The project's Lua file of fewest lines among those of at least 5,000; without one, a copy
// of the project in /tmp with such a file written from its server scripts. Before the server.
std::optional<FeatureFile> feature_file(const std::filesystem::path& root);

// Measures the feature figures against the running server and gives them as printed lines;
// nothing when the file cannot be read or the server stops answering.
std::optional<std::string> run_features(Server& ls, const FeatureFile& target);

} // namespace ls_bench
