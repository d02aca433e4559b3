#include "kiv-ls/lsp/transport.hpp"

#include <algorithm>
#include <charconv>
#include <new>
#include <optional>
#include <string>
#include <vector>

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

FrameReader::FrameReader(int fd, std::uint64_t max_body, Unheld unheld)
    : in_(fd, READ_CHUNK), max_body_(max_body), unheld_(unheld) {}

FrameReader::Frame FrameReader::next() {
    std::optional<std::uint64_t> length;
    for (;;) {
        auto raw = in_.read_line(MAX_HEADER_LINE);
        if (!raw) {
            if (raw.error() == ide_vfs::BufferedReader::Stop::End) return End{};
            return Failed{raw.error() == ide_vfs::BufferedReader::Stop::Long};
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
    bool keep = *length <= max_body_;
    bool unheld = false;
    std::string body;
    // Held whole from the start, so that growing never holds two copies; a body there is no
    // room for is dropped like one above the bound.
    if (keep && unheld_ == Unheld::Drop) {
        try {
            body.reserve(static_cast<std::size_t>(*length));
        } catch (const std::bad_alloc&) {
            keep = false;
            unheld = true;
        }
    }
    if (!in_.read_exact(*length, keep ? &body : nullptr)) return Failed{};
    if (!keep) return Dropped{*length, unheld};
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

std::size_t string_end(std::string_view text, std::size_t open) {
    for (std::size_t at = open + 1;;) {
        const std::size_t quote = text.find('"', at);
        if (quote == std::string_view::npos) return quote;
        std::size_t slashes = 0;
        while (quote - slashes > open + 1 && text[quote - 1 - slashes] == '\\')
            ++slashes;
        if (slashes % 2 == 0) return quote;
        at = quote + 1;
    }
}

std::optional<char32_t> hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return std::nullopt;
    char32_t unit = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const char c = s[k];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        unit = unit * 16 + digit;
    }
    return unit;
}

namespace {

constexpr std::size_t NONE = std::string_view::npos;

// The value of a string's contents (between its quotes); none for anything the library
// would refuse or that is not plain: a control byte, invalid UTF-8, a bad escape, an escaped
// surrogate that is not half of a pair.
std::optional<std::string> decode_string(std::string_view s) {
    // One pass over every byte, without an early exit, so that it runs a block at a time;
    // escapes are ASCII, so the UTF-8 of the whole is that of the runs between them.
    unsigned char low = 0, high = 0;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        low |= static_cast<unsigned char>(b < 0x20);
        high |= b;
    }
    if (low != 0 || ((high & 0x80) != 0 && !ide_core::unicode::is_valid_utf8(s)))
        return std::nullopt;
    std::string out;
    out.reserve(s.size());
    for (std::size_t at = 0;;) {
        const std::size_t slash = s.find('\\', at);
        out.append(s.substr(at, slash == NONE ? NONE : slash - at));
        if (slash == NONE) return out;
        if (slash + 1 >= s.size()) return std::nullopt;
        at = slash + 2;
        switch (s[slash + 1]) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            auto unit = hex4(s, slash + 2);
            if (!unit) return std::nullopt;
            at = slash + 6;
            if (*unit >= 0xDC00 && *unit <= 0xDFFF) return std::nullopt;
            if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                auto low = s.substr(at, 2) == "\\u" ? hex4(s, at + 2) : std::nullopt;
                if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                *unit = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
                at += 6;
            }
            ide_core::unicode::append_utf8(out, *unit);
            break;
        }
        default:
            return std::nullopt;
        }
    }
}

// Stand-ins start with a NUL, which only a \u0000 escape writes into a string.
constexpr std::string_view STAND_IN = "\\u0000#";

// Moves each long string into the stand-in naming it; false when a stand-in is missing or
// found twice (a repeated key dropped one, or the body wrote one of its own).
bool put_back(nlohmann::json& value, std::vector<std::optional<std::string>>& longs,
              std::size_t& placed) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (!s.starts_with(std::string_view("\0#", 2))) return true;
        std::size_t k = 0;
        auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), k);
        if (ec != std::errc() || end != s.data() + s.size() || k >= longs.size() || !longs[k])
            return false;
        value = std::move(*longs[k]);
        longs[k].reset();
        ++placed;
        return true;
    }
    if (value.is_object() || value.is_array()) {
        for (auto& item : value)
            if (!put_back(item, longs, placed)) return false;
    }
    return true;
}

} // namespace

ide_core::Result<nlohmann::json> parse_body(std::string_view body, std::size_t max_depth,
                                            std::size_t long_string) {
    using ide_core::json::LoneSurrogate;
    const auto whole = [&] {
        return ide_core::json::parse_bounded(body, max_depth, LoneSurrogate::Replace);
    };
    std::string rest;
    std::vector<std::optional<std::string>> longs;
    std::size_t copied = 0;
    for (std::size_t at = 0;;) {
        const std::size_t open = body.find('"', at);
        if (open == NONE) break;
        const std::size_t close = string_end(body, open);
        if (close == NONE) return whole();
        at = close + 1;
        if (close - open - 1 < long_string) continue;
        auto value = decode_string(body.substr(open + 1, close - open - 1));
        if (!value) return whole();
        rest.append(body.substr(copied, open - copied));
        rest += fmt::format("\"{}{}\"", STAND_IN, longs.size());
        longs.push_back(std::move(value));
        copied = close + 1;
    }
    if (longs.empty()) return whole();
    const std::size_t stand_ins = longs.size();
    rest.append(body.substr(copied));
    // No string of the body's own may start the way a stand-in does: each stand-in holds the
    // one \u0000 escape.
    if (ide_core::unicode::occurrences(rest, STAND_IN.substr(0, 6)) != stand_ins) return whole();
    auto value = ide_core::json::parse_bounded(rest, max_depth, LoneSurrogate::Replace);
    if (!value) return whole();
    std::size_t placed = 0;
    if (!put_back(*value, longs, placed) || placed != stand_ins) return whole();
    return value;
}

} // namespace kiv_ls::transport
