#pragma once
// The standard-stream transports: the headless server (one task per input line, replies in
// completion order through one writer) and the bridge relay to the running IDE. Both read
// lines with LineReader and write through spawn_writer.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "ide-core/error.hpp"

namespace boost::asio {
class io_context;
}

namespace ide_mcp {

class Core;

namespace stdio {

// The asynchronous runtime of the program: one I/O thread running an io_context, and the
// shared blocking pool. Created once by the program entry.
class Runtime {
public:
    // Unavailable with the system's text when the threads or the reactor cannot be created.
    static ide_core::Result<std::unique_ptr<Runtime>> create();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io();

private:
    Runtime();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The longest request line held: a longer one is read through, only its head kept.
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{256} << 20;
// How much of a line past the bound is kept to find its id in.
inline constexpr std::size_t LINE_HEAD_BYTES = 64 * 1024;

// Reads a descriptor line by line through an 8 KiB buffer. A line ends at a line feed (a
// carriage return before it is dropped); a last line without one still counts. A line of more
// than `max_line` bytes is read through without being held: next() gives only its head (its
// first LINE_HEAD_BYTES bytes, at most `max_line`) and too_long() says so.
class LineReader {
public:
    explicit LineReader(int fd, std::size_t max_line = MAX_LINE_BYTES)
        : fd_(fd), max_line_(max_line) {}
    // The next line; none at the end of input, on a read error, or when the line is not
    // valid UTF-8 (reading then stops for good).
    std::optional<std::string> next();
    // Whether the line next() gave last was longer than the bound, so only its head.
    bool too_long() const { return too_long_; }
    // True when next() answers without reading: a whole line is buffered, or the input ended.
    bool buffered() const;
    // The bytes kept for the lines still to come: what a line past the bound leaves behind.
    std::size_t held() const { return buffer_.capacity() + head_.capacity(); }

private:
    // The line from start_ to `end`, the next one starting at `next`.
    std::string take(std::size_t end, std::size_t next);

    int fd_;
    std::size_t max_line_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool done_ = false;
    // Inside a line past the bound: what is read of it is dropped up to its line feed.
    bool skipping_ = false;
    bool too_long_ = false;
    std::string head_;
};

// The message of a line past the bound: -32600 with the id its head shows, -32700 with id
// null when it shows none.
nlohmann::json too_long_reply(std::string_view head, std::size_t max_line);

// The "id" member of the object a line begins with, read from `head`, the line's first bytes
// only: none when the head shows no complete id, or one that is a list or an object.
std::optional<nlohmann::json> id_in_head(std::string_view head);

// id_of the line parsed as JSON (nesting bounded as the headless server bounds it), found
// without holding the line's values: none for notifications, responses and non-JSON.
std::optional<nlohmann::json> request_id_of(std::string_view line);

struct OutQueue;
class WriterTask;

// The sending end of the output queue. Every message is one complete JSON text without line
// end; the writer adds the line feed. Thread-safe; cheap to copy.
class Sender {
public:
    void send(std::string message) const;
    // Bytes that may hold invalid UTF-8, possibly several lines: written with each maximal
    // invalid sequence replaced by U+FFFD as it goes out, so never copied whole.
    void send_lossy(std::string bytes) const;

private:
    friend std::pair<Sender, WriterTask> spawn_writer(int fd);
    std::shared_ptr<OutQueue> queue_;
};

// The writer: the only writer of its descriptor. finish() closes the queue, lets the writer
// write what is queued and waits for it to stop. A write failure ends the writer; messages
// queued afterwards are dropped.
class WriterTask {
public:
    WriterTask(WriterTask&&) noexcept = default;
    WriterTask& operator=(WriterTask&&) noexcept = default;
    ~WriterTask();
    void finish();

private:
    friend std::pair<Sender, WriterTask> spawn_writer(int fd);
    WriterTask() = default;
    std::shared_ptr<OutQueue> queue_;
    std::thread thread_;
};

std::pair<Sender, WriterTask> spawn_writer(int fd);

// The "id" of a message that has both "method" and "id"; otherwise none.
std::optional<nlohmann::json> id_of(const nlohmann::json& message);

// Serves the headless protocol on `in_fd`/`out_fd` until the input ends, then waits for
// every started line task and for the writer. Never fails.
void run_headless(Runtime& runtime, std::shared_ptr<Core> core, int in_fd, int out_fd,
                  std::size_t max_line = MAX_LINE_BYTES);

// Relays every input line to the IDE's MCP endpoint found in `endpoint_dir` (its `port` and
// `token` files) until the input ends. An answer past `max_answer_bytes` (by default the
// client's MAX_ANSWER_BYTES) is refused with an error reply.
void run_bridge(Runtime& runtime, const std::filesystem::path& endpoint_dir, int in_fd, int out_fd);
void run_bridge(Runtime& runtime, const std::filesystem::path& endpoint_dir, int in_fd, int out_fd,
                std::size_t max_answer_bytes, std::size_t max_line = MAX_LINE_BYTES);

} // namespace stdio
} // namespace ide_mcp
