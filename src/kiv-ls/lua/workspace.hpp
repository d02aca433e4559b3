#pragma once
// The two workspace requests the dispatcher answers itself: the symbol search over the
// model and the official game-data tables, and the guard that refuses renaming or moving
// a trigger script (the engine calls a trigger by its file's name).

#include <nlohmann/json.hpp>

#include "kiv-ls/lsp/transport.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::server {

// Both read their params leniently (protocol.hpp) and so never answer a decoding error.

// "workspace/symbol": model symbols first, then matching official rows; never an error.
transport::Reply workspace_symbol(state::State& state, const nlohmann::json& params);

// "workspace/willRenameFiles": null, or -32803 for the first trigger script among the
// old paths.
transport::Reply will_rename_files(state::State& state, const nlohmann::json& params);

} // namespace kiv_ls::server
