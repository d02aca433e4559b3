#pragma once
// The protocol's parameter objects the server reads, and their decoders. A decoder fails
// with the text an editor's developer expects from a JSON decoder ("missing field
// `position`", "invalid type: string \"a\", expected u32"); members it does not know are
// ignored. Plain records (positions, ranges, identifiers) may also come as an array of
// their members in order; parameter objects with merged-in members may not.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv_ls::protocol {

struct Position {
    std::uint32_t line = 0;
    std::uint32_t character = 0;
};

struct Range {
    Position start;
    Position end;
};

// Each request's parameters are a type of their own, whose name its decoding errors give.

// Definition and rename preparation.
struct TextDocumentPositionParams {
    std::string uri;
    Position position;
};

// The same members. Completion and signature help carry a context the server reads and does
// not use.
struct HoverParams : TextDocumentPositionParams {};
struct CompletionParams : TextDocumentPositionParams {};
struct SignatureHelpParams : TextDocumentPositionParams {};

struct ReferenceParams {
    std::string uri;
    Position position;
    bool include_declaration = false;
};

struct RenameParams {
    std::string uri;
    Position position;
    std::string new_name;
};

// The document alone.
struct DocumentParams {
    std::string uri;
};
struct DocumentSymbolParams : DocumentParams {};
struct CodeLensParams : DocumentParams {};

struct InlayHintParams {
    std::string uri;
    Range range;
};

struct CodeActionParams {
    std::string uri;
    Range range;
    std::vector<nlohmann::json> diagnostics; // as the editor sent them
};

// Lenient parameters: their decoders never fail, whatever the params are. Members of the
// wrong type count as absent.

// "completionItem/resolve": the params value itself is the item.
struct CompletionItemParams {
    nlohmann::json item;
};

// "workspace/symbol": "query" when a string, else the empty query.
struct WorkspaceSymbolParams {
    std::string query;
};

// "workspace/executeCommand": "command" when a string, else the empty text; "arguments"
// when an array, else none.
struct ExecuteCommandParams {
    std::string command;
    std::vector<nlohmann::json> arguments;
};

// "workspace/willRenameFiles": the "oldUri" of each entry of "files" that is an object
// holding one as a string, in order; the new names are never read.
struct RenameFilesParams {
    std::vector<std::string> old_uris;
};

// Notifications.
struct DidOpenParams {
    std::string uri;
    std::string language_id;
    std::int32_t version = 0;
    std::string text;
};

struct DidChangeParams {
    std::string uri;
    std::int32_t version = 0;
    std::vector<std::string> texts; // the text of each content change, in order
};

struct DidSaveParams {
    std::string uri;
    std::optional<std::string> text;
};

struct DidCloseParams {
    std::string uri;
};

struct WatchedFilesParams {
    std::vector<std::string> uris;
};

// Each reads `params` into its type, or gives the decoder's text.
template <typename T> std::expected<T, std::string> decode(const nlohmann::json& params);

} // namespace kiv_ls::protocol
