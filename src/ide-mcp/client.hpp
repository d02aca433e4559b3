#pragma once
// The HTTP client of the bridge: where the IDE's MCP endpoint is (the `port` and `token` files
// in `.kiv/local/mcp`, read anew for every request), the two requests the bridge makes, and one
// minimal HTTP/1.1 exchange on a fresh loopback connection, read until the IDE closes it. No
// keep-alive, redirects, compression or time limits; an answer is read up to a bound.
//
// Errors are I/O errors: the system's for files and sockets, InvalidInput "bad port file",
// "bad token file", "no header end", "bad status line", "bad chunked body" or
// ANSWER_TOO_LARGE for what is made here.

#include <cstddef>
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

// The most an answer may take as it arrives (head, chunk framing and body), so also the longest
// line the bridge relays. Past it the exchange ends with ANSWER_TOO_LARGE and the connection is
// closed. A power of two: the buffer then grows to it without ever holding the answer twice.
inline constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{256} << 20;
inline constexpr std::string_view ANSWER_TOO_LARGE = "answer too large";

// Whether `text` can go out as a header value: no control character (C0, DEL or C1), so that
// it can neither end its line nor start another header.
bool is_header_value(std::string_view text);

// The endpoint of one request: always 127.0.0.1, with the port of the `port` file.
struct Discovery {
    std::uint16_t port = 0;
    // The trimmed content of the `token` file. A secret: never shown in a message. A token
    // holding a control character is refused as "bad token file".
    std::string token;

    static ide_core::Result<Discovery> read(const std::filesystem::path& endpoint_dir);
};

struct HttpResponse {
    std::uint16_t status = 0;
    Headers headers;  // as received, trimmed, duplicates kept
    std::string body; // de-chunked when the answer was chunked

    // The body with invalid UTF-8 sequences replaced by U+FFFD; the second takes the body's
    // buffer when it is valid UTF-8, as an answer nearly always is.
    std::string text() const&;
    std::string text() &&;
    // The value of the first header named `name` in any letter case.
    const std::string* header(std::string_view name) const;
};

struct HttpRequest {
    std::uint16_t port = 0; // on 127.0.0.1
    std::string method;
    std::string path;
    Headers headers;
    std::optional<std::string> body;
    std::size_t max_answer_bytes = MAX_ANSWER_BYTES;
};

// The request line and headers as they are sent, ending with the empty line.
std::string request_head(const HttpRequest& request);

// One exchange on a new connection: the head, the body, then everything until the peer closes.
boost::asio::awaitable<ide_core::Result<HttpResponse>> raw_request(HttpRequest request);

// The answer in `bytes`; lenient about everything but the head's end, the status number and
// the chunk sizes. The body is cut out and de-chunked in the buffer it came in.
ide_core::Result<HttpResponse> parse_response(std::string bytes);

// The bridge's requests to the endpoint in one directory. Copies are independent.
class McpHttpClient {
public:
    explicit McpHttpClient(std::filesystem::path endpoint_dir,
                           std::size_t max_answer_bytes = MAX_ANSWER_BYTES)
        : endpoint_dir_(std::move(endpoint_dir)), max_answer_bytes_(max_answer_bytes) {}

    // POST /mcp with the line as JSON, the bearer token and the session, when there is one.
    boost::asio::awaitable<ide_core::Result<HttpResponse>>
    post(std::string body, std::optional<std::string> session) const;
    // DELETE /mcp ending the session at the endpoint.
    boost::asio::awaitable<ide_core::Result<HttpResponse>>
    delete_session(std::string session) const;

    const std::filesystem::path& endpoint_dir() const { return endpoint_dir_; }
    std::size_t max_answer_bytes() const { return max_answer_bytes_; }

private:
    std::filesystem::path endpoint_dir_;
    std::size_t max_answer_bytes_;
};

} // namespace ide_mcp::client
