#pragma once
// The framework metadata of a project: `meta/kiv-meta.json` below the server framework
// root when it is valid, of a known schema and describes the installed version, else the
// document exported from the framework's sources. Results are cached per loader, keyed
// by the roots, the installed version and the metadata file's length and time.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ide-core/error.hpp"
#include "ide-kiv-meta/query.hpp"

namespace ide_kiv_project {
struct KivProject;
}

namespace ide_kiv_meta::loader {

// The newest document schema this loader reads.
inline constexpr std::uint32_t SCHEMA_VERSION = 1;

struct LoadedMeta {
    query::MetaIndex index;                         // holds the shared document
    std::optional<std::filesystem::path> meta_file; // set when the document came from the file
    std::string kiv_version;
    // Why a present metadata file was not used; at most one. Nobody shows them.
    std::vector<std::string> warnings;
};

// The cache key. Paths are kept as their components, so a trailing or repeated
// separator does not make another key.
struct Key {
    struct Stamp {
        std::uint64_t length = 0;
        std::uint64_t mtime_ms = 0; // 0 when unavailable or before the epoch
        bool operator==(const Stamp&) const = default;
    };
    std::vector<std::string> server_root;
    std::optional<std::vector<std::string>> client_root;
    std::string kiv_version;
    std::optional<Stamp> stamp; // none when the file's status cannot be read
    bool operator==(const Key&) const = default;
};

struct KeyHash {
    std::size_t operator()(const Key& key) const;
};

// Shareable between threads; the lock is held only to look up and to insert.
class MetaLoader {
public:
    // The roots from the project's roles: `server_kiv` (required) and `client_dev` + "kiv".
    ide_core::Result<LoadedMeta> load_for_project(const ide_kiv_project::KivProject& project);
    ide_core::Result<LoadedMeta> load(const std::filesystem::path& server_root,
                                      const std::optional<std::filesystem::path>& client_root);

private:
    std::mutex mutex_;
    std::unordered_map<Key, LoadedMeta, KeyHash> cache_;
};

} // namespace ide_kiv_meta::loader
