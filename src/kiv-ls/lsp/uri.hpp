#pragma once
// The editor's file URIs and the server's paths. Plain text work on the bytes: nothing
// here looks at the file system.
//
//   path_to_uri("/p/a b/中.lua")  "file:///p/a%20b/%E4%B8%AD.lua"
//   lsp_uri(path)                 the same text, as it goes into protocol values
//   uri_to_path("file:///C:/x")   "C:/x"; none for other schemes or bytes that are not UTF-8

#include <optional>
#include <string>
#include <string_view>

namespace kiv_ls::uri {

std::string path_to_uri(std::string_view path);

// What every location, diagnostic and edit carries. Only characters a strict URI reader
// accepts survive the escaping, so reading it back cannot fail and changes nothing.
std::string lsp_uri(std::string_view path);

std::optional<std::string> uri_to_path(std::string_view uri);

} // namespace kiv_ls::uri
