// Bringing a built model up to date one path at a time: a file or directory on disk, the
// trigger guide, an official table, or the text of an open editor buffer.

#include <algorithm>
#include <system_error>

#include "ide-kiv-model/fill.hpp"
#include "ide-kiv-model/model.hpp"

namespace ide_kiv_model {

namespace fs = std::filesystem;

namespace {

// Every entry of a path-ordered map strictly below directory `rel`.
template <typename Map>
std::vector<std::string> keys_below(const Map& map, const std::string& rel) {
    std::vector<std::string> out;
    const std::string lead = rel.empty() ? std::string() : rel + "/";
    for (auto it = map.lower_bound(lead); it != map.end() && it->first.starts_with(lead); ++it)
        out.push_back(it->first);
    return out;
}

// The file as extraction left it: derived facts go, and with them the handler and detail
// entries they added to the side tables.
void drop_derived(FileModel& file) {
    auto& list = file.facts;
    std::size_t handlers = list.handlers.size();
    std::size_t details = list.details.size();
    for (std::size_t i = file.own_facts; i < list.facts.size(); ++i) {
        const auto& f = list.facts[i];
        if (f.handler != NO_SIDE) handlers = std::min<std::size_t>(handlers, f.handler);
        if (f.detail != NO_SIDE) details = std::min<std::size_t>(details, f.detail);
    }
    list.facts.resize(std::min<std::size_t>(file.own_facts, list.facts.size()));
    list.handlers.resize(handlers);
    list.details.resize(details);
}

} // namespace

void KivModel::update_file(const fs::path& path) {
    auto r = rel(root, path);
    if (!r) return;
    const std::string tguide =
        layout.framework ? fill("{}/main/tguide.lua", {*layout.framework}) : std::string();
    if (layout.framework && *r == tguide) {
        load_tguide();
        // Trigger scripts are bound through the guide's Chinese names: bind them anew.
        std::vector<std::string> triggers;
        for (const auto& [p, file] : files) {
            if (file->kind.tag == FileKindTag::TriggerFile) triggers.push_back(p);
        }
        for (const auto& p : triggers) {
            auto old = remove_from_index(p);
            FileModel file = *old;
            drop_derived(file);
            derive(file);
            insert(std::move(file));
        }
        return;
    }
    if (is_official_source(*r)) {
        reload_official();
        if (!layout.client_npc_list || *r != *layout.client_npc_list) return;
    }
    const fs::path full = root / *r;
    std::error_code ec;
    auto status = fs::status(full, ec);
    if (!ec && fs::is_regular_file(status)) {
        index_path(full);
        return;
    }
    skipped.erase(*r);
    remove_from_index(*r);
    if (!ec && fs::is_directory(status)) {
        // A directory moved in or changed: its files as a build walks them, and what the
        // walk no longer finds goes.
        std::vector<fs::path> found;
        model::walk(full, found);
        std::set<std::string> seen;
        for (const auto& f : found) {
            if (auto fr = rel(root, f)) seen.insert(*fr);
            update_file(f);
        }
        for (const auto& p : keys_below(files, *r)) {
            if (!seen.contains(p)) remove_from_index(p);
        }
        for (const auto& p : keys_below(skipped, *r)) {
            if (!seen.contains(p)) skipped.erase(p);
        }
        return;
    }
    // Gone: a deleted directory takes everything below it along.
    for (const auto& p : keys_below(files, *r))
        remove_from_index(p);
    for (const auto& p : keys_below(skipped, *r))
        skipped.erase(p);
    const std::string lead = *r + "/";
    if (auto dir = official::official_dir(layout); dir && (*dir == *r || dir->starts_with(lead)))
        reload_official();
    if (layout.framework && tguide.starts_with(lead)) update_file(tguide);
}

void KivModel::update_buffer(const fs::path& editor_path, std::string_view text) {
    auto r = rel(root, editor_path);
    if (!r) return;
    if (is_official_source(*r)) {
        reload_official();
        if (!layout.client_npc_list || *r != *layout.client_npc_list) return;
    }
    auto kind = layout.kind_of(root, *r);
    switch (kind.tag) {
    case FileKindTag::ServerConfig:
    case FileKindTag::ClientConfig:
    case FileKindTag::ConfigWorkbook:
    case FileKindTag::NpcWorkbook:
    case FileKindTag::TguideFile:
    case FileKindTag::Ignored:
        return;
    default:
        break;
    }
    auto file = build_file(*r, std::move(kind), text, text.size());
    // Without a new model the last good one stays; build_file recorded why.
    if (!file) return;
    skipped.erase(*r);
    remove_from_index(*r);
    insert(std::move(*file));
}

} // namespace ide_kiv_model
