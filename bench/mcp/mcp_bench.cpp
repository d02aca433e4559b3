// tools/call round trips per second for kiv.project.info, against the real vkiv-mcp in headless
// mode: one server for the whole run, one JSON-RPC line per call over its standard streams.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The server child with a pipe to its input and one from its output; its project lives in a
// temporary folder removed with it.
class Server {
public:
    Server() {
        std::string tmpl = (fs::temp_directory_path() / "kiv-mcp-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        // A server that died must fail the run, not kill it.
        ::signal(SIGPIPE, SIG_IGN);
        put(root_ / ".kiv/project.toml",
            "name = \"bench\"\n[roles]\nserver_kiv = \"Mir200/Envir/kiv\"\n");
        put(root_ / ".kiv/mcp.toml", "enabled = true\n");
        put(root_ / "Mir200/M2Server.exe", "x");
        put(root_ / "Mir200/Envir/kiv/main/version.lua", "version = \"1.0.0\"\n");

        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string program = VKIV_MCP_BINARY, headless = "--headless", dir = root_.string(),
                    trust = "--trust";
        char* argv[] = {program.data(), headless.data(), dir.data(), trust.data(), nullptr};
        int err = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (err != 0) throw std::runtime_error("cannot start vkiv-mcp");

        send(
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
            R"("capabilities":{},"clientInfo":{"name":"mcp-bench","version":"1"}}})");
        if (receive().find("\"serverInfo\"") == std::string::npos)
            throw std::runtime_error("initialize failed");
        send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }

    ~Server() {
        ::close(to_);
        ::close(from_);
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void send(std::string line) {
        line.push_back('\n');
        std::size_t done = 0;
        while (done < line.size()) {
            ssize_t n = ::write(to_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("server input closed");
            done += static_cast<std::size_t>(n);
        }
    }

    std::string receive() {
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            char chunk[65536];
            ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("server output closed");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::string call_line(const char* tool) {
        return fmt::format(
            R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{{}}}}}})",
            ++id_, tool);
    }

private:
    fs::path root_;
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
    long id_ = 0;
};

Server& server() {
    static Server s;
    return s;
}

bool succeeded(const std::string& reply) {
    return reply.find("\"isError\":false") != std::string::npos;
}

// One call at a time: write the request, wait for its reply.
void BM_ProjectInfoRoundTrip(benchmark::State& state) {
    Server& s = server();
    for (auto _ : state) {
        s.send(s.call_line("kiv.project.info"));
        if (!succeeded(s.receive())) {
            state.SkipWithError("kiv.project.info failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProjectInfoRoundTrip)->UseRealTime();

// A batch of calls in flight together, as an agent that does not wait between calls.
void BM_ProjectInfoPipelined(benchmark::State& state) {
    Server& s = server();
    const auto batch = state.range(0);
    for (auto _ : state) {
        for (long i = 0; i < batch; ++i)
            s.send(s.call_line("kiv.project.info"));
        for (long i = 0; i < batch; ++i) {
            if (!succeeded(s.receive())) state.SkipWithError("kiv.project.info failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ProjectInfoPipelined)->Arg(16)->Arg(64)->UseRealTime();

// The operation list over an empty journal, for comparison with a tool that reads a file.
void BM_OperationListRoundTrip(benchmark::State& state) {
    Server& s = server();
    for (auto _ : state) {
        s.send(s.call_line("kiv.operation.list"));
        if (!succeeded(s.receive())) {
            state.SkipWithError("kiv.operation.list failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OperationListRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
