#pragma once
// The path an agent names, as the project tools take it: resolved under the project root with
// every symbolic link followed and checked (`resolve`), and shown root-relative (`rel_of`).
// `resolve` touches the file system and blocks: call it on the blocking pool.

#include <filesystem>
#include <string>
#include <string_view>

#include "ide-mcp/tool.hpp"

namespace ide_mcp {

// The argument as an absolute path that begins with `root` exactly as given, followed by the
// canonical relative part of its deepest existing ancestor and the names that do not exist yet.
// INVALID_ARGS for an empty, blank or NUL-holding argument; ZONE_DENIED for anything that is or
// leads (through a link) outside the root, and for a dangling link; UNAVAILABLE when the root
// itself cannot be resolved.
Checked<std::filesystem::path> resolve(const std::filesystem::path& root, std::string_view arg);

// `path` relative to `root`, "/"-joined, valid UTF-8; "" for the root itself and the whole
// path when it is not under the root.
std::string rel_of(const std::filesystem::path& root, const std::filesystem::path& path);

// rel_of for the entries of one directory, asked by name: the directory's part is made once.
class EntryRel {
public:
    EntryRel(const std::filesystem::path& root, const std::filesystem::path& dir);

    // rel_of(root, dir / name) into `out`.
    void of(std::string_view name, std::string& out) const;
    // The directory's own rel_of.
    const std::string& dir_rel() const { return dir_rel_; }
    // Whether the entry's text is the directory's, "/" and the name as it stands: a valid UTF-8
    // name without a backslash, in a directory under the root.
    bool joins(std::string_view name) const;

private:
    std::filesystem::path root_;
    std::filesystem::path dir_;
    std::string dir_rel_;
    bool within_ = false;
};

} // namespace ide_mcp
