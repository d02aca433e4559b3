#pragma once
// Work run in a child process of its own, so that its peak memory and its allocator are its
// own; what it answers comes back through a pipe.

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace proxy_bench {

// All that `fd` gives until its end; `fd` is closed.
inline std::string read_to_end(int fd) {
    std::string text;
    char buf[512];
    for (ssize_t n = 0; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The text `work` answers in a forked child; empty when the child failed.
template <typename F> std::string in_child(F&& work) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(fds[0]);
        const std::string answer = work();
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    const std::string answer = read_to_end(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return answer;
}

} // namespace proxy_bench
