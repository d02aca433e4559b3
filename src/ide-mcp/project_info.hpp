#pragma once
// kiv.project.info: a summary of the opened project for agents: name, framework versions,
// engine generation, the role folders, the converter's presence and the live-data flag.

#include <memory>

#include <nlohmann/json.hpp>

#include "ide-kiv-project/project.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp {

// The summary object. The server framework's version.lua is read afresh on every call; where
// the process had no descriptor left to open it, UNAVAILABLE.
Checked<nlohmann::json> project_info_value(const ide_kiv_project::KivProject& project);

// The tool's function: context and arguments are not consulted; it fails only as
// project_info_value does.
ToolResult project_info(const ToolContext& context, const nlohmann::json& args,
                        const std::shared_ptr<const ide_kiv_project::KivProject>& project);

// kiv.project.info over its own reference to the project.
std::shared_ptr<Tool> project_info_tool(std::shared_ptr<const ide_kiv_project::KivProject> project);

} // namespace ide_mcp
