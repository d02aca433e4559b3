/*
 * Keeps the open documents' texts and brings the loaded model up to date with them. open, change
 * and a save that carries text store it in docs and mark the path in dirty; flush then gives the
 * model the latest text of each marked path, so several edits between two flushes cost one update.
 * text_of and text_view prefer the open document and otherwise read the file from disk.
 */
#include "kiv-ls/state.hpp"

#include <utility>

#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-model/lua.hpp"
#include "ide-kiv-model/text.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "kiv-ls/lsp/uri.hpp"

namespace kiv_ls::state {

// Members are initialized in declaration order, router before out, so out_ is copied for the
// router before it is moved away.
State::State(std::shared_ptr<transport::Out> out_, std::shared_ptr<txt::TxtServices> txt_services)
    : router(out_, std::move(txt_services)), started(std::chrono::steady_clock::now()),
      out(std::move(out_)) {}

void State::open(const std::string& path, std::string text, std::int32_t version) {
    docs.insert_or_assign(path, text::Doc{path, std::move(text), version, version});
    dirty.insert(path);
}

void State::change(const std::string& path, std::string text, std::int32_t version) {
    auto it = docs.find(path);
    if (it == docs.end()) return;
    it->second.text = std::move(text);
    it->second.version = version;
    dirty.insert(path);
}

void State::saved(const std::string& path, std::optional<std::string> text) {
    if (auto it = docs.find(path); it != docs.end()) {
        // Without a text the stored one stays and only the saved version advances.
        if (text) {
            it->second.text = std::move(*text);
            dirty.insert(path);
        }
        it->second.saved_version = it->second.version;
    }
    // The worker is told even when the file is not open here.
    if (worker) worker->file_saved(path);
}

void State::close(const std::string& path) {
    auto it = docs.find(path);
    if (it == docs.end()) return;
    docs.erase(it);
    dirty.erase(path);
    // Unsaved edits leave the model with their document: the file is read again from disk.
    const ide_kiv_model::lua::Unbudgeted answers_first;
    if (loaded) loaded->model.update_file(path);
}

void State::flush() {
    // Without a project the marks stay, so edits made before loading reach the model at the first
    // flush after it.
    if (dirty.empty() || !loaded) return;
    auto paths = std::exchange(dirty, {});
    ide_kiv_model::KivModel& model = loaded->model;
    // An answer waits for this: never behind the parses of the checks.
    const ide_kiv_model::lua::Unbudgeted answers_first;
    for (const std::string& path : paths) {
        auto doc = docs.find(path);
        if (doc == docs.end()) continue;
        model.update_buffer(path, doc->second.text);
    }
}

std::optional<std::string> State::text_of(const std::string& path) const {
    if (auto it = docs.find(path); it != docs.end()) return it->second.text;
    if (!loaded) return std::nullopt;
    auto bytes = ide_kiv_api::whole_file::read(path, ide_kiv_project::MAX_RECORD_FILE_BYTES);
    if (!bytes) return std::nullopt;
    std::optional<std::string> label;
    if (loaded->project->classifier) label = loaded->project->classifier->classify(path).encoding;
    return ide_kiv_model::text::decode(*bytes, label ? std::optional<std::string_view>(*label)
                                                     : std::nullopt);
}

// The view lasts only until the document is changed or closed, or until `read` is changed or
// destroyed, so the caller must keep `read` alive beside it.
std::optional<std::string_view> State::text_view(const std::string& path,
                                                 std::optional<std::string>& read) const {
    if (auto it = docs.find(path); it != docs.end()) return it->second.text;
    read = text_of(path);
    if (!read) return std::nullopt;
    return *read;
}

std::string State::uri_of(std::string_view rel) const {
    if (!loaded) return uri::lsp_uri(rel);
    return uri::lsp_uri((loaded->project->root / std::string(rel)).string());
}

} // namespace kiv_ls::state
