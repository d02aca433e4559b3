/*
 * Exercises the framing and parsing of messages from both ends. Reader tests push raw bytes
 * through a pipe with frames_of and look at the frames that come out, the last of which is an End
 * or a Failed. The writer test reads back from a pipe what Out sent, byte for byte. The ParseBody
 * test holds the bulk decoding of long strings against the JSON library's own result for the same
 * body.
 */
#include "kiv-ls/lsp/transport.hpp"

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ide-core/json.hpp"

namespace kiv_ls::transport {
namespace {

// A length header with an unreadable value still reports is_length, which is what lets it cancel
// an earlier length in the same block. 18446744073709551616 is 2^64, one more than the 64-bit
// result can hold. A blank before the colon or the name makes it some other header.
TEST(ReadHeaderLine, ContentLengthForms) {
    struct Case {
        const char* line;
        bool is_length;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {"Content-Length: 5", true, 5},
        {"content-length: 5", true, 5},
        {"CONTENT-LENGTH:5", true, 5},
        {"Content-Length: +5", true, 5},
        {"Content-Length:   5  ", true, 5},
        {"Content-Length: 5x", true, std::nullopt},
        {"Content-Length: -5", true, std::nullopt},
        {"Content-Length: +", true, std::nullopt},
        {"Content-Length:", true, std::nullopt},
        {"Content-Length: 18446744073709551616", true, std::nullopt},
        {"Content-Length : 5", false, std::nullopt},
        {" Content-Length: 5", false, std::nullopt},
        {"Content-Type: application/json", false, std::nullopt},
        {"no colon here", false, std::nullopt},
    };
    for (const auto& c : cases) {
        HeaderLine h = read_header_line(c.line);
        EXPECT_EQ(h.is_length, c.is_length) << c.line;
        EXPECT_EQ(h.length, c.length) << c.line;
    }
}

// The frames a reader makes of `input`, written to a pipe by another thread.
std::vector<FrameReader::Frame> frames_of(std::string input, std::uint64_t max_body = MAX_BODY) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // A pipe holds a limited number of bytes, so writing a large input before reading would block
    // for good. The writer closes its end when done, which is what the reader sees as the end of
    // input.
    std::thread writer([&] {
        std::string_view rest = input;
        while (!rest.empty()) {
            // A write may take only part of the bytes, so the loop goes on with what is left.
            ssize_t n = ::write(fds[1], rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fds[1]);
    });
    FrameReader reader(fds[0], max_body);
    std::vector<FrameReader::Frame> out;
    for (;;) {
        out.push_back(reader.next());
        // End and Failed both stop the loop, but are kept as the last element, so expected frame
        // counts include them.
        if (!std::holds_alternative<FrameReader::Body>(out.back()) &&
            !std::holds_alternative<FrameReader::Dropped>(out.back())) {
            break;
        }
    }
    // The writer holds references to the input and the descriptors, so it has to finish before
    // they go away.
    writer.join();
    ::close(fds[0]);
    return out;
}

// Another kind of frame gives a marker text, so a wrong kind shows up as a failed comparison
// instead of an exception.
std::string body(const FrameReader::Frame& f) {
    const auto* b = std::get_if<FrameReader::Body>(&f);
    return b ? b->bytes : "<no body>";
}

TEST(FrameReader, HeaderBlocks) {
    // In the third block the second header resets the length to none, so its blank line does not
    // end the header. Reading goes on into the next block, whose length 3 then counts for "[1]".
    // That block also shows that bare LFs end lines. The blank lines at the front are skipped, as
    // no length has been seen yet.
    auto f = frames_of("\r\n\r\ncontent-length: 2\r\nContent-Type: x\r\n\r\n{}"
                       "Content-Length : 5\r\n\r\n" // no usable length: the block yields nothing
                       "Content-Length: 2\r\nContent-Length: x\r\n\r\n"
                       "Content-Length: 3\n\n[1]");
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(body(f[0]), "{}");
    EXPECT_EQ(body(f[1]), "[1]");
    EXPECT_TRUE(std::holds_alternative<FrameReader::End>(f[2]));
}

TEST(FrameReader, ShortBodyAndBadHeaderFail) {
    // Ten bytes are announced and two arrive: input that ends inside a body is Failed, not End.
    auto f = frames_of("Content-Length: 10\r\n\r\n{}");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<FrameReader::Failed>(f[0]));
    // The byte 0xFF occurs nowhere in valid UTF-8, so the header line is refused, though not as a
    // long one.
    f = frames_of("X-\xff: 1\r\n\r\n");
    ASSERT_EQ(f.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<FrameReader::Failed>(f[0]));
    EXPECT_FALSE(std::get<FrameReader::Failed>(f[0]).long_line);
}

TEST(FrameReader, HeaderLinesAreBounded) {
    const auto line = [](std::size_t bytes) {
        // The 9 is the seven bytes of "X-Pad: " plus CR and LF, so `bytes` is the size of the
        // whole line with its ending. A line of exactly MAX_HEADER_LINE bytes must pass and one
        // byte more must fail.
        return "X-Pad: " + std::string(bytes - 9, 'x') + "\r\n";
    };
    auto f = frames_of(line(MAX_HEADER_LINE) + "Content-Length: 2\r\n\r\n{}");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(body(f[0]), "{}");
    // Too long, with its line feed or without: the reader says which failure it was.
    for (const std::string& input : {line(MAX_HEADER_LINE + 1) + "Content-Length: 2\r\n\r\n{}",
                                     std::string(MAX_HEADER_LINE + 1, 'X')}) {
        f = frames_of(input);
        ASSERT_EQ(f.size(), 1u);
        ASSERT_TRUE(std::holds_alternative<FrameReader::Failed>(f[0]));
        EXPECT_TRUE(std::get<FrameReader::Failed>(f[0]).long_line);
    }
}

TEST(FrameReader, DropsHugeBodies) {
    // Twice the bound given below and more than three times READ_CHUNK, so the dropped body cannot
    // fit in one chunk.
    const std::uint64_t huge = 200'003;
    std::string input = "Content-Length: " + std::to_string(huge) + "\r\n\r\n";
    input.append(huge, ' ');
    input += "Content-Length: 2\r\n\r\n{}";
    auto f = frames_of(std::move(input), 100'000);
    ASSERT_EQ(f.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<FrameReader::Dropped>(f[0]));
    EXPECT_EQ(std::get<FrameReader::Dropped>(f[0]).length, huge);
    // This frame is found only if exactly the announced bytes of the dropped body were consumed.
    EXPECT_EQ(body(f[1]), "{}");
}

TEST(Out, WritesSortedCompactFrames) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Out out(fds[1]);
    // The members are given out of order at both depths, so the expected text shows the sorting.
    // The frames are small enough to wait in the pipe, so no second thread is needed.
    out.respond(7, nlohmann::json{{"z", 1}, {"a", {{"y", "中"}, {"b", nullptr}}}});
    out.respond(nullptr, std::unexpected(ResponseError{"unsupported: x", METHOD_NOT_FOUND}));
    out.notify("window/logMessage", {{"type", 2}, {"message", "m"}});
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    // Reading ends at 0, which comes only because the write end has been closed.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    const std::string a = R"({"id":7,"jsonrpc":"2.0","result":{"a":{"b":null,"y":"中"},"z":1}})";
    const std::string b =
        R"({"error":{"code":-32601,"message":"unsupported: x"},"id":null,"jsonrpc":"2.0"})";
    const std::string c =
        R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"message":"m","type":2}})";
    // The length counts bytes, not characters: "中" adds three.
    auto framed = [](const std::string& s) {
        return "Content-Length: " + std::to_string(s.size()) + "\r\n\r\n" + s;
    };
    EXPECT_EQ(got, framed(a) + framed(b) + framed(c));
}

// Long strings decoded in bulk give what the library gives for the whole body: the same value,
// or the same error where the body is not a message.
TEST(ParseBody, LongStringsAsTheLibraryReadsThem) {
    // The same text twice: `lua` holds real line feeds, tabs and quotes, while the raw literal
    // `escaped` keeps the backslashes as they stand in JSON. Decoding the second must give the
    // first.
    const std::string lua = "local t = {}\n\tt[1] = \"a\\b\" -- 中文\n";
    const std::string escaped = R"(local t = {}\n\tt[1] = \"a\\b\" -- 中文\n)";
    const std::vector<std::string> bodies = {
        R"({"params":{"textDocument":{"text":")" + escaped + R"(","version":1}}})",
        // Two long strings, an escape of each kind, a pair and a BMP escape.
        R"({"a":[")" + escaped + R"(",")" + escaped +
            R"(\/\f\r\u00e9\ud83d\ude00\u0001"],"b":"short"})",
        // A repeated key keeps its last value.
        R"({"t":")" + escaped + R"(","t":"x"})",
        R"({"t":"x","t":")" + escaped + R"("})",
        // A string of the body's own that looks like a stand-in.
        R"({"s":"\u0000#0","t":")" + escaped + R"("})",
        // Lone surrogates are replaced, inside a long string too.
        R"({"t":")" + escaped + R"(\ud800x"})",
        // A long key.
        R"({")" + escaped + R"(":1})",
        // Not messages: a raw control byte, invalid UTF-8, a bad escape, no closing quote,
        // nesting too deep, trailing bytes.
        R"({"t":")" + escaped + "\x01" + R"("})",
        R"({"t":")" + escaped + "\xC0\xAF" + R"("})",
        R"({"t":")" + escaped + R"(\x"})",
        R"({"t":")" + escaped,
        R"([[[[{"t":")" + escaped + R"("}]]]])",
        R"({"t":")" + escaped + R"("} x)",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        // The bound of 4 lets the ordinary bodies through, the deepest having three levels, and
        // refuses the one with four arrays around an object.
        const auto expected =
            ide_core::json::parse_bounded(body, 4, ide_core::json::LoneSurrogate::Replace);
        // A threshold of 16 bytes sends `escaped` through the bulk decoding, while "short" and "x"
        // stay with the library.
        const auto got = parse_body(body, 4, 16);
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (got)
            EXPECT_EQ(*got, *expected);
        else
            EXPECT_EQ(got.error().message, expected.error().message);
    }
    // The loop shows only that both ways agree; this checks the decoded text itself against a
    // value written by hand.
    auto first = parse_body(bodies.front(), 4, 16);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["params"]["textDocument"]["text"], lua);
}

} // namespace
} // namespace kiv_ls::transport
