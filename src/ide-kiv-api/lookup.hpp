#pragma once
// Pieces of a script name as the lookups see them. A name is qualified when it
// holds ":" (method call) or "." (field); `swap_sep` lives in db.hpp.

#include <span>
#include <string_view>

#include "ide-kiv-api/model.hpp"

namespace ide_kiv_api::db {

// Holds ":" or ".".
bool is_qualified(std::string_view name);
// The text before the first separator; the whole name without one.
std::string_view root_of(std::string_view name);
// The text after the last separator; the whole name without one.
std::string_view last_segment(std::string_view name);

// The sides `exists` tries for a side argument: tool and none try all three.
std::span<const model::Side> exists_sides(std::optional<model::Side> side);
// The sides `get` tries: only the given one, or all three for none.
std::span<const model::Side> get_sides(std::optional<model::Side> side);

} // namespace ide_kiv_api::db
