#pragma once
// Loading a project for the server: framework metadata, the project's API database, the
// trigger catalog and the model built from them. The main thread loads on "initialized";
// a diagnostics worker started without a model builds its copy the same way.
//
//   initialized(state)    opens the workspace root, starts the worker, stores `Loaded`

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ide-kiv-api/db.hpp"
#include "ide-kiv-meta/loader.hpp"
#include "ide-kiv-model/model.hpp"
#include "ide-kiv-project/project.hpp"

namespace kiv_ls::state {
class State;
}

namespace kiv_ls::load {

// The options of every model the server builds; `catalog` is the server's extra one.
ide_kiv_model::ModelOptions
model_options(std::shared_ptr<const ide_kiv_model::catalog::TriggerCatalog> catalog);

struct Built {
    std::optional<ide_kiv_meta::loader::LoadedMeta> meta; // absent when it could not be loaded
    std::shared_ptr<const ide_kiv_api::db::ApiDb> api;
    ide_kiv_model::KivModel model;
    std::chrono::steady_clock::duration meta_time{};
};

// `visit` sees every tree the model's build parses.
Built build(const ide_kiv_project::KivProject& project,
            const std::optional<std::string>& official_docs,
            const ide_kiv_model::KivModel::TreeVisitor* visit = nullptr);

using Builder =
    std::function<Built(const ide_kiv_project::KivProject&, const std::optional<std::string>&,
                        const ide_kiv_model::KivModel::TreeVisitor*)>;

// "initialized": nothing without a workspace root or a project there. What `build_with`
// throws goes to the caller, with the worker it started ended and nothing stored.
void initialized(state::State& state, const Builder& build_with = build);

} // namespace kiv_ls::load
