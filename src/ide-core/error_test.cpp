/*
 * Pins what callers can observe of IdeError: kind numbers, the mapping from errno, and the exact
 * display and debug texts. Rendered forms are compared whole, so a change in spacing, quoting or
 * punctuation fails a case. The Chinese messages show that such text passes through both forms
 * unescaped.
 */
#include "ide-core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

using ide_core::ErrorKind;
using ide_core::IdeError;

TEST(IdeError, KindsHaveTheirNumericValues) {
    EXPECT_EQ(static_cast<int>(ErrorKind::NotFound), 0);
    EXPECT_EQ(static_cast<int>(ErrorKind::OutOfSync), 4);
    EXPECT_EQ(static_cast<int>(ErrorKind::Internal), 10);
    EXPECT_EQ(ide_core::kind_name(ErrorKind::PermissionDenied), "PermissionDenied");
    EXPECT_EQ(ide_core::kind_name(ErrorKind::Io), "Io");
}

TEST(IdeError, OsErrorsMapToKinds) {
    struct Case {
        int err;
        ErrorKind kind;
    };
    // ETIMEDOUT and the rows below it have no case of their own in the mapping and fall to Io.
    const Case cases[] = {
        {ENOENT, ErrorKind::NotFound},
        {EPERM, ErrorKind::PermissionDenied},
        {EACCES, ErrorKind::PermissionDenied},
        {EEXIST, ErrorKind::AlreadyExists},
        {EINVAL, ErrorKind::InvalidInput},
        {ETIMEDOUT, ErrorKind::Io},
        {EISDIR, ErrorKind::Io},
        {ENOTDIR, ErrorKind::Io},
        {ENOSPC, ErrorKind::Io},
        {EINTR, ErrorKind::Io},
        {EPIPE, ErrorKind::Io},
    };
    for (const auto& c : cases) {
        auto e = IdeError::from_errno(c.err);
        EXPECT_EQ(e.kind, c.kind) << c.err;
        // strerror supplies the expected text here, so the loop does not depend on the library's
        // wording; the ENOENT check after it does pin one full sentence.
        EXPECT_EQ(e.message,
                  std::string(std::strerror(c.err)) + " (os error " + std::to_string(c.err) + ")");
        EXPECT_FALSE(e.data);
    }
    EXPECT_EQ(IdeError::from_errno(ENOENT).message, "No such file or directory (os error 2)");
    // make_error_code gives a generic-category code, which covers the path through from() into
    // from_errno.
    EXPECT_EQ(IdeError::from(std::make_error_code(std::errc::permission_denied)).kind,
              ErrorKind::PermissionDenied);
}

TEST(IdeError, InputLayerErrorsKeepTheirSentences) {
    EXPECT_EQ(ide_core::invalid_utf8_error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(ide_core::write_zero_error().display(), "Io: failed to write whole buffer");
    EXPECT_EQ(ide_core::nul_in_path_error().display(),
              "InvalidInput: file name contained an unexpected NUL byte");
}

TEST(IdeError, DisplayForm) {
    EXPECT_EQ(IdeError(ErrorKind::InvalidInput, "需要确认：产物区").display(),
              "InvalidInput: 需要确认：产物区");
    // An empty message keeps the separator, trailing space included.
    EXPECT_EQ(IdeError(ErrorKind::NotFound, "").display(), "NotFound: ");
}

TEST(IdeError, DebugForms) {
    IdeError plain(ErrorKind::Io, "say \"hi\"\n");
    // In the raw string \n is a backslash and an n: debug() escapes the quotes and the newline of
    // the message.
    EXPECT_EQ(plain.debug(), R"(IdeError { kind: Io, message: "say \"hi\"\n", data: None })");

    IdeError tool(ErrorKind::Unavailable, "没有 vkiv");
    tool.data = ide_core::ToolData{"vkiv", true};
    EXPECT_EQ(
        tool.debug(),
        R"(IdeError { kind: Unavailable, message: "没有 vkiv", data: Some(Tool { tool: "vkiv", missing: true }) })");
    // Each nesting level adds 4 spaces: Tool sits at 8 and its fields at 12, and a closing bracket
    // returns to its opener's level.
    EXPECT_EQ(tool.debug(true), "IdeError {\n"
                                "    kind: Unavailable,\n"
                                "    message: \"没有 vkiv\",\n"
                                "    data: Some(\n"
                                "        Tool {\n"
                                "            tool: \"vkiv\",\n"
                                "            missing: true,\n"
                                "        },\n"
                                "    ),\n"
                                "}");
    EXPECT_EQ(plain.debug(true),
              "IdeError {\n    kind: Io,\n    message: \"say \\\"hi\\\"\\n\",\n    data: None,\n}");
    // The ToolData converts to the ErrorData variant, and pretty defaults to false.
    EXPECT_EQ(ide_core::debug_string(ide_core::ToolData{"x", false}),
              R"(Tool { tool: "x", missing: false })");
}

} // namespace
