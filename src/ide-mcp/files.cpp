/*
 * Adds the three file tools one after another without rollback, so a failure at the second leaves
 * the first registered.
 */
#include "ide-mcp/files.hpp"

#include <utility>

#include "ide-mcp/file_read.hpp"
#include "ide-mcp/file_write.hpp"

namespace ide_mcp {

ide_core::Status register_file_tools(ToolRegistry& registry,
                                     std::shared_ptr<const ide_kiv_project::KivProject> project) {
    if (auto ok = registry.register_tool(file_read_tool(project)); !ok) return ok;
    if (auto ok = registry.register_tool(file_write_tool(project)); !ok) return ok;
    // The last use can give up the pointer; the calls above need copies.
    return registry.register_tool(file_patch_tool(std::move(project)));
}

} // namespace ide_mcp
