/*
 * Turns a position in a listing into an opaque piece of text and back. encode puts the
 * fingerprint, the position and the tool name into one JSON object and writes it as URL-safe
 * base64. decode undoes those steps in reverse and returns the position only after the tool and
 * the fingerprint both match what the caller passes now. A caller therefore has to build the
 * fingerprint from the same parts in the same order when it issues a cursor and when it takes one
 * back. mark then records on the result whether there is more to read.
 */
#include "ide-mcp/paging.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-project/hash.hpp"
#include "ide-mcp/paging_impl.hpp"

namespace ide_mcp::paging {

namespace {

// A character's index here is its 6-bit value ('A' is 0, '_' is 63), so the order is part of the
// format.
constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::size_t FINGERPRINT_CHARS = 12;

constexpr std::string_view NOT_OURS = "不是本服务发出的";
// The placeholder takes the tool being called now, not the one that issued the cursor.
constexpr std::string_view OTHER_TOOL = "它属于另一个工具，不能用于 {}";
constexpr std::string_view OTHER_QUERY = "查询参数和发出它时不一样";

// Has an entry for each of the 256 byte values, so a lookup needs no range check; -1 marks a byte
// outside the alphabet.
constexpr std::array<std::int8_t, 256> decode_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table)
        v = -1;
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}
constexpr auto DECODE = decode_table();

// The string check has to come before get_ref, which throws on another type. A missing member or a
// value that is not an object simply counts as unequal.
bool member_equals(const nlohmann::json& value, std::string_view key, std::string_view expected) {
    if (!value.is_object()) return false;
    auto it = value.find(key);
    return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

} // namespace

ToolError invalid_cursor(std::string_view reason) {
    ToolError error(ErrorCode::INVALID_ARGS,
                    fmt::format("cursor 无效：{}。从头再查一次（不带 cursor）。", reason));
    // Reading again from the start is the remedy, so the agent may retry after that.
    error.retry = std::string(retry::AFTER_READ);
    return error;
}

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    // Rounds 4n/3 up: 1 byte needs 2 characters, 2 need 3, and 3 need 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // Without the step through unsigned char, a byte above 0x7F could be sign-extended and spoil
    // its neighbours' bits.
    auto at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    // One or two bytes are left over at most. They are padded with zero bits on the right: "f" is
    // 01100110, which splits into 011001 and 100000, giving "Zg".
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = at(i) << 16;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // A lone character carries only 6 bits: no byte can come of it.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        std::int8_t v = DECODE[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Old bits may fall off the top of acc. At most 12 are pending at a time, so nothing still
        // needed is lost.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // The unused low bits of the last character must be zero, so every cursor has one spelling.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

nlohmann::json cursor_prop() {
    return nlohmann::json{
        {"description", "上一次结果的 nextCursor，用来续读；其余参数必须和上一次一样"},
        {"type", "string"}};
}

// The separator keeps {"ab", "c"} and {"a", "bc"} apart, and the order of the parts counts.
std::string fingerprint(const std::vector<std::string>& parts) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += '\x1f';
        joined += parts[i];
    }
    return ide_kiv_project::kernel::sha256(joined).substr(0, FINGERPRINT_CHARS);
}

std::string encode(std::string_view tool, std::string_view fingerprint,
                   const nlohmann::json& position) {
    nlohmann::ordered_json cursor = nlohmann::ordered_json::object();
    cursor["f"] = fingerprint;
    cursor["s"] = nlohmann::ordered_json(position);
    cursor["t"] = tool;
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw.
    return base64url_encode(
        cursor.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

constexpr std::size_t MAX_CURSOR_DEPTH = 32;

std::expected<nlohmann::json, ToolError> decode(std::string_view tool, std::string_view fingerprint,
                                                std::string_view cursor) {
    auto bytes = base64url_decode(ide_core::unicode::trim_white_space(cursor));
    if (!bytes) return std::unexpected(invalid_cursor(NOT_OURS));
    // Our positions nest a few levels; a deeper cursor is not ours, and copying it could
    // recurse past the stack.
    auto parsed = ide_core::json::parse_bounded(*bytes, MAX_CURSOR_DEPTH);
    if (!parsed) return std::unexpected(invalid_cursor(NOT_OURS));
    nlohmann::json value = std::move(*parsed);
    // The tool is compared first, so a cursor that differs in both tool and query is reported as
    // another tool's.
    if (!member_equals(value, "t", tool))
        return std::unexpected(invalid_cursor(fmt::format(OTHER_TOOL, tool)));
    if (!member_equals(value, "f", fingerprint))
        return std::unexpected(invalid_cursor(OTHER_QUERY));
    // A missing position comes back as null, the same as a stored null, so the caller has to judge
    // whether that is usable.
    auto it = value.find("s");
    if (it == value.end()) return nlohmann::json(nullptr);
    return *it;
}

// Writes both members for an object, with nextCursor null on the last page; any other JSON value
// is left alone.
void mark(nlohmann::json& structured, const std::optional<std::string>& next_cursor) {
    if (!structured.is_object()) return;
    structured["complete"] = !next_cursor.has_value();
    structured["nextCursor"] = next_cursor ? nlohmann::json(*next_cursor) : nlohmann::json(nullptr);
}

} // namespace ide_mcp::paging
