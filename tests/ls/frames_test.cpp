// kiv-ls spawned as an editor spawns it, fed raw bytes: malformed headers, wrong lengths,
// bad JSON, deep nesting and huge lengths. The server answers what it can, ends where the
// protocol says it ends, and otherwise keeps serving.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using nlohmann::json;

// Takes the body as raw text, so tests can frame bytes that are not valid JSON. The length counts
// bytes, not characters.
std::string frame_text(std::string_view body) {
    return fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
}
std::string frame(const json& message) {
    return frame_text(message.dump());
}

// Null params are left out of the message altogether rather than sent as null.
json req(int id, std::string_view method, json params = nullptr) {
    json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) m["params"] = std::move(params);
    return m;
}
// Without an id this is a notification, which gets no answer.
json note(std::string_view method) {
    return {{"jsonrpc", "2.0"}, {"method", method}};
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// A pipe may take only part of the bytes, so the rest is tried again. False means that the reader
// is gone or the write failed.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Returns at end of file, which comes only when each copy of the pipe's write end is closed.
std::string read_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Runs the server with `feed` writing its standard input (closed afterwards).
Outcome run(const std::function<void(int)>& feed) {
    // The server may end before it has read everything; the feeder sees EPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec keeps the pipe's own descriptors out of the server; the copies made by dup2 as
    // 0, 1 and 2 stay open. Otherwise the server would hold the write end of its own input and
    // never see it end.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char* argv[] = {const_cast<char*>(KIV_LS), nullptr};
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, KIV_LS, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Input, output and errors are served at the same time. Done one after the other, a full pipe
    // could leave the server and the test each waiting for the other.
    std::thread writer([&] {
        feed(in[1]);
        ::close(in[1]);
    });
    Outcome r;
    std::thread errors([&] { r.err = read_all(err[0]); });
    r.out = read_all(out[0]);
    // Both threads use the descriptors and `r.err`, so they are joined before the closing and the
    // return.
    writer.join();
    errors.join();
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by signal gives 128 plus its number, such as 134 for SIGABRT (6), so a crash cannot
    // pass for the exit codes 0 and 1 that the tests expect.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The result of write_all is ignored because a server that ends early is an expected outcome in
// many cases.
Outcome run(const std::string& input) {
    return run([&](int fd) { write_all(fd, input); });
}

// The bodies of the framed messages in `out`.
std::vector<json> messages(const std::string& out) {
    std::vector<json> got;
    std::size_t pos = 0;
    while (pos < out.size()) {
        auto end = out.find("\r\n\r\n", pos);
        if (end == std::string::npos) break;
        // "Content-Length: " is 16 characters long, so the number runs from there to the blank
        // line. This relies on the server sending that one header only.
        auto len = std::stoul(out.substr(pos + 16, end - pos - 16));
        got.push_back(json::parse(out.substr(end + 4, len)));
        pos = end + 4 + len;
    }
    // Output that is no frame, or a body cut short, leaves `pos` off the end and fails here.
    EXPECT_EQ(pos, out.size()) << out;
    return got;
}

const std::string SHUTDOWN_EXIT = frame(req(90, "shutdown")) + frame(note("exit"));

TEST(Frames, MalformedHeadersAreSkipped) {
    // None of the bad header blocks has a body, so the server must go on right behind each blank
    // line. Taking the 2 from the block that also says -1 would swallow the start of the next
    // header. The last block is good despite its lower-case name, plus sign and extra header, so
    // only foo and the shutdown are answered.
    Outcome r = run("no colon\r\n\r\n"
                    "Content-Length : 2\r\n\r\n" +
                    std::string("\r\n\r\n") + "Content-Length: 5x\r\n\r\n" +
                    "Content-Length: 2\r\nContent-Length: -1\r\n\r\n" + "content-length: +" +
                    std::to_string(req(1, "foo").dump().size()) + "\r\nContent-Type: x\r\n\r\n" +
                    req(1, "foo").dump() + SHUTDOWN_EXIT);
    EXPECT_EQ(r.code, 0) << r.err;
    auto got = messages(r.out);
    ASSERT_EQ(got.size(), 2u);
    // -32601 is JSON-RPC's code for a method not found.
    EXPECT_EQ(got[0], json({{"error", {{"code", -32601}, {"message", "unsupported: foo"}}},
                            {"id", 1},
                            {"jsonrpc", "2.0"}}));
    EXPECT_EQ(got[1], json({{"id", 90}, {"jsonrpc", "2.0"}, {"result", nullptr}}));
}

TEST(Frames, EndingsAndExitCodes) {
    const std::string init = frame(req(1, "initialize", json::object()));
    // The code is 0 only when a shutdown request came before the end. An `init` placed behind the
    // point where the session should end is a probe: were it still read, `answers` would be one
    // too high. In the last case the three answers are the shutdown and two refusals.
    struct Case {
        const char* name;
        std::string input;
        int code;
        std::size_t answers;
    } cases[] = {
        {"end of input without shutdown", init, 1, 1},
        {"end of input after shutdown", init + frame(req(2, "shutdown")), 0, 2},
        {"exit without shutdown", init + frame(note("exit")) + init, 1, 1},
        {"bad JSON ends unanswered", frame_text(std::string("{\"id\":1,")) + init, 1, 0},
        {"trailing bytes inside the length", frame_text(req(1, "x").dump() + " x") + init, 1, 0},
        {"a body cut short", "Content-Length: 100\r\n\r\n{}", 1, 0},
        {"a huge length, then the input ends", "Content-Length: 1099511627776\r\n\r\n{}", 1, 0},
        {"a header line that is not UTF-8", "Content-\xff: 1\r\n\r\n" + init, 1, 0},
        {"a byte-order mark before the body", frame_text(std::string("\xEF\xBB\xBF{}")) + init, 1,
         0},
        {"exit with an id is a request", frame(req(3, "exit")) + init + SHUTDOWN_EXIT, 0, 3},
        {"shutdown without an id is a notification", frame(note("shutdown")) + frame(note("exit")),
         1, 0},
        {"non-objects and answers are ignored",
         frame_text(std::string("[1,2]")) + frame_text(std::string("7")) +
             frame(json{{"id", 5}, {"result", 1}}) + SHUTDOWN_EXIT,
         0, 1},
        {"after shutdown",
         frame(req(2, "shutdown")) + frame(req(3, "shutdown")) + init + frame(note("exit")), 0, 3},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.input);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err;
        EXPECT_EQ(messages(r.out).size(), c.answers) << c.name << "\n" << r.out;
    }
}

// A header line past 64 KiB ends the session with a word on standard error, whether a line
// feed ends it or none comes; a line of exactly 64 KiB is a header like any other.
TEST(Frames, LongHeaderLinesAreSaid) {
    const std::string init = frame(req(1, "initialize", json::object()));
    const auto pad = [](std::size_t bytes) {
        // "X-Pad: " and the line end take 9 bytes, so `bytes` is the length of the whole line:
        // pad(65536) holds 65527 x's. There is no blank line, so the padding joins the headers of
        // the message that follows.
        return "X-Pad: " + std::string(bytes - 9, 'x') + "\r\n";
    };
    const std::string said = "kiv-ls: stopped: a header line longer than 64 KiB\n";
    struct Case {
        const char* name;
        std::string input;
        int code;
        std::size_t answers;
        std::string err;
    } cases[] = {
        {"a line of 64 KiB", pad(64 << 10) + init + SHUTDOWN_EXIT, 0, 2, ""},
        {"one byte more", pad((64 << 10) + 1) + init + SHUTDOWN_EXIT, 1, 0, said},
        {"no line feed at all", init + std::string((64 << 10) + 1, 'X'), 1, 1, said},
    };
    // Standard error is compared whole, so the good case must also stay silent. In the last case
    // `init` is answered before the long line is met.
    for (const auto& c : cases) {
        Outcome r = run(c.input);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(messages(r.out).size(), c.answers) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST(Frames, AfterShutdownRequestsAreRefused) {
    Outcome r = run(frame(req(1, "shutdown")) + frame(req(2, "initialize")) + frame(note("exit")));
    auto got = messages(r.out);
    ASSERT_EQ(got.size(), 2u);
    // -32600 is JSON-RPC's code for an invalid request; the shutdown itself is the first answer.
    EXPECT_EQ(got[1]["error"], json({{"code", -32600}, {"message", "server is shut down"}}));
}

TEST(Frames, LastDuplicateMemberCounts) {
    // Written as raw text because a json object cannot hold the same key twice. If the first
    // "method" counted, foo would be refused and the exit without a shutdown would give code 1.
    Outcome r = run(
        frame_text(std::string(R"({"jsonrpc":"2.0","id":1,"method":"foo","method":"shutdown"})")) +
        frame(note("exit")));
    EXPECT_EQ(r.code, 0);
    auto got = messages(r.out);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["result"], nullptr);
}

TEST(Frames, NestingIsBounded) {
    // nested(3) gives "[[[]]]", so `depth` is the number of levels.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // 128 levels are a message (a notification without a method); 129 end the session.
    Outcome ok = run(frame_text(nested(128)) + frame(req(1, "foo")) + SHUTDOWN_EXIT);
    EXPECT_EQ(ok.code, 0);
    EXPECT_EQ(messages(ok.out).size(), 2u);
    Outcome deep = run(frame_text(nested(129)) + frame(req(1, "foo")));
    EXPECT_EQ(deep.code, 1);
    EXPECT_TRUE(deep.out.empty());
    Outcome very_deep = run(frame_text(nested(100000)) + frame(req(1, "foo")));
    // Code 1 shows that the server ended by itself; running out of stack would show as a signal,
    // above 128.
    EXPECT_EQ(very_deep.code, 1);
}

TEST(Frames, BodiesAboveOneGibibyteAreDroppedAndServingGoesOn) {
    // One byte over the limit, 1073741825, the number looked for in the message below.
    const std::uint64_t length = (std::uint64_t{1} << 30) + 1;
    Outcome r = run([&](int fd) {
        write_all(fd, fmt::format("Content-Length: {}\r\n\r\n", length));
        // Sent in pieces of 1 MiB, 1024 full ones and a last one of a single byte, so the test
        // never holds the whole body in memory.
        const std::string chunk(1 << 20, ' ');
        std::uint64_t left = length;
        while (left > 0) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            if (!write_all(fd, std::string_view(chunk).substr(0, n))) return;
            left -= n;
        }
        // These are answered only if the server skipped exactly `length` bytes; one more or less
        // would break the next header.
        write_all(fd, frame(req(1, "foo")) + SHUTDOWN_EXIT);
    });
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(messages(r.out).size(), 2u);
    EXPECT_NE(r.err.find("kiv-ls: dropped a message of 1073741825 bytes"), std::string::npos)
        << r.err;
}

TEST(Frames, RequestsBeforeInitializeAreServed) {
    Outcome r = run(frame(req(1, "workspace/symbol", {{"query", "x"}})) + SHUTDOWN_EXIT);
    auto got = messages(r.out);
    ASSERT_EQ(got.size(), 2u);
    // An empty list and not an error, though no initialize was sent.
    EXPECT_EQ(got[0]["result"], json::array());
}

TEST(Frames, LogVariableGetsOneNotice) {
    ::setenv("KIV_LS_LOG", "debug", 1);
    // The server gets the variable through `environ` when it is spawned; it is removed right after
    // so that later tests run without it.
    Outcome r = run(SHUTDOWN_EXIT);
    ::unsetenv("KIV_LS_LOG");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.starts_with("kiv-ls: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("KIV_LS_LOG ignored\n")) << r.err;
}

} // namespace
