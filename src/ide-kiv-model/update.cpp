// Bringing a built model up to date one path at a time: a file or directory on disk, the
// trigger guide, an official table, or the text of an open editor buffer.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include <oneapi/tbb/task_group.h>

#include "ide-kiv-model/fill.hpp"
#include "ide-kiv-model/model.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_model {

namespace fs = std::filesystem;

namespace {

// Every key of a path-ordered map or set strictly below directory `rel`.
template <typename Map>
std::vector<std::string> keys_below(const Map& map, const std::string& rel) {
    std::vector<std::string> out;
    const std::string lead = rel.empty() ? std::string() : rel + "/";
    auto key = [](const auto& entry) -> const std::string& {
        if constexpr (requires { entry.first; })
            return entry.first;
        else
            return entry;
    };
    for (auto it = map.lower_bound(lead); it != map.end() && key(*it).starts_with(lead); ++it)
        out.push_back(key(*it));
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

// Whether a build's walks reach `rel`: below a walked root, through folders that are neither
// hidden nor links and that list, to a regular file that is neither; the client NPC list is
// looked at wherever it is.
bool walks_reach(const fs::path& root, const layout::Layout& layout, std::string_view rel) {
    if (layout.client_npc_list && rel == *layout.client_npc_list) return true;
    for (const auto* slot : layout.walked_slots()) {
        if (!*slot) continue;
        auto rest = layout::strip(rel, **slot);
        if (!rest) continue;
        std::string dir = (root / **slot).native();
        auto listing = ide_vfs::path::Dir::open(dir);
        while (listing) {
            const std::size_t slash = rest->find('/');
            const std::string name(rest->substr(0, slash));
            struct stat st {};
            if (name.empty() || name.starts_with('.') || !listing->stat_at(name, st, false)) break;
            if (slash == std::string_view::npos) {
                if (S_ISREG(st.st_mode)) return true;
                break;
            }
            if (!S_ISDIR(st.st_mode)) break;
            dir += '/';
            dir += name;
            listing = ide_vfs::path::Dir::open(dir);
            rest->remove_prefix(slash + 1);
        }
    }
    return false;
}

// What the model holds of the path `rel` goes.
void forget(KivModel& m, const std::string& rel) {
    m.skipped.erase(rel);
    m.stamps.erase(rel);
    m.named.erase(rel);
    m.remove_from_index(rel);
}

// What the model holds below the directory `rel` goes, but the paths `keep` holds.
void forget_below(KivModel& m, const std::string& rel, const std::set<std::string>& keep = {}) {
    for (const auto& p : keys_below(m.files, rel))
        if (!keep.contains(p)) m.remove_from_index(p);
    for (const auto& p : keys_below(m.skipped, rel))
        if (!keep.contains(p)) m.skipped.erase(p);
    for (const auto& p : keys_below(m.stamps, rel))
        if (!keep.contains(p)) m.stamps.erase(p);
    for (const auto& p : keys_below(m.named, rel))
        if (!keep.contains(p)) m.named.erase(p);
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
        const bool held = files.contains(*r) || skipped.contains(*r);
        if (walks_reach(root, layout, *r)) {
            named.erase(*r);
        } else if (held && !named.contains(*r)) {
            // A walk found it and finds it no more (a link now, or below a folder that became
            // one or lists no more): it goes, as a fresh build leaves it out.
            forget(*this, *r);
            return;
        } else {
            named.insert(*r);
        }
        index_path(full);
        if (!files.contains(*r) && !skipped.contains(*r)) named.erase(*r);
        return;
    }
    forget(*this, *r);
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
        forget_below(*this, *r, seen);
        return;
    }
    // Gone: a deleted directory takes everything below it along.
    forget_below(*this, *r);
    const std::string lead = *r + "/";
    if (auto dir = official::official_dir(layout); dir && (*dir == *r || dir->starts_with(lead)))
        reload_official();
    if (layout.framework && tguide.starts_with(lead)) update_file(tguide);
}

std::vector<std::string> KivModel::changed_on_disk() const {
    // The build's walks, side by side, each file stamped where its directory lists it.
    const auto slots = layout.walked_slots();
    std::array<std::vector<fs::path>, slots.size()> walked;
    std::array<std::vector<std::optional<ide_vfs::Stamp>>, slots.size()> stamped;
    tbb::task_group walks;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!*slots[i]) continue;
        auto walk = [&, i] { model::walk(root / **slots[i], walked[i], &stamped[i]); };
        if (options.threads == 1)
            walk();
        else
            walks.run(walk);
    }
    walks.wait();

    std::vector<std::string> changed;
    std::vector<std::string> found;
    // Whether a build would read the file at `rel`, stamped `now`, otherwise than it is held.
    auto stale = [&](const std::string& rel, const std::optional<ide_vfs::Stamp>& now) {
        if (auto it = stamps.find(rel); it != stamps.end())
            return !now || !ide_vfs::proves_unchanged(it->second.stamp, *now, it->second.at);
        // Held without its bytes: then its path alone decided, and still does.
        if (auto it = files.find(rel); it != files.end()) {
            const FileKindTag tag = it->second->kind.tag;
            return tag != FileKindTag::ServerConfig && tag != FileKindTag::ClientConfig &&
                   tag != FileKindTag::ConfigWorkbook;
        }
        if (auto it = skipped.find(rel); it != skipped.end())
            return it->second != SkipReason::ZoneExcluded && it->second != SkipReason::Excluded;
        // Not held: a path the build passes over by its kind stays passed over.
        switch (layout.kind_of(root, rel).tag) {
        case FileKindTag::NpcWorkbook:
        case FileKindTag::TguideFile:
        case FileKindTag::Ignored:
            return false;
        default:
            return true;
        }
    };
    auto look = [&](std::string rel, const std::optional<ide_vfs::Stamp>& now) {
        found.push_back(rel);
        if (stale(rel, now)) changed.push_back(std::move(rel));
    };
    const std::string root_text = root.native();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        for (std::size_t j = 0; j < walked[i].size(); ++j)
            look(ide_vfs::path::rel_or_display_slashed(root_text, walked[i][j].native()),
                 stamped[i][j]);
    }
    struct stat st {};
    if (const auto& list = layout.client_npc_list) {
        if (::stat((root / *list).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            look(*list, ide_vfs::stamp_of(st));
        } else {
            // The build indexes the list whether or not it is there: missing, it is held as
            // unreadable (or not at all, once an update removed it).
            found.push_back(*list);
            auto skip = skipped.find(*list);
            if (files.contains(*list) ||
                (skip != skipped.end() && skip->second != SkipReason::Unreadable))
                changed.push_back(*list);
        }
    }
    std::sort(found.begin(), found.end());
    // What the build reads besides the roots' files, by the same rule.
    for (const std::string& rel : read_besides()) {
        struct stat now {};
        const bool there = ::stat((root / rel).c_str(), &now) == 0 && S_ISREG(now.st_mode);
        auto it = stamps.find(rel);
        if (it == stamps.end()
                ? there
                : !there || !ide_vfs::proves_unchanged(it->second.stamp, ide_vfs::stamp_of(now),
                                                       it->second.at))
            changed.push_back(rel);
    }

    // Held, and no longer where the walks find it: gone, or no longer reached.
    auto gone = [&](const std::string& rel) {
        return !std::binary_search(found.begin(), found.end(), rel) && !named.contains(rel);
    };
    for (const auto& [rel, _] : files)
        if (gone(rel)) changed.push_back(rel);
    for (const auto& [rel, _] : skipped)
        if (gone(rel)) changed.push_back(rel);
    // A file the walks never found (a hidden name or a link an editor named) is looked at
    // where it leads, as a save reads it: read again when its stamp does not prove it
    // unchanged, and gone when it is no regular file there (a dangling link).
    for (const std::string& rel : named) {
        if (std::binary_search(found.begin(), found.end(), rel)) continue;
        if (::stat((root / rel).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            stale(rel, ide_vfs::stamp_of(st)))
            changed.push_back(rel);
    }

    // A client UI file's kind comes of the "main.lua" files above it: one that came or went
    // changes the kinds of the files below its directory.
    if (layout.client_dev) {
        const std::string ui = *layout.client_dev + "/ui";
        const std::size_t direct = changed.size();
        for (std::size_t i = 0; i < direct; ++i) {
            const std::string rel = changed[i];
            if (!rel.ends_with("/main.lua") || !layout::strip(rel, ui)) continue;
            const std::string lead =
                rel.substr(0, rel.size() - std::string_view("main.lua").size());
            for (auto it = std::lower_bound(found.begin(), found.end(), lead);
                 it != found.end() && it->starts_with(lead); ++it)
                changed.push_back(*it);
        }
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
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
    // What the model holds of the path is no longer what is on disk.
    stamps.erase(*r);
    const bool held = files.contains(*r) || skipped.contains(*r);
    auto file = build_file(*r, std::move(kind), text, text.size());
    if (!held && !walks_reach(root, layout, *r)) named.insert(*r);
    // Without a new model the last good one stays; build_file recorded why.
    if (!file) return;
    skipped.erase(*r);
    remove_from_index(*r);
    insert(std::move(*file));
}

} // namespace ide_kiv_model
