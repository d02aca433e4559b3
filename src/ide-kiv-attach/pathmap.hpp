#pragma once
// Path mapping between the editor's machine and the game: `to_agent` turns an editor path into
// the path the agent knows (relative to the deepest mapped local directory), `to_local` finds
// the existing local file for a path the agent reports.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ide_kiv_attach {

struct Mapping {
    std::string local;  // directory on the editor's machine, as the editor wrote it
    std::string remote; // the agent's prefix for the same directory; may be empty
    bool operator==(const Mapping&) const = default;
};

class PathMap {
public:
    PathMap() = default;
    explicit PathMap(std::vector<Mapping> mappings) : mappings_(std::move(mappings)) {}

    // The attach argument "pathMappings": all or nothing; anything unreadable gives an empty map.
    static PathMap from_json(const nlohmann::json& value);

    std::optional<std::string> to_agent(std::string_view path) const;
    // Never names a file outside the mapped local directory: candidates whose agent-supplied
    // part holds a ".." component are skipped.
    std::optional<std::string> to_local(std::string_view path) const;

    const std::vector<Mapping>& mappings() const { return mappings_; }

private:
    std::vector<Mapping> mappings_;
};

} // namespace ide_kiv_attach
