#include "ide-mcp/client.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-vfs/path.hpp"

namespace ide_mcp::client {

namespace asio = boost::asio;

namespace {

constexpr std::string_view BAD_PORT_FILE = "bad port file";
constexpr std::string_view BAD_TOKEN_FILE = "bad token file";
constexpr std::string_view NO_HEADER_END = "no header end";
constexpr std::string_view BAD_STATUS_LINE = "bad status line";
constexpr std::string_view BAD_CHUNKED_BODY = "bad chunked body";

// Bytes asked of the socket at a time.
constexpr std::size_t READ_CHUNK = 16384;

std::unexpected<ide_core::IdeError> invalid_data(std::string_view message) {
    return ide_core::fail(ide_core::ErrorKind::InvalidInput, std::string(message));
}

ide_core::IdeError socket_error(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category() ||
        ec.category() == boost::system::generic_category()) {
        return ide_core::IdeError::from_errno(ec.value());
    }
    return ide_core::IdeError(ide_core::ErrorKind::Io, ec.message());
}

std::string_view trim(std::string_view text) {
    return ide_core::unicode::trim_white_space(text);
}

// A whole small file as UTF-8 text; errors as the system gives them.
ide_core::Result<std::string> read_text(const std::filesystem::path& path) {
    auto bytes = ide_vfs::path::read_file(path.string(), ide_kiv_project::MAX_RECORD_FILE_BYTES);
    if (!bytes) return std::unexpected(bytes.error());
    if (!ide_core::unicode::is_valid_utf8(*bytes))
        return std::unexpected(ide_core::invalid_utf8_error());
    return bytes;
}

// An optional "+" and then only digits in `base`, the value within `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned base,
                                            std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (digit >= base) return std::nullopt;
        if (value > (max - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        auto start = ide_core::unicode::decode_at(line, pos);
        if (ide_core::unicode::is_white_space(start.value)) {
            pos += start.size;
            continue;
        }
        std::size_t end = pos;
        while (end < line.size()) {
            auto s = ide_core::unicode::decode_at(line, end);
            if (ide_core::unicode::is_white_space(s.value)) break;
            end += s.size;
        }
        out.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// De-chunks `body` where it lies: the data only ever moves towards the front.
ide_core::Status dechunk(std::string& body) {
    std::string_view rest = body;
    std::size_t out = 0;
    for (;;) {
        if (rest.size() < 2) return invalid_data(BAD_CHUNKED_BODY);
        auto line_end = rest.find("\r\n");
        if (line_end == std::string_view::npos) return invalid_data(BAD_CHUNKED_BODY);
        std::string_view size_line = rest.substr(0, line_end);
        if (!ide_core::unicode::is_valid_utf8(size_line)) return invalid_data(BAD_CHUNKED_BODY);
        auto size = parse_unsigned(trim(size_line.substr(0, size_line.find(';'))), 16, UINT64_MAX);
        if (!size) return invalid_data(BAD_CHUNKED_BODY);
        rest.remove_prefix(line_end + 2);
        // Trailers and the final line end are of no interest.
        if (*size == 0) {
            body.resize(out);
            return {};
        }
        if (*size > rest.size()) return invalid_data(BAD_CHUNKED_BODY);
        std::memmove(body.data() + out, rest.data(), *size);
        out += *size;
        rest.remove_prefix(*size);
        // The two bytes after the data should be CR LF; they are skipped unchecked.
        if (rest.size() < 2) return invalid_data(BAD_CHUNKED_BODY);
        rest.remove_prefix(2);
    }
}

// Room in `buffer` for `more` bytes, in powers of two up to `limit`: with a power-of-two limit
// the last step copies half of it, so the buffer never holds an answer at the limit twice over.
void make_room(std::string& buffer, std::size_t more, std::size_t limit) {
    const std::size_t needed = buffer.size() + more;
    if (needed <= buffer.capacity()) return;
    buffer.reserve(std::min(limit, std::max(std::bit_ceil(needed), 2 * buffer.capacity())));
}

} // namespace

bool is_header_value(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return false;
        // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return false;
    }
    return true;
}

ide_core::Result<Discovery> Discovery::read(const std::filesystem::path& endpoint_dir) {
    auto port_text = read_text(endpoint_dir / "port");
    if (!port_text) return std::unexpected(port_text.error());
    auto port = parse_unsigned(trim(*port_text), 10, UINT16_MAX);
    if (!port) return invalid_data(BAD_PORT_FILE);
    auto token_text = read_text(endpoint_dir / "token");
    if (!token_text) return std::unexpected(token_text.error());
    std::string_view token = trim(*token_text);
    // A line break would end the Authorization header and start one of the file's choosing.
    if (!is_header_value(token)) return invalid_data(BAD_TOKEN_FILE);
    return Discovery{static_cast<std::uint16_t>(*port), std::string(token)};
}

std::string HttpResponse::text() const& {
    // The lossy display form replaces each maximal invalid sequence with one U+FFFD.
    return ide_vfs::path::display(body);
}

std::string HttpResponse::text() && {
    std::string bytes = std::move(body);
    if (ide_core::unicode::is_valid_utf8(bytes)) return bytes;
    return ide_vfs::path::display(bytes);
}

const std::string* HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (ide_core::unicode::equals_ascii_ci(key, name)) return &value;
    }
    return nullptr;
}

std::string request_head(const HttpRequest& request) {
    std::string head = fmt::format("{} {} HTTP/1.1\r\n", request.method, request.path);
    bool has_host = false;
    for (const auto& header : request.headers)
        has_host = has_host || ide_core::unicode::equals_ascii_ci(header.first, "Host");
    if (!has_host) head += fmt::format("Host: 127.0.0.1:{}\r\n", request.port);
    for (const auto& [name, value] : request.headers)
        head += fmt::format("{}: {}\r\n", name, value);
    head += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n",
                        request.body ? request.body->size() : std::size_t{0});
    return head;
}

ide_core::Result<HttpResponse> parse_response(std::string bytes) {
    auto head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string::npos) return invalid_data(NO_HEADER_END);
    std::string head = ide_vfs::path::display(std::string_view(bytes).substr(0, head_end));

    std::vector<std::string_view> lines;
    std::string_view rest = head;
    for (;;) {
        auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }

    HttpResponse response;
    auto status_words = words(lines.front());
    std::optional<std::uint64_t> status;
    if (status_words.size() >= 2) status = parse_unsigned(status_words[1], 10, UINT16_MAX);
    if (!status) return invalid_data(BAD_STATUS_LINE);
    response.status = static_cast<std::uint16_t>(*status);

    bool chunked = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(trim(lines[i].substr(0, colon)));
        std::string value(trim(lines[i].substr(colon + 1)));
        if (ide_core::unicode::equals_ascii_ci(name, "Transfer-Encoding") &&
            ide_core::unicode::lower_ascii(value).find("chunked") != std::string::npos) {
            chunked = true;
        }
        response.headers.emplace_back(std::move(name), std::move(value));
    }

    // The body runs to the end of the connection; a Content-Length of the answer is not consulted.
    // It stays in the buffer it arrived in, so that a large answer is held once.
    bytes.erase(0, head_end + 4);
    if (chunked) {
        if (auto decoded = dechunk(bytes); !decoded) return std::unexpected(decoded.error());
    }
    response.body = std::move(bytes);
    return response;
}

asio::awaitable<ide_core::Result<HttpResponse>> raw_request(HttpRequest request) {
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(executor);
    boost::system::error_code ec;
    auto on_error = asio::redirect_error(asio::use_awaitable, ec);

    co_await socket.async_connect({asio::ip::address_v4::loopback(), request.port}, on_error);
    if (ec) co_return std::unexpected(socket_error(ec));

    std::string head = request_head(request);
    co_await asio::async_write(socket, asio::buffer(head), on_error);
    if (ec) co_return std::unexpected(socket_error(ec));
    if (request.body && !request.body->empty()) {
        co_await asio::async_write(socket, asio::buffer(*request.body), on_error);
        if (ec) co_return std::unexpected(socket_error(ec));
    }

    // The IDE closes the connection after its answer; that is the only end we know of, so an
    // answer that will not end is cut off at the bound (the socket closes as the frame goes).
    std::string received;
    // On the heap: a large buffer in the coroutine frame trips GCC 12's new/delete check.
    std::vector<char> chunk(READ_CHUNK);
    for (;;) {
        std::size_t n = co_await socket.async_read_some(asio::buffer(chunk), on_error);
        if (n > request.max_answer_bytes - received.size())
            co_return invalid_data(ANSWER_TOO_LARGE);
        make_room(received, n, request.max_answer_bytes);
        received.append(chunk.data(), n);
        if (ec == asio::error::eof) break;
        if (ec) co_return std::unexpected(socket_error(ec));
    }
    co_return parse_response(std::move(received));
}

asio::awaitable<ide_core::Result<HttpResponse>>
McpHttpClient::post(std::string body, std::optional<std::string> session) const {
    auto endpoint = Discovery::read(endpoint_dir_);
    if (!endpoint) co_return std::unexpected(endpoint.error());
    HttpRequest request;
    request.port = endpoint->port;
    request.method = "POST";
    request.path = "/mcp";
    request.headers = {
        {"Content-Type", "application/json"},
        {"Accept", "application/json, text/event-stream"},
        {"Authorization", fmt::format("Bearer {}", endpoint->token)},
    };
    if (session) request.headers.emplace_back("Mcp-Session-Id", std::move(*session));
    request.body = std::move(body);
    request.max_answer_bytes = max_answer_bytes_;
    auto response = co_await raw_request(std::move(request));
    co_return response;
}

asio::awaitable<ide_core::Result<HttpResponse>>
McpHttpClient::delete_session(std::string session) const {
    auto endpoint = Discovery::read(endpoint_dir_);
    if (!endpoint) co_return std::unexpected(endpoint.error());
    HttpRequest request;
    request.port = endpoint->port;
    request.method = "DELETE";
    request.path = "/mcp";
    request.headers = {
        {"Authorization", fmt::format("Bearer {}", endpoint->token)},
        {"Mcp-Session-Id", std::move(session)},
    };
    request.max_answer_bytes = max_answer_bytes_;
    auto response = co_await raw_request(std::move(request));
    co_return response;
}

} // namespace ide_mcp::client
