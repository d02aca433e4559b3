#pragma once
// The official-table reference under the cursor, which definition, references and hover
// share: a string argument naming rows of an item, monster, map, skill, buff or NPC table.
//
//   ref_at(loaded, path, {0, 14})    (0, "金币") on giveitem(a, "金币")
//   names_row(table, "5")            the index of the row whose id (else name) is "5"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-kiv-model/official.hpp"
#include "kiv-ls/lsp/protocol.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::nav {

// (table byte, text) of the reference at the position; for a list argument, the piece
// under the cursor.
std::optional<std::pair<std::uint8_t, std::string>>
ref_at(const state::Loaded& loaded, const std::string& path, protocol::Position at);

// The pieces of a reference argument: a list's pieces split at "," and "#", trimmed, empty
// ones dropped; otherwise the whole text (none when empty).
std::vector<std::string_view> ref_pieces(const ide_kiv_model::RefUse& use);

// The first row whose id equals `text`, failing that the first whose name does.
std::optional<std::size_t> names_row(const ide_kiv_model::official::NameTable& table,
                                     std::string_view text);

} // namespace kiv_ls::nav
