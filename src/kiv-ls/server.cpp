// The request dispatcher: each method's parameters decoded, the document's URI made a
// path, open TXT scripts sent to their service and everything else to the Lua features.

#include "kiv-ls/server.hpp"

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "kiv-ls/uri.hpp"
#include "kiv-ls/workspace.hpp"

namespace kiv_ls::server {

using transport::Reply;
using transport::ResponseError;

namespace json = ide_core::json;

// Turns a document URI into a path, or into an INVALID_PARAMS error that document_request hands
// back as the reply.
std::expected<std::string, ResponseError> file(std::string_view uri) {
    auto path = uri::uri_to_path(uri);
    if (!path) return std::unexpected(ResponseError{"not a file URI", transport::INVALID_PARAMS});
    return std::move(*path);
}

namespace {

// Decodes params as P, finds the document, and answers with `txt` for an open TXT script
// or `lua` otherwise; each gets the decoded params and the routing.
template <typename P, typename Txt, typename Lua>
Reply document_request(state::State& state, const nlohmann::json& params, Txt txt, Lua lua) {
    // The steps run in this order because each needs the one before: the URI comes from the
    // decoded params, and the router takes both the URI and the path. A failure in either of the
    // first two returns its error before any handler runs.
    auto p = parse<P>(params);
    if (!p) return std::unexpected(p.error());
    auto path = file(p->uri);
    if (!path) return std::unexpected(path.error());
    // The router alone decides the branch. The `txt` handler gets the routed service and document,
    // while `lua` gets the plain path, so a handler for one side cannot be passed for the other.
    if (auto routed = state.router.route(p->uri, *path)) return txt(*routed, *p);
    return lua(*path, *p);
}

using Routed = txt::TxtRouter::Routed;

Reply execute_command(state::State& state, const nlohmann::json& params) {
    // A command that cannot be read becomes the empty string instead of an error here, and
    // state.execute_command decides the answer.
    std::string command = json::str_of(params, "command").value_or("");
    std::vector<nlohmann::json> arguments;
    // Arguments that are missing or not an array leave the list empty, so the command still runs.
    if (const auto* args = json::member(params, "arguments"); args && args->is_array()) {
        arguments.assign(args->begin(), args->end());
    }
    return state.execute_command(command, arguments);
}

} // namespace

// Compares the method with one exact name after another and returns from the first that matches.
// Methods about a document go through document_request with a params type and two handlers; the
// others pass their raw params on. This function does not call State::flush itself, so a new
// branch must not assume that pending edits have reached the model.
Reply request(state::State& state, std::string_view method, const nlohmann::json& params) {
    using namespace protocol;
    if (method == "initialize") return initialize(state, params);
    if (method == "textDocument/hover") {
        // The Lua handler captures `state` by reference, which holds because document_request
        // calls it before returning. The TXT handler needs no capture: its service and document
        // both arrive in Routed.
        return document_request<HoverParams>(
            state, params,
            [](const Routed& r, const auto& p) -> Reply {
                return r.service->hover(r.doc, p.position);
            },
            [&](const std::string& path, const auto& p) { return state.hover(path, p.position); });
    }
    if (method == "textDocument/definition") {
        return document_request<TextDocumentPositionParams>(
            state, params,
            [](const Routed& r, const auto& p) -> Reply {
                return r.service->definition(r.doc, p.position);
            },
            [&](const std::string& path, const auto& p) {
                return state.definition(path, p.position);
            });
    }
    if (method == "textDocument/references") {
        return document_request<ReferenceParams>(
            state, params,
            [](const Routed& r, const ReferenceParams& p) -> Reply {
                // The flag has to reach both sides, as it decides whether the declaration is
                // listed among the references.
                return r.service->references(r.doc, p.position, p.include_declaration);
            },
            [&](const std::string& path, const ReferenceParams& p) {
                return state.references(path, p.position, p.include_declaration);
            });
    }
    if (method == "textDocument/completion") {
        return document_request<CompletionParams>(
            state, params,
            [](const Routed& r, const auto& p) -> Reply {
                return r.service->completion(r.doc, p.position);
            },
            [&](const std::string& path, const auto& p) {
                return state.completion(path, p.position);
            });
    }
    // The params are the completion item itself, not a document position, so nothing is routed:
    // every item goes to the Lua side's resolver.
    if (method == "completionItem/resolve") return state.completion_resolve(params);
    if (method == "textDocument/signatureHelp") {
        // An open TXT script gets null, meaning no signature to show, and the Lua side is not
        // asked.
        return document_request<SignatureHelpParams>(
            state, params, [](const Routed&, const auto&) -> Reply { return nullptr; },
            [&](const std::string& path, const auto& p) {
                return state.signature_help(path, p.position);
            });
    }
    if (method == "textDocument/documentSymbol") {
        return document_request<DocumentParams>(
            state, params,
            [](const Routed& r, const auto&) -> Reply {
                return r.service->document_symbols(r.doc);
            },
            [&](const std::string& path, const auto&) { return state.document_symbols(path); });
    }
    if (method == "textDocument/codeLens") {
        // For TXT scripts the list features without a service call, here and in the inlay hint and
        // code action branches, answer an empty array, while the single-result ones answer null.
        return document_request<DocumentParams>(
            state, params,
            [](const Routed&, const auto&) -> Reply { return nlohmann::json::array(); },
            [&](const std::string& path, const auto&) { return state.code_lens(path); });
    }
    if (method == "textDocument/inlayHint") {
        return document_request<InlayHintParams>(
            state, params,
            [](const Routed&, const auto&) -> Reply { return nlohmann::json::array(); },
            [&](const std::string& path, const InlayHintParams& p) {
                // The requested range is passed on, so limiting the hints to it is up to
                // state.inlay_hints.
                return state.inlay_hints(path, p.range);
            });
    }
    if (method == "textDocument/codeAction") {
        return document_request<CodeActionParams>(
            state, params,
            [](const Routed&, const auto&) -> Reply { return nlohmann::json::array(); },
            [&](const std::string& path, const CodeActionParams& p) {
                // The diagnostics sent with the request go along with the range, so actions can be
                // matched to them.
                return state.code_actions(path, p.range, p.diagnostics);
            });
    }
    if (method == "textDocument/prepareRename") {
        // In the protocol a null answer says that nothing can be renamed at this position, which
        // is what each open TXT script gets.
        return document_request<TextDocumentPositionParams>(
            state, params, [](const Routed&, const auto&) -> Reply { return nullptr; },
            [&](const std::string& path, const auto& p) {
                return state.prepare_rename(path, p.position);
            });
    }
    if (method == "textDocument/rename") {
        // Renaming is only ever guarded: the answer is the rename preparation's.
        return document_request<RenameParams>(
            state, params, [](const Routed&, const auto&) -> Reply { return nullptr; },
            [&](const std::string& path, const RenameParams& p) {
                // Only the position is used from the params, so no edit is built from a new name.
                return state.prepare_rename(path, p.position);
            });
    }
    // This request names no single document, so it skips the URI decoding and the TXT routing.
    if (method == "workspace/symbol") return workspace_symbol(state, params);
    if (method == "workspace/executeCommand") return execute_command(state, params);
    if (method == "workspace/willRenameFiles") return will_rename_files(state, params);
    // An unknown method is answered with an error that repeats its name: "a/b" gives "unsupported:
    // a/b".
    return std::unexpected(
        ResponseError{fmt::format("unsupported: {}", method), transport::METHOD_NOT_FOUND});
}

} // namespace kiv_ls::server
