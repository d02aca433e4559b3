#pragma once
// Everything the language server knows, owned by the main thread and handed by reference
// to each request and notification handler: the workspace, the loaded project, the open
// documents and the model's catch-up with them.
//
//   state.open(path, text, version)    the editor opened a document (change, saved, close alike)
//   state.flush()                      folds edited documents into the model before a feature reads
//   it state.text_of(path)                the text as the editor sees it
//
// Each editor feature is a member defined in a file of its own.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ide-kiv-api/db.hpp"
#include "ide-kiv-meta/loader.hpp"
#include "ide-kiv-model/model.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-kiv-rules/finding.hpp"
#include "kiv-ls/diag/diag.hpp"
#include "kiv-ls/lsp/paths.hpp"
#include "kiv-ls/lsp/protocol.hpp"
#include "kiv-ls/lsp/text.hpp"
#include "kiv-ls/lsp/transport.hpp"
#include "kiv-ls/lua/config_fields.hpp"
#include "kiv-ls/txt/txt.hpp"

namespace kiv_ls::state {

// A loaded project.
struct Loaded {
    // Changed in place, one file at a time, by flush, close and watched-file events.
    ide_kiv_model::KivModel model;
    std::optional<ide_kiv_meta::loader::LoadedMeta> meta;
    std::shared_ptr<const ide_kiv_project::KivProject> project;
    std::shared_ptr<const ide_kiv_api::db::ApiDb> api;
};

class State {
public:
    explicit State(std::shared_ptr<transport::Out> out,
                   std::shared_ptr<txt::TxtServices> txt_services = txt::services());

    std::optional<diag::DiagWorker> worker;
    std::shared_ptr<diag::SharedFindings> findings = std::make_shared<diag::SharedFindings>();
    txt::TxtRouter router;
    std::optional<std::string> root;
    std::optional<std::string> official_docs;
    std::optional<Loaded> loaded;
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<transport::Out> out;
    std::map<std::string, text::Doc, paths::ComponentLess> docs;
    std::set<std::string, paths::ComponentLess> dirty;
    bool paired = false;

    // Document lifecycle; `path` is the absolute path from the document's URI.
    void open(const std::string& path, std::string text, std::int32_t version);
    void change(const std::string& path, std::string text, std::int32_t version);
    void saved(const std::string& path, std::optional<std::string> text);
    void close(const std::string& path);
    void flush();

    std::optional<std::string> text_of(const std::string& path) const;
    // The same text without copying an open document: a view of it, or of `read` holding the
    // file read from disk; none when neither is there.
    std::optional<std::string_view> text_view(const std::string& path,
                                              std::optional<std::string>& read) const;
    // A protocol URI for a project-relative path (the path itself without a project).
    std::string uri_of(std::string_view rel) const;

    // Editor features for documents that are not open TXT scripts. Each answers what it
    // answers without a loaded project until it is served.
    transport::Reply hover(const std::string& path, protocol::Position at);
    transport::Reply definition(const std::string& path, protocol::Position at);
    transport::Reply references(const std::string& path, protocol::Position at,
                                bool include_declaration);
    transport::Reply completion(const std::string& path, protocol::Position at);
    transport::Reply completion_resolve(const nlohmann::json& item);
    transport::Reply signature_help(const std::string& path, protocol::Position at);
    transport::Reply document_symbols(const std::string& path);
    transport::Reply code_lens(const std::string& path);
    transport::Reply inlay_hints(const std::string& path, protocol::Range range);
    transport::Reply code_actions(const std::string& path, protocol::Range range,
                                  const std::vector<nlohmann::json>& diagnostics);
    transport::Reply prepare_rename(const std::string& path, protocol::Position at);
    transport::Reply execute_command(const std::string& command,
                                     const std::vector<nlohmann::json>& arguments);
    // The fields of the official-table row a reference names, as a Markdown table (hover).
    std::optional<std::string> ref_row_markdown(std::uint8_t table, std::string_view text) const;

    // Configuration-field lookup (config_fields.cpp): a product file's text, the editor's
    // copy when it is open, else read through a process-wide cache kept by modification
    // time and size; and the product-file key under the cursor after a dot.
    std::shared_ptr<const std::string> product_text(std::string_view rel) const;
    std::optional<config_fields::FieldHit> config_field(const std::string& path, std::uint32_t line,
                                                        std::uint32_t character);
    // Completion's configuration-field step (completion.cpp): the keys of the table a member
    // access before the cursor addresses; none passes on.
    std::optional<std::vector<nlohmann::json>>
    config_field_items(const std::string& path, std::uint32_t line, std::uint32_t character,
                       std::string_view prefix, std::string_view before);
};

} // namespace kiv_ls::state
