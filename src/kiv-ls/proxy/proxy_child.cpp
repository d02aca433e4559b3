/*
 * Runs a child process over two pipes and sees to it that it is reaped. spawn makes the pipes and
 * hands the pid with our two ends to a Child; finish closes the input, polls for the exit and
 * kills the child once the grace is over, while the destructor kills at once a child that finish
 * has not dealt with. A pid_ of -1 marks that no process is left to signal or wait for.
 */
#include "kiv-ls/proxy/proxy_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace kiv_ls::proxy {

namespace {

using ide_vfs::path::UniqueFd;

constexpr auto POLL_EVERY = std::chrono::milliseconds(10);

// The two spawn descriptions, destroyed with the call that used them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int fds[2];
    // Close-on-exec, so the child holds no copy of our end and sees the end of its input.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
    return true;
}

// A child that exits with 3 gives 3; one ended by a signal has no exit status and gives 1.
int exit_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

std::expected<Child, int> Child::spawn(const std::vector<std::string>& argv) {
    UniqueFd child_in, input, output, child_out;
    if (!make_pipe(child_in, input) || !make_pipe(output, child_out)) return std::unexpected(errno);

    SpawnSetup setup;
    ::posix_spawn_file_actions_adddup2(&setup.actions, child_in.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, child_out.get(), STDOUT_FILENO);
    // We ignore SIGPIPE; the child gets the default back and an empty mask.
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    ::posix_spawnattr_setsigmask(&setup.attr, &mask);
    ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The pointers borrow from argv, which outlives the call. The list must end in null, and argv
    // needs at least one string, as args[0] names the program.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int err = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
    // posix_spawnp returns its error number instead of setting errno.
    if (err != 0) return std::unexpected(err);
    return Child(pid, std::move(input), std::move(output));
}

Child::~Child() {
    // kill with -1 would signal every process we may signal, so a moved-from or finished Child
    // must stop here.
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

int Child::finish(std::chrono::milliseconds grace) {
    input_.reset();
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return exit_code(status);
        }
        if (r < 0 && errno != EINTR) {
            // Nothing is left to reap; clearing the pid keeps the destructor from signalling a
            // process that may since have taken the number.
            pid_ = -1;
            return 1;
        }
        // A child that ignores the end of its input must not keep the editor waiting.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            return 1;
        }
        std::this_thread::sleep_for(POLL_EVERY);
    }
}

} // namespace kiv_ls::proxy
