#pragma once
// vkiv-mcp as a child of a benchmark: one JSON-RPC line at a time to its standard input, lines
// from its standard output; its standard error goes nowhere.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kiv_mcp_bench {

class Child {
public:
    // Starts `program` with `args` after its name.
    Child(const std::string& program, std::vector<std::string> args) {
        // A server that died must fail the run, not kill it.
        ::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int err =
            ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (err != 0) throw std::runtime_error("cannot start " + program);
    }

    ~Child() {
        ::close(to_);
        ::close(from_);
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status, 0);
        }
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Writes `line` and a line feed.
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

    // The next line, without its line feed.
    std::string receive() { return *receive_until(std::nullopt); }

    // The next line, or none once `deadline` has passed.
    std::optional<std::string>
    receive_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            if (deadline) {
                const auto left = *deadline - std::chrono::steady_clock::now();
                if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
                pollfd p{from_, POLLIN, 0};
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                if (::poll(&p, 1, static_cast<int>(wait)) <= 0) continue;
            }
            char chunk[65536];
            ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("server output closed");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
};

} // namespace kiv_mcp_bench
