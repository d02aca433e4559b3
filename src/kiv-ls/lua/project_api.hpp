#pragma once
// The API database of one opened project: the built-in one plus what the
// project's framework directories declare (stub files under doc/, the engine
// library main/zaz996.lua, the ZS/ZUI/ZT libraries under dev/). Built fresh
// on each call from the files as they are; never fails.

#include <memory>

#include "ide-kiv-api/db.hpp"
#include "ide-kiv-project/project.hpp"

namespace kiv_ls::state {

std::shared_ptr<const ide_kiv_api::db::ApiDb>
project_api(const ide_kiv_project::KivProject& project);

// The same over another starting database (a copy of `base` is extended).
std::shared_ptr<const ide_kiv_api::db::ApiDb>
project_api_from(const ide_kiv_api::db::ApiDb& base, const ide_kiv_project::KivProject& project);

} // namespace kiv_ls::state
