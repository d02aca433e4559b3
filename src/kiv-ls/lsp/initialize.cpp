// "initialize": the server remembers where the workspace is and what the editor asked for,
// and tells it what the server answers. Nothing is opened here; that waits for "initialized".

#include "kiv-ls/lsp/server.hpp"
#include "kiv-ls/lsp/uri.hpp"

#include "ide-core/json.hpp"

namespace kiv_ls::server {

namespace {

namespace json = ide_core::json;

const nlohmann::json& capabilities() {
    static const nlohmann::json CAPABILITIES = {
        {"codeActionProvider", {{"codeActionKinds", nlohmann::json::array({"quickfix"})}}},
        {"codeLensProvider", {{"resolveProvider", false}}},
        {"completionProvider",
         {{"resolveProvider", true},
          {"triggerCharacters",
           nlohmann::json::array({"\"", "'", ":", ".", "[", "{", "@", "#", "$", "<"})}}},
        {"definitionProvider", true},
        {"documentSymbolProvider", true},
        {"executeCommandProvider",
         {{"commands", nlohmann::json::array({"kiv.stripBom", "kiv.showSites"})}}},
        {"hoverProvider", true},
        {"inlayHintProvider", true},
        {"positionEncoding", "utf-16"},
        {"referencesProvider", true},
        {"renameProvider", {{"prepareProvider", true}}},
        {"signatureHelpProvider", {{"triggerCharacters", nlohmann::json::array({"(", ","})}}},
        {"textDocumentSync",
         {{"change", 1}, {"openClose", true}, {"save", {{"includeText", false}}}}},
        {"workspace",
         {{"fileOperations",
           {{"willRename",
             {{"filters",
               nlohmann::json::array({{{"pattern", {{"glob", "**/触发/**/*.lua"}}}}})}}}}}}},
        {"workspaceSymbolProvider", true},
    };
    return CAPABILITIES;
}

std::optional<std::string> file_uri_member(const nlohmann::json& value, std::string_view key) {
    auto text = json::str_of(value, key);
    if (!text) return std::nullopt;
    return uri::uri_to_path(*text);
}

std::optional<std::string> workspace_root(const nlohmann::json& params) {
    if (auto root = file_uri_member(params, "rootUri")) return root;
    if (const auto* folders = json::member(params, "workspaceFolders");
        folders && folders->is_array() && !folders->empty()) {
        if (auto root = file_uri_member(folders->front(), "uri")) return root;
    }
    // Taken as it stands, the empty text too: only loading the project decides what it names.
    return json::str_of(params, "rootPath");
}

} // namespace

nlohmann::json initialize(state::State& state, const nlohmann::json& params) {
    state.root = workspace_root(params);
    const nlohmann::json options = json::member_or_null(params, "initializationOptions");
    state.official_docs = json::str_of(options, "officialDocsDir");
    const auto* paired = json::member(options, "pairedWithLuaLs");
    state.paired = paired && paired->is_boolean() && paired->get<bool>();
    return {{"capabilities", capabilities()},
            {"serverInfo", {{"name", "kiv-ls"}, {"version", "0.1.39"}}}};
}

} // namespace kiv_ls::server
