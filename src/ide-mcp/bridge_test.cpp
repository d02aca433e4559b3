// The bridge relay against a stand-in IDE endpoint, with the agent's side on pipes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "fixture_tree.hpp"
#include "ide-mcp/client.hpp"
#include "ide-mcp/ide_stub_test.hpp"
#include "ide-mcp/stdio.hpp"

namespace ide_mcp::stdio {
namespace {

using ide_mcp_test::answer;
using ide_mcp_test::IdeStub;
using ide_mcp_test::Received;

// The relay's own texts sit in an unnamed namespace of bridge.cpp, so they are repeated here and
// both places must change together. The unreachable message is split where its placeholder stands:
// head, client error, tail.
const std::string UNREACHABLE_HEAD = "连不上 Vorn KIV IDE 的 MCP 服务（";
const std::string UNREACHABLE_TAIL = "）。确认 IDE 已打开该工程并启用了 MCP。";
const std::string TOKEN_REFUSED = "IDE 拒绝了令牌；IDE 可能已重启，重新连接。";
const std::string SESSION_EXPIRED = "会话已失效（IDE 重启过），请重新初始化。";
const std::string SESSION_ID_REFUSED = "IDE 返回的 Mcp-Session-Id 含控制字符，已拒绝这个回答。";

// Builds the expected reply byte for byte, with the keys in the sorted order nlohmann::json dumps
// them in. Both arguments go in as raw JSON text: a string id brings its own quotes ("\"a\""), and
// a line feed in the message is given as a backslash and an n.
std::string error_line(const std::string& id, const std::string& message) {
    return R"({"error":{"code":-32000,"message":")" + message + R"("},"id":)" + id +
           R"(,"jsonrpc":"2.0"})";
}

std::string unreachable(const std::string& why) {
    return UNREACHABLE_HEAD + why + UNREACHABLE_TAIL;
}

// One run of the relay on pipes, on its own thread.
class BridgeRun {
public:
    // The checks are EXPECT and not ASSERT because gtest's ASSERT macros return from the function,
    // which a constructor does not allow.
    explicit BridgeRun(std::filesystem::path endpoint_dir,
                       std::size_t max_answer_bytes = client::MAX_ANSWER_BYTES,
                       std::size_t max_line = MAX_LINE_BYTES) {
        auto runtime = Runtime::create();
        EXPECT_TRUE(runtime.has_value());
        runtime_ = std::move(*runtime);
        int in[2];
        int out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        in_read_ = in[0];
        in_write_ = in[1];
        out_read_ = out[0];
        out_write_ = out[1];
        // Started last: the thread reads the runtime and the descriptors through `this`, so they
        // must be set before it runs and stay in place until it is joined.
        thread_ = std::thread([this, dir = std::move(endpoint_dir), max_answer_bytes, max_line] {
            run_bridge(*runtime_, dir, in_read_, out_write_, max_answer_bytes, max_line);
        });
    }

    // A test that returned early, as after a failed ASSERT, has not called finish(); destroying a
    // thread that is still joinable would terminate the program. finish() closes the two write
    // ends, so the two read ends are left for here.
    ~BridgeRun() {
        if (thread_.joinable()) finish();
        for (int fd : {in_read_, out_read_})
            ::close(fd);
    }

    // The ASSERT returns from this function, not from the calling test, which goes on after a
    // failed write.
    void write(const std::string& line) {
        std::string bytes = line + "\n";
        ASSERT_EQ(::write(in_write_, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The next output line; none at the end of the output.
    std::optional<std::string> read_line() {
        // Reads one byte at a time, so nothing behind the line feed is taken from the pipe and the
        // next call starts at the next line. It blocks until the relay writes a line or the last
        // write end is closed.
        std::string line;
        char c;
        for (;;) {
            ssize_t n = ::read(out_read_, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            // Bytes without a closing line feed still count as a line. An empty output line is
            // returned above as an empty string, which keeps it apart from the end of the output.
            if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
            if (c == '\n') return line;
            line += c;
        }
    }

    // Ends the input, waits for the relay to return and gives the output lines not read yet.
    std::vector<std::string> finish() {
        ::close(in_write_);
        // The order matters. Closing the input lets run_bridge return; the output's write end must
        // stay open until then, and must be closed before the reading below, or read_line() would
        // never see the end. Nothing drains the output during the join, so unread output has to
        // fit in the pipe's buffer: tests with large answers call read_line() first.
        thread_.join();
        ::close(out_write_);
        std::vector<std::string> rest;
        while (auto line = read_line())
            rest.push_back(*line);
        return rest;
    }

private:
    std::unique_ptr<Runtime> runtime_;
    // The relay uses in_read_ and out_write_; the test holds the opposite ends, in_write_ and
    // out_read_.
    int in_read_ = -1, in_write_ = -1, out_read_ = -1, out_write_ = -1;
    std::thread thread_;
};

// An endpoint directory for a stub listening on `port`.
void write_endpoint(kiv_test::FixtureTree& tree, std::uint16_t port,
                    const std::string& token = "tok\n") {
    // The files hold the port in decimal and the token, both with a closing line feed by default,
    // which does not become part of the Authorization header.
    tree.add({".kiv/local/mcp/port", std::to_string(port) + "\n"});
    tree.add({".kiv/local/mcp/token", token});
}

std::filesystem::path endpoint_dir(const kiv_test::FixtureTree& tree) {
    return tree.root() / ".kiv/local/mcp";
}

// The relay sends this method when it closes a session, so it tells the closing request from the
// relayed lines.
bool is_delete(const Received& request) {
    return request.request_line.starts_with("DELETE ");
}

// One request per case, each against a fresh stub and relay, covering both paths of relay_body()
// and the status cases of relay().
TEST(BridgeTest, AnswersBecomeOutputLines) {
    struct Case {
        std::string name;
        std::string answer;
        std::vector<std::string> expected;
    };
    const std::string request = R"({"id":7,"jsonrpc":"2.0","method":"tools/list"})";
    // In the case over several lines the outer white space is trimmed and the two inner line feeds
    // become spaces, while the carriage return stays. White space alone still yields one empty
    // line. The type "Text/Event-Stream" misses the case-sensitive prefix check, so its body is
    // joined as one line. In the quote of 4095 e's, "中" and x (4099 bytes), the cut at 4096 falls
    // on the second byte of "中" and steps back to 4095, leaving 4099 - 4095 = 4 bytes out.
    const Case cases[] = {
        {"json on one line",
         answer(200, {{"Content-Type", "application/json"}}, "{\"id\":7}\n"),
         {"{\"id\":7}"}},
        {"json over several lines",
         answer(200, {{"Content-Type", "application/json"}}, "\n {\n \"id\": 7\r\n}\n\n"),
         {"{  \"id\": 7\r }"}},
        {"no content type", answer(200, {}, " {} "), {"{}"}},
        {"only white space",
         answer(200, {{"Content-Type", "application/json"}}, " \r\n\t\n"),
         {""}},
        {"event stream of two events",
         answer(
             200, {{"Content-Type", "text/event-stream"}},
             "event: message\r\nid: 1\r\ndata: {\"a\":1}\r\n\r\n: comment\ndata:{\"b\":2}  \n\n"),
         {"{\"a\":1}", "{\"b\":2}"}},
        {"event stream with parameters and an empty data line",
         answer(200, {{"content-type", "text/event-stream; charset=utf-8"}},
                "data:\ndata: x\ny: data: z\n"),
         {"", "x"}},
        {"two data lines of one event stay two lines",
         answer(200, {{"Content-Type", "text/event-stream"}}, "data: {\"a\":\ndata: 1}\n\n"),
         {"{\"a\":", "1}"}},
        {"event stream spelt in capitals is one message",
         answer(200, {{"Content-Type", "Text/Event-Stream"}}, "data: x\n\ndata: y\n"),
         {"data: x  data: y"}},
        {"chunked event stream",
         "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
         "9\r\ndata: one\r\nB\r\n\ndata: two\n\r\n0\r\n\r\n",
         {"one", "two"}},
        {"invalid UTF-8 replaced",
         answer(200, {}, "{\"a\":\"\xff\"}"),
         {"{\"a\":\"\xef\xbf\xbd\"}"}},
        {"invalid UTF-8 in events replaced",
         answer(200, {{"Content-Type", "text/event-stream"}}, "data: \xff\xfe\n\ndata: \xe4\xb8\n"),
         {"\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd"}},
        {"accepted", answer(202, {}, "ignored"), {}},
        {"no content", answer(204, {}, ""), {}},
        {"token refused", answer(401, {}, "no"), {error_line("7", TOKEN_REFUSED)}},
        {"session expired", answer(404, {}, "gone"), {error_line("7", SESSION_EXPIRED)}},
        {"other status with its body",
         answer(500, {}, "  boom\n"),
         {error_line("7", "IDE 返回 HTTP 500：  boom\\n")}},
        {"a failing body quoted up to 4 KiB, then what was left out",
         answer(500, {}, std::string(5000, 'e')),
         {error_line("7",
                     "IDE 返回 HTTP 500：" + std::string(4096, 'e') + "…（另有 904 字节未显示）")}},
        {"the quote ends before a character it would cut",
         answer(500, {}, std::string(4095, 'e') + "中x"),
         {error_line("7",
                     "IDE 返回 HTTP 500：" + std::string(4095, 'e') + "…（另有 4 字节未显示）")}},
        {"a quoted control character is escaped",
         answer(503, {}, "\x01"),
         {error_line("7", "IDE 返回 HTTP 503：\\u0001")}},
        {"redirect is no success",
         answer(302, {{"Location", "/elsewhere"}}, ""),
         {error_line("7", "IDE 返回 HTTP 302：")}},
        {"bad status line",
         "HTTP/1.1 OK\r\n\r\n{}",
         {error_line("7", unreachable("bad status line"))}},
        {"cut head",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n",
         {error_line("7", unreachable("no header end"))}},
        {"broken chunks",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
         {error_line("7", unreachable("bad chunked body"))}},
    };
    for (const auto& c : cases) {
        // Declared before the run, so it is destroyed after it and the relay has an endpoint until
        // its thread is joined.
        IdeStub ide([&](const Received&, std::size_t) { return c.answer; });
        kiv_test::FixtureTree tree;
        write_endpoint(tree, ide.port());
        BridgeRun run(endpoint_dir(tree));
        run.write(request);
        // The input ends right after the request is written; the answer still arrives because the
        // relay waits for its running tasks before it returns.
        EXPECT_EQ(run.finish(), c.expected) << c.name;
        auto sent = ide.received();
        // One request and no more: none of these answers carries a session id, so there is no
        // closing DELETE.
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].body, request) << c.name;
    }
}

// Notifications, responses, text that is no JSON, batches and deeply nested lines get no reply
// when the exchange fails, since no request id is taken from them.
TEST(BridgeTest, FailuresAnswerRequestsOnlyAndKeepTheirIds) {
    struct Case {
        std::string line;
        std::optional<std::string> id; // none: nothing written
    };
    // An id that is present but null is still answered, with null. The object id comes back with
    // its keys sorted, as it is parsed and dumped again: {"b":1,"a":[2]} becomes {"a":[2],"b":1}.
    // The last two lines nest 200 levels deep and yield no id although they hold one.
    const Case cases[] = {
        {R"({"id":"abc","jsonrpc":"2.0","method":"initialize"})", R"("abc")"},
        {R"({"id":null,"method":"ping"})", "null"},
        {R"({"id":1.5,"method":"ping"})", "1.5"},
        {R"({"method":"x","id":{"b":1,"a":[2]}})", R"({"a":[2],"b":1})"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {R"({"id":3,"jsonrpc":"2.0","result":{}})", std::nullopt},
        {"plain words, no JSON", std::nullopt},
        {R"([{"id":1,"method":"ping"}])", std::nullopt},
        {std::string(200, '[') + R"({"id":1,"method":"ping"})" + std::string(200, ']'),
         std::nullopt},
        {R"({"id":{"deep":)" + std::string(200, '[') + std::string(200, ']') +
             R"(},"method":"ping"})",
         std::nullopt},
    };
    struct Endpoint {
        std::string name;
        std::string why;
        bool listen_then_close;
    };
    // The expected texts carry Linux error numbers: 2 for a missing file and 111 for a refused
    // connection.
    const Endpoint endpoints[] = {
        {"no endpoint files", "No such file or directory (os error 2)", false},
        {"nothing listening", "Connection refused (os error 111)", true},
    };
    for (const auto& endpoint : endpoints) {
        kiv_test::FixtureTree tree;
        if (endpoint.listen_then_close) {
            std::uint16_t port;
            {
                // The stub lives just long enough to obtain a port; once the block ends nothing
                // listens there, so a connection is refused.
                IdeStub gone([](const Received&, std::size_t) { return std::string(); });
                port = gone.port();
            }
            write_endpoint(tree, port, "super-secret-token");
        }
        BridgeRun run(endpoint_dir(tree));
        std::vector<std::string> expected;
        for (const auto& c : cases) {
            run.write(c.line);
            if (c.id) expected.push_back(error_line(*c.id, unreachable(endpoint.why)));
        }
        auto output = run.finish();
        // The lines are relayed by concurrent tasks, so their replies may come in a different
        // order; both sides are sorted before they are compared.
        std::sort(output.begin(), output.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(output, expected) << endpoint.name;
        // The error text quotes the client's message, which must not bring the token into the
        // output. The check has substance for the second endpoint, where a token file exists.
        for (const auto& line : output)
            EXPECT_EQ(line.find("super-secret-token"), std::string::npos);
    }
}

TEST(BridgeTest, LinesArePostedAsTheyAreAndBlankOnesNotAtAll) {
    IdeStub ide([](const Received&, std::size_t) { return answer(202, {}, ""); });
    kiv_test::FixtureTree tree;
    write_endpoint(tree, ide.port());
    BridgeRun run(endpoint_dir(tree));
    // The first three are blank after trimming and are skipped. The others keep their outer
    // spaces, and the last one loses the carriage return that stood before its line feed.
    const std::string lines[] = {"",
                                 "   ",
                                 "\t \r",
                                 "  {\"id\":1,\"method\":\"ping\"}  ",
                                 "plain words",
                                 "with carriage return\r"};
    for (const auto& line : lines)
        run.write(line);
    EXPECT_EQ(run.finish(), std::vector<std::string>{});
    std::vector<std::string> bodies;
    for (const auto& request : ide.received()) {
        EXPECT_FALSE(is_delete(request));
        EXPECT_FALSE(request.has("mcp-session-id"));
        bodies.push_back(request.body);
    }
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"  {\"id\":1,\"method\":\"ping\"}  ", "plain words",
                                                "with carriage return"}));
}

// Each answer is read before the next line is written. relay() stores a new session id before it
// sends the output line, so once that line is read the following request is certain to carry the
// id.
TEST(BridgeTest, SessionIdIsCarriedAndEndedAtClose) {
    IdeStub ide([](const Received& request, std::size_t index) {
        // Tested before the index, so that the closing request is not taken for one of the
        // numbered steps.
        if (is_delete(request)) return answer(204, {}, "");
        switch (index) {
        case 0:
            return answer(200, {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "s-1"}},
                          "{\"r\":0}");
        case 1:
            return answer(202, {}, "");
        // Any status may carry a new id, in any letter case.
        case 2:
            return answer(500, {{"mcp-session-id", "s-2"}}, "x");
        default:
            return answer(200, {}, "{\"r\":3}");
        }
    });
    kiv_test::FixtureTree tree;
    write_endpoint(tree, ide.port());
    BridgeRun run(endpoint_dir(tree));
    run.write(R"({"id":0,"method":"initialize"})");
    EXPECT_EQ(run.read_line(), "{\"r\":0}");
    run.write(R"({"method":"notifications/initialized"})");
    // A 202 produces no output line to wait for, so the arrival of the second request at the stub
    // marks this step instead.
    EXPECT_EQ(ide.wait_for(2).header("mcp-session-id"), "s-1");
    run.write(R"({"id":2,"method":"tools/list"})");
    EXPECT_EQ(run.read_line(), error_line("2", "IDE 返回 HTTP 500：x"));
    run.write(R"({"id":3,"method":"tools/list"})");
    EXPECT_EQ(run.read_line(), "{\"r\":3}");
    EXPECT_EQ(run.finish(), std::vector<std::string>{});

    auto sent = ide.received();
    // Four relayed lines and the closing DELETE, which carries s-2 because the id from the 500
    // answer replaced s-1.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_FALSE(sent[0].has("mcp-session-id"));
    EXPECT_EQ(sent[2].header("mcp-session-id"), "s-1");
    EXPECT_EQ(sent[3].header("mcp-session-id"), "s-2");
    EXPECT_TRUE(is_delete(sent[4]));
    EXPECT_EQ(sent[4].raw,
              "DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ide.port()) +
                  "\r\nAuthorization: Bearer tok\r\nMcp-Session-Id: s-2\r\nContent-Length: 0\r\n"
                  "Connection: close\r\n\r\n");
}

TEST(BridgeTest, NoSessionNoClosingRequest) {
    IdeStub ide([](const Received&, std::size_t) { return answer(200, {}, "{}"); });
    kiv_test::FixtureTree tree;
    write_endpoint(tree, ide.port());
    BridgeRun run(endpoint_dir(tree));
    run.write(R"({"id":1,"method":"ping"})");
    EXPECT_EQ(run.finish(), std::vector<std::string>{"{}"});
    auto sent = ide.received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(is_delete(sent[0]));
}

// The relay still holds s-1 at the end and tries to close it, but close_session() drops whatever
// error comes back, so the run ends normally and writes nothing more.
TEST(BridgeTest, ClosingIgnoresAnUnreachableEndpoint) {
    kiv_test::FixtureTree tree;
    {
        IdeStub ide([](const Received&, std::size_t) {
            return answer(200, {{"Mcp-Session-Id", "s-1"}}, "{}");
        });
        write_endpoint(tree, ide.port());
        BridgeRun run(endpoint_dir(tree));
        run.write(R"({"id":1,"method":"initialize"})");
        EXPECT_EQ(run.read_line(), "{}");
        // The stub keeps listening; without the port file the closing request does not reach it,
        // hence one received request and not two.
        std::filesystem::remove(endpoint_dir(tree) / "port");
        EXPECT_EQ(run.finish(), std::vector<std::string>{});
        EXPECT_EQ(ide.received().size(), 1u);
    }
}

// The 404 drops s-1 before its error line goes out, so the initialize written after that line is
// read is sent without a session header. The answer to it brings s-2, which the next request and
// the closing DELETE carry.
TEST(BridgeTest, ExpiredSessionIsDroppedSoTheAgentCanStartAgain) {
    IdeStub ide([](const Received& request, std::size_t index) {
        if (is_delete(request)) return answer(204, {}, "");
        switch (index) {
        case 0:
            return answer(200, {{"Mcp-Session-Id", "s-1"}}, "{\"r\":0}");
        case 1:
            return answer(404, {}, "unknown session");
        case 2:
            return answer(200, {{"Mcp-Session-Id", "s-2"}}, "{\"r\":2}");
        default:
            return answer(200, {}, "{\"r\":3}");
        }
    });
    kiv_test::FixtureTree tree;
    write_endpoint(tree, ide.port());
    BridgeRun run(endpoint_dir(tree));
    run.write(R"({"id":0,"method":"initialize"})");
    EXPECT_EQ(run.read_line(), "{\"r\":0}");
    run.write(R"({"id":1,"method":"tools/list"})");
    EXPECT_EQ(run.read_line(), error_line("1", SESSION_EXPIRED));
    run.write(R"({"id":2,"method":"initialize"})");
    EXPECT_EQ(run.read_line(), "{\"r\":2}");
    run.write(R"({"id":3,"method":"tools/list"})");
    EXPECT_EQ(run.read_line(), "{\"r\":3}");
    EXPECT_EQ(run.finish(), std::vector<std::string>{});

    auto sent = ide.received();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[1].header("mcp-session-id"), "s-1");
    EXPECT_FALSE(sent[2].has("mcp-session-id"));
    EXPECT_EQ(sent[3].header("mcp-session-id"), "s-2");
    EXPECT_TRUE(is_delete(sent[4]));
    EXPECT_EQ(sent[4].header("mcp-session-id"), "s-2");
}

// The 404 is handled before the wait for the tasks ends, so the relay finds no session id left
// when it comes to closing.
TEST(BridgeTest, ExpiredSessionAtTheEndSendsNoClosingRequest) {
    IdeStub ide([](const Received&, std::size_t index) {
        return index == 0 ? answer(200, {{"Mcp-Session-Id", "s-1"}}, "{}") : answer(404, {}, "");
    });
    kiv_test::FixtureTree tree;
    write_endpoint(tree, ide.port());
    BridgeRun run(endpoint_dir(tree));
    run.write(R"({"id":0,"method":"initialize"})");
    EXPECT_EQ(run.read_line(), "{}");
    run.write(R"({"id":1,"method":"tools/list"})");
    EXPECT_EQ(run.finish(), std::vector<std::string>{error_line("1", SESSION_EXPIRED)});
    EXPECT_EQ(ide.received().size(), 2u);
}

// Covers the comparison in clear_if(): a 404 forgets the id its own request was sent with, not one
// stored since.
TEST(BridgeTest, ALateExpiryKeepsANewerSession) {
    // The second request is answered 404 only after a third one has brought a new session.
    std::promise<void> release;
    // Shared, so that the handler can hold its own copy and wait on it through a const capture.
    std::shared_future<void> released = release.get_future().share();
    IdeStub ide(
        [released](const Received& request, std::size_t index) {
            if (is_delete(request)) return answer(204, {}, "");
            switch (index) {
            case 0:
                return answer(200, {{"Mcp-Session-Id", "s-1"}}, "{\"r\":0}");
            case 1:
                released.wait();
                return answer(404, {}, "");
            case 2:
                return answer(200, {{"Mcp-Session-Id", "s-2"}}, "{\"r\":2}");
            default:
                return answer(200, {}, "{\"r\":3}");
            }
        },
        true);
    kiv_test::FixtureTree tree;
    write_endpoint(tree, ide.port());
    BridgeRun run(endpoint_dir(tree));
    run.write(R"({"id":0,"method":"initialize"})");
    EXPECT_EQ(run.read_line(), "{\"r\":0}");
    run.write(R"({"id":1,"method":"slow"})");
    // Makes sure the slow request is the one with index 1 and left with s-1 before the next line
    // is written; otherwise the two could reach the stub in either order.
    ide.wait_for(2);
    run.write(R"({"id":2,"method":"initialize"})");
    EXPECT_EQ(run.read_line(), "{\"r\":2}");
    // Released after the line for id 2 was read, which means s-2 is already stored. The 404 now
    // belongs to s-1, which no longer matches, so s-2 stays.
    release.set_value();
    EXPECT_EQ(run.read_line(), error_line("1", SESSION_EXPIRED));
    run.write(R"({"id":3,"method":"tools/list"})");
    EXPECT_EQ(run.read_line(), "{\"r\":3}");
    EXPECT_EQ(run.finish(), std::vector<std::string>{});

    // Request 2 still went out with s-1, since nothing had dropped it by then; request 3 and the
    // closing DELETE carry s-2.
    auto sent = ide.received();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[2].header("mcp-session-id"), "s-1");
    EXPECT_EQ(sent[3].header("mcp-session-id"), "s-2");
    EXPECT_EQ(sent[4].header("mcp-session-id"), "s-2");
}

// The relay must send its requests side by side: if it waited for one answer before sending the
// next line, the handler below would never count to three.
TEST(BridgeTest, EndOfInputWaitsForEveryRequestInFlight) {
    // No answer leaves the IDE before all three requests are in.
    std::mutex lock;
    std::condition_variable all_in;
    std::size_t arrived = 0;
    IdeStub ide(
        [&](const Received& request, std::size_t) {
            if (is_delete(request)) return answer(204, {}, "");
            // The handlers run at the same time, so the count is changed and tested under the
            // lock. The wait gives the lock up, which lets the next request in.
            std::unique_lock guard(lock);
            ++arrived;
            all_in.notify_all();
            all_in.wait(guard, [&] { return arrived >= 3; });
            return answer(200, {{"Content-Type", "text/event-stream"}},
                          "data: " + request.body + "\n\n");
        },
        true);
    kiv_test::FixtureTree tree;
    write_endpoint(tree, ide.port());
    BridgeRun run(endpoint_dir(tree));
    run.write(R"({"id":1,"method":"a"})");
    run.write(R"({"id":2,"method":"b"})");
    run.write(R"({"id":3,"method":"c"})");
    // Ends the input right behind the third line; the three answers must still come out before
    // run_bridge returns.
    auto output = run.finish();
    std::sort(output.begin(), output.end());
    EXPECT_EQ(output,
              (std::vector<std::string>{R"({"id":1,"method":"a"})", R"({"id":2,"method":"b"})",
                                        R"({"id":3,"method":"c"})"}));
}

TEST(BridgeTest, AnswersPastTheBoundAreRefusedAndTheRelayGoesOn) {
    // A whole number of MiB, since the message shows the bound shifted right by 20 bits: 1 << 20
    // gives "1 MB".
    constexpr std::size_t BOUND = 1 << 20;
    const std::string too_large = "IDE 的回答太大（超过 1 MB），没有转发。";
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    // The longest line that passes: the answer at the bound, its head included.
    const std::string longest = "\"" + std::string(BOUND - head.size() - 2, 'a') + "\"";
    struct Case {
        std::string name;
        std::string answer;
        std::string expected;
    };
    // The bound counts the raw answer, head included: the one space that trimming would remove is
    // already too much. Past the bound the client reports a failure instead of a response, so even
    // the 500 answer gets the too-large text and not its status.
    const Case cases[] = {
        {"at the bound", head + longest, longest},
        {"one byte past", head + longest + " ", error_line("1", too_large)},
        {"far past", head + std::string(BOUND * 8, 'a'), error_line("1", too_large)},
        {"endless chunks, as far as the stub goes",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
             [] {
                 std::string chunks;
                 // 64 chunks of 0x8000 bytes are 2 MiB, twice the bound, and no closing zero chunk
                 // follows.
                 for (int i = 0; i < 64; ++i)
                     chunks += "8000\r\n" + std::string(0x8000, 'c') + "\r\n";
                 return chunks;
             }(),
         error_line("1", too_large)},
        {"an event stream past the bound",
         "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: " +
             std::string(BOUND, 'e'),
         error_line("1", too_large)},
        {"a failure status with a body past the bound",
         "HTTP/1.1 500 X\r\n\r\n" + std::string(BOUND, 'e'), error_line("1", too_large)},
    };
    for (const auto& c : cases) {
        // Chosen by the request's content, so the ping sent after the refused answer gets a small
        // one and shows that the relay still works.
        IdeStub ide([&](const Received& request, std::size_t) {
            return request.body.find("ping") != std::string::npos ? answer(200, {}, "{\"pong\":1}")
                                                                  : c.answer;
        });
        kiv_test::FixtureTree tree;
        write_endpoint(tree, ide.port());
        BridgeRun run(endpoint_dir(tree), BOUND);
        run.write(R"({"id":1,"method":"tools/call"})");
        // Read before finish(), because the longest line is close to 1 MiB and would fill the pipe
        // while finish() waits for the relay.
        EXPECT_EQ(run.read_line(), c.expected) << c.name;
        run.write(R"({"id":2,"method":"ping"})");
        EXPECT_EQ(run.read_line(), "{\"pong\":1}") << c.name;
        EXPECT_EQ(run.finish(), std::vector<std::string>{}) << c.name;
    }
}

// Invalid UTF-8 is replaced piece by piece as it is written: a character or a run of stray
// bytes across a piece's end reads as it would in one piece.
TEST(BridgeTest, InvalidUtf8AcrossALongAnswerIsReplacedAsInOnePiece) {
    // "中" takes the bytes 65535 to 65537 and so lies across offset 65536. The stray bytes start at
    // 65535 + 3 + 1 + 65530 = 131069 and run to 131078, across offset 131072.
    const std::string body = std::string(65535, 'a') + "中\xff" + std::string(65530, 'b') +
                             std::string(10, '\x80') + "c";
    std::string expected = std::string(65535, 'a') + "中\xef\xbf\xbd" + std::string(65530, 'b');
    // Each stray continuation byte is replaced on its own, so ten bytes give ten replacement
    // characters.
    for (int i = 0; i < 10; ++i)
        expected += "\xef\xbf\xbd";
    expected += "c";
    // Both ways through relay_body() are run: the trimmed whole body, and the data line moved to
    // the front of the buffer, which puts the text at the same offsets once "data: " is gone.
    for (const char* type : {"application/json", "text/event-stream"}) {
        IdeStub ide([&](const Received&, std::size_t) {
            return answer(200, {{"Content-Type", type}},
                          std::string_view(type).starts_with("text/") ? "data: " + body : body);
        });
        kiv_test::FixtureTree tree;
        write_endpoint(tree, ide.port());
        BridgeRun run(endpoint_dir(tree));
        run.write(R"({"id":7,"method":"tools/list"})");
        EXPECT_EQ(run.read_line(), expected) << type;
        EXPECT_EQ(run.finish(), std::vector<std::string>{}) << type;
    }
}

// A line past the bound is never sent: answered here with the id its head shows, or as a line
// that is no JSON; the lines behind it are relayed as ever.
TEST(BridgeTest, ALinePastTheBoundIsAnsweredAndNotSent) {
    constexpr std::size_t BOUND = 64;
    IdeStub ide([](const Received&, std::size_t) { return answer(200, {}, "{\"pong\":1}"); });
    kiv_test::FixtureTree tree;
    write_endpoint(tree, ide.port());
    BridgeRun run(endpoint_dir(tree), client::MAX_ANSWER_BYTES, BOUND);
    // Four times the length of the kept head, so the id has to be found in the start of the line
    // alone.
    const std::string bulk(4 * LINE_HEAD_BYTES, 'x');
    run.write(R"({"id":1,"method":"tools/call","params":")" + bulk + "\"}");
    EXPECT_EQ(run.read_line(), error_line("1", "这一行超过 64 字节，没有转发。"));
    // Cut off inside a string, so it is not valid JSON as a whole; the id at its front is enough
    // for the reply.
    run.write(R"({"id":"a","x":")" + bulk);
    EXPECT_EQ(run.read_line(), error_line("\"a\"", "这一行超过 64 字节，没有转发。"));
    // No id can be found here, so the reply is the parse error with a null id instead of the
    // relay's own error.
    run.write(bulk);
    EXPECT_EQ(
        run.read_line(),
        R"({"error":{"code":-32700,"message":"Parse error: line longer than 64 bytes"},"id":null,"jsonrpc":"2.0"})");
    // At 24 bytes it is under the bound of 64 and is relayed as usual.
    const std::string ping = R"({"id":2,"method":"ping"})";
    run.write(ping);
    EXPECT_EQ(run.read_line(), "{\"pong\":1}");
    EXPECT_EQ(run.finish(), std::vector<std::string>{});
    auto sent = ide.received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, ping);
}

TEST(BridgeTest, ASessionIdWithAControlCharacterIsRefused) {
    // A carriage return, a NUL, a tab, DEL and U+0085, which is the bytes C2 85 in UTF-8. The NUL
    // value needs its length given, or the string would end at abc. The last literal is split
    // because the b would otherwise be read as part of the hex escape.
    const std::string values[] = {"abc\rX-Injected: yes", std::string("abc\0def", 7), "a\tb",
                                  "a\x7f",
                                  "a\xc2\x85"
                                  "b"};
    for (const auto& value : values) {
        IdeStub ide([&](const Received& request, std::size_t index) {
            if (is_delete(request)) return answer(204, {}, "");
            return index == 0
                       ? answer(200,
                                {{"Content-Type", "application/json"}, {"Mcp-Session-Id", value}},
                                "{\"r\":0}")
                       : answer(200, {}, "{\"r\":1}");
        });
        kiv_test::FixtureTree tree;
        write_endpoint(tree, ide.port());
        BridgeRun run(endpoint_dir(tree));
        run.write(R"({"id":0,"method":"initialize"})");
        // The answer is a 200 with a usable body, yet the id is checked before the status, so the
        // body is dropped and the request gets an error.
        EXPECT_EQ(run.read_line(), error_line("0", SESSION_ID_REFUSED));
        run.write(R"({"id":1,"method":"tools/list"})");
        EXPECT_EQ(run.read_line(), "{\"r\":1}");
        EXPECT_EQ(run.finish(), std::vector<std::string>{});
        // Never sent back, so never a closing request either.
        auto sent = ide.received();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_FALSE(sent[1].has("mcp-session-id"));
        EXPECT_FALSE(sent[1].has("x-injected"));
    }
}

TEST(BridgeTest, ATokenWithALineBreakIsNeverSent) {
    IdeStub ide([](const Received&, std::size_t) { return answer(200, {}, "{}"); });
    kiv_test::FixtureTree tree;
    // The line feed at the end of a token file is accepted, but a break inside the token makes the
    // client fail with "bad token file" before it sends anything. The relay reports that like an
    // unreachable endpoint.
    write_endpoint(tree, ide.port(), "abc\r\nX-Injected: yes\n");
    BridgeRun run(endpoint_dir(tree));
    run.write(R"({"id":1,"method":"initialize"})");
    EXPECT_EQ(run.finish(),
              std::vector<std::string>{error_line("1", unreachable("bad token file"))});
    EXPECT_EQ(ide.received().size(), 0u);
}

} // namespace
} // namespace ide_mcp::stdio
