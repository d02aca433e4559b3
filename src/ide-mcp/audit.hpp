#pragma once
// The audit log: one JSON line per tools/call that reached the tool lookup, in one file per
// Beijing day under `.kiv/local/audit`. Core::record (core.hpp) appends a line; the helpers
// here keep secrets and bulky texts out of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "ide-vfs/path.hpp"

namespace ide_mcp {

enum class AuditStatus : std::uint8_t {
    ok = 0,
    error = 1,
    denied = 2,
    disabled = 3,
    cancelled = 4,
    rejected = 5
};

// "ok", "error", "denied", "disabled", "cancelled", "rejected".
std::string_view status_name(AuditStatus status);

// Long strings digested, lists cut to 20 elements, secret-looking keys masked.
nlohmann::json summarize_args(const nlohmann::json& value);

// "<{} chars sha256:{}>": the character count and the first 12 hex digits of the SHA-256.
std::string digest(std::string_view text);

namespace audit {

// The day file as last opened, held for the lines after it: a line then takes no descriptor of
// its own, so it is not lost while the calls beside it hold every one the process may have.
struct DayFile {
    ide_vfs::path::UniqueFd fd;
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
};

// What the log holds between lines: the day file, and until one is first opened, a few
// descriptors at the lowest numbers, taken at the start and let go just before that open, so
// that it finds the few it needs even while the calls beside it hold every other one.
struct Held {
    std::optional<DayFile> file;
    std::vector<ide_vfs::path::UniqueFd> spares;
};

// How many spares: one for the file, one more for the folder where it has to be made again.
inline constexpr int SPARE_DESCRIPTORS = 2;

} // namespace audit

} // namespace ide_mcp
