#pragma once
// DAP framing over nlohmann-json: reading "Content-Length" framed messages, writing them in the
// compact form with object members in ascending byte order of their names (the order the
// library's object map keeps), and the JSON reading both sides of the adapter share.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "ide-core/json.hpp"
#include "ide-vfs/buffered_reader.hpp"

namespace ide_kiv_attach::dap {

using Json = nlohmann::json;

// Reads one framed message after another through an 8192-byte buffer. `read` behaves like
// read(2): bytes read, 0 at end of input, -1 with errno on error.
class FrameReader {
public:
    using ReadFn = ide_vfs::BufferedReader::ReadFn;
    explicit FrameReader(ReadFn read);

    // The next message's value; nullopt ends the reader: end of input, a read error, a header
    // line that is not UTF-8, a block without a usable length, a short body, a body that is
    // not one JSON value.
    std::optional<Json> next();

private:
    ide_vfs::BufferedReader in_;
};

// The length a "Content-Length:" header line gives (the line already stripped of trailing
// white space); nullopt for any other line or an unusable number.
std::optional<std::uint64_t> content_length(std::string_view line);

// Compact JSON, members in ascending byte order; invalid UTF-8 in strings written as U+FFFD.
using ide_core::json::compact;

// "Content-Length: <n>\r\n\r\n<compact json>".
std::string frame(const Json& message);

// Deeper documents are refused: writing and repairing values recurse once per level.
inline constexpr std::size_t MAX_DEPTH = 128;

// One JSON value followed only by spaces, tabs, carriage returns and line feeds; nullopt when
// the text is not that, or nests deeper than `MAX_DEPTH` (then `*too_deep` is set, when given,
// whatever else the text holds). Half a surrogate pair escaped alone reads as U+FFFD: editors
// send one when a buffer splits a pair.
std::optional<Json> parse_value(std::string_view text, bool* too_deep = nullptr);

// The text of member `key` when `value` is an object whose member is a string.
using ide_core::json::str_of;

// Member `key` of `value` when both exist, else null.
Json member(const Json& value, std::string_view key);

} // namespace ide_kiv_attach::dap
