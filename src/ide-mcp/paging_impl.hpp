#pragma once
// Inside the component: the URL-safe base64 of the cursors (RFC 4648 section 5, no padding).

#include <optional>
#include <string>
#include <string_view>

namespace ide_mcp::paging {

std::string base64url_encode(std::string_view bytes);

// None for a character outside the alphabet (padding included), an impossible length or
// non-zero unused bits in the last character.
std::optional<std::string> base64url_decode(std::string_view text);

} // namespace ide_mcp::paging
