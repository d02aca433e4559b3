#pragma once
// Inside the file tools: bounded raw reads and the debug form of a text.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ide-core/error.hpp"
#include "ide-mcp/files.hpp"

namespace ide_mcp {

// Reads `fd` to its end, or to one byte past `limit` when one is given; EINTR is retried.
ide_core::Result<std::string> read_fd(int fd, std::optional<std::size_t> limit = std::nullopt);

// The raw bytes of a regular file (or the read error of a directory); pipes, sockets and
// devices are refused instead of being read (InvalidInput "not a regular file").
ide_core::Result<std::string> read_raw(const std::filesystem::path& path,
                                       std::optional<std::size_t> limit = std::nullopt);

// The text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

} // namespace ide_mcp
