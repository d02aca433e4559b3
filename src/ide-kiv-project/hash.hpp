#pragma once
// Content hashes and receipt ids: SHA-256 as 64 lower-case hex characters, and random
// version-4 UUIDs from the operating system's entropy source.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ide-core/error.hpp"

namespace ide_kiv_project::kernel {

// The SHA-256 digest of `bytes`, two lower-case hex characters per byte.
std::string sha256(std::string_view bytes);
// The same digest as its 32 bytes.
std::array<std::uint8_t, 32> sha256_bytes(std::string_view bytes);

// A random UUID, version 4, hyphenated lower case (36 characters); Internal when the
// random source fails.
ide_core::Result<std::string> new_uuid();

} // namespace ide_kiv_project::kernel
