#pragma once
// The language server's wire: Content-Length framed JSON on standard input and output.
//
//   FrameReader   reads one header block and body after another from a descriptor
//   Out           the one writer every thread sends through: whole framed messages
//   ResponseError the failure a request handler answers with
//
// Objects go out with their members in ascending byte order at every depth (nlohmann's
// default object map keeps them so), compact, with text outside ASCII as raw UTF-8.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ide-core/error.hpp"
#include "ide-vfs/buffered_reader.hpp"
#include "kiv-ls/lsp/notifier.hpp"

namespace kiv_ls::transport {

struct ResponseError {
    std::string message;
    std::int32_t code = 0;
};

// What a request handler answers: a value (null included) or an error.
using Reply = std::expected<nlohmann::json, ResponseError>;

// Error codes the server answers with.
inline constexpr std::int32_t INVALID_REQUEST = -32600;
inline constexpr std::int32_t METHOD_NOT_FOUND = -32601;
inline constexpr std::int32_t INVALID_PARAMS = -32602;
inline constexpr std::int32_t REQUEST_FAILED = -32803;

// The content length a header line gives: the name exactly "Content-Length" in any ASCII
// case (no blanks around it), then ':' and an unsigned decimal with an optional '+',
// blanks around it allowed. None for any other line, or a value that does not read.
// `is_length` tells the caller whether the line was the length header at all.
struct HeaderLine {
    bool is_length = false;
    std::optional<std::uint64_t> length;
};
HeaderLine read_header_line(std::string_view line);

// Bodies above this are read and dropped rather than held in memory.
inline constexpr std::uint64_t MAX_BODY = std::uint64_t{1} << 30;
// No header needs a longer line; one that does is a broken frame, not held whole, and the
// reader that meets it says so on standard error in these words.
inline constexpr std::size_t MAX_HEADER_LINE = std::size_t{64} << 10;
inline constexpr std::string_view LONG_HEADER_LINE = "a header line longer than 64 KiB";

class FrameReader {
public:
    // What next() does when there is no memory to hold a body: lets the allocator's
    // exception out, or reads the body to its end and drops it (Dropped::unheld).
    enum class Unheld : std::uint8_t { Throw, Drop };

    explicit FrameReader(int fd, std::uint64_t max_body = MAX_BODY, Unheld unheld = Unheld::Throw);

    struct Body {
        std::string bytes;
    };
    // A body above the bound, or one there was no memory for, read to its end and thrown
    // away.
    struct Dropped {
        std::uint64_t length = 0;
        bool unheld = false; // for want of memory
    };
    // End of input between messages.
    struct End {};
    // A read error, a header line that is not UTF-8 or is longer than MAX_HEADER_LINE, or
    // input ending inside a body.
    struct Failed {
        bool long_line = false; // longer than MAX_HEADER_LINE
    };
    using Frame = std::variant<Body, Dropped, End, Failed>;

    Frame next();

private:
    ide_vfs::BufferedReader in_;
    std::uint64_t max_body_;
    Unheld unheld_;
};

class Out final : public Notifier {
public:
    explicit Out(int fd) : fd_(fd) {}

    // One framed message; a failed write loses it silently.
    void send(const nlohmann::json& message);
    void notify(std::string_view method, const nlohmann::json& params) override;
    void respond(const nlohmann::json& id, const Reply& reply);

private:
    int fd_;
    // A leaf lock: held only to write one message, never while anything else is taken.
    std::mutex mutex_;
};

// "Content-Length: {}\r\n\r\n{}" around the compact text of `message`.
std::string frame(const nlohmann::json& message);

// The closing quote of the JSON string whose opening quote is at `open` (a quote after an
// even run of backslashes); npos without one.
std::size_t string_end(std::string_view text, std::size_t open);
// The UTF-16 unit written as four hex digits at `at` (after a "\\u"); none when they are not.
std::optional<char32_t> hex4(std::string_view text, std::size_t at);

// Strings at least this long are decoded by parse_body itself: the JSON library's lexer takes
// a document's text one byte at a time, seconds for a file of a few hundred MB.
inline constexpr std::size_t LONG_STRING = 64 << 10;

// A message body parsed as ide_core::json::parse_bounded parses it with lone surrogates
// replaced: the same value or the same error. String values of `long_string` bytes or more
// are decoded in bulk and put into the value in place of short stand-ins; anything unusual
// about them (an escaped surrogate, a bad byte) leaves the whole body to the library.
ide_core::Result<nlohmann::json> parse_body(std::string_view body, std::size_t max_depth,
                                            std::size_t long_string = LONG_STRING);

} // namespace kiv_ls::transport
