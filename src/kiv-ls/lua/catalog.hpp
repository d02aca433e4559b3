#pragma once
// The server's trigger catalog: the model's built-in names enriched with the framework
// metadata's triggers and families, the API database's server triggers and the Markdown
// pages of an official docs directory, merged in that order by `TriggerCatalog::upsert`.
//
//   build(&meta->index.meta()->triggers, api->entries, "/docs/triggers")

#include <filesystem>
#include <optional>
#include <span>

#include "ide-kiv-api/model.hpp"
#include "ide-kiv-meta/types.hpp"
#include "ide-kiv-model/catalog.hpp"

namespace kiv_ls::catalog {

// Never fails: unreadable directories and files are skipped. `triggers` is null without
// metadata.
ide_kiv_model::catalog::TriggerCatalog build(const ide_kiv_meta::types::TriggerSection* triggers,
                                             std::span<const ide_kiv_api::model::ApiEntry> api,
                                             const std::optional<std::filesystem::path>& docs_dir);

} // namespace kiv_ls::catalog
