/*
 * Tests the bridge's HTTP client from its parts up to whole exchanges over real loopback sockets.
 * The parts (endpoint files, answer parsing, header values, request head) are checked by tables of
 * cases without a network. The exchange tests write a port and a token file into a temporary tree,
 * let a stub IDE listen on that port, and drive the client's coroutines through one helper that
 * gives each exchange its own reactor. What the stub received is then compared byte for byte, and
 * what the client made of the stub's answer is checked beside it. Several expected messages carry
 * Linux error texts and numbers, so they hold on that platform.
 */
#include "ide-mcp/client.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "fixture_tree.hpp"
#include "ide-core/unicode.hpp"
#include "ide-mcp/ide_stub_test.hpp"

namespace ide_mcp::client {
namespace {

namespace asio = boost::asio;
using ide_core::ErrorKind;

// Runs one exchange to its end on a private reactor.
ide_core::Result<HttpResponse> run(asio::awaitable<ide_core::Result<HttpResponse>> task) {
    // A reactor used for this one task alone: run() below returns once the coroutine is done and
    // no work is left, so a test needs no stop signal or thread of its own.
    asio::io_context io;
    // Result has to hold something before the coroutine finishes. Should the completion handler
    // never run, the test sees "not run" as an error instead of an empty success.
    ide_core::Result<HttpResponse> out =
        std::unexpected(ide_core::IdeError(ErrorKind::Internal, "not run"));
    // The handler writes to `out` by reference. That holds because io.run() is called in this same
    // frame, so `out` is still alive when the handler fires.
    asio::co_spawn(io, std::move(task),
                   [&](std::exception_ptr failure, ide_core::Result<HttpResponse> result) {
                       // An exception that escaped the coroutine is thrown again here, leaves
                       // through io.run() and so reaches the calling test. Failures the client
                       // reports as values take the other way, through `result`.
                       if (failure) std::rethrow_exception(failure);
                       out = std::move(result);
                   });
    // Blocks the test's thread until the exchange is over, so the result can be returned as a
    // plain value.
    io.run();
    return out;
}

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
    // The socket is bound but never put into the listening state, and it is closed again before
    // the number is used. A connection to that port is therefore refused by the system, which is
    // what the failure test needs.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port stays 0, which asks the system to choose a free port in bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The address must be in network byte order, as must the port that is read back below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname takes the buffer's size in and writes the address's size out, hence a variable
    // and not a constant. The call replaces the zero port in `address` with the one the system
    // chose.
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // Back to host order, the form in which the port is written into the port file as decimal
    // digits.
    return ntohs(address.sin_port);
}

// Each row gives the raw content of the two files and either the port and token they must yield or
// the error. The rows fix three rules: blanks around both values are trimmed, the port is a
// decimal number from 0 to 65535 with at most one plus sign, and the port file is judged before
// the token file, so a bad port is reported even when the token file is missing.
TEST(ClientTest, DiscoveryReadsPortAndToken) {
    struct Case {
        std::string name;
        std::optional<std::string> port;  // none: no file
        std::optional<std::string> token; // none: no file
        // Left at its default in rows that expect an error, where neither the port nor the token
        // is compared.
        std::uint16_t expected_port = 0;
        std::string expected_token;
        std::string error; // empty: success
        // Bad content is the usual failure, so only the rows with a missing file name another
        // kind.
        ErrorKind kind = ErrorKind::InvalidInput;
    };
    // The system's own text for errno 2 with the number appended, as the client is expected to
    // pass it on.
    const std::string missing = "No such file or directory (os error 2)";
    // 65535 is the highest value 16 bits hold and 65536 the first that must be refused rather than
    // wrapped to 0. The token "ab\0c" is built with an explicit length of 4, because a plain
    // literal would end at the NUL and the row would test "ab". In the C1 row the bytes C2 85 are
    // U+0085, while C2 A0 in the last row is U+00A0, just past the control range, and passes.
    const Case cases[] = {
        {"plain", "8123", "secret", 8123, "secret", ""},
        {"line feed after both", "8123\n", "secret\n", 8123, "secret", ""},
        {"spaces around", "  8123 \r\n", " \tsecret  ", 8123, "secret", ""},
        {"plus sign", "+8123", "t", 8123, "t", ""},
        {"leading zeros", "008123", "t", 8123, "t", ""},
        {"port zero", "0", "t", 0, "t", ""},
        {"highest port", "65535", "t", 65535, "t", ""},
        {"empty token", "8123", "", 8123, "", ""},
        {"token of blanks", "8123", " \n", 8123, "", ""},
        {"negative", "-1", "t", 0, "", "bad port file"},
        {"too large", "65536", "t", 0, "", "bad port file"},
        {"empty", "", "t", 0, "", "bad port file"},
        {"blank", " \n", "t", 0, "", "bad port file"},
        {"lone sign", "+", "t", 0, "", "bad port file"},
        {"two signs", "++1", "t", 0, "", "bad port file"},
        {"letters", "80a", "t", 0, "", "bad port file"},
        {"inner blank", "80 80", "t", 0, "", "bad port file"},
        {"full-width digits", "８０", "t", 0, "", "bad port file"},
        {"bad port wins over a missing token", "x", std::nullopt, 0, "", "bad port file"},
        {"no port file", std::nullopt, "t", 0, "", missing, ErrorKind::NotFound},
        {"no files at all", std::nullopt, std::nullopt, 0, "", missing, ErrorKind::NotFound},
        {"no token file", "8123", std::nullopt, 0, "", missing, ErrorKind::NotFound},
        {"port not UTF-8", "80\xff", "t", 0, "", "stream did not contain valid UTF-8"},
        {"token not UTF-8", "80", "t\xff", 0, "", "stream did not contain valid UTF-8"},
        // A control character inside the token would end the Authorization header.
        {"line break in the token", "80", "abc\r\nX-Injected: yes\n", 0, "", "bad token file"},
        {"bare carriage return", "80", "abc\rX: y", 0, "", "bad token file"},
        {"NUL", "80", std::string("ab\0c", 4), 0, "", "bad token file"},
        {"tab inside", "80", "ab\tc", 0, "", "bad token file"},
        {"DEL", "80", "ab\x7f", 0, "", "bad token file"},
        {"C1 next line inside", "80",
         "ab\xc2\x85"
         "c",
         0, "", "bad token file"},
        {"non-ASCII letters pass", "80", "t\xc3\xa9\xc2\xa0t", 80, "t\xc3\xa9\xc2\xa0t", ""},
    };
    // An ASSERT that fails leaves the whole test, so later rows are not tried, while a failed
    // EXPECT lets the loop go on. The case name in the message tells which row it was.
    for (const auto& c : cases) {
        // A new tree for each row, so a port or token file from an earlier row cannot stand in for
        // one that this row leaves out.
        kiv_test::FixtureTree tree({{"mcp/", ""}});
        if (c.port) tree.add({"mcp/port", *c.port});
        if (c.token) tree.add({"mcp/token", *c.token});
        // The directory exists in each row, so NotFound comes from the file inside it and not from
        // the folder.
        auto found = Discovery::read(tree.root() / "mcp");
        if (c.error.empty()) {
            ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error().message;
            EXPECT_EQ(found->port, c.expected_port) << c.name;
            EXPECT_EQ(found->token, c.expected_token) << c.name;
        } else {
            ASSERT_FALSE(found.has_value()) << c.name;
            EXPECT_EQ(found.error().message, c.error) << c.name;
            EXPECT_EQ(found.error().kind, c.kind) << c.name;
        }
    }
}

// The name exists but cannot be read as a file. The error must be the system's errno 21, not "bad
// port file", since no content was ever obtained; the valid token shows that the port alone causes
// it.
TEST(ClientTest, DiscoveryOfADirectoryNamedPort) {
    kiv_test::FixtureTree tree({{"mcp/port/", ""}, {"mcp/token", "t"}});
    auto found = Discovery::read(tree.root() / "mcp");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().message, "Is a directory (os error 21)");
}

// One answer as it came off the socket and what parsing it must give. When `error` is set, the
// status, headers and body are not compared.
struct ParseCase {
    std::string name;
    std::string raw;
    std::uint16_t status = 0;
    Headers headers;
    std::string body;
    std::string error; // empty: success
};

// The rows mark how lenient the parser is. The status is the second word of the first line,
// whatever the first word says, and must fit in 16 bits; a head has to end with an empty CRLF
// line; Content-Length has no effect on the body. Chunk sizes, in contrast, are checked strictly,
// and a body that stops before the zero chunk is an error rather than a shortened answer.
TEST(ClientTest, ParseResponse) {
    // A complete head, so rows that append to it differ in their chunk framing alone. Used without
    // anything after it, it is the empty chunked body, which is refused because even an empty body
    // needs its zero chunk.
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Sizes are hexadecimal: in the row with an extension, "3;name=value" takes 3 bytes, "A" takes
    // 10 and "+2 " takes 2, which joins to the 15 bytes "abc0123456789xy". In the row on kept body
    // bytes the explicit length 22 is 19 bytes of head plus 3 of body, needed because the body
    // holds a NUL. "10000000000000000" is 2 to the power 64, one more than 64 bits can hold.
    const ParseCase cases[] = {
        {"plain answer",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"a\":1}",
         200,
         {{"Content-Type", "application/json"}},
         "{\"a\":1}",
         ""},
        {"reason phrase of words", "HTTP/1.1 404 Not Found Here\r\n\r\n", 404, {}, "", ""},
        {"plus before the status", "HTTP/1.1 +202 Accepted\r\n\r\n", 202, {}, "", ""},
        {"runs of blanks", "HTTP/1.1 \t 401  \r\n\r\n", 401, {}, "", ""},
        {"status zero", "HTTP/1.1 0 X\r\n\r\n", 0, {}, "", ""},
        {"version not examined", "anything 500 X\r\n\r\nboom", 500, {}, "boom", ""},
        {"number first, number second", "200 404\r\n\r\n", 404, {}, "", ""},
        {"number first", "200 OK\r\n\r\n", 0, {}, "", "bad status line"},
        {"single word", "HTTP/1.1\r\n\r\n", 0, {}, "", "bad status line"},
        {"word for status", "HTTP/1.1 OK 200\r\n\r\n", 0, {}, "", "bad status line"},
        {"status too large", "HTTP/1.1 65536 X\r\n\r\n", 0, {}, "", "bad status line"},
        {"negative status", "HTTP/1.1 -200 X\r\n\r\n", 0, {}, "", "bad status line"},
        {"lone plus", "HTTP/1.1 + 200\r\n\r\n", 0, {}, "", "bad status line"},
        {"empty head", "\r\n\r\nbody", 0, {}, "", "bad status line"},
        {"cut before the empty line", "HTTP/1.1 200 OK\r\nA: b\r\n", 0, {}, "", "no header end"},
        {"nothing", "", 0, {}, "", "no header end"},
        {"three bytes", "\r\n\r", 0, {}, "", "no header end"},
        {"bare line feeds only", "HTTP/1.1 200 OK\n\nbody", 0, {}, "", "no header end"},
        {"headers trimmed, lines without colon skipped",
         "HTTP/1.1 200 OK\r\nnot a header\r\n  Name \t:  value: with colon  "
         "\r\nEmpty:\r\n:nameless\r\n\r\n",
         200,
         {{"Name", "value: with colon"}, {"Empty", ""}, {"", "nameless"}},
         "",
         ""},
        {"a bare line feed inside the head",
         "HTTP/1.1 200 OK\nX-One: 1\r\nX-Two: 2\r\n\r\n",
         200,
         {{"X-One", "1"}, {"X-Two", "2"}},
         "",
         ""},
        {"duplicates kept in order",
         "HTTP/1.1 200 OK\r\nA: 1\r\na: 2\r\nA: 3\r\n\r\n",
         200,
         {{"A", "1"}, {"a", "2"}, {"A", "3"}},
         "",
         ""},
        {"invalid UTF-8 in the head replaced",
         "HTTP/1.1 200 OK\r\nX: a\xff"
         "b\r\n\r\n",
         200,
         {{"X", "a\xef\xbf\xbd"
                "b"}},
         "",
         ""},
        {"content length ignored",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello\r\n\r\nworld",
         200,
         {{"Content-Length", "2"}},
         "hello\r\n\r\nworld",
         ""},
        {"body bytes kept as they are",
         std::string("HTTP/1.1 200 OK\r\n\r\n\xff\x00z", 22),
         200,
         {},
         std::string("\xff\x00z", 3),
         ""},
        {"one chunk",
         chunked_head + "5\r\nhello\r\n0\r\n\r\n",
         200,
         {{"Transfer-Encoding", "chunked"}},
         "hello",
         ""},
        {"chunks and extension",
         chunked_head +
             "3;name=value\r\nabc\r\nA\r\n0123456789\r\n+2 \r\nxy\r\n0\r\nTrailer: t\r\n\r\n",
         200,
         {{"Transfer-Encoding", "chunked"}},
         "abc0123456789xy",
         ""},
        {"zero chunk alone",
         chunked_head + "0\r\n",
         200,
         {{"Transfer-Encoding", "chunked"}},
         "",
         ""},
        {"line end after data not checked",
         chunked_head + "5\r\nhelloXY0\r\n",
         200,
         {{"Transfer-Encoding", "chunked"}},
         "hello",
         ""},
        {"another coding first, capitals",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, CHUNKED\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         200,
         {{"transfer-encoding", "gzip, CHUNKED"}},
         "ok",
         ""},
        {"other transfer coding",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n5\r\nhello",
         200,
         {{"Transfer-Encoding", "gzip"}},
         "5\r\nhello",
         ""},
        {"chunk shorter than its size", chunked_head + "5\r\nhel", 0, {}, "", "bad chunked body"},
        {"no zero chunk", chunked_head + "5\r\nhello\r\n", 0, {}, "", "bad chunked body"},
        {"one byte after the data", chunked_head + "5\r\nhello\r", 0, {}, "", "bad chunked body"},
        {"empty chunked body", chunked_head, 0, {}, "", "bad chunked body"},
        {"size line without its end", chunked_head + "5", 0, {}, "", "bad chunked body"},
        {"size not hexadecimal",
         chunked_head + "zz\r\nhello\r\n0\r\n\r\n",
         0,
         {},
         "",
         "bad chunked body"},
        {"empty size", chunked_head + "\r\nhello\r\n0\r\n\r\n", 0, {}, "", "bad chunked body"},
        {"negative size", chunked_head + "-5\r\nhello\r\n0\r\n\r\n", 0, {}, "", "bad chunked body"},
        {"size past 64 bits",
         chunked_head + "10000000000000000\r\nx\r\n0\r\n\r\n",
         0,
         {},
         "",
         "bad chunked body"},
        {"size line not UTF-8",
         chunked_head + "5;\xff\r\nhello\r\n0\r\n\r\n",
         0,
         {},
         "",
         "bad chunked body"},
    };
    for (const auto& c : cases) {
        // parse_response takes its bytes by value and works in that buffer, so the row's own
        // string is copied here and stays as it was.
        auto parsed = parse_response(c.raw);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message;
            EXPECT_EQ(parsed->status, c.status) << c.name;
            // Compares order, spelling and duplicates as well, since Headers is a vector of pairs
            // and not a map.
            EXPECT_EQ(parsed->headers, c.headers) << c.name;
            EXPECT_EQ(parsed->body, c.body) << c.name;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.name;
            EXPECT_EQ(parsed.error().message, c.error) << c.name;
            // Holds for each parse failure: the peer's bytes are at fault, so the kind is the same
            // and the message alone tells them apart.
            EXPECT_EQ(parsed.error().kind, ErrorKind::InvalidInput) << c.name;
        }
    }
}

// A value that passes goes out inside a header line, so CR and LF are the cases that matter most.
// The tab is refused too, and the empty string is accepted.
TEST(ClientTest, HeaderValuesHoldNoControlCharacter) {
    // C1 controls take two bytes in UTF-8, C2 80 to C2 9F, so both ends of that range are listed,
    // and C2 A0 just above it must pass. A check of single bytes could not draw this line, as 80
    // to 9F also occur inside ordinary letters. The last literal is split because "\xc2A" would be
    // read as one longer hex escape.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"9f0c-ab Bearer 中文 \xc2\xa0", true},
        {"a\rb", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {"a\tb", false},
        {"a\x1f", false},
        {"a\x7f", false},
        {"a\xc2\x80", false},
        {"a\xc2\x9f", false},
        {"\xc2", true}, // a lone lead byte is no control character
        {"\xc2"
         "A",
         true},
    };
    // The text is quoted in the message because these rows hold control characters that would
    // otherwise go raw to the terminal.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(is_header_value(text), expected) << ide_core::unicode::debug_quoted(text);
}

// Covers both overloads of text() and the header lookup, which returns the first match in any
// letter case, or null.
TEST(ClientTest, ResponseTextAndHeaderLookup) {
    HttpResponse response;
    response.headers = {{"content-TYPE", "text/event-stream"},
                        {"Content-Type", "application/json"}};
    // FF and FE can occur nowhere in UTF-8, and each becomes its own U+FFFD, so two bad bytes give
    // two replacement characters.
    response.body = "ok \xff\xfe end";
    EXPECT_EQ(response.text(), "ok \xef\xbf\xbd\xef\xbf\xbd end");
    // The temporary copy selects the overload for rvalues. With invalid bytes it must give the
    // same text as the other one, and copying leaves `response` intact for the lookups below.
    EXPECT_EQ(HttpResponse(response).text(), "ok \xef\xbf\xbd\xef\xbf\xbd end");
    // Valid UTF-8 takes the path on which the body's buffer is handed over instead of rebuilt. The
    // object is not read again after the move.
    HttpResponse valid;
    valid.body = "中文 ok";
    EXPECT_EQ(std::move(valid).text(), "中文 ok");
    ASSERT_NE(response.header("Content-Type"), nullptr);
    // Both headers match when case is ignored, so the value shows that the first one in order
    // wins, although the second is spelled exactly as asked.
    EXPECT_EQ(*response.header("Content-Type"), "text/event-stream");
    // One letter short: a name has to match in full, not as a prefix.
    EXPECT_EQ(response.header("Content-Typ"), nullptr);
}

// Compares whole heads, so the order of the lines and the closing empty line are fixed too. Host
// comes first when the client adds it, and Content-Length and Connection come last.
TEST(ClientTest, RequestHead) {
    struct Case {
        HttpRequest request;
        std::string expected;
    };
    // The second row brings its own Host in odd letter case, and no other may be added. Its body
    // is two characters of three bytes each, so Content-Length is 6: bytes count, not characters.
    // No body and an empty body both give Content-Length: 0.
    const Case cases[] = {
        {{8123,
          "DELETE",
          "/mcp",
          {{"Authorization", "Bearer t"}, {"Mcp-Session-Id", "s1"}},
          std::nullopt},
         "DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nAuthorization: Bearer "
         "t\r\nMcp-Session-Id: s1\r\n"
         "Content-Length: 0\r\nConnection: close\r\n\r\n"},
        {{80, "POST", "/mcp", {{"hOST", "example"}}, "中文"},
         "POST /mcp HTTP/1.1\r\nhOST: example\r\nContent-Length: 6\r\nConnection: close\r\n\r\n"},
        {{1, "GET", "/", {}, ""},
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request_head(c.request), c.expected);
}

// Gives an exchange test its endpoint directory and a client that reads it. The directory starts
// empty: until endpoint() is called a request fails for want of the port file, which one of the
// tests relies on.
class ExchangeTest : public ::testing::Test {
protected:
    // An endpoint directory naming `port`, with the token file as given.
    void endpoint(std::uint16_t port, const std::string& token = "tok-123\n") {
        // The line feed after the port, like the one in the default token, makes these tests pass
        // through the trimming as well.
        tree_.add({"mcp/port", std::to_string(port) + "\n"});
        tree_.add({"mcp/token", token});
    }
    // Has the default answer bound. The test of the bound builds its own client on the same
    // directory.
    McpHttpClient client() const { return McpHttpClient(tree_.root() / "mcp"); }

    kiv_test::FixtureTree tree_{{"mcp/", ""}};
};

// Fixes the exact bytes of a POST with and without a session. The comparison covers the order of
// the headers, so adding or moving one in the client has to be matched here.
TEST_F(ExchangeTest, PostSendsTheHeadAndBodyExactly) {
    ide_mcp_test::IdeStub ide([](const ide_mcp_test::Received&, std::size_t) {
        return ide_mcp_test::answer(
            200, {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "abc"}}, "{\"r\":1}\n");
    });
    // The stub picks its port, so it has to exist before the port file can be written.
    endpoint(ide.port());
    // The blank at either end is intended: the line must go out as it came, neither trimmed nor
    // parsed and written anew, and Content-Length must count both blanks.
    const std::string line = R"( {"id":1,"jsonrpc":"2.0","method":"ping"} )";

    auto with_session = run(client().post(line, "sess-1"));
    ASSERT_TRUE(with_session.has_value()) << with_session.error().message;
    EXPECT_EQ(with_session->status, 200);
    EXPECT_EQ(with_session->body, "{\"r\":1}\n");
    EXPECT_EQ(*with_session->header("mcp-session-id"), "abc");

    auto without_session = run(client().post("x", std::nullopt));
    ASSERT_TRUE(without_session.has_value());

    auto sent = ide.received();
    // An ASSERT, because the two elements are indexed right after it.
    ASSERT_EQ(sent.size(), 2u);
    std::string port = std::to_string(ide.port());
    // The token file holds "tok-123" and a line feed, but the header shows the token alone. An
    // untrimmed line feed would break the Authorization line in two.
    EXPECT_EQ(sent[0].raw,
              "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                  "\r\nContent-Type: application/json\r\n"
                  "Accept: application/json, text/event-stream\r\nAuthorization: Bearer tok-123\r\n"
                  "Mcp-Session-Id: sess-1\r\nContent-Length: " +
                  std::to_string(line.size()) + "\r\nConnection: close\r\n\r\n" + line);
    // Without a session the Mcp-Session-Id line is left out altogether instead of being sent
    // empty.
    EXPECT_EQ(sent[1].raw,
              "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                  "\r\nContent-Type: application/json\r\n"
                  "Accept: application/json, text/event-stream\r\nAuthorization: Bearer tok-123\r\n"
                  "Content-Length: 1\r\nConnection: close\r\n\r\nx");
}

// A DELETE carries neither Content-Type nor Accept, and states its missing body as Content-Length:
// 0.
TEST_F(ExchangeTest, DeleteNamesTheSessionWithoutBody) {
    ide_mcp_test::IdeStub ide([](const ide_mcp_test::Received&, std::size_t) {
        return ide_mcp_test::answer(204, {}, "");
    });
    // An empty token is accepted: the request still goes out, with nothing after "Bearer " and its
    // blank.
    endpoint(ide.port(), "");
    auto result = run(client().delete_session("sess-9"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 204);
    EXPECT_EQ(ide.wait_for(1).raw,
              "DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ide.port()) +
                  "\r\nAuthorization: Bearer \r\nMcp-Session-Id: sess-9\r\n"
                  "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

// Three answers on three connections, chosen by the order of the requests. They show that closing
// ends an answer, that chunks are decoded on the way, and that a bad head comes back as an error
// from post() itself.
TEST_F(ExchangeTest, AnswersAreReadUntilTheConnectionCloses) {
    // 3 MiB, far more than one read is likely to deliver, so the client has to go on reading and
    // joining. Declared before the stub, whose handler refers to it.
    const std::string big(3 << 20, 'b');
    ide_mcp_test::IdeStub ide([&](const ide_mcp_test::Received&, std::size_t index) {
        // Content-Length claims a single byte, yet all 3 MiB must arrive: the length is not used
        // to stop reading.
        if (index == 0) return "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + big;
        // The explicit std::string is needed here and below, since all returns of the lambda must
        // have one type and the first one yields a std::string.
        if (index == 1)
            return std::string(
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nwiki\r\n0\r\n\r\n");
        // The head does end properly, so parsing gets as far as the status line, where the single
        // word has no status after it.
        return std::string("garbage\r\n\r\n");
    });
    endpoint(ide.port());
    auto first = run(client().post("a", std::nullopt));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->body, big);
    auto second = run(client().post("b", std::nullopt));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->body, "wiki");
    auto third = run(client().post("c", std::nullopt));
    ASSERT_FALSE(third.has_value());
    EXPECT_EQ(third.error().message, "bad status line");
}

// The bound applies to the raw bytes of an answer, head and chunk framing included, and not to the
// decoded body. An answer of exactly the bound is accepted; one byte more is refused.
TEST_F(ExchangeTest, AnswersAreReadUpToTheirBound) {
    // 65536 bytes instead of the default, so that going past the bound takes little memory and
    // time.
    constexpr std::size_t BOUND = 1 << 16;
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        std::string name;
        std::string answer;
        std::optional<std::size_t> body_size; // none: refused as too large
    };
    // The head is 19 bytes, so a body of 65517 just fits and 65518 does not. In the chunked row
    // two chunks of 0x8000 bytes decode to exactly 65536; the head and the framing are what push
    // it over. The row with a head that never ends must report the size and not "no header end".
    const Case cases[] = {
        {"at the bound", head + std::string(BOUND - head.size(), 'a'), BOUND - head.size()},
        {"one byte past", head + std::string(BOUND - head.size() + 1, 'a'), std::nullopt},
        {"far past", head + std::string(BOUND * 8, 'a'), std::nullopt},
        {"a head that never ends", "HTTP/1.1 200 OK\r\n" + std::string(BOUND, 'h'), std::nullopt},
        {"chunks past the bound",
         chunked_head + "8000\r\n" + std::string(0x8000, 'c') + "\r\n8000\r\n" +
             std::string(0x8000, 'c') + "\r\n0\r\n\r\n",
         std::nullopt},
        {"a failure status with a body past the bound",
         "HTTP/1.1 500 X\r\n\r\n" + std::string(BOUND, 'e'), std::nullopt},
    };
    // The request's body names the row to answer with, so the answers depend on what was asked and
    // not on how many requests came before.
    ide_mcp_test::IdeStub ide([&](const ide_mcp_test::Received& request, std::size_t) {
        return cases[std::stoul(request.body)].answer;
    });
    endpoint(ide.port());
    McpHttpClient bounded(tree_.root() / "mcp", BOUND);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto response = run(bounded.post(std::to_string(i), std::nullopt));
        if (c.body_size) {
            ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error().message;
            // The body alone, so for the row at the bound this is the bound less the head.
            EXPECT_EQ(response->body.size(), *c.body_size) << c.name;
        } else {
            ASSERT_FALSE(response.has_value()) << c.name;
            // The message is the same whatever the status line said, so a failure status with an
            // oversized body is reported as too large as well.
            EXPECT_EQ(response.error().message, ANSWER_TOO_LARGE) << c.name;
        }
    }
}

// Goes through the failures in the order in which a request meets them: first the files, then the
// connection.
TEST_F(ExchangeTest, FailuresAreTheSystemsOrTheFilesErrors) {
    // endpoint() has not been called yet, so the directory is there but empty.
    auto no_files = run(client().post("x", std::nullopt));
    ASSERT_FALSE(no_files.has_value());
    EXPECT_EQ(no_files.error().message, "No such file or directory (os error 2)");

    endpoint(closed_port(), "very-secret-token");
    auto refused = run(client().post("x", std::nullopt));
    ASSERT_FALSE(refused.has_value());
    // The text for errno 111, passed on as the system gives it. Getting this far means that both
    // files were read and accepted.
    EXPECT_EQ(refused.error().message, "Connection refused (os error 111)");
    // The token was already loaded when the connection failed, and it must not turn up in the
    // message, which may be shown or logged.
    EXPECT_EQ(refused.error().message.find("very-secret-token"), std::string::npos);

    // The other request takes the same path and must fail in the same way.
    auto refused_delete = run(client().delete_session("s"));
    ASSERT_FALSE(refused_delete.has_value());
    EXPECT_EQ(refused_delete.error().message, "Connection refused (os error 111)");
}

// An IDE that restarts may come back with another port and token, and a client made before that
// has to follow without being rebuilt.
TEST_F(ExchangeTest, EveryRequestReadsTheEndpointAnew) {
    ide_mcp_test::IdeStub first([](const ide_mcp_test::Received&, std::size_t) {
        return ide_mcp_test::answer(200, {}, "one");
    });
    // Both stubs live at the same time, so their ports differ, and the answer tells which one was
    // reached.
    ide_mcp_test::IdeStub second([](const ide_mcp_test::Received&, std::size_t) {
        return ide_mcp_test::answer(200, {}, "two");
    });
    endpoint(first.port(), "a");
    // One client for both requests: a port or token kept from the first would send the second one
    // to the wrong stub.
    auto c = client();
    EXPECT_EQ(run(c.post("x", std::nullopt))->body, "one");
    // Replaces the content of both files while the client exists.
    endpoint(second.port(), "b");
    EXPECT_EQ(run(c.post("x", std::nullopt))->body, "two");
    // The body showed that the new port was used; this shows that the token was read again too.
    EXPECT_EQ(second.wait_for(1).header("authorization"), "Bearer b");
}

} // namespace
} // namespace ide_mcp::client
