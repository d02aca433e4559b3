// The headless transport: lines in, one task per line, replies out through one writer.

#include "ide-mcp/stdio.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-core/unicode.hpp"
#include "ide-mcp/core.hpp"
#include "ide-mcp/runtime_impl.hpp"
#include "ide-vfs/path.hpp"

namespace asio = boost::asio;
using nlohmann::json;

namespace ide_mcp::stdio {

// ---------------------------------------------------------------------------------------------
// Runtime

struct Runtime::Impl {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;
};

Runtime::Runtime() = default;

ide_core::Result<std::unique_ptr<Runtime>> Runtime::create() {
    try {
        std::unique_ptr<Runtime> runtime(new Runtime());
        runtime->impl_ = std::make_unique<Impl>();
        (void)blocking_pool();
        auto* impl = runtime->impl_.get();
        impl->thread = std::thread([impl] { impl->io.run(); });
        return runtime;
    } catch (const std::exception& e) {
        return ide_core::fail(ide_core::ErrorKind::Unavailable, e.what());
    }
}

Runtime::~Runtime() {
    if (!impl_) return;
    // Let the loop end on its own once nothing is pending: work handed to the blocking pool
    // still comes back to this loop.
    impl_->guard.reset();
    if (impl_->thread.joinable()) impl_->thread.join();
}

asio::io_context& Runtime::io() {
    return impl_->io;
}

// ---------------------------------------------------------------------------------------------
// Lines in

std::optional<std::string> LineReader::next() {
    std::size_t scanned = start_;
    for (;;) {
        auto nl = buffer_.find('\n', scanned);
        if (nl != std::string::npos || (done_ && start_ < buffer_.size())) {
            std::size_t end = nl != std::string::npos ? nl : buffer_.size();
            std::string line = buffer_.substr(start_, end - start_);
            start_ = nl != std::string::npos ? nl + 1 : buffer_.size();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!ide_core::unicode::is_valid_utf8(line)) {
                done_ = true;
                buffer_.clear();
                start_ = 0;
                return std::nullopt;
            }
            return line;
        }
        if (done_) return std::nullopt;
        buffer_.erase(0, start_);
        start_ = 0;
        scanned = buffer_.size();
        char chunk[8192];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A read failure ends the input; a partial line is no line.
            done_ = true;
            buffer_.clear();
            return std::nullopt;
        }
        if (n == 0) {
            done_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool LineReader::buffered() const {
    return done_ || buffer_.find('\n', start_) != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Lines out

struct OutQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::string> messages;
    bool closed = false;
    bool failed = false;
};

void Sender::send(std::string message) const {
    if (!queue_) return;
    {
        std::lock_guard guard(queue_->lock);
        if (queue_->failed) return;
        queue_->messages.push_back(std::move(message));
    }
    queue_->ready.notify_one();
}

namespace {

// The message and its line feed. A message that fills its buffer (a large answer) is written
// as it is and the line feed after it: appending would copy it whole.
bool write_line(int fd, std::string& message) {
    if (message.size() < message.capacity()) {
        message.push_back('\n');
        return ide_vfs::path::write_all(fd, message).has_value();
    }
    return ide_vfs::path::write_all(fd, message) && ide_vfs::path::write_all(fd, "\n");
}

void stop_writing(OutQueue& queue) {
    std::lock_guard guard(queue.lock);
    queue.failed = true;
    queue.messages.clear();
}

void writer_loop(int fd, const std::shared_ptr<OutQueue>& queue) {
    // Nothing here should throw; should it, output stops as after a failed write, rather than
    // the exception ending the process from a plain thread.
    try {
        for (;;) {
            std::string message;
            {
                std::unique_lock guard(queue->lock);
                queue->ready.wait(guard, [&] { return queue->closed || !queue->messages.empty(); });
                if (queue->messages.empty()) return;
                message = std::move(queue->messages.front());
                queue->messages.pop_front();
            }
            // Written outside the lock, so that senders never wait for the pipe.
            if (!write_line(fd, message)) {
                stop_writing(*queue);
                return;
            }
        }
    } catch (...) {
        try {
            stop_writing(*queue);
        } catch (...) {
        }
    }
}

} // namespace

std::pair<Sender, WriterTask> spawn_writer(int fd) {
    auto queue = std::make_shared<OutQueue>();
    Sender sender;
    sender.queue_ = queue;
    WriterTask task;
    task.queue_ = queue;
    task.thread_ = std::thread([fd, queue] { writer_loop(fd, queue); });
    return {std::move(sender), std::move(task)};
}

void WriterTask::finish() {
    if (!queue_) return;
    {
        std::lock_guard guard(queue_->lock);
        queue_->closed = true;
    }
    queue_->ready.notify_all();
    if (thread_.joinable()) thread_.join();
}

WriterTask::~WriterTask() {
    finish();
}

// ---------------------------------------------------------------------------------------------
// The headless server

std::optional<json> id_of(const json& message) {
    if (!message.is_object() || !message.contains("method")) return std::nullopt;
    auto id = message.find("id");
    if (id == message.end()) return std::nullopt;
    return *id;
}

namespace {

constexpr std::string_view TRANSPORT = "stdio-headless";
// Deeper documents are refused before parsing: everything that walks a value recurses.
constexpr std::size_t MAX_DEPTH = 128;

struct CurrentSession {
    std::mutex lock;
    std::optional<std::string> id;
};

asio::awaitable<void> line_task(std::string line, Sender sender,
                                std::shared_ptr<CurrentSession> current,
                                std::shared_ptr<Core> core) {
    auto parsed = ide_core::json::parse_bounded(line, MAX_DEPTH);
    if (!parsed) {
        sender.send(jsonrpc::dump(jsonrpc::error(
            nullptr, -32700, fmt::format("Parse error: {}", parsed.error().message))));
        co_return;
    }
    json message = std::move(*parsed);
    std::optional<json> id = id_of(message);
    std::optional<std::string> snapshot;
    {
        std::lock_guard guard(current->lock);
        snapshot = current->id;
    }
    auto handling = core->handle(std::move(message), std::move(snapshot), std::string(TRANSPORT));
    Outcome outcome = co_await std::move(handling);
    if (outcome.reply) {
        if (outcome.new_session) {
            std::lock_guard guard(current->lock);
            current->id = outcome.new_session;
        }
        sender.send(jsonrpc::dump(*outcome.reply));
    } else if (outcome.session_failure && id) {
        sender.send(jsonrpc::dump(jsonrpc::error(*id, -32600, *outcome.session_failure)));
    }
}

struct Running {
    std::mutex lock;
    std::condition_variable idle;
    std::size_t count = 0;
};

} // namespace

void run_headless(Runtime& runtime, std::shared_ptr<Core> core, int in_fd, int out_fd) {
    auto [sender, writer] = spawn_writer(out_fd);
    auto current = std::make_shared<CurrentSession>();
    auto running = std::make_shared<Running>();
    auto start = [&runtime, sender, current, core, running](std::string line) {
        asio::co_spawn(runtime.io(), line_task(std::move(line), sender, current, core),
                       [running](std::exception_ptr failure) {
                           if (failure) {
                               try {
                                   std::rethrow_exception(failure);
                               } catch (const std::exception& e) {
                                   fmt::print(stderr, "vkiv-mcp: {}\n", e.what());
                               } catch (...) {
                               }
                           }
                           {
                               std::lock_guard guard(running->lock);
                               --running->count;
                           }
                           running->idle.notify_all();
                       });
    };
    LineReader reader(in_fd);
    while (auto line = reader.next()) {
        // Every line already read is handed to the loop at once, in order: a cancel written
        // right behind its call then reaches the loop before the call's first wait is over,
        // however the reader is scheduled.
        std::vector<std::string> batch;
        if (!ide_core::unicode::trim_white_space(*line).empty()) batch.push_back(std::move(*line));
        while (reader.buffered()) {
            auto more = reader.next();
            if (!more) break;
            if (!ide_core::unicode::trim_white_space(*more).empty())
                batch.push_back(std::move(*more));
        }
        if (batch.empty()) continue;
        {
            std::lock_guard guard(running->lock);
            running->count += batch.size();
        }
        asio::post(runtime.io(), [start, batch = std::move(batch)]() mutable {
            for (auto& one : batch)
                start(std::move(one));
        });
    }
    {
        std::unique_lock guard(running->lock);
        running->idle.wait(guard, [&] { return running->count == 0; });
    }
    writer.finish();
}

} // namespace ide_mcp::stdio
