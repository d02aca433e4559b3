#pragma once
// Path translation between the real tree and the mirror: the paired server sees only mirror
// paths, the editor only real ones.
//
//   PathMove move(real, mirror);  toward the paired server (mirror, real toward the editor)
//   move.text("file:///real/a.lua")  "file:///mirror/a.lua"; none for a text that stays
//   map_paths(message, real, mirror)  the same on a whole value
//
// The relay rewrites message bytes (proxy_message.hpp) through the same PathMove.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv_ls::proxy {

// Every file URI and absolute path under `from` moved into the same place under `to`.
class PathMove {
public:
    PathMove(std::string_view from, std::string_view to);

    // A string value: a file URI or a "/" path under `from` gives its new text. Candidates
    // are texts that begin with "file://" or "/", or have ':' as their second byte.
    std::optional<std::string> text(std::string_view text) const;
    // Whether text() could move a text that begins with `lead`: its first 7 bytes, or all
    // of a shorter text, are enough.
    static bool candidate(std::string_view lead);
    // An object key: only file URIs move (a WorkspaceEdit's `changes`).
    std::optional<std::string> key(std::string_view key) const;

private:
    std::optional<std::string> moved(std::string_view path) const;

    std::vector<std::string> from_parts_;
    std::string to_;
};

// Members whose text is shown to the user or inserted into a document: their string values
// stay, though what is nested below them is still examined.
bool spared_key(std::string_view key);

// Rewrites in place every file URI and absolute path under `from` into the same place
// under `to`, sparing spared_key members. Object keys that are file URIs under `from` are
// rewritten too, so edits land on the real files; when a rewritten key meets an equal key,
// their edit arrays are joined in member order.
void map_paths(nlohmann::json& value, std::string_view from, std::string_view to,
               bool spared = false);

} // namespace kiv_ls::proxy
