/*
 * Fills a tool registry with the tools that work on one project, in three stages: a list of
 * factories, the operation-record tools, then a second list. Each factory gets its own copy of the
 * shared project reference. The first failure ends the run and is returned, and tools registered
 * before it stay in the registry.
 */
#include "ide-mcp/kiv_tools.hpp"

#include <utility>
#include <vector>

#include "ide-mcp/file_read.hpp"
#include "ide-mcp/file_write.hpp"
#include "ide-mcp/kiv_tools_impl.hpp"
#include "ide-mcp/operations.hpp"
#include "ide-mcp/project_info.hpp"
#include "ide-mcp/receipt_tools.hpp"
#include "ide-mcp/search.hpp"
#include "ide-vfs/encoding.hpp"

namespace ide_mcp {

namespace {

using nlohmann::json;

// The project tools in registration order; the operation-record tools go between the two
// lists. Registration order only decides which error wins when names clash.
const std::vector<ProjectToolFactory>& before_operations() {
    static const std::vector<ProjectToolFactory> tools = {
        &project_info_tool, &file_read_tool, &file_write_tool,
        &file_patch_tool,   &search_tool,    &receipt_list_tool,
    };
    return tools;
}

const std::vector<ProjectToolFactory>& after_operations() {
    static const std::vector<ProjectToolFactory> tools = {&receipt_revert_tool};
    return tools;
}

ide_core::Status register_each(ToolRegistry& registry,
                               const std::vector<ProjectToolFactory>& factories,
                               const ProjectRef& project) {
    for (auto make : factories) {
        // A taken name surfaces here as the error, and the factories after it are not called.
        if (auto ok = registry.register_tool(make(project)); !ok) return ok;
    }
    return {};
}

} // namespace

ide_core::Status register_project_tools(ToolRegistry& registry, ProjectRef project) {
    if (auto ok = register_each(registry, before_operations(), project); !ok) return ok;
    // Reads `project->root`, so the project must not be null. The log is obtained by root rather
    // than created for this registry.
    if (auto ok = register_operation_tools(registry, OperationLog::shared(project->root)); !ok)
        return ok;
    return register_each(registry, after_operations(), project);
}

} // namespace ide_mcp
