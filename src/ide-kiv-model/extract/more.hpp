#pragma once
// Small syntax-tree and key helpers of the extractor.

#include <string>
#include <string_view>

#include "ide-kiv-model/lua.hpp"

namespace ide_kiv_model::extract::more {

// The client cache variable that mirrors a framework mirror key.
std::string mirror_cache_key(std::string_view key);

// The function a call belongs to: the innermost function definition or declaration around
// it, which the walk recorded from its own ancestors (no parent lookup runs on deep trees),
// else the root.
lua::Node enclosing_fn(lua::Node recorded, lua::Node root);

// A call of `callee` somewhere in the subtree of `fn`; with `skip_nested`, function
// definitions and declarations below `fn` are not entered.
bool has_call(lua::Node fn, std::string_view src, std::string_view callee, bool skip_nested);

// The key node of the first index after the base name: X of mode.X.a.b.
lua::Node first_index_field(lua::Node n);

} // namespace ide_kiv_model::extract::more
