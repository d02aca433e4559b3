#pragma once
// The file tools kiv.file.read, kiv.file.write and kiv.file.patch, registered together. What
// they share lives by topic: `paths` (resolving an agent's path under the root), `guards` (what
// may not be read or written), `loading` (reading and decoding a file, its content hash) and
// `arguments` (the argument readers and their texts).

#include <memory>

#include "ide-core/error.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp {

// Registers kiv.file.read, kiv.file.write and kiv.file.patch over their own references to the
// project; stops at the first registration error.
ide_core::Status register_file_tools(ToolRegistry& registry,
                                     std::shared_ptr<const ide_kiv_project::KivProject> project);

} // namespace ide_mcp
