#pragma once
// The texts hover is made of: the place list of a key's occurrences, the official-row
// and listener sections, and the pieces they share.
//
//   short_path("S/dev/业务/a.lua")   "业务/a.lua"
//   summary(sites)                   "- kiv:noticeTrigger × 2：业务/a.lua:3、业务/b.lua:1"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-kiv-model/model.hpp"
#include "kiv-ls/lsp/protocol.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::hover {

// The last two "/"-separated components (the whole text without a "/").
std::string short_path(std::string_view path);

// The sites grouped by what kind of place they are, three places per group.
std::string summary(const std::vector<ide_kiv_model::Site>& sites);

// One `key = value` field of a table row added to `pairs` (nested tables as "{…}", quotes
// dropped); `field` is emptied.
void row_fields(std::string& field, std::vector<std::pair<std::string, std::string>>& pairs);

// The rows an argument at the cursor names, with the row under the cursor as a field table.
std::optional<std::string> ref_markdown(const state::State& state, const std::string& path,
                                        const ide_kiv_model::FileModel& file,
                                        protocol::Position at);

// What a listener registration or cancellation at the cursor listens to, and its rules.
std::optional<std::string> listen_markdown(const ide_kiv_model::KivModel& model,
                                           const std::vector<ide_kiv_model::ListenSite>& listens,
                                           protocol::Position at);

} // namespace kiv_ls::hover
