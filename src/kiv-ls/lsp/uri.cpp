/*
 * Turns paths into file URIs by percent-encoding their bytes, and reads such URIs back by decoding
 * them. Encoding passes the path through display first and then works byte by byte. Decoding
 * strips the scheme and a localhost host, undoes the escapes, checks the UTF-8 and drops the slash
 * before a drive letter. No state is kept between calls.
 */
#include "kiv-ls/lsp/uri.hpp"

#include "ide-core/unicode.hpp"
#include "ide-vfs/path.hpp"

namespace kiv_ls::uri {

namespace {

constexpr std::string_view SCHEME = "file://";
constexpr std::string_view LOCALHOST = "localhost";
constexpr char HEX[] = "0123456789ABCDEF";

// The characters a path segment may hold as they are, and the separator.
bool kept(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!$&'()*+,-./:;=@_~").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

std::string path_to_uri(std::string_view path) {
    std::string text = ide_vfs::path::display(path);
    std::string encoded;
    encoded.reserve(text.size() + 8);
    for (char ch : text) {
        // Backslashes become separators before the check, so C:\x gives C:/x; the unsigned type
        // keeps c >> 4 within 0 to 15.
        auto c = static_cast<unsigned char>(ch == '\\' ? '/' : ch);
        if (kept(c)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += HEX[c >> 4];
            encoded += HEX[c & 0xF];
        }
    }
    // A drive path has no leading slash; adding one keeps C: out of the URI's host position.
    if (encoded.starts_with('/')) return std::string(SCHEME) + encoded;
    return std::string(SCHEME) + "/" + encoded;
}

std::string lsp_uri(std::string_view path) {
    return path_to_uri(path);
}

std::optional<std::string> uri_to_path(std::string_view uri) {
    if (!uri.starts_with(SCHEME)) return std::nullopt;
    std::string_view rest = uri.substr(SCHEME.size());
    if (rest.starts_with(LOCALHOST)) rest.remove_prefix(LOCALHOST.size());
    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // A percent sign without two hex digits behind it is kept as text, so 50% reads back as
        // 50%.
        if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
            hex_value(rest[i + 2]) >= 0) {
            path += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // Checked after decoding, because escapes can spell invalid bytes, as %FF does.
    if (!ide_core::unicode::is_valid_utf8(path)) return std::nullopt;
    if (path.size() >= 3 && path[0] == '/' && is_ascii_letter(path[1]) && path[2] == ':')
        path.erase(0, 1);
    return path;
}

} // namespace kiv_ls::uri
