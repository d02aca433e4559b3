/*
 * Answers two workspace requests from the loaded model. The symbol search joins model symbols and
 * official table rows into one array under a shared limit. The rename guard looks each old path up
 * in the model and answers with an error for the first trigger script, since its file name is its
 * identity. Without a loaded project the search gives an empty array and the guard null.
 */
#include "kiv-ls/lua/workspace.hpp"

#include <fmt/format.h>

#include "ide-kiv-model/model.hpp"
#include "ide-vfs/path.hpp"
#include "kiv-ls/lsp/lsp_values.hpp"
#include "kiv-ls/lsp/server.hpp"
#include "kiv-ls/lsp/uri.hpp"

namespace kiv_ls::server {

namespace {

using ide_kiv_model::KivModel;

// The limit for both sources together; it must stay above MAX_ROWS, because the rows found are
// subtracted from it as unsigned numbers.
constexpr std::size_t MAX_SYMBOLS = 200;
constexpr std::size_t MAX_ROWS = 50;

// Indexed by `RefTable`, the storage order of the tables (not the order they are searched).
constexpr std::string_view TABLE_LABELS[] = {"物品", "怪物", "地图", "技能", "BUFF", "NPC"};

// Protocol symbol kinds by key tag.
constexpr int SYMBOL_KINDS[ide_kiv_model::KEY_TAG_COUNT] = {24, 2,  12, 19, 2,  8,
                                                            23, 20, 2,  12, 12, 12};
constexpr int CONSTANT = 14;

} // namespace

transport::Reply workspace_symbol(state::State& state, const nlohmann::json& params) {
    auto p = parse<protocol::WorkspaceSymbolParams>(params);
    if (!p) return std::unexpected(p.error());
    const std::string& query = p->query;
    state.flush();
    nlohmann::json out = nlohmann::json::array();
    if (!state.loaded) return out;
    const KivModel& model = state.loaded->model;
    // Rows are fetched first although they are listed last, because their number decides how many
    // model symbols may follow: 50 rows leave room for 150.
    auto rows = model.official_rows(query, MAX_ROWS);
    // Rows without a file are not shown but still take their place in the limit.
    for (const auto& sym : model.workspace_symbols(query, MAX_SYMBOLS - rows.size())) {
        out.push_back({{"containerName", sym.detail},
                       {"kind", SYMBOL_KINDS[sym.tag % ide_kiv_model::KEY_TAG_COUNT]},
                       {"location", lsp::location(state.uri_of(sym.path), sym.range)},
                       {"name", sym.name}});
    }
    for (const auto& row : rows) {
        if (!row.file) continue;
        // The remainder keeps the index inside the label array whatever value the table holds.
        auto label = TABLE_LABELS[static_cast<std::size_t>(row.table) % std::size(TABLE_LABELS)];
        // Only the row's line is kept; the location is an empty range at column 0 of it.
        ide_kiv_model::Position at{row.range.start.line, 0};
        out.push_back({{"containerName", fmt::format("{} · 编号 {}", label, row.id)},
                       {"kind", CONSTANT},
                       {"location", lsp::location(state.uri_of(*row.file), {at, at})},
                       {"name", row.name}});
    }
    return out;
}

transport::Reply will_rename_files(state::State& state, const nlohmann::json& params) {
    auto p = parse<protocol::RenameFilesParams>(params);
    if (!p) return std::unexpected(p.error());
    if (!state.loaded) return nullptr;
    const KivModel& model = state.loaded->model;
    for (const std::string& old_uri : p->old_uris) {
        auto path = uri::uri_to_path(old_uri);
        // Entries that cannot be a trigger script (no file path, outside the root, unknown to the
        // model, another kind of file) are passed over, so they neither block the rename nor hide
        // a later trigger script.
        if (!path) continue;
        auto rel = KivModel::rel(model.root, *path);
        if (!rel) continue;
        auto file = model.files.find(*rel);
        if (file == model.files.end() ||
            file->second->kind.tag != ide_kiv_model::FileKindTag::TriggerFile) {
            continue;
        }
        // The stem drops the extension, and the message puts ".lua" back.
        std::string name = ide_vfs::path::display(std::filesystem::path(*path).stem().native());
        // The refusal is sent as a response error, and its message tells the user why the rename
        // is harmful.
        return std::unexpected(transport::ResponseError{
            fmt::format(
                "触发文件 `{}.lua` 的文件名就是触发标识（tguide），改名或移动会让触发静默失效",
                name),
            transport::REQUEST_FAILED});
    }
    return nullptr;
}

} // namespace kiv_ls::server
