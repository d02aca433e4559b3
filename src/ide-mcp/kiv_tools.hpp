#pragma once
// The registrar of the basic project tools (project info, file read, write and patch, search,
// receipts, operation records), called once by the program entry in headless mode.

#include <memory>

#include "ide-core/error.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp {

// Registers every project tool on `project`; stops at the first registration error.
ide_core::Status register_project_tools(ToolRegistry& registry,
                                        std::shared_ptr<const ide_kiv_project::KivProject> project);

} // namespace ide_mcp
