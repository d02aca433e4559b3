#pragma once
// Inside the component: one audit line as a value, its text, and the append that puts it in
// the day file. Core::record is built from these.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ide-mcp/audit.hpp"
#include "ide-vfs/path_beneath.hpp"

namespace ide_mcp::audit {

// Details longer than this many characters are cut and end with "…".
inline constexpr std::size_t MAX_DETAIL_CHARS = 400;

struct Entry {
    double time_ms = 0;
    std::string client;
    std::string session;
    std::string transport;
    std::string tool;
    std::string level;
    nlohmann::json args; // already summarised
    AuditStatus status = AuditStatus::ok;
    std::optional<std::string> code;
    std::optional<std::string> detail; // already cut
    std::uint64_t duration_ms = 0;
};

// The detail as it is logged: its first 400 characters and "…" when longer.
std::string cut_detail(std::string_view detail);

// Whole milliseconds from `start` to `now`, 0 when `now` is earlier.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start,
                         std::chrono::steady_clock::time_point now);

// The compact JSON line with its line feed; members in the log's fixed order.
std::string line_text(const Entry& entry);

// The project root of the audit folder `dir` (<root>/.kiv/local/audit).
std::filesystem::path project_root(const std::filesystem::path& dir);

// Appends `line` to `dir`/`file_name` below `root` in one write: through the held day file
// while that name still shows it, else opening it (creating `dir` when missing, the spares let
// go first) and holding it. Any failure is dropped.
void append_line(const ide_vfs::path::HeldDir& root, const std::filesystem::path& dir,
                 std::string_view file_name, std::string_view line, Held& held);

} // namespace ide_mcp::audit
