#pragma once
// The process's descriptors as open_file meets them: how long an open waits for one to be freed
// while none is left, and how a failure for want of one is told apart from any about the file.

#include <chrono>
#include <sys/types.h>

#include "ide-core/error.hpp"

namespace ide_vfs::path {

// How long open_file waits for a descriptor to be freed; zero, the default, does not wait.
// Set once by a program whose opens race each other for descriptors.
void set_descriptor_wait(std::chrono::steady_clock::duration wait);
std::chrono::steady_clock::duration descriptor_wait();

// Whether `error` is a failure for want of a descriptor (EMFILE, ENFILE), alone or at the end
// of a step's own text; it says nothing about the file, which may be there and readable.
bool out_of_descriptors(const ide_core::IdeError& error);

// Makes open_file call `open` in place of open(2) (nullptr: open(2) again), for tests.
using OpenFunction = int (*)(const char* path, int flags, mode_t mode);
void set_open_for_tests(OpenFunction open);
// Whether such an opener is in place: opens below a held folder then go one by one through it.
bool opener_replaced_for_tests();

} // namespace ide_vfs::path
