#pragma once
// For tests that place reads before or after a write's window without waiting it out.

#include <cstdint>

namespace ide_vfs {

// Makes realtime_ns call `now` instead (nullptr: the system's clock again).
using RealtimeFunction = std::int64_t (*)();
void set_realtime_for_tests(RealtimeFunction now);

} // namespace ide_vfs
