#pragma once
// The HTTP client of the bridge: where the IDE's MCP endpoint is (the `port` and `token` files
// in `.kiv/local/mcp`, read anew for every request), the two requests the bridge makes, and one
// minimal HTTP/1.1 exchange on a fresh loopback connection, read until the IDE closes it. No
// keep-alive, redirects, compression or time limits.
//
// Errors are I/O errors: the system's for files and sockets, InvalidInput "bad port file",
// "no header end", "bad status line" or "bad chunked body" for what is made here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ide-core/error.hpp"

namespace ide_mcp::client {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The endpoint of one request: always 127.0.0.1, with the port of the `port` file.
struct Discovery {
    std::uint16_t port = 0;
    // The trimmed content of the `token` file. A secret: never shown in a message.
    std::string token;

    static ide_core::Result<Discovery> read(const std::filesystem::path& endpoint_dir);
};

struct HttpResponse {
    std::uint16_t status = 0;
    Headers headers;  // as received, trimmed, duplicates kept
    std::string body; // de-chunked when the answer was chunked

    // The body with invalid UTF-8 sequences replaced by U+FFFD.
    std::string text() const;
    // The value of the first header named `name` in any letter case.
    const std::string* header(std::string_view name) const;
};

struct HttpRequest {
    std::uint16_t port = 0; // on 127.0.0.1
    std::string method;
    std::string path;
    Headers headers;
    std::optional<std::string> body;
};

// The request line and headers as they are sent, ending with the empty line.
std::string request_head(const HttpRequest& request);

// One exchange on a new connection: the head, the body, then everything until the peer closes.
boost::asio::awaitable<ide_core::Result<HttpResponse>> raw_request(HttpRequest request);

// The answer in `bytes`; lenient about everything but the head's end, the status number and
// the chunk sizes.
ide_core::Result<HttpResponse> parse_response(std::string_view bytes);

// The bridge's requests to the endpoint in one directory. Copies are independent.
class McpHttpClient {
public:
    explicit McpHttpClient(std::filesystem::path endpoint_dir)
        : endpoint_dir_(std::move(endpoint_dir)) {}

    // POST /mcp with the line as JSON, the bearer token and the session, when there is one.
    boost::asio::awaitable<ide_core::Result<HttpResponse>>
    post(std::string body, std::optional<std::string> session) const;
    // DELETE /mcp ending the session at the endpoint.
    boost::asio::awaitable<ide_core::Result<HttpResponse>>
    delete_session(std::string session) const;

    const std::filesystem::path& endpoint_dir() const { return endpoint_dir_; }

private:
    std::filesystem::path endpoint_dir_;
};

} // namespace ide_mcp::client
