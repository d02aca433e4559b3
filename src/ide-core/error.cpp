/*
 * Builds IdeError values from operating-system error codes and renders them as text. Both
 * factories for system errors meet in from_errno, which picks a kind and appends the number to the
 * system's message. The debug forms nest: the detail is rendered first, wrapped in Some(...), then
 * placed in the outer form, and the pretty variant adds indentation at each nesting step.
 */
#include "ide-core/error.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "ide-core/names.hpp"
#include "ide-core/unicode.hpp"

namespace ide_core {

namespace {

constexpr names::Name<ErrorKind> KIND_NAMES[] = {
    {ErrorKind::NotFound, "NotFound"},
    {ErrorKind::AlreadyExists, "AlreadyExists"},
    {ErrorKind::PermissionDenied, "PermissionDenied"},
    {ErrorKind::InvalidInput, "InvalidInput"},
    {ErrorKind::OutOfSync, "OutOfSync"},
    {ErrorKind::Cancelled, "Cancelled"},
    {ErrorKind::TimedOut, "TimedOut"},
    {ErrorKind::Unavailable, "Unavailable"},
    {ErrorKind::Io, "Io"},
    {ErrorKind::Protocol, "Protocol"},
    {ErrorKind::Internal, "Internal"},
};

// Only the listed numbers get a kind of their own; ETIMEDOUT, for one, comes out as Io and not
// TimedOut.
ErrorKind kind_for_errno(int err) {
    switch (err) {
    case ENOENT:
        return ErrorKind::NotFound;
    case EPERM:
    case EACCES:
        return ErrorKind::PermissionDenied;
    case EEXIST:
        return ErrorKind::AlreadyExists;
    case EINVAL:
        return ErrorKind::InvalidInput;
    default:
        return ErrorKind::Io;
    }
}

std::string errno_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text ? text : "Unknown error");
}

// Indents every line after the first, for nesting a pretty form inside another.
std::string indent_tail(std::string_view s, std::string_view pad) {
    // The first line gets no pad because it continues a line the caller has begun: of two lines
    // "a" and "b", only "b" is moved in.
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '\n') out += pad;
    }
    return out;
}

} // namespace

std::string_view kind_name(ErrorKind kind) {
    return names::name(KIND_NAMES, kind, "Internal");
}

IdeError IdeError::from_errno(int err) {
    return IdeError(kind_for_errno(err), fmt::format("{} (os error {})", errno_text(err), err));
}

IdeError IdeError::from(const std::error_code& ec) {
    // Values of these two categories are treated as errno numbers; a value from another category
    // has its own meaning, so only its message is kept, under Io.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return from_errno(ec.value());
    }
    return IdeError(ErrorKind::Io, ec.message());
}

std::string IdeError::display() const {
    return fmt::format("{}: {}", kind_name(kind), message);
}

std::string debug_string(const ErrorData& data, bool pretty) {
    // std::get throws when another alternative is held, so a second variant of ErrorData would
    // need a branch here.
    const auto& tool = std::get<ToolData>(data);
    if (!pretty) {
        return fmt::format("Tool {{ tool: {}, missing: {} }}", unicode::debug_quoted(tool.tool),
                           tool.missing);
    }
    return fmt::format("Tool {{\n    tool: {},\n    missing: {},\n}}",
                       unicode::debug_quoted(tool.tool), tool.missing);
}

std::string IdeError::debug(bool pretty) const {
    if (!pretty) {
        std::string d = data ? fmt::format("Some({})", debug_string(*data, false)) : "None";
        return fmt::format("IdeError {{ kind: {}, message: {}, data: {} }}", kind_name(kind),
                           unicode::debug_quoted(message), d);
    }
    std::string d = "None";
    if (data) {
        // Padded here and once more below, so a tool field that starts with 4 spaces ends up at
        // 12.
        d = fmt::format("Some(\n    {},\n)", indent_tail(debug_string(*data, true), "    "));
    }
    return fmt::format("IdeError {{\n    kind: {},\n    message: {},\n    data: {},\n}}",
                       kind_name(kind), unicode::debug_quoted(message), indent_tail(d, "    "));
}

IdeError nul_in_path_error() {
    return IdeError(ErrorKind::InvalidInput, "file name contained an unexpected NUL byte");
}

IdeError write_zero_error() {
    return IdeError(ErrorKind::Io, "failed to write whole buffer");
}

IdeError invalid_utf8_error() {
    return IdeError(ErrorKind::InvalidInput, "stream did not contain valid UTF-8");
}

} // namespace ide_core
