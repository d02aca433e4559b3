/*
 * Exercises the standard-stream transport over real pipes, from whole server runs down to the line
 * reader, the id scans and the writer alone. For a server run, `serve` feeds the input on one
 * thread, runs the server on another and drains its output on a third, since a pipe holds little
 * and one blocked end would stall the rest. Replies come in completion order, so tests look them
 * up with `by_id`, or count raw lines where several share a null id. A reader ends only when the
 * write end is closed, so the order of closes and joins matters.
 */
#include "ide-core/json.hpp"
#include "ide-mcp/stdio.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include <unistd.h>

#include <csignal>
#include <map>
#include <semaphore>
#include <sstream>

#include "ide-mcp/core.hpp"
#include "ide-mcp/core_test_fixture.hpp"

namespace ide_mcp {
namespace {

using nlohmann::json;

// Owns both ends of a pipe. An end is -1 once closed, so a test may close one early and the
// destructor closes only what is left.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    // This is what gives the reading side its end of input: until it runs, `read_all` and the
    // server's reader keep waiting.
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// Loops because a write may take only part of the bytes. It stops quietly on a failure, for
// instance when the reading end is gone; the test's own checks then show what is missing.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Blocks until the write end is closed, so it runs on a thread of its own wherever the writer is
// still at work.
std::string read_all(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// A final line feed adds no empty line: "a\nb\n" and "a\nb" both give two lines. A missing last
// line feed is therefore invisible here and has to be checked on the raw text.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Serves `input` (fed from another thread, then closed) and returns every output line.
// `during` runs on the test's thread while the server reads.
std::vector<std::string> serve(const std::shared_ptr<Core>& core, std::string input,
                               const std::function<void()>& during = {},
                               std::size_t max_line = stdio::MAX_LINE_BYTES) {
    auto runtime = stdio::Runtime::create();
    if (!runtime) throw std::runtime_error(runtime.error().message);
    Pipe in, out;
    // A thread of its own, because inputs of several MiB do not fit in a pipe: the write blocks
    // until the server reads.
    std::thread feeder([&] {
        write_all(in.write, input);
        // Ends the server's input; without it `run_headless` would never return.
        in.close_write();
    });
    std::string output;
    // Must read while the server runs: with a full output pipe the writer would block, and
    // `run_headless` waits for the writer before it returns.
    std::thread drainer([&] { output = read_all(out.read); });
    std::thread server([&] {
        stdio::run_headless(**runtime, core, in.read, out.write, max_line);
        // Only now is nothing more written, since `run_headless` has waited for its line tasks and
        // its writer. The close lets the drainer finish.
        out.close_write();
    });
    // Has to return by itself: the joins come after it, so a `during` that waits for the end of
    // the run would hang.
    if (during) during();
    feeder.join();
    server.join();
    // `output` belongs to the drainer until this join; reading it earlier would be a race.
    drainer.join();
    EXPECT_TRUE(output.empty() || output.back() == '\n');
    return split_lines(output);
}

// Replies keyed by the compact text of their id.
std::map<std::string, json> by_id(const std::vector<std::string>& lines) {
    // Keys are JSON text, so the string id x is found under "\"x\"" and the number 7 under "7".
    // Replies with the same id overwrite each other, and those with id null share the one key
    // "null".
    std::map<std::string, json> replies;
    for (const auto& line : lines) {
        json reply = json::parse(line);
        replies[reply["id"].dump()] = reply;
    }
    return replies;
}

// Sent first where calls are to succeed: `line_task` stores the session its reply opens and hands
// it to the lines after it. Its id is a string, so it never collides with the numbered calls.
const std::string INIT =
    R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2025-03-26"}})";

class StdioTest : public ::testing::Test {
protected:
    // Writing to a pipe nobody reads raises SIGPIPE, which by default kills the process. Ignored,
    // the write fails with an error instead, the path the closed-output test needs.
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

    ide_mcp_test::Harness h;
};

TEST_F(StdioTest, LinesAndTheirReplies) {
    h.add(ide_mcp_test::echo_tool("kiv.read"));
    h.make();
    const std::string input =
        "\n   \n\t\r\n" + INIT + "\r\n" +
        "{\n"
        "[]\n"
        "42\n"
        R"({"id":5})"
        "\n"
        R"({"id":6,"result":{}})"
        "\n"
        R"({"jsonrpc":"2.0","id":"x","method":"ping"})"
        "\n"
        R"({"jsonrpc":"2.0","id":7,"method":"foo/bar"})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"kiv.read","arguments":{"a":1}}})";
    auto lines = serve(h.core, input);
    // Eight replies: the initialize, one parse error for "{", two for "[]" and "42", and ids 5,
    // "x", 7 and 8. The three blank lines, the response with id 6 and the notification get none.
    // The last line has no line feed and still counts.
    ASSERT_EQ(lines.size(), 8u);
    // Counted on the raw lines because these three replies all have id null and `by_id` would keep
    // just one of them.
    int parse_errors = 0, not_objects = 0;
    for (const auto& line : lines) {
        if (line.starts_with(R"({"error":{"code":-32700,"message":"Parse error: )")) {
            EXPECT_TRUE(line.ends_with(R"("},"id":null,"jsonrpc":"2.0"})")) << line;
            ++parse_errors;
        }
        if (line ==
            R"({"error":{"code":-32600,"message":"Invalid Request: expected a JSON object"},"id":null,"jsonrpc":"2.0"})") {
            ++not_objects;
        }
    }
    EXPECT_EQ(parse_errors, 1);
    EXPECT_EQ(not_objects, 2);
    auto replies = by_id(lines);
    EXPECT_EQ(replies["\"init\""]["result"]["protocolVersion"], "2025-03-26");
    EXPECT_EQ(replies["5"]["error"]["message"], "Invalid Request: no method");
    EXPECT_EQ(replies["\"x\""].dump(), R"({"id":"x","jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(replies["7"]["error"]["message"], "Method not found: foo/bar");
    EXPECT_EQ(replies["8"]["result"]["structuredContent"], (json{{"a", 1}}));
}

TEST_F(StdioTest, RequestsBeforeInitialize) {
    h.make();
    // Both pings lack a session, but only the first is answered: `line_task` reports a session
    // failure only for a message with an id.
    auto lines = serve(h.core, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                               "\n"
                               R"({"jsonrpc":"2.0","method":"ping"})"
                               "\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0],
        R"({"error":{"code":-32600,"message":"missing Mcp-Session-Id"},"id":1,"jsonrpc":"2.0"})");
}

TEST_F(StdioTest, ABigLineAndABurst) {
    h.add(ide_mcp_test::echo_tool("kiv.read"));
    h.make();
    // 5 MiB takes at least 640 reads of 8 KiB, and a line this long goes through the branch of
    // `take` that hands over the buffer itself. The burst behind it checks that what follows the
    // long line is kept.
    const std::string big(5 * 1024 * 1024, 'q');
    std::string input = INIT + "\n";
    input +=
        R"({"jsonrpc":"2.0","id":"big","method":"tools/call","params":{"name":"kiv.read","arguments":{"s":")" +
        big + "\"}}}\n";
    for (int i = 0; i < 200; ++i) {
        input +=
            fmt::format(
                R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"kiv.read","arguments":{{"i":{}}}}}}})",
                i, i) +
            "\n";
    }
    auto replies = by_id(serve(h.core, input));
    // 1 initialize + 1 big call + 200 small ones. A lost reply or two under one id would make the
    // map smaller.
    ASSERT_EQ(replies.size(), 202u);
    EXPECT_EQ(replies["\"big\""]["result"]["structuredContent"]["s"].get<std::string>().size(),
              big.size());
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(replies[std::to_string(i)]["result"]["structuredContent"]["i"], i);
}

// A line that is no JSON is not echoed back whole: the reply quotes its first 200 bytes.
TEST_F(StdioTest, AParseErrorQuotesLittleOfTheLine) {
    h.make();
    const std::string big(5 * 1024 * 1024, 'q');
    auto lines = serve(h.core, "\"" + big + "\n");
    ASSERT_EQ(lines.size(), 1u);
    const json reply = json::parse(lines[0]);
    EXPECT_EQ(reply["error"]["code"], -32700);
    // The column is the opening quote, the 5 MiB of text and one more for the end of input. The
    // quoted part is that opening quote and 199 letters, 200 bytes together.
    EXPECT_EQ(reply["error"]["message"],
              fmt::format("Parse error: [json.exception.parse_error.101] parse error at line 1, "
                          "column {}: syntax error while parsing value - invalid string: missing "
                          "closing quote; last read: '\"{}…'",
                          big.size() + 2, std::string(199, 'q')));
}

// A line past the bound is answered from its head and never held; the lines around it are
// served as ever.
TEST_F(StdioTest, ALinePastTheBoundIsAnsweredWithTheIdItsHeadShows) {
    h.add(ide_mcp_test::echo_tool("kiv.read"));
    h.make();
    // Smaller than LINE_HEAD_BYTES, so the head kept of a longer line is cut to 256 bytes too.
    constexpr std::size_t BOUND = 256;
    // 192 KiB, far more than one read: the reader passes the bound early and drops the rest until
    // the line feed.
    const std::string tail(3 * stdio::LINE_HEAD_BYTES, 'q');
    // `id` is inserted as raw JSON, so a string id is passed with its quotes.
    auto call = [](const std::string& id, const std::string& text) {
        return fmt::format(
            R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"kiv.read","arguments":{{"s":"{}"}}}}}})",
            id, text);
    };
    // Built empty first to measure the frame, then filled up to exactly 256 bytes: a line as long
    // as the bound must still be served, one byte more must not.
    std::string at_bound = call("\"fits\"", "");
    at_bound = call("\"fits\"", std::string(BOUND - at_bound.size(), 'f'));
    ASSERT_EQ(at_bound.size(), BOUND);
    std::string input = INIT + "\n" + at_bound + "\n";
    input += call("1", tail) + "\n";                                          // id before the bulk
    input += call("\"s\"", tail) + "\r\n";                                    // a string id
    input += R"({"jsonrpc":"2.0","params":")" + tail + R"(","id":9})" + "\n"; // id after it
    // The length is checked before blankness, so 257 spaces get an error where a shorter blank
    // line is skipped.
    input += std::string(BOUND + 1, ' ') + "\n"; // blank, but past the bound
    input += call("2", "after") + "\n";
    input += call("3", tail); // the last line, without a line feed
    const std::string too_long = fmt::format("line longer than {} bytes", BOUND);
    const auto lines = serve(h.core, input, {}, BOUND);
    // Initialize, "fits", 1, "s", 2 and 3, and two with id null: the line whose id follows the
    // bulk and the one of spaces.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(),
                   jsonrpc::dump(jsonrpc::error(nullptr, -32700, "Parse error: " + too_long))),
        2);
    auto replies = by_id(lines);
    EXPECT_EQ(replies["\"fits\""]["result"]["structuredContent"]["s"].get<std::string>().size(),
              BOUND - call("\"fits\"", "").size());
    for (const char* id : {"1", "\"s\"", "3"})
        EXPECT_EQ(replies[id],
                  jsonrpc::error(json::parse(id), -32600, "Invalid Request: " + too_long))
            << id;
    EXPECT_EQ(replies["2"]["result"]["structuredContent"]["s"], "after");
}

TEST_F(StdioTest, InvalidUtf8EndsTheInputButRunningCallsStillAnswer) {
    auto gate = std::make_shared<ide_mcp_test::Gate>();
    // Holds the tool inside its call until the test opens it, so a call is still running when it
    // is released.
    h.add(blocking_tool(ToolSpec("kiv.wait", ToolLevel::read, "W", "d", json::object()),
                        [gate](const ToolContext&, const json&) -> ToolResult {
                            gate->entered.set_value();
                            gate->open_signal.wait();
                            return ToolOutput{"late", std::nullopt};
                        }));
    h.make();
    // The tools/call is written after the initialize reply could have been made; the line
    // tasks are started in order on one loop.
    std::string input =
        INIT + "\n" +
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kiv.wait"}})" + "\n" +
        "{\"bad\":\"\xff\"}\n" + R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\n";
    // Waits for the tool to be entered before opening the gate. Were the gate never opened,
    // `run_headless` would wait for that line task for ever.
    auto lines = serve(h.core, input, [&] {
        gate->entered.get_future().wait();
        gate->open();
    });
    auto replies = by_id(lines);
    // The initialize and the call. The ping was behind the bad line, and `next` drops its buffer
    // and ends the input there, even for lines already read.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies["1"]["result"]["content"][0]["text"], "late");
    EXPECT_FALSE(replies.contains("2"));
}

// A read tool, "kiv.count", that counts its calls.
std::shared_ptr<Tool> counting_tool(std::atomic<int>& calls) {
    // The tool keeps a reference, so the counter must outlive its calls. It is atomic because
    // tools do not run on the test's thread.
    return blocking_tool(ToolSpec("kiv.count", ToolLevel::read, "C", "d", json::object()),
                         [&calls](const ToolContext&, const json&) -> ToolResult {
                             ++calls;
                             return ToolOutput{"n", std::nullopt};
                         });
}

TEST_F(StdioTest, AClosedOutputStopsWritingButNotServing) {
    std::atomic<int> calls{0};
    h.add(counting_tool(calls));
    h.make();
    auto runtime = stdio::Runtime::create();
    ASSERT_TRUE(runtime);
    Pipe in, out;
    // Closed before anything is written, so the first reply already fails. The writer then marks
    // the queue as failed and later replies are dropped.
    out.close_read();
    std::string input = INIT + "\n";
    for (int i = 0; i < 3; ++i) {
        input +=
            fmt::format(
                R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"kiv.count"}}}})",
                i) +
            "\n";
    }
    // A few hundred bytes fit in the pipe, so no feeder thread is needed before the server starts.
    write_all(in.write, input);
    in.close_write();
    stdio::run_headless(**runtime, h.core, in.read, out.write);
    // The calls run and are audited although no reply can leave: the line tasks do not depend on
    // the writer.
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(h.audit_lines().size(), 3u);
}

// Calls each followed by its cancel in one write: the reader hands both lines over together,
// so every cancel reaches its call while the gate still waits, and no tool runs.
TEST_F(StdioTest, ACancelWrittenRightBehindItsCallStopsIt) {
    std::atomic<int> calls{0};
    h.add(counting_tool(calls));
    h.make();
    std::string input = INIT + "\n";
    for (int i = 0; i < 10; ++i) {
        input += fmt::format(
            R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"kiv.count"}}}})"
            "\n"
            R"({{"jsonrpc":"2.0","method":"notifications/cancelled","params":{{"requestId":{}}}}})"
            "\n",
            i, i);
    }
    // One write of less than a pipe's atomic size: the reader gets it in one read.
    ASSERT_LT(input.size(), 4096u);
    auto replies = by_id(serve(h.core, input));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(replies[std::to_string(i)]["error"]["code"], -32800) << i;
    // Shows that the calls were stopped before their tool ran, not merely answered as cancelled
    // afterwards.
    EXPECT_EQ(calls.load(), 0);
}

TEST(LineReaderTest, SplitsLines) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    };
    // Only one carriage return is dropped, so "a\r\r\n" gives "a\r". 20000 bytes need at least
    // three reads of 8 KiB. The byte 0xff never occurs in UTF-8: it ends the input, and "later" is
    // not given.
    const Case cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\r\n", {"a\r"}},
        {"\n\n", {"", ""}},
        {"", {}},
        {std::string(20000, 'x') + "\ny", {std::string(20000, 'x'), "y"}},
        {"ok\n\xff\nlater\n", {"ok"}},
        {"中文\n", {"中文"}},
    };
    for (const auto& c : cases) {
        Pipe p;
        std::thread feeder([&] {
            write_all(p.write, c.input);
            p.close_write();
        });
        stdio::LineReader reader(p.read);
        std::vector<std::string> lines;
        // An empty line is still a value, so the loop stops only at the end of input, not at "".
        while (auto line = reader.next())
            lines.push_back(*line);
        feeder.join();
        EXPECT_EQ(lines, c.lines) << c.input.substr(0, 20);
        // The end is final: `done_` stays set and asking again gives none.
        EXPECT_FALSE(reader.next().has_value());
    }
}

TEST(LineReaderTest, LinesPastTheBoundGiveTheirHeadOnly) {
    constexpr std::size_t BOUND = 10;
    struct Case {
        std::string input;
        std::vector<std::pair<std::string, bool>> lines; // the line, too long
    };
    // Ten bytes fit and eleven do not. A long line cut off by the end of input is still reported,
    // since the reader is skipping when the input ends.
    const Case cases[] = {
        {"0123456789\nx\n", {{"0123456789", false}, {"x", false}}},
        {"0123456789a\nx\n", {{"0123456789", true}, {"x", false}}},
        {std::string(100000, 'y') + "\nz", {{std::string(BOUND, 'y'), true}, {"z", false}}},
        {"a\n" + std::string(100000, 'y'), {{"a", false}, {std::string(BOUND, 'y'), true}}},
        // Past the bound, invalid UTF-8 is never looked at: the line is not held.
        {"\xff" + std::string(20, 'y') + "\nok\n",
         {{"\xff" + std::string(BOUND - 1, 'y'), true}, {"ok", false}}},
    };
    for (const auto& c : cases) {
        Pipe p;
        std::thread feeder([&] {
            write_all(p.write, c.input);
            p.close_write();
        });
        stdio::LineReader reader(p.read, BOUND);
        std::vector<std::pair<std::string, bool>> lines;
        // `too_long` speaks of the last line given and is reset by each `next`, so it is read
        // here, before the next round.
        while (auto line = reader.next())
            lines.emplace_back(*line, reader.too_long());
        feeder.join();
        EXPECT_EQ(lines, c.lines) << c.input.substr(0, 20);
    }
}

// A line past the bound is read through, but the memory it took to find that out is given
// back: what is held afterwards is the reader's usual buffer, whether the line's end came in
// the read that passed the bound or long after it, and whether more input was there behind it
// or not yet.
TEST(LineReaderTest, ALinePastTheBoundLeavesItsMemoryBehind) {
    constexpr std::size_t BOUND = 1 << 20;
    // 128 KiB, well below the 1 MiB bound: a reader still holding a long line's buffer fails the
    // check.
    constexpr std::size_t USUAL = 2 * stdio::LINE_HEAD_BYTES;
    const std::pair<std::string, bool> lines[] = {
        {std::string(BOUND - 100, 'w'), false},
        {std::string(BOUND + 1, 'x'), true},
        {"ok", false},
        {std::string(4 * BOUND, 'y'), true},
        {"ok", false},
    };
    // First the lines come as fast as the pipe takes them, so more input may lie behind a long
    // line; then each is sent only after the one before it was checked.
    for (bool one_at_a_time : {false, true}) {
        Pipe p;
        // Starts at zero, so the feeder's first acquire waits until the test has checked the first
        // line.
        std::binary_semaphore taken(0);
        std::thread feeder([&] {
            for (const auto& [line, _] : lines) {
                write_all(p.write, line + "\n");
                if (one_at_a_time) taken.acquire();
            }
            p.close_write();
        });
        stdio::LineReader reader(p.read, BOUND);
        for (const auto& [line, too_long] : lines) {
            auto got = reader.next();
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(reader.too_long(), too_long);
            EXPECT_EQ(got->size(), too_long ? stdio::LINE_HEAD_BYTES : line.size());
            // `held` counts capacity, not size: merely clearing a string would keep its memory and
            // fail here.
            EXPECT_LT(reader.held(), USUAL) << line.size() << (one_at_a_time ? " alone" : "");
            if (one_at_a_time) taken.release();
        }
        EXPECT_FALSE(reader.next().has_value());
        feeder.join();
    }
}

TEST(IdInHeadTest, OnlyACompleteIdOfTheOuterObject) {
    // In the first case the key after 12 proves the number complete, so it survives the error at
    // the cut. An id inside "params" is at depth two and ignored. An id of null is a found id,
    // unlike none.
    const std::pair<std::string, std::optional<json>> cases[] = {
        {R"({"id":12,"params":{"x":"aaa)", json(12)},
        {R"({"params":{"id":1},"id":"a","x":"aa)", json("a")},
        {R"({"jsonrpc":"2.0","id":null,"x)", json(nullptr)},
        {R"({"x":"aaa)", std::nullopt},
        {R"({"id":12)", std::nullopt}, // the number may go on
        {R"({"id":"ab)", std::nullopt},
        {R"({"id":{"a":1},"x":")", std::nullopt},
        {R"([{"id":1},)", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [head, id] : cases)
        EXPECT_EQ(stdio::id_in_head(head), id) << head;
}

TEST(IdOfTest, NeedsMethodAndId) {
    // "method" need only be present, whatever its type, and a null id is returned as a JSON null
    // rather than as none.
    EXPECT_EQ(stdio::id_of(json::parse(R"({"method":3,"id":null})")), json(nullptr));
    EXPECT_EQ(stdio::id_of(json::parse(R"({"method":"x","id":"a"})")), json("a"));
    EXPECT_EQ(stdio::id_of(json::parse(R"({"id":1})")), std::nullopt);
    EXPECT_EQ(stdio::id_of(json::parse(R"({"method":"x"})")), std::nullopt);
    EXPECT_EQ(stdio::id_of(json::parse("[1]")), std::nullopt);
}

// Found without parsing the line into values, the same id as id_of gives for the parsed line.
TEST(IdOfTest, ALinesRequestIdAsIdOfWouldGiveIt) {
    const std::string l(70000, 'a'); // scanned as "" unless the id is one
    // Repeated ids give the last one, 2. Trailing text, an unclosed object, a NUL byte and 200
    // nested lists against a limit of 128 all give none. The long cases check that shortening
    // strings hides neither an id nor an error inside the string.
    const std::string lines[] = {
        R"({"method":3,"id":null})",
        R"({"id":"a","params":{"id":2,"method":"m"},"method":"x"})",
        R"({"id":{"b":[1,{"c":2}]},"method":"x"})",
        R"({"id":[1],"method":"x"})",
        R"({"id":1,"id":2,"method":"x"})",
        R"({"id":1.5e3,"method":"x"})",
        R"({"id":1})",
        R"({"method":"x","params":{"id":1}})",
        R"({"id":1,"method":"x"} trailing)",
        R"({"id":1,"method":"x")",
        "[1]",
        "not json",
        std::string(R"({"id":1,"method":")") + '\0' + "\"}",
        R"({"id":1,"method":"x","p":)" + std::string(200, '[') + std::string(200, ']') + "}",
        R"({"id":7,"method":"x","params":{"s":")" + l + R"(\n"}})",
        R"({"id":")" + l + R"(","method":"x"})",
        R"({"id":"","method":"x","params":")" + l + R"("})",
        R"({")" + l + R"(":1,"id":7,"method":"x"})",
        R"({"id":7,"method":"x","params":")" + l + "\x01" + R"("})",
        R"({"id":7,"method":"x","params":")" + l + R"(\ud800"})",
        R"({"id":7,"method":"x","params":")" + l + R"("} x)",
    };
    for (const auto& line : lines) {
        // The same 128 as MAX_DEPTH in stdio.cpp, which is not visible here: the two must change
        // together, or the nested case compares different limits.
        auto parsed = ide_core::json::parse_bounded(line, 128);
        const auto expected = parsed ? stdio::id_of(*parsed) : std::nullopt;
        EXPECT_EQ(stdio::request_id_of(line), expected) << line;
    }
}

TEST(WriterTest, WritesWholeLinesInOrder) {
    Pipe p;
    std::string output;
    // The 100000-byte message may not fit in the pipe; without a reader at work `finish` could
    // wait for ever.
    std::thread drainer([&] { output = read_all(p.read); });
    {
        auto [sender, writer] = stdio::spawn_writer(p.write);
        for (int i = 0; i < 100; ++i)
            sender.send(fmt::format("{{\"n\":{}}}", i));
        // A message with no room left for its line feed still ends in one.
        std::string full(100000, 'f');
        // Brings the capacity down to the size, so `write_line` finds no room and writes the line
        // feed separately.
        full.shrink_to_fit();
        sender.send(std::move(full));
        sender.send("{}");
        writer.finish();
        // Not an error for the sender: the message is queued, but the writer thread has ended and
        // nothing takes it out.
        sender.send("dropped after the end");
    }
    p.close_write();
    drainer.join();
    auto lines = split_lines(output);
    // 100 numbered messages, the full one and "{}"; the one sent after `finish` must not show up.
    ASSERT_EQ(lines.size(), 102u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(lines[static_cast<std::size_t>(i)], fmt::format("{{\"n\":{}}}", i));
    EXPECT_EQ(lines[100], std::string(100000, 'f'));
    EXPECT_EQ(lines[101], "{}");
    EXPECT_TRUE(output.ends_with("}\n"));
}

} // namespace
} // namespace ide_mcp
