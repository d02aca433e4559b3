#pragma once
// Path translation between the real tree and the mirror, on whole protocol messages: the
// paired server sees only mirror paths, the editor only real ones.
//
//   map_paths(message, real, mirror)   toward the paired server
//   map_paths(message, mirror, real)   toward the editor

#include <string_view>

#include <nlohmann/json.hpp>

namespace kiv_ls::proxy {

// Rewrites in place every file URI and absolute path under `from` into the same place
// under `to`. Texts shown to the user or inserted into documents ("label", "newText", ...)
// are spared, though what is nested below them is still examined. Object keys that are file
// URIs under `from` are rewritten too (a WorkspaceEdit's `changes`), so edits land on the
// real files; when a rewritten key meets an equal key, their edit arrays are joined in
// member order.
void map_paths(nlohmann::json& value, std::string_view from, std::string_view to,
               bool spared = false);

} // namespace kiv_ls::proxy
