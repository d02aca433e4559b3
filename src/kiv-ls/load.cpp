#include "kiv-ls/load.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "kiv-ls/diag/diag.hpp"
#include "kiv-ls/lsp/left_out.hpp"
#include "kiv-ls/lsp/timing.hpp"
#include "kiv-ls/lua/catalog.hpp"
#include "kiv-ls/lua/project_api.hpp"
#include "kiv-ls/memory.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::load {

using Clock = std::chrono::steady_clock;

ide_kiv_model::ModelOptions
model_options(std::shared_ptr<const ide_kiv_model::catalog::TriggerCatalog> catalog) {
    ide_kiv_model::ModelOptions options;
    options.list_threshold = 10;
    options.public_threshold = 10;
    options.jump_to_single = true;
    options.extra_catalog = std::move(catalog);
    options.max_line_len = 20000;
    return options;
}

Built build(const ide_kiv_project::KivProject& project,
            const std::optional<std::string>& official_docs,
            const ide_kiv_model::KivModel::TreeVisitor* visit) {
    const auto start = Clock::now();
    std::optional<ide_kiv_meta::loader::LoadedMeta> meta;
    {
        ide_kiv_meta::loader::MetaLoader loader;
        if (auto loaded = loader.load_for_project(project)) meta = std::move(*loaded);
    }
    const auto meta_time = Clock::now() - start;
    auto api = state::project_api(project);
    std::optional<std::filesystem::path> docs;
    if (official_docs) docs = *official_docs;
    auto catalog = std::make_shared<const ide_kiv_model::catalog::TriggerCatalog>(
        catalog::build(meta ? &meta->index.meta()->triggers : nullptr, api->entries, docs));
    auto model =
        ide_kiv_model::KivModel::build(project, model_options(std::move(catalog)), nullptr, visit);
    return Built{std::move(meta), std::move(api), std::move(model), meta_time};
}

void initialized(state::State& state, const Builder& build_with) {
    if (!state.root) return;
    auto project = ide_kiv_project::KivProject::open(*state.root);
    if (!project) return;
    left_out::report(project->left_out);
    const bool timing = std::getenv("KIV_LS_TIMING") != nullptr;
    const auto start = Clock::now();
    // Both models come from the same inputs: built once here, the two copies share every file
    // model and the worker builds nothing itself. Started first, it reads the files while the
    // model is built; the build's parses serve its rules too, so that every file is parsed
    // once on the way to the first diagnostics.
    std::promise<diag::DiagWorker::Handed> worker_model;
    state.worker = diag::DiagWorker::spawn(
        diag::Setup{project, state.out, state.findings, state.official_docs, {}, timing, {}},
        worker_model.get_future().share());
    state.worker->send(diag::job::All{});
    auto parses = std::make_shared<ide_kiv_rules::corpus::Parses>();
    const ide_kiv_model::KivModel::TreeVisitor visit =
        [&parses = *parses](std::string_view rel, std::string_view text,
                            const ide_kiv_model::lua::Tree& tree) { parses.add(rel, text, tree); };
    std::optional<Built> built;
    try {
        built.emplace(build_with(*project, state.official_docs, &visit));
    } catch (...) {
        state.worker.reset();
        throw;
    }
    const auto model_time = Clock::now() - start;
    // The worker takes the built model and this thread a copy, made while the worker's first
    // pass already reads it: that pass is a full one, which changes nothing, and no job that
    // would come before this handler returns. The copy is taken before any editor text is
    // folded in, so the worker's holds the disk as it must.
    auto model = std::make_shared<ide_kiv_model::KivModel>(std::move(built->model));
    worker_model.set_value({model, std::move(parses)});
    if (timing) {
        auto text = [](Clock::duration d) {
            return timing::format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
        };
        fmt::print(stderr, "kiv-ls: meta {}, model ready {}, since start {}\n",
                   text(built->meta_time), text(model_time), text(Clock::now() - state.started));
    }
    state.loaded.emplace(state::Loaded{ide_kiv_model::KivModel(*model), std::move(built->meta),
                                       project, std::move(built->api)});
    for (const auto& [path, doc] : state.docs)
        state.dirty.insert(path);
    // The build's scratch memory is freed; hand it back rather than keep it resident.
    ::malloc_trim(0);
    // Both copies only read now: the worker's first pass is a full one.
    if (timing)
        fmt::print(stderr, "{}",
                   memory::line("after load", {.models = {model.get(), &state.loaded->model},
                                               .findings = state.findings.get()}));
}

} // namespace kiv_ls::load
