#pragma once
// kiv.file.read: one page of a project text file, decoded in its encoding, with what an agent
// needs to write it back safely (zone, encoding, byte-order mark, line endings, content hash).

#include <memory>

#include <nlohmann/json.hpp>

#include "ide-kiv-project/project.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp {

// The tool's function, run on the blocking pool; the cancellation token is looked at once,
// before the file is loaded.
ToolResult file_read(const ToolContext& context, const nlohmann::json& args,
                     const std::shared_ptr<const ide_kiv_project::KivProject>& project);

// kiv.file.read over its own reference to the project.
std::shared_ptr<Tool> file_read_tool(std::shared_ptr<const ide_kiv_project::KivProject> project);

} // namespace ide_mcp
