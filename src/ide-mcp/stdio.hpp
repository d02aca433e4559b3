#pragma once
// The standard-stream transports: the headless server (one task per input line, replies in
// completion order through one writer) and the bridge relay to the running IDE. Both read
// lines with LineReader and write through spawn_writer.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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

// Reads a descriptor line by line through an 8 KiB buffer. A line ends at a line feed (a
// carriage return before it is dropped); a last line without one still counts. Lines have no
// length limit.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The next line; none at the end of input, on a read error, or when the line is not
    // valid UTF-8 (reading then stops for good).
    std::optional<std::string> next();
    // True when next() answers without reading: a whole line is buffered, or the input ended.
    bool buffered() const;

private:
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool done_ = false;
};

struct OutQueue;
class WriterTask;

// The sending end of the output queue. Every message is one complete JSON text without line
// end; the writer adds the line feed. Thread-safe; cheap to copy.
class Sender {
public:
    void send(std::string message) const;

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
void run_headless(Runtime& runtime, std::shared_ptr<Core> core, int in_fd, int out_fd);

// Relays every input line to the IDE's MCP endpoint found in `endpoint_dir` (its `port` and
// `token` files) until the input ends. An answer past `max_answer_bytes` (by default the
// client's MAX_ANSWER_BYTES) is refused with an error reply.
void run_bridge(Runtime& runtime, const std::filesystem::path& endpoint_dir, int in_fd, int out_fd);
void run_bridge(Runtime& runtime, const std::filesystem::path& endpoint_dir, int in_fd, int out_fd,
                std::size_t max_answer_bytes);

} // namespace stdio
} // namespace ide_mcp
