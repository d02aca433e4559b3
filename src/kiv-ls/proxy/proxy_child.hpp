#pragma once
// The paired server as a child process: its standard input and output on pipes of our own,
// standard error shared with ours.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "ide-vfs/path.hpp"

namespace kiv_ls::proxy {

class Child {
public:
    // Starts `argv` (looked up in PATH when it has no "/") with SIGPIPE back at its default;
    // the errno of a failed start otherwise.
    static std::expected<Child, int> spawn(const std::vector<std::string>& argv);

    Child(Child&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), input_(std::move(other.input_)),
          output_(std::move(other.output_)) {}
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();

    int input() const { return input_.get(); }
    // The read end of the child's output, handed to whoever reads it for good.
    ide_vfs::path::UniqueFd take_output() { return std::move(output_); }

    // Closes the child's input and waits for it: its exit status when it exits normally
    // within `grace`, else 1; one that outlives `grace` is killed.
    int finish(std::chrono::milliseconds grace);

private:
    Child(pid_t pid, ide_vfs::path::UniqueFd input, ide_vfs::path::UniqueFd output)
        : pid_(pid), input_(std::move(input)), output_(std::move(output)) {}

    pid_t pid_ = -1;
    ide_vfs::path::UniqueFd input_;
    ide_vfs::path::UniqueFd output_;
};

} // namespace kiv_ls::proxy
