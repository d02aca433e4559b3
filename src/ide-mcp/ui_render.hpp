#pragma once
// The UI-rendering tools, which only the IDE can serve: registered here so that an agent sees
// them and learns why they are unavailable.

#include "ide-core/error.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp {

// Registers the UI tools as unavailable; stops at the first registration error.
ide_core::Status register_ui_tools(ToolRegistry& registry);

} // namespace ide_mcp
