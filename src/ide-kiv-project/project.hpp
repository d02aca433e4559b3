#pragma once
// An opened game project: its layout, configuration, classifier and write kernel.
// Immutable once opened and shared between threads; the kernel guards its own writes.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/classify.hpp"
#include "ide-kiv-project/config.hpp"
#include "ide-kiv-project/detect.hpp"
#include "ide-kiv-project/kernel.hpp"

namespace ide_kiv_project {

struct KivProject {
    std::filesystem::path root; // as passed to open: not canonicalised
    config::ProjectConfig config;
    detect::Detected detected;
    std::shared_ptr<const classify::Classifier> classifier;
    std::shared_ptr<kernel::WriteKernel> kernel;
    bool configured = false; // `.kiv/project.toml` was read and parsed
    // Files that open took for the project but did not read, being past their bound
    // (`.kiv/project.toml`, the frameworks' version files): the programs say so.
    std::vector<LeftOut> left_out;

    // nullptr when the folder is not a project: no readable `.kiv/project.toml` and no
    // server data directory, server framework or client tree detected. Never fails.
    static std::shared_ptr<const KivProject> open(const std::filesystem::path& root);
};

// The name a derived configuration gets: the root's last component when it is an
// ordinary name, else empty ("/", ".", a path ending in "..").
std::string root_name(const std::filesystem::path& root);

} // namespace ide_kiv_project
