#pragma once
// The audit log: one JSON line per tools/call that reached the tool lookup, in one file per
// Beijing day under `.kiv/local/audit`. Core::record (core.hpp) appends a line; the helpers
// here keep secrets and bulky texts out of it.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

} // namespace ide_mcp
