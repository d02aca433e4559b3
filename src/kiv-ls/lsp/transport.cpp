#include "kiv-ls/lsp/transport.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-core/unicode.hpp"
#include "ide-vfs/path.hpp"

namespace kiv_ls::transport {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::string_view LENGTH_NAME = "Content-Length";

std::optional<std::uint64_t> read_length(std::string_view value) {
    value = ide_core::unicode::trim_white_space(value);
    if (value.starts_with('+')) value.remove_prefix(1);
    // from_chars would take a '-' for a negative number; only digits may stand here.
    if (value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return n;
}

} // namespace

HeaderLine read_header_line(std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view name = line.substr(0, colon);
    if (!ide_core::unicode::equals_ascii_ci(name, LENGTH_NAME)) return {};
    return {true, read_length(line.substr(colon + 1))};
}

FrameReader::FrameReader(int fd, std::uint64_t max_body)
    : in_(fd, READ_CHUNK), max_body_(max_body) {}

FrameReader::Frame FrameReader::next() {
    std::optional<std::uint64_t> length;
    for (;;) {
        auto raw = in_.read_line();
        if (!raw) {
            if (raw.error() == ide_vfs::BufferedReader::Stop::End) return End{};
            return Failed{};
        }
        if (!ide_core::unicode::is_valid_utf8(*raw)) return Failed{};
        std::string_view text = ide_core::unicode::trim_end(*raw);
        if (text.empty()) {
            if (length) break;
            continue; // a stray blank line, or a block without a usable length
        }
        HeaderLine header = read_header_line(text);
        if (header.is_length) length = header.length;
    }
    // One above the bound is consumed without being kept.
    const bool keep = *length <= max_body_;
    std::string body;
    if (!in_.read_exact(*length, keep ? &body : nullptr)) return Failed{};
    if (!keep) return Dropped{*length};
    return Body{std::move(body)};
}

std::string frame(const nlohmann::json& message) {
    std::string body = ide_core::json::compact(message);
    return fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
}

void Out::send(const nlohmann::json& message) {
    const std::string bytes = frame(message);
    std::lock_guard lock(mutex_);
    (void)ide_vfs::path::write_all(fd_, bytes);
}

void Out::notify(std::string_view method, const nlohmann::json& params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

void Out::respond(const nlohmann::json& id, const Reply& reply) {
    nlohmann::json message = {{"id", id}, {"jsonrpc", "2.0"}};
    if (reply) {
        message["result"] = *reply;
    } else {
        message["error"] = {{"code", reply.error().code}, {"message", reply.error().message}};
    }
    send(message);
}

} // namespace kiv_ls::transport
