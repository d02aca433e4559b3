#pragma once
// The one error value of the shared libraries. Fallible functions return
// ide_core::Result<T>; nothing is thrown across a component boundary.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace ide_core {

enum class ErrorKind : std::uint8_t {
    NotFound = 0,
    AlreadyExists = 1,
    PermissionDenied = 2,
    InvalidInput = 3,
    OutOfSync = 4,
    Cancelled = 5,
    TimedOut = 6,
    Unavailable = 7,
    Io = 8,
    Protocol = 9,
    Internal = 10,
};

// The kind's name, which is also its display form ("NotFound", ...).
std::string_view kind_name(ErrorKind kind);

struct ToolData {
    std::string tool;
    bool missing = false;
    bool operator==(const ToolData&) const = default;
};

// Structured detail of an error; one variant today.
using ErrorData = std::variant<ToolData>;

struct IdeError {
    ErrorKind kind = ErrorKind::Internal;
    std::string message;
    std::optional<ErrorData> data;

    IdeError() = default;
    IdeError(ErrorKind k, std::string msg) : kind(k), message(std::move(msg)) {}

    // From an operating-system error number: kind by category, message
    // "<strerror> (os error <n>)".
    static IdeError from_errno(int err);
    // From a std::error_code (system category maps like from_errno).
    static IdeError from(const std::error_code& ec);

    // "{kind}: {message}"
    std::string display() const;
    // Structural form: IdeError { kind: NotFound, message: "...", data: None };
    // `pretty` puts one field per line.
    std::string debug(bool pretty = false) const;

    bool operator==(const IdeError&) const = default;
};

std::string debug_string(const ErrorData& data, bool pretty = false);

// Shorthand used across the libraries.
template <typename T> using Result = std::expected<T, IdeError>;
using Status = std::expected<void, IdeError>;

inline std::unexpected<IdeError> fail(ErrorKind kind, std::string message) {
    return std::unexpected(IdeError(kind, std::move(message)));
}
inline std::unexpected<IdeError> fail_errno(int err) {
    return std::unexpected(IdeError::from_errno(err));
}

// Errors the input/output layer raises itself, with their fixed sentences.
IdeError nul_in_path_error();  // InvalidInput "file name contained an unexpected NUL byte"
IdeError write_zero_error();   // Io "failed to write whole buffer"
IdeError invalid_utf8_error(); // InvalidInput "stream did not contain valid UTF-8"

} // namespace ide_core
