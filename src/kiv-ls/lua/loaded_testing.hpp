#pragma once
// A server state with a small project loaded straight into it, for the feature tests:
// a fixture tree under the roles "S" (server framework, "S/dev") and "C" (client tree),
// its model built on one thread over the project's API database.

#include <fcntl.h>

#include <memory>
#include <string>
#include <vector>

#include "fixture_tree.hpp"
#include "kiv-ls/lsp/uri.hpp"
#include "kiv-ls/lua/project_api.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls_test {

using namespace kiv_ls;

inline constexpr const char* PROJECT_TOML = "[roles]\nserver_kiv = \"S\"\nclient_dev = \"C\"\n";

struct LoadedState {
    std::unique_ptr<kiv_test::FixtureTree> tree = std::make_unique<kiv_test::FixtureTree>();
    state::State state{std::make_shared<transport::Out>(::open("/dev/null", O_WRONLY | O_CLOEXEC))};

    // `api` stands in for the project's database when given.
    explicit LoadedState(const std::vector<kiv_test::Entry>& entries,
                         std::shared_ptr<const ide_kiv_api::db::ApiDb> api = nullptr) {
        tree->add({".kiv/project.toml", PROJECT_TOML});
        for (const auto& e : entries)
            tree->add(e);
        auto project = ide_kiv_project::KivProject::open(tree->root());
        if (!api) api = state::project_api(*project);
        ide_kiv_model::ModelOptions options;
        options.threads = 1;
        state.root = tree->root().string();
        state.loaded = state::Loaded{ide_kiv_model::KivModel::build(*project, options, api),
                                     std::nullopt, project, api};
    }

    std::string path(std::string_view rel) const { return tree->path(rel); }
    std::string uri(std::string_view rel) const { return uri::path_to_uri(path(rel)); }
};

} // namespace kiv_ls_test
