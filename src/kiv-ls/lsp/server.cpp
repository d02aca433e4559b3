// The request dispatcher: one table from method name to the state's feature that answers
// it. Each method's parameters are decoded into their protocol type, the document's URI made
// a path, open TXT scripts sent to their service and everything else to the state.

#include "kiv-ls/lsp/server.hpp"

#include <algorithm>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>

#include "kiv-ls/lsp/uri.hpp"
#include "kiv-ls/lua/workspace.hpp"

namespace kiv_ls::server {

using transport::Reply;
using transport::ResponseError;

std::expected<std::string, ResponseError> file(std::string_view uri) {
    auto path = uri::uri_to_path(uri);
    if (!path) return std::unexpected(ResponseError{"not a file URI", transport::INVALID_PARAMS});
    return std::move(*path);
}

namespace {

using protocol::CodeActionParams;
using protocol::CodeLensParams;
using protocol::CompletionItemParams;
using protocol::CompletionParams;
using protocol::DocumentParams;
using protocol::DocumentSymbolParams;
using protocol::ExecuteCommandParams;
using protocol::HoverParams;
using protocol::InlayHintParams;
using protocol::ReferenceParams;
using protocol::RenameParams;
using protocol::SignatureHelpParams;
using protocol::TextDocumentPositionParams;
using state::State;
using txt::TxtService;

// What a feature is handed from its decoded params (after the path, for a document).
auto feature_args(const TextDocumentPositionParams& p) {
    return std::tie(p.position);
}
auto feature_args(const ReferenceParams& p) {
    return std::tie(p.position, p.include_declaration);
}
auto feature_args(const RenameParams& p) { // the new name is read, never used
    return std::tie(p.position);
}
auto feature_args(const DocumentParams&) {
    return std::tuple<>();
}
auto feature_args(const InlayHintParams& p) {
    return std::tie(p.range);
}
auto feature_args(const CodeActionParams& p) {
    return std::tie(p.range, p.diagnostics);
}
auto feature_args(const CompletionItemParams& p) {
    return std::tie(p.item);
}
auto feature_args(const ExecuteCommandParams& p) {
    return std::tie(p.command, p.arguments);
}

// What an open TXT script answers where its service has no such feature.
enum class TxtAnswer { Null, EmptyList };

// A request without a document: params decoded as P, then the state's `feature`.
template <typename P, auto feature> Reply plain(State& state, const nlohmann::json& params) {
    auto p = parse<P>(params);
    if (!p) return std::unexpected(p.error());
    return std::apply([&](const auto&... a) { return (state.*feature)(a...); }, feature_args(*p));
}

// A document request: params decoded as P, the URI made a path, then the TXT service's
// `on_txt` (or a fixed answer) for an open TXT script, the state's `feature` otherwise.
template <typename P, auto feature, auto on_txt>
Reply document(State& state, const nlohmann::json& params) {
    auto p = parse<P>(params);
    if (!p) return std::unexpected(p.error());
    auto path = file(p->uri);
    if (!path) return std::unexpected(path.error());
    auto args = feature_args(*p);
    if (auto routed = state.router.route(p->uri, *path)) {
        if constexpr (std::is_same_v<decltype(on_txt), TxtAnswer>) {
            if (on_txt == TxtAnswer::Null) return nullptr;
            return nlohmann::json::array();
        } else {
            return std::apply(
                [&](const auto&... a) -> Reply {
                    return ((*routed->service).*on_txt)(routed->doc, a...);
                },
                args);
        }
    }
    return std::apply([&](const auto&... a) { return (state.*feature)(*path, a...); }, args);
}

Reply initialize_request(State& state, const nlohmann::json& params) {
    return initialize(state, params);
}

struct Route {
    std::string_view method;
    Reply (*answer)(State&, const nlohmann::json&);
};

constexpr Route ROUTES[] = {
    {"initialize", initialize_request},
    {"textDocument/hover", document<HoverParams, &State::hover, &TxtService::hover>},
    {"textDocument/definition",
     document<TextDocumentPositionParams, &State::definition, &TxtService::definition>},
    {"textDocument/references",
     document<ReferenceParams, &State::references, &TxtService::references>},
    {"textDocument/completion",
     document<CompletionParams, &State::completion, &TxtService::completion>},
    {"completionItem/resolve", plain<CompletionItemParams, &State::completion_resolve>},
    {"textDocument/signatureHelp",
     document<SignatureHelpParams, &State::signature_help, TxtAnswer::Null>},
    {"textDocument/documentSymbol",
     document<DocumentSymbolParams, &State::document_symbols, &TxtService::document_symbols>},
    {"textDocument/codeLens", document<CodeLensParams, &State::code_lens, TxtAnswer::EmptyList>},
    {"textDocument/inlayHint",
     document<InlayHintParams, &State::inlay_hints, TxtAnswer::EmptyList>},
    {"textDocument/codeAction",
     document<CodeActionParams, &State::code_actions, TxtAnswer::EmptyList>},
    {"textDocument/prepareRename",
     document<TextDocumentPositionParams, &State::prepare_rename, TxtAnswer::Null>},
    // Renaming is only ever guarded: the answer is the rename preparation's.
    {"textDocument/rename", document<RenameParams, &State::prepare_rename, TxtAnswer::Null>},
    {"workspace/symbol", workspace_symbol},
    {"workspace/executeCommand", plain<ExecuteCommandParams, &State::execute_command>},
    {"workspace/willRenameFiles", will_rename_files},
};

} // namespace

Reply request(state::State& state, std::string_view method, const nlohmann::json& params) {
    const auto* route = std::ranges::find(ROUTES, method, &Route::method);
    if (route == std::end(ROUTES))
        return std::unexpected(
            ResponseError{fmt::format("unsupported: {}", method), transport::METHOD_NOT_FOUND});
    return route->answer(state, params);
}

} // namespace kiv_ls::server
