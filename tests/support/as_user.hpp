#pragma once
// Runs a piece of a test as an unprivileged user, so "permission denied" happens
// even when the suite runs as root.

#include <functional>

namespace kiv_test {

constexpr unsigned NOBODY_UID = 65534;

// Forks; the child drops to uid/gid 65534 and runs `body`, whose return value becomes
// its exit status. Returns that status, or -1 when the child died another way.
int run_as_nobody(const std::function<int()>& body);

// Forks and runs `body` in the child as the current user (for process-wide settings such as
// resource limits that must not leak into the test binary). Returns as run_as_nobody does.
int run_in_child(const std::function<int()>& body);

} // namespace kiv_test
