#pragma once
// The trigger catalog: the built-in framework triggers, the framework's trigger guide
// "main/tguide.lua" and whatever a caller merges in, with lookup of numbered families.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ide-kiv-project/classify.hpp"

namespace ide_kiv_model::catalog {

enum class CatalogSource : std::uint8_t { Tguide = 0, OfficialDocs, Metadata, Builtin };

struct DocRef {
    std::optional<std::string> title;
    std::optional<std::string> path;
    std::optional<std::string> url;
    std::optional<std::string> signature;
    bool operator==(const DocRef&) const = default;
};

struct TriggerInfo {
    std::string name;
    std::vector<CatalogSource> sources;
    std::optional<std::string> cn_name;
    std::optional<std::string> category;
    std::optional<DocRef> doc;
    bool interceptor = false;
    bool framework = false;
    bool operator==(const TriggerInfo&) const = default;
};

class TriggerCatalog {
public:
    std::map<std::string, TriggerInfo> entries;
    std::unordered_map<std::string, std::string> by_cn_name;

    // The 14 built-in framework triggers.
    TriggerCatalog();
    // A catalog with nothing in it, not even the built-ins.
    static TriggerCatalog empty();
    static TriggerCatalog from_tguide(std::string_view text);

    // The exact record, else the record of the numbered family ("OnKill12" -> "OnKillX").
    const TriggerInfo* lookup(std::string_view name) const;
    void upsert(TriggerInfo info);
    void merge(TriggerCatalog other);
    bool operator==(const TriggerCatalog&) const = default;

private:
    struct Empty {};
    explicit TriggerCatalog(Empty) {}
};

// The built-ins plus "<framework>/main/tguide.lua" decoded by the project's encoding rule
// for it ("gbk" without one); the built-ins only without a framework or a readable guide
// (a guide past the Lua bound is left out, as a source is).
TriggerCatalog load_tguide(const std::filesystem::path& root,
                           const std::optional<std::string>& framework,
                           const ide_kiv_project::classify::Classifier* classifier);

} // namespace ide_kiv_model::catalog
