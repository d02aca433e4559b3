/*
 * Loads the metadata document for a pair of framework roots, preferring the stored JSON file and
 * falling back to an export from the framework itself. load reads the installed version, stamps
 * the file, looks in the cache, and on a miss builds a LoadedMeta that it stores and returns. A
 * file that is present but unusable becomes a warning, not an error; a root without a readable
 * version or a failed export ends the call. The mutex guards the cache alone, so reading and
 * exporting run unlocked.
 */
#include "ide-kiv-meta/loader.hpp"

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-meta/extract.hpp"
#include "ide-kiv-meta/types.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_meta::loader {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NO_SERVER_ROOT = "project has no server kiv root";
constexpr std::string_view UNREADABLE = "{}: {}";
constexpr std::string_view INVALID = "{}: invalid kiv-meta: {}";
constexpr std::string_view TOO_NEW = "{}: schemaVersion {} is newer than supported {}";
constexpr std::string_view STALE = "{}: describes kiv {} but {} is installed (stale)";

std::string shown(const fs::path& p) {
    return ide_vfs::path::display(p.native());
}

// stat follows symbolic links, so the stamp describes the target file. No value means that stat
// failed, for a missing file among other causes.
std::optional<Key::Stamp> stamp_of(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    Key::Stamp stamp;
    stamp.length = static_cast<std::uint64_t>(st.st_size);
    // Whole milliseconds from the Unix epoch, as stat gives them; filesystem's clock has another
    // epoch.
    if (st.st_mtim.tv_sec >= 0) {
        // Nanoseconds are cut, not rounded: 5 s and 7,900,000 ns give 5007. A time before the
        // epoch skips this and leaves 0, as the unsigned field cannot hold it.
        stamp.mtime_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
    }
    return stamp;
}

// The result depends on the order of the calls, so swapping two components changes the seed.
void mix(std::size_t& seed, std::size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void mix_components(std::size_t& seed, const std::vector<std::string>& components) {
    // The count goes in first, so that where one list ends and the next begins also affects the
    // hash.
    mix(seed, components.size());
    for (const std::string& c : components)
        mix(seed, std::hash<std::string>{}(c));
}

// The document of the metadata file, or the warning that says why it is not used.
std::expected<types::KivMeta, std::string> read_file_document(const fs::path& file,
                                                              const std::string& installed) {
    auto bytes = ide_kiv_api::whole_file::read(file, ide_kiv_project::MAX_DATA_FILE_BYTES);
    if (!bytes) return std::unexpected(fmt::format(UNREADABLE, shown(file), bytes.error().message));
    std::string_view body = *bytes;
    // Drops a UTF-8 byte order mark, three bytes long, before parsing.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    auto meta = types::read_meta(body);
    if (!meta) return std::unexpected(fmt::format(INVALID, shown(file), meta.error().message));
    // Older schema numbers pass; just those above SCHEMA_VERSION are refused.
    if (meta->schema_version > SCHEMA_VERSION) {
        return std::unexpected(
            fmt::format(TOO_NEW, shown(file), meta->schema_version, SCHEMA_VERSION));
    }
    // Compared for equality, so a file that describes a later version than the installed one is
    // refused as well.
    if (meta->version.kiv_version != installed) {
        return std::unexpected(
            fmt::format(STALE, shown(file), meta->version.kiv_version, installed));
    }
    return std::move(*meta);
}

} // namespace

// Reads the same fields that Key's equality compares, so equal keys hash alike. Mixing has_value
// separates an absent part from a present one.
std::size_t KeyHash::operator()(const Key& key) const {
    std::size_t seed = 0;
    mix_components(seed, key.server_root);
    mix(seed, key.client_root.has_value());
    if (key.client_root) mix_components(seed, *key.client_root);
    mix(seed, std::hash<std::string>{}(key.kiv_version));
    mix(seed, key.stamp.has_value());
    if (key.stamp) {
        mix(seed, std::hash<std::uint64_t>{}(key.stamp->length));
        mix(seed, std::hash<std::uint64_t>{}(key.stamp->mtime_ms));
    }
    return seed;
}

ide_core::Result<LoadedMeta>
MetaLoader::load_for_project(const ide_kiv_project::KivProject& project) {
    const auto& roles = project.config.roles;
    if (!roles.server_kiv)
        return ide_core::fail(ide_core::ErrorKind::NotFound, std::string(NO_SERVER_ROOT));
    std::optional<fs::path> client_root;
    // The client root is optional; without it, load gets no value and the key records that.
    if (roles.client_dev) client_root = project.root / *roles.client_dev / "kiv";
    return load(project.root / *roles.server_kiv, client_root);
}

ide_core::Result<LoadedMeta> MetaLoader::load(const fs::path& server_root,
                                              const std::optional<fs::path>& client_root) {
    // Runs on every call, cache hits included, because the version is part of the key; an upgrade
    // therefore misses the old entry.
    auto installed = extract::read_version(server_root / "main/version.lua");
    if (!installed) return std::unexpected(extract::not_a_root_error(server_root));
    const fs::path file = server_root / "meta/kiv-meta.json";
    // The stamp is taken before the file is read. If the file changes in between, the result is
    // stored under the old stamp, and a later call that sees a new length or time loads again.
    Key key{
        .server_root = ide_vfs::path::components(server_root.native()),
        .client_root = client_root ? std::optional(ide_vfs::path::components(client_root->native()))
                                   : std::nullopt,
        .kiv_version = *installed,
        .stamp = stamp_of(file),
    };
    {
        // Released before the slow work below. Two threads that miss on the same key may therefore
        // both build the document, and the later insert replaces the earlier one.
        std::lock_guard lock(mutex_);
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    }

    std::vector<std::string> warnings;
    std::optional<types::KivMeta> meta;
    std::optional<fs::path> meta_file;
    // Without a stamp the file is not tried, so a missing file leads to the export with no
    // warning.
    if (key.stamp) {
        auto read = read_file_document(file, *installed);
        if (read) {
            meta = std::move(*read);
            meta_file = file;
        } else {
            warnings.push_back(std::move(read.error()));
        }
    }
    if (!meta) {
        auto exported = extract::export_with(server_root, client_root);
        // Returns before the insert, so a failure is not cached and the next call tries again.
        if (!exported) return std::unexpected(exported.error());
        meta = std::move(*exported);
    }

    // installed can be moved from here because the key holds its own copy.
    LoadedMeta loaded{
        .index = query::MetaIndex(std::make_shared<const types::KivMeta>(std::move(*meta))),
        .meta_file = std::move(meta_file),
        .kiv_version = std::move(*installed),
        .warnings = std::move(warnings),
    };
    {
        std::lock_guard lock(mutex_);
        // Stores a copy, since loaded is still needed for the return.
        cache_.insert_or_assign(std::move(key), loaded);
    }
    return loaded;
}

} // namespace ide_kiv_meta::loader
