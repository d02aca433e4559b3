// Notifications: the editor's documents kept in step (Lua and other files in the state,
// TXT scripts in the service of their TXT root) and file-system events applied. Nothing
// here answers; what cannot be read is ignored.

#include <filesystem>

#include "kiv-ls/load.hpp"
#include "kiv-ls/lsp/server.hpp"
#include "kiv-ls/lsp/uri.hpp"

namespace kiv_ls::server {

namespace {

// The project's server script root, which claims every file below it.
std::optional<std::string> script_root(const state::State& state) {
    if (!state.loaded) return std::nullopt;
    const auto& project = *state.loaded->project;
    const auto& envir = project.config.roles.server_envir;
    if (!envir) return std::nullopt;
    return (project.root / *envir).string();
}

std::optional<std::string> project_root(const state::State& state) {
    if (state.loaded) return state.loaded->project->root.string();
    return state.root;
}

void did_open(state::State& state, const protocol::DidOpenParams& p) {
    auto path = uri::uri_to_path(p.uri);
    if (!path) return;
    if (state.router.open(script_root(state), project_root(state), p.uri, *path, p.text, p.version))
        return;
    state.open(*path, p.text, p.version);
}

void did_change(state::State& state, protocol::DidChangeParams& p) {
    auto path = uri::uri_to_path(p.uri);
    if (!path || p.texts.empty()) return;
    // The server asks for whole documents: the last change holds the full text.
    std::string text = std::move(p.texts.back());
    if (auto routed = state.router.route(p.uri, *path)) {
        routed->service->change(routed->doc, std::move(text), p.version);
    } else {
        state.change(*path, std::move(text), p.version);
    }
}

void did_save(state::State& state, protocol::DidSaveParams& p) {
    auto path = file(p.uri);
    if (!path) return;
    if (auto routed = state.router.route(p.uri, *path)) {
        routed->service->saved(routed->doc);
    } else {
        state.saved(*path, std::move(p.text));
    }
}

void did_close(state::State& state, const protocol::DidCloseParams& p) {
    auto path = uri::uri_to_path(p.uri);
    if (!path) return;
    if (!state.router.close(p.uri, *path)) state.close(*path);
}

void watched_files(state::State& state, const protocol::WatchedFilesParams& p) {
    state.flush();
    for (const std::string& u : p.uris) {
        auto path = uri::uri_to_path(u);
        if (!path) continue;
        state.router.disk_changed(u, *path);
        // The editor's text wins over the disk for an open document. The worker's model
        // follows the disk in any case, and the change is checked like a save.
        if (state.loaded && !state.docs.contains(*path)) state.loaded->model.update_file(*path);
        if (state.worker) state.worker->send(diag::job::Changed{*path});
    }
}

// Runs `handle` on the decoded params; params that do not decode make the notification ignored.
template <typename P, typename F> void with(const nlohmann::json& params, F handle) {
    auto p = protocol::decode<P>(params);
    if (p) handle(*p);
}

} // namespace

void notification(state::State& state, std::string_view method, const nlohmann::json& params) {
    using namespace protocol;
    if (method == "initialized") return load::initialized(state);
    if (method == "textDocument/didOpen")
        return with<DidOpenParams>(params, [&](auto& p) { did_open(state, p); });
    if (method == "textDocument/didChange")
        return with<DidChangeParams>(params, [&](auto& p) { did_change(state, p); });
    if (method == "textDocument/didSave")
        return with<DidSaveParams>(params, [&](auto& p) { did_save(state, p); });
    if (method == "textDocument/didClose")
        return with<DidCloseParams>(params, [&](auto& p) { did_close(state, p); });
    if (method == "workspace/didChangeWatchedFiles") {
        return with<WatchedFilesParams>(params, [&](auto& p) { watched_files(state, p); });
    }
}

} // namespace kiv_ls::server
