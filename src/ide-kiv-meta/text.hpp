#pragma once
// Reading the framework's own source files: any file as text whatever its encoding, and
// the Lua sources below a directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ide_kiv_meta::text {

// The whole file decoded by the API database's `decode_auto`; none when it cannot be read
// or is larger than `bound` bytes (that one is reported as left out).
std::optional<std::string> read_gbk_or_utf8(const std::filesystem::path& path, std::uint64_t bound);

// A Lua source name: the text after the last "." is exactly "lua" and that "." is not
// the first character (".lua" has no extension).
bool is_lua_name(std::string_view name);

// Appends the `base`-relative, "/"-joined path of every Lua source at any depth below
// `dir`, in listing order (unsorted). Links are followed; a link back into a directory
// of the current chain is skipped so a cycle ends.
void walk(const std::filesystem::path& base, const std::filesystem::path& dir,
          std::vector<std::string>& out);

} // namespace ide_kiv_meta::text
