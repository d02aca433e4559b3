#pragma once
// The path classifier: the zone, the configured encoding and the index exclusion of
// every path of a project. Immutable once built; shared between threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-core/names.hpp"
#include "ide-kiv-project/config.hpp"

namespace ide_kiv_project::classify {

enum class Zone : std::uint8_t {
    kivConfig,
    kivLocal,
    foreign,
    serverFramework,
    serverDev,
    serverProduct,
    log,
    officialData,
    engineConfig,
    serverOther,
    clientFramework,
    clientDev,
    clientProduct,
    guiExport,
    officialMirror,
    clientAsset,
    clientOther,
    configSource,
    convertTool,
    credential,
    other,
};

// As written in receipts and tool results.
inline constexpr ide_core::names::Name<Zone> ZONE_NAMES[] = {
    {Zone::kivConfig, "kivConfig"},
    {Zone::kivLocal, "kivLocal"},
    {Zone::foreign, "foreign"},
    {Zone::serverFramework, "serverFramework"},
    {Zone::serverDev, "serverDev"},
    {Zone::serverProduct, "serverProduct"},
    {Zone::log, "log"},
    {Zone::officialData, "officialData"},
    {Zone::engineConfig, "engineConfig"},
    {Zone::serverOther, "serverOther"},
    {Zone::clientFramework, "clientFramework"},
    {Zone::clientDev, "clientDev"},
    {Zone::clientProduct, "clientProduct"},
    {Zone::guiExport, "guiExport"},
    {Zone::officialMirror, "officialMirror"},
    {Zone::clientAsset, "clientAsset"},
    {Zone::clientOther, "clientOther"},
    {Zone::configSource, "configSource"},
    {Zone::convertTool, "convertTool"},
    {Zone::credential, "credential"},
    {Zone::other, "other"},
};
std::string_view zone_name(Zone zone);
std::optional<Zone> zone_from_name(std::string_view name);

struct EncodingAnswer {
    std::string_view label; // normalised ("gbk", "utf-8", ...), owned by the classifier
    bool bom = false;
};

// Which side of the game a zone belongs to, and the Lua dialect of its ".lua" files.
enum class Side : std::uint8_t { server = 0, client = 1, tool = 2, none = 3 };
inline constexpr std::uint8_t NO_DIALECT = 255;

// Everything the language server and the model ask about one path.
struct FileClass {
    Zone zone = Zone::other;
    Side side = Side::none;
    std::uint8_t dialect = NO_DIALECT; // 0 server, 1 client, 2 tool, 255 none
    std::optional<std::string> encoding;
    bool bom = false;
    bool excluded = false;
    bool operator==(const FileClass&) const = default;
};

Side side_of(Zone zone);

class Classifier;

// The classifier's answers for the entries of one directory, asked by name: what depends only on
// the directory is worked out once, so that a walk asks about each file without building its
// path. Each answer is the classifier's for `dir / name`. Lives no longer than its classifier.
class DirectoryClass {
public:
    Zone zone(std::string_view name) const;
    bool excluded(std::string_view name) const;
    std::optional<EncodingAnswer> encoding(std::string_view name) const;
    // Whether the directory's answers hold for `name`: it is one plain name that no rule singles
    // out; the others are asked of the classifier with the whole path.
    bool by_name(std::string_view name) const;

private:
    friend class Classifier;
    // The root-relative text of `name`, in a buffer of the thread's.
    std::string_view rel(std::string_view name) const;

    const Classifier* classifier_ = nullptr;
    std::filesystem::path dir_;
    bool within_ = false;     // under the root, with no NUL and no ".."
    Zone zone_ = Zone::other; // of a file that no rule singles out by name
    std::string rel_;         // the directory's root-relative text and "/" ("" for the root)
    std::vector<std::string> singled_out_;
    bool engine_dir_ = false; // the engine's own directory, whose zone depends on extensions
};

class Classifier {
public:
    Classifier(std::filesystem::path root, const config::ProjectConfig& config);
    ~Classifier();
    Classifier(const Classifier&) = delete;
    Classifier& operator=(const Classifier&) = delete;

    const std::filesystem::path& root() const { return root_; }

    Zone zone(const std::filesystem::path& path) const;
    std::optional<EncodingAnswer> encoding(const std::filesystem::path& path) const;
    bool excluded(const std::filesystem::path& path) const;
    FileClass classify(const std::filesystem::path& path) const;

    // The answers for the entries of `dir`.
    DirectoryClass directory(const std::filesystem::path& dir) const;

private:
    friend class DirectoryClass;
    Zone zone_of(const std::vector<std::string_view>& comps) const;
    bool excluded_as(std::string_view rel, std::optional<std::string_view> name, Zone zone) const;
    std::optional<EncodingAnswer> encoding_of(std::string_view rel) const;

    struct Impl;
    std::filesystem::path root_;
    std::unique_ptr<Impl> impl_;
};

} // namespace ide_kiv_project::classify
