#pragma once
// The project's access policy `.kiv/mcp.toml`: a master switch, switches per level and per
// tool. Read afresh for every listing and call; any problem with the file gives the disabled
// policy, silently.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ide-core/error.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp {

enum class Switch : std::uint8_t { Off = 0, On = 1, Confirm = 2 };

using SwitchMap = std::map<std::string, Switch, std::less<>>;

// The `agent` table: kept, consulted by nothing.
struct AgentPolicy {
    bool enabled = false;
    SwitchMap levels;
    SwitchMap tools;
    bool operator==(const AgentPolicy&) const = default;
};

// A default-constructed McpConfig is the disabled policy.
struct McpConfig {
    bool enabled = false;
    SwitchMap levels; // by level name
    SwitchMap tools;  // by exact tool name
    std::optional<AgentPolicy> agent;

    // The effective switch for one tool: the tool entry, else the level entry (On turned into
    // Confirm for exec and danger), else the level's default.
    Switch access(const ToolSpec& spec) const;

    bool operator==(const McpConfig&) const = default;
};

// Parses the text of `.kiv/mcp.toml`; InvalidInput with the reader's text on any fault.
ide_core::Result<McpConfig> parse_mcp_config(std::string_view text);

// Where the policy comes from: a fixed value, or a file read on every load.
class PolicySource {
public:
    static PolicySource fixed(McpConfig config);
    static PolicySource file(std::filesystem::path path);

    // An unreadable, too large, non-UTF-8 or invalid file gives the disabled policy. A file
    // past its bound is described in `left_out` when one is given. Fails only where the
    // process had no descriptor left to open the file, which tells nothing of the policy.
    ide_core::Result<McpConfig>
    load(std::optional<ide_kiv_project::LeftOut>* left_out = nullptr) const;

private:
    explicit PolicySource(std::variant<McpConfig, std::filesystem::path> source)
        : source_(std::move(source)) {}
    std::variant<McpConfig, std::filesystem::path> source_;
};

} // namespace ide_mcp
