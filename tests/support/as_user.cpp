/*
 * Forks a child to run a test body and turns its exit status into the return value.
 */
#include "as_user.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kiv_test {

int run_in_child(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    if (pid == 0) _exit(body());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_as_nobody(const std::function<int()>& body) {
    return run_in_child([&] {
        // setuid comes last because dropping root ends the right to change groups.
        if (getuid() == 0) {
            // Root's supplementary groups would otherwise still grant group access.
            if (setgroups(0, nullptr) != 0 || setgid(NOBODY_UID) != 0 || setuid(NOBODY_UID) != 0) {
                return 120;
            }
        }
        return body();
    });
}

} // namespace kiv_test
