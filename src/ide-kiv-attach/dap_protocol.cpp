#include "ide-kiv-attach/dap_protocol.hpp"

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-vfs/encoding.hpp"

namespace ide_kiv_attach::dap {

namespace {

constexpr std::size_t READ_BUFFER = 8192;
// Deeper documents are refused: writing and repairing values recurse once per level.
constexpr std::size_t MAX_DEPTH = 128;

}  // namespace

std::optional<std::uint64_t> content_length(std::string_view line) {
    constexpr std::string_view name = "Content-Length:";
    if (!line.starts_with(name)) return std::nullopt;
    std::string_view number = ide_core::unicode::trim_white_space(line.substr(name.size()));
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

bool FrameReader::fill() {
    if (ended_) return false;
    if (pos_ > 0 && pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
    char chunk[READ_BUFFER];
    for (;;) {
        ssize_t n = read_(chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        buf_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<std::string> FrameReader::read_line() {
    std::size_t scanned = 0;  // bytes after pos_ known to hold no line feed
    for (;;) {
        std::size_t nl = buf_.find('\n', pos_ + scanned);
        if (nl != std::string::npos) {
            std::string line = buf_.substr(pos_, nl + 1 - pos_);
            pos_ = nl + 1;
            return line;
        }
        scanned = buf_.size() - pos_;
        if (!fill()) {
            // A last line without its line feed still counts as a line.
            if (pos_ == buf_.size()) return std::nullopt;
            std::string line = buf_.substr(pos_);
            pos_ = buf_.size();
            return line;
        }
    }
}

std::optional<Json> FrameReader::next() {
    std::optional<std::uint64_t> length;
    for (;;) {
        auto raw = read_line();
        if (!raw || !ide_core::unicode::is_valid_utf8(*raw)) return std::nullopt;
        std::string_view line = ide_core::unicode::trim_end(*raw);
        if (line.empty()) break;
        if (line.starts_with("Content-Length:")) length = content_length(line);
    }
    if (!length) return std::nullopt;
    // The body grows as bytes arrive, so a huge announced length costs nothing until it is sent.
    std::string body;
    while (body.size() < *length) {
        if (pos_ == buf_.size() && !fill()) return std::nullopt;
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(*length - body.size(), buf_.size() - pos_));
        body.append(buf_, pos_, take);
        pos_ += take;
    }
    return parse_value(body);
}

std::string frame(const Json& message) {
    std::string body = compact(message);
    return fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
}

std::optional<Json> parse_value(std::string_view text) {
    // The reader would skip a byte-order mark; a message must not start with one.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto value = ide_core::json::parse_bounded(text, MAX_DEPTH);
    if (!value) return std::nullopt;
    return std::move(*value);
}

Json member(const Json& value, std::string_view key) {
    return ide_core::json::member_or_null(value, key);
}

}  // namespace ide_kiv_attach::dap
