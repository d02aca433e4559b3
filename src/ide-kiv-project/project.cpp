/*
 * Opens a folder as a project by combining its configuration file with what detection finds on
 * disk. Detection runs in either case, but its roles enter the configuration only when the file is
 * missing or broken. The chosen configuration then feeds the classifier, which the write kernel
 * shares.
 */
#include "ide-kiv-project/project.hpp"

#include "ide-core/unicode.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_project {

namespace fs = std::filesystem;

std::string root_name(const fs::path& root) {
    auto comps = ide_vfs::path::components(root.native());
    if (comps.empty() || comps.back() == "/" || comps.back() == "..") return {};
    return ide_vfs::path::display(comps.back());
}

std::shared_ptr<const KivProject> KivProject::open(const fs::path& root) {
    fs::path config_file = root / ".kiv" / "project.toml";
    detect::Detected detected = detect::detect(root);

    // Unreadable, too large, a directory, or not UTF-8 text: as if there were no file.
    std::optional<std::string> text;
    std::optional<LeftOut> config_left_out;
    if (auto bytes = read_within(config_file, MAX_CONFIG_FILE_BYTES, &config_left_out);
        bytes && ide_core::unicode::is_valid_utf8(*bytes)) {
        text = std::move(*bytes);
    }

    config::ProjectConfig cfg;
    bool configured = false;
    if (!text) {
        const auto& r = detected.roles;
        // Only a folder without usable configuration text can be refused, and any one of these
        // three roles is enough to accept it.
        if (!r.server_envir && !r.server_kiv && !r.client_dev) return nullptr;
        cfg = detected.project_config(root_name(root));
    } else if (auto read = config::read_project_config(*text)) {
        cfg = std::move(*read);
        configured = true;
    } else {
        // A broken file still opens the folder, with what detection derives.
        cfg = detected.project_config(root_name(root));
    }

    auto project = std::make_shared<KivProject>();
    project->root = root;
    // The classifier is built from `cfg` before `cfg` is moved into the project below.
    auto classifier = std::make_shared<const classify::Classifier>(root, cfg);
    project->kernel =
        std::make_shared<kernel::WriteKernel>(classifier->root() / ".kiv" / "local", classifier);
    project->classifier = std::move(classifier);
    project->config = std::move(cfg);
    // Copied before `detected` is moved from; the configuration file's own entry goes last.
    project->left_out = detected.left_out;
    if (config_left_out) project->left_out.push_back(std::move(*config_left_out));
    project->detected = std::move(detected);
    project->configured = configured;
    return project;
}

} // namespace ide_kiv_project
