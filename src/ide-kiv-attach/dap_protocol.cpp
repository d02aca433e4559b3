/*
 * Reads and writes DAP messages framed by a Content-Length header. FrameReader::next takes header
 * lines up to an empty one, then exactly the announced number of bytes, which parse_value turns
 * into a value; frame does the reverse. A nullopt from next can leave the input in the middle of a
 * message, so reading should end there.
 */
#include "ide-kiv-attach/dap_protocol.hpp"

#include <charconv>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-vfs/encoding.hpp"

namespace ide_kiv_attach::dap {

namespace {

constexpr std::size_t READ_BUFFER = 8192;

} // namespace

std::optional<std::uint64_t> content_length(std::string_view line) {
    constexpr std::string_view name = "Content-Length:";
    if (!line.starts_with(name)) return std::nullopt;
    std::string_view number = ide_core::unicode::trim_white_space(line.substr(name.size()));
    // from_chars accepts no plus sign, so a single one is dropped first.
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

FrameReader::FrameReader(ReadFn read) : in_(std::move(read), READ_BUFFER) {}

std::optional<Json> FrameReader::next() {
    std::optional<std::uint64_t> length;
    for (;;) {
        auto raw = in_.read_line();
        if (!raw || !ide_core::unicode::is_valid_utf8(*raw)) return std::nullopt;
        std::string_view line = ide_core::unicode::trim_end(*raw);
        if (line.empty()) break;
        // A later length replaces an earlier one, and an unusable later one clears it.
        if (line.starts_with("Content-Length:")) length = content_length(line);
    }
    if (!length) return std::nullopt;
    std::string body;
    if (!in_.read_exact(*length, &body)) return std::nullopt;
    return parse_value(body);
}

std::string frame(const Json& message) {
    std::string body = compact(message);
    // The length counts bytes, not characters: "é" adds two.
    return fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
}

std::optional<Json> parse_value(std::string_view text, bool* too_deep) {
    // The reader would skip a byte-order mark; a message must not start with one.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto value =
        ide_core::json::parse_bounded(text, MAX_DEPTH, ide_core::json::LoneSurrogate::Replace);
    if (!value) {
        // Written only when parsing fails, so the caller must set it to false beforehand.
        if (too_deep) *too_deep = value.error().message == ide_core::json::RECURSION_LIMIT;
        return std::nullopt;
    }
    return std::move(*value);
}

Json member(const Json& value, std::string_view key) {
    return ide_core::json::member_or_null(value, key);
}

} // namespace ide_kiv_attach::dap
