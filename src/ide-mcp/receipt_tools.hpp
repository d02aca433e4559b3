#pragma once
// kiv.receipt.list and kiv.receipt.revert: the recent guarded writes of the project, a page at
// a time, and the undo of one of them by its receipt id. Both stand on the write kernel; the
// revert takes the project's write lock like every write commit.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ide-core/error.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp {

// Registers kiv.receipt.list, then kiv.receipt.revert; stops at the first registration error.
ide_core::Status register_receipt_tools(ToolRegistry& registry,
                                        std::shared_ptr<const ide_kiv_project::KivProject> project);

// The list tool's function, run on the blocking pool; the context is not consulted.
ToolResult receipt_list(const ToolContext& context, const nlohmann::json& args,
                        const std::shared_ptr<const ide_kiv_project::KivProject>& project);

// The revert tool's function. The kernel work runs on the blocking pool under the write lock;
// once it has begun, a cancellation no longer cuts the call short.
boost::asio::awaitable<ToolResult>
receipt_revert(std::shared_ptr<const ide_kiv_project::KivProject> project, ToolContext context,
               nlohmann::json args);

// Each tool over its own reference to the project.
std::shared_ptr<Tool> receipt_list_tool(std::shared_ptr<const ide_kiv_project::KivProject> project);
std::shared_ptr<Tool>
receipt_revert_tool(std::shared_ptr<const ide_kiv_project::KivProject> project);

} // namespace ide_mcp
