#pragma once
// Engine variable accessors and client cache readers by name, and the cache prefixes
// under which the client reads pushed player variables (the one place that knows them).

#include <cstdint>
#include <optional>
#include <string_view>

#include "ide-kiv-model/types.hpp"

namespace ide_kiv_model::vars {

struct VarFn {
    std::optional<std::uint32_t> push_arg; // 0-based
    std::uint32_t key_arg = 0;             // 0-based
    bool write = false;
    VarType vtype = VarType::Int;
    VarScope scope = VarScope::Player;
    bool operator==(const VarFn&) const = default;
};

// A server accessor by its call name; one leading "zaz996:" or "zaz996." is ignored.
std::optional<VarFn> var_fn(std::string_view name);
// "kiv:getPlayerInt" -> "int_", ...
std::optional<std::string_view> client_read_prefix(std::string_view name);
std::string_view strip_cache_prefix(std::string_view key);
bool has_cache_prefix(std::string_view key);

// "玩家", ... and "int", ... as shown to users.
std::string_view scope_label(VarScope scope);
std::string_view type_label(VarType type);

} // namespace ide_kiv_model::vars
