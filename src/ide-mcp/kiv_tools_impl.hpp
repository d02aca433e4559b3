#pragma once
// Inside the component: what the project tools share: the project reference each of them
// holds, the argument schemas several of them copy, and the note that ends the description
// of every listing tool.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ide-kiv-project/project.hpp"
#include "ide-mcp/tool.hpp"
#include "ide-vfs/path.hpp"

namespace ide_mcp {

using ProjectRef = std::shared_ptr<const ide_kiv_project::KivProject>;

// Builds one project tool over its own reference to the project.
using ProjectToolFactory = std::shared_ptr<Tool> (*)(ProjectRef project);

inline constexpr std::string_view PAGING_NOTE =
    "结果带 complete 与 nextCursor：complete=false 表示还有结果没返回（数量上限、超时），把 "
    "nextCursor 填进 cursor "
    "继续；complete=false 而 nextCursor "
    "为空表示到了翻页深度上限，缩小范围再查。空结果不代表不存在——先看 "
    "complete，再想想范围（path / glob / sources / 排除区）对不对。";

// {"type": "object", "properties": properties, "required": required}; "required" is left
// out when no property is required.
nlohmann::json object_schema(nlohmann::json properties,
                             const std::vector<std::string>& required = {});

// {"type": type} with the description when one is given.
nlohmann::json typed_prop(std::string_view type, std::string_view description = {});

// The project path argument of the file tools.
nlohmann::json path_prop();

// The `base_hash` argument of the write tools.
nlohmann::json base_hash_prop();

// `bytes` as UTF-8, each invalid sequence as U+FFFD: the display form of a path.
inline std::string lossy_utf8(std::string_view bytes) {
    return ide_vfs::path::display(bytes);
}

} // namespace ide_mcp
