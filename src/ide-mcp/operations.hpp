#pragma once
// The IDE's operation records: `.kiv/local/operations.jsonl`, a journal of the multi-step
// write operations the IDE runs (one JSON object per line; a later line with the same id
// replaces the earlier ones). This server only reads it, keeps it bounded by compacting it
// when it first opens it, and offers two read tools over it: kiv.operation.get and
// kiv.operation.list.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ide-core/error.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp {

enum class OpState : std::uint8_t { running, succeeded, failed, partial, unknown };

// "running", "succeeded", "failed", "partial", "unknown".
std::string_view state_name(OpState state);
// The state of exactly that name (case-sensitive), or none.
std::optional<OpState> state_of_name(std::string_view name);

struct OpError {
    std::string code;
    std::string retry;
    std::string message;
    bool operator==(const OpError&) const = default;
};

// One line of the journal.
struct OperationRecord {
    std::string id;
    std::optional<std::string> key;
    std::string tool;
    std::string args_hash;
    nlohmann::json args;
    std::string client;
    OpState state = OpState::unknown;
    std::uint32_t attempt = 0;
    std::string owner; // instance id of the log that runs the operation
    double started_ms = 0;
    double updated_ms = 0;
    std::optional<std::string> text;
    std::optional<nlohmann::json> structured;
    bool result_dropped = false;
    std::optional<OpError> error;

    // The record of one line, or none when the line is unreadable: not one JSON object, a
    // key twice, a required field missing, a wrong type, an unknown state.
    static std::optional<OperationRecord> parse(std::string_view line);
    // Compact JSON, members in declared order, optional members only when present.
    std::string to_line() const;

    bool operator==(const OperationRecord&) const = default;
};

// One project's journal. Immutable once created; shared between the tools' threads.
class OperationLog {
public:
    // Files of at most this many bytes are left alone by compaction; larger ones are cut.
    static constexpr std::uintmax_t COMPACT_ABOVE = 1024 * 1024;
    // Operations kept by compaction: those whose ids appeared last.
    static constexpr std::size_t COMPACT_KEEP = 300;

    // A log of `path` with the given instance id; no compaction.
    OperationLog(std::filesystem::path path, std::string instance_id);

    // The process's one log of `root` (compared component by component), made and its file
    // compacted on the first call for that root. Never fails.
    static std::shared_ptr<const OperationLog> shared(const std::filesystem::path& root);

    // Bytes asked of the file per read of the journal.
    static constexpr std::size_t READ_PIECE = 1024 * 1024;
    // A line longer than this is unreadable: it is passed over, never held.
    static constexpr std::size_t MAX_LINE_BYTES = ide_kiv_project::MAX_RECORD_FILE_BYTES;

    // One record per id, each in its latest state, in the order the ids first appear. A
    // missing, unreadable or non-UTF-8 file gives none; unreadable lines are skipped. Fails
    // only where the process had no descriptor left to open the file.
    static ide_core::Result<std::vector<OperationRecord>>
    read_all(const std::filesystem::path& path);

    // The same for the last `keep` ids to appear, read a line at a time, `piece` bytes per
    // read: whatever the file's size, about one line is held beside the kept records and an
    // 8-byte hash of each id passed over. None when the file cannot be read or is not UTF-8
    // as a whole.
    static std::optional<std::vector<OperationRecord>>
    read_latest(const std::filesystem::path& path, std::size_t keep, std::size_t piece = READ_PIECE,
                std::size_t max_line = MAX_LINE_BYTES);

    // Rewrites the journal at `path` with one line per operation, the latest record of each of
    // the last `keep` ids in the order they first appear, each as the record writer puts it; a
    // record whose written line would pass `max_line` keeps its own line. Lines that are not
    // UTF-8 are passed over. A file with no readable record is left alone, as is one that
    // cannot be read or replaced.
    static void compact_file(const std::filesystem::path& path, std::size_t keep = COMPACT_KEEP,
                             std::size_t max_line = MAX_LINE_BYTES);

    const std::filesystem::path& path() const { return path_; }
    // 32 lower-case hex digits, fresh for every log.
    const std::string& instance_id() const { return instance_id_; }

    // The state an agent is shown: a running record of another instance was interrupted
    // and shows as unknown.
    OpState shown_state(const OperationRecord& record) const;

    // The record as the tools show it; the result only when asked for.
    nlohmann::json to_json(const OperationRecord& record, bool include_result) const;

private:
    void compact() const;

    std::filesystem::path path_;
    std::string instance_id_;
    mutable std::mutex lock_;
};

// Registers kiv.operation.get, then kiv.operation.list, over `log`; stops at the first error.
ide_core::Status register_operation_tools(ToolRegistry& registry,
                                          std::shared_ptr<const OperationLog> log);

} // namespace ide_mcp
