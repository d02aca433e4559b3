#include "as_user.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace kiv_test {

int run_as_nobody(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (getuid() == 0) {
            if (setgid(NOBODY_UID) != 0 || setuid(NOBODY_UID) != 0) _exit(120);
        }
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kiv_test
