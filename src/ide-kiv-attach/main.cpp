// kiv-attach-dap: the debug attach adapter an editor starts; DAP on standard input and output.

#include <csignal>
#include <cstdlib>

#include "ide-kiv-attach/session.hpp"

int main() {
    // A vanished editor or agent must show up as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    ide_kiv_attach::run(0, 1);
    // The reader threads may still sit in blocking reads; the process ends them.
    std::_Exit(0);
}
