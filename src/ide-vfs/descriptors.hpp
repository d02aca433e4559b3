#pragma once
// The process's descriptors as open_file meets them: how long an open waits for one to be freed
// while none is left, and how a failure for want of one is told apart from any about the file.

#include <chrono>
#include <optional>
#include <sys/types.h>

#include "ide-core/error.hpp"

namespace ide_vfs::path {

class UniqueFd;

// How long open_file waits for a descriptor to be freed; zero, the default, does not wait.
// Set once by a program whose opens race each other for descriptors.
void set_descriptor_wait(std::chrono::steady_clock::duration wait);
std::chrono::steady_clock::duration descriptor_wait();

// One open's wait for a descriptor to be freed, pause by pause, up to descriptor_wait() from
// the first pause.
class DescriptorWait {
public:
    // Sleeps one pause; false, without sleeping, once the wait is over.
    bool pause();

private:
    std::optional<std::chrono::steady_clock::time_point> give_up_;
    std::chrono::steady_clock::duration next_ = std::chrono::milliseconds(1);
};

// Whether `error` is a failure for want of a descriptor (EMFILE, ENFILE), alone or at the end
// of a step's own text; it says nothing about the file, which may be there and readable.
bool out_of_descriptors(const ide_core::IdeError& error);

// A descriptor held for the process's life moved up, out of the low numbers that a limit
// lowered later still leaves to the opens of the work: `fd` itself where no higher number is
// free under the limit.
void keep_out_of_the_way(UniqueFd& fd);

// Makes open_file call `open` in place of open(2) (nullptr: open(2) again), for tests.
using OpenFunction = int (*)(const char* path, int flags, mode_t mode);
void set_open_for_tests(OpenFunction open);
// Whether such an opener is in place: opens below a held folder then go one by one through it.
bool opener_replaced_for_tests();

} // namespace ide_vfs::path
