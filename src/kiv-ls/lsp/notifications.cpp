// Notifications: the editor's documents kept in step (Lua and other files in the state,
// TXT scripts in the service of their TXT root) and file-system events applied. Nothing
// here answers; what cannot be read is ignored, and a handler that fails is said to the
// editor as a log message (a failed project load also as a message it shows).

#include <exception>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-model/lua.hpp"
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

void did_open(state::State& state, protocol::DidOpenParams& p) {
    auto path = uri::uri_to_path(p.uri);
    if (!path) return;
    if (state.router.open(script_root(state), project_root(state), p.uri, *path, std::move(p.text),
                          p.version))
        return;
    state.open(*path, std::move(p.text), p.version);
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
    // The main thread's model never waits behind the parses of the checks.
    const ide_kiv_model::lua::Unbudgeted answers_first;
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

// A document's text, by far the largest value a message carries (a whole file), is taken out
// of the params before they are decoded, which would copy it, and put into what they decode
// to. `at` names the string: a member path, each step a key or, for an array, its index.
std::string* string_at(nlohmann::json& value, std::initializer_list<std::string_view> at) {
    nlohmann::json* v = &value;
    for (std::string_view key : at) {
        if (!v->is_object()) return nullptr;
        auto it = v->find(key);
        if (it == v->end()) return nullptr;
        v = &*it;
    }
    return v->is_string() ? v->get_ptr<std::string*>() : nullptr;
}

void open_document(state::State& state, nlohmann::json& params) {
    std::string* slot = string_at(params, {"textDocument", "text"});
    std::string text = slot ? std::exchange(*slot, {}) : std::string();
    with<protocol::DidOpenParams>(params, [&](auto& p) {
        p.text = std::move(text);
        did_open(state, p);
    });
}

void change_document(state::State& state, nlohmann::json& params) {
    std::vector<std::string> texts;
    if (auto changes = params.is_object() ? params.find("contentChanges") : params.end();
        changes != params.end() && changes->is_array()) {
        for (auto& change : *changes)
            if (std::string* slot = string_at(change, {"text"}))
                texts.push_back(std::exchange(*slot, {}));
    }
    with<protocol::DidChangeParams>(params, [&](auto& p) {
        // Every change held a text where it decoded: the texts are those taken, in order.
        if (p.texts.size() == texts.size()) p.texts = std::move(texts);
        did_change(state, p);
    });
}

void save_document(state::State& state, nlohmann::json& params) {
    std::string* slot = string_at(params, {"text"});
    std::optional<std::string> text;
    if (slot) text = std::exchange(*slot, {});
    with<protocol::DidSaveParams>(params, [&](auto& p) {
        if (p.text) p.text = std::move(text);
        did_save(state, p);
    });
}

// The failure's text, valid UTF-8 as every message must be (a path in it may not be).
std::string what_of(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        return ide_core::unicode::from_u32(ide_core::unicode::to_u32(e.what()));
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

void handle_notification(state::State& state, std::string_view method, nlohmann::json params,
                         const NotificationHandler& handle) {
    std::exception_ptr failure;
    try {
        handle(state, method, std::move(params));
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Saying so must not take the loop down with it: with memory gone, nothing is said.
    try {
        const std::string error = what_of(std::move(failure));
        fmt::print(stderr, "kiv-ls: internal error in {}: {}\n", method, error);
        state.out->notify("window/logMessage",
                          {{"message", fmt::format("kiv-ls: {}: {}", method, error)}, {"type", 1}});
        if (method == "initialized")
            state.out->notify(
                "window/showMessage",
                {{"message", fmt::format("kiv-ls: 项目加载失败：{}", error)}, {"type", 1}});
    } catch (...) {
    }
}

void notification(state::State& state, std::string_view method, nlohmann::json params) {
    using namespace protocol;
    if (method == "initialized") return load::initialized(state);
    if (method == "textDocument/didOpen") return open_document(state, params);
    if (method == "textDocument/didChange") return change_document(state, params);
    if (method == "textDocument/didSave") return save_document(state, params);
    if (method == "textDocument/didClose")
        return with<DidCloseParams>(params, [&](auto& p) { did_close(state, p); });
    if (method == "workspace/didChangeWatchedFiles") {
        return with<WatchedFilesParams>(params, [&](auto& p) { watched_files(state, p); });
    }
}

} // namespace kiv_ls::server
