// The headless transport: lines in, one task per line, replies out through one writer.

#include "ide-mcp/stdio.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-core/unicode.hpp"
#include "ide-mcp/core.hpp"
#include "ide-mcp/runtime.hpp"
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

std::string LineReader::take(std::size_t end, std::size_t next) {
    // A large line takes the buffer itself rather than a copy; the little read behind it moves.
    if (start_ == 0 && end >= LINE_HEAD_BYTES) {
        std::string rest = buffer_.substr(next);
        std::string line = std::move(buffer_);
        line.resize(end);
        buffer_ = std::move(rest);
        start_ = 0;
        return line;
    }
    std::string line = buffer_.substr(start_, end - start_);
    start_ = next;
    return line;
}

std::optional<std::string> LineReader::next() {
    too_long_ = false;
    const std::size_t head_bytes = std::min(LINE_HEAD_BYTES, max_line_);
    std::size_t scanned = start_;
    for (;;) {
        auto nl = buffer_.find('\n', scanned);
        if (nl != std::string::npos || (done_ && (start_ < buffer_.size() || skipping_))) {
            const std::size_t end = nl != std::string::npos ? nl : buffer_.size();
            const std::size_t next = nl != std::string::npos ? nl + 1 : buffer_.size();
            if (skipping_ || end - start_ > max_line_) {
                if (!skipping_) {
                    head_ = buffer_.substr(start_, head_bytes);
                    // The buffer grew to hold the line: only what follows it is kept, in a
                    // buffer of its own size, so the line's memory goes back now (assigning a
                    // short text would keep the large buffer).
                    buffer_.substr(next).swap(buffer_);
                    start_ = 0;
                } else {
                    start_ = next;
                }
                skipping_ = false;
                too_long_ = true;
                // The buffer's growth went through the heap, which keeps what is freed.
                give_back_freed_memory();
                return std::exchange(head_, std::string());
            }
            std::string line = take(end, next);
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
        if (!skipping_ && buffer_.size() - start_ > max_line_) {
            // Past the bound: only the head is kept, the rest is dropped as it comes.
            head_ = buffer_.substr(start_, head_bytes);
            skipping_ = true;
            // Nothing more of it is held: the memory it took goes back, not only its bytes.
            std::string().swap(buffer_);
        }
        if (skipping_) {
            buffer_.clear();
        } else {
            buffer_.erase(0, start_);
        }
        start_ = 0;
        scanned = buffer_.size();
        char chunk[8192];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A read failure ends the input; a partial line is no line.
            done_ = true;
            skipping_ = false;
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

struct OutMessage {
    std::string text;
    bool lossy = false;
};

struct OutQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<OutMessage> messages;
    bool closed = false;
    bool failed = false;

    void push(OutMessage message) {
        {
            std::lock_guard guard(lock);
            if (failed) return;
            messages.push_back(std::move(message));
        }
        ready.notify_one();
    }
};

void Sender::send(std::string message) const {
    if (queue_) queue_->push({std::move(message), false});
}

void Sender::send_lossy(std::string bytes) const {
    if (queue_) queue_->push({std::move(bytes), true});
}

namespace {

// Bytes replaced piece by piece as they are written.
constexpr std::size_t LOSSY_PIECE = 64 * 1024;

// `bytes` with invalid UTF-8 replaced, written in pieces. A sequence takes at most three
// continuation bytes after its first: a cut before a byte that is none, or after four of them,
// never splits one, so each piece is replaced alone as the whole would be.
bool write_lossy(int fd, std::string_view bytes) {
    auto continuation = [&](std::size_t i) {
        return (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
    };
    while (!bytes.empty()) {
        std::size_t cut = std::min(bytes.size(), LOSSY_PIECE);
        for (int i = 0; i < 4 && cut < bytes.size() && continuation(cut); ++i)
            ++cut;
        if (!ide_vfs::path::write_all(fd, ide_vfs::path::display(bytes.substr(0, cut))))
            return false;
        bytes.remove_prefix(cut);
    }
    return true;
}

// The message and its line feed. A message that fills its buffer (a large answer) is written
// as it is and the line feed after it: appending would copy it whole.
bool write_line(int fd, OutMessage& out) {
    std::string& message = out.text;
    if (out.lossy && !ide_core::unicode::is_valid_utf8(message))
        return write_lossy(fd, message) && ide_vfs::path::write_all(fd, "\n");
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
            OutMessage message;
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

// Deeper documents are refused before parsing: everything that walks a value recurses.
constexpr std::size_t MAX_DEPTH = 128;

// Follows the members of the object a line holds, without keeping any value but the id: a
// line's "method" and its "id", when that is no list or object.
class MemberScan final : public nlohmann::json_sax<json> {
public:
    std::optional<json> id;
    bool has_id = false;
    bool id_structured = false;
    bool has_method = false;

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t& v) override {
        // Only the id is kept: any other string, however long, is not copied.
        return at_id_ ? value(v) : value(nullptr);
    }
    bool binary(binary_t&) override { return value(nullptr); }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t& name) override {
        last_was_id_ = false;
        at_id_ = depth_ == 1 && name == "id";
        if (depth_ == 1 && name == "method") has_method = true;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        // A line that is no object is no request.
        if (depth_ == 0) return false;
        return open();
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // A number cut by the end of a line's head may have had more digits.
        if (last_was_id_ && id && id->is_number()) id.reset();
        return false;
    }

private:
    bool value(json v) {
        last_was_id_ = depth_ == 1 && at_id_;
        if (last_was_id_) {
            has_id = true;
            id_structured = false;
            id = std::move(v);
        }
        at_id_ = false;
        return depth_ > 0;
    }
    bool open() {
        if (depth_ == 1 && at_id_) {
            has_id = true;
            id_structured = true;
            id.reset();
        }
        at_id_ = false;
        last_was_id_ = false;
        return ++depth_ <= MAX_DEPTH;
    }
    bool close() {
        last_was_id_ = false;
        at_id_ = false;
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool at_id_ = false;
    bool last_was_id_ = false;
};

// Scans `text`; false where it is no JSON (or, when `whole`, more than one value).
bool scan(std::string_view text, MemberScan& found, bool whole) {
    try {
        return json::sax_parse(text, &found, json::input_format_t::json, whole);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::optional<json> id_in_head(std::string_view head) {
    MemberScan found;
    (void)scan(head, found, false);
    return found.id;
}

std::optional<json> request_id_of(std::string_view line) {
    // The parser takes a NUL byte for the end of the input; such a line is no JSON anyway.
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    MemberScan found;
    // Long strings are scanned as "": the parser would hold each twice more. An id that reads
    // "" may be one of them, and is read from the line itself.
    const auto shortened = ide_core::json::without_long_strings(line);
    if (!scan(shortened ? *shortened : line, found, true)) return std::nullopt;
    if (shortened && found.id && found.id->is_string() &&
        found.id->get_ref<const std::string&>().empty()) {
        found = MemberScan();
        if (!scan(line, found, true)) return std::nullopt;
    }
    if (!found.has_method || !found.has_id) return std::nullopt;
    if (!found.id_structured) return found.id;
    // An id that is a list or an object is rare and small: the whole line is parsed for it.
    auto message = ide_core::json::parse_bounded(line, MAX_DEPTH);
    if (!message) return std::nullopt;
    return id_of(*message);
}

json too_long_reply(std::string_view head, std::size_t max_line) {
    if (auto id = id_in_head(head))
        return jsonrpc::error(*id, -32600,
                              fmt::format("Invalid Request: line longer than {} bytes", max_line));
    return jsonrpc::error(nullptr, -32700,
                          fmt::format("Parse error: line longer than {} bytes", max_line));
}

namespace {

constexpr std::string_view TRANSPORT = "stdio-headless";

struct CurrentSession {
    std::mutex lock;
    std::optional<std::string> id;
};

asio::awaitable<void> line_task(std::string line, Sender sender,
                                std::shared_ptr<CurrentSession> current,
                                std::shared_ptr<Core> core) {
    // The line is used up: its longest string becomes the message's, and what is left of it
    // would be a second copy while the call runs.
    auto parsed = ide_core::json::parse_bounded(std::move(line), MAX_DEPTH);
    std::string().swap(line);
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

void run_headless(Runtime& runtime, std::shared_ptr<Core> core, int in_fd, int out_fd,
                  std::size_t max_line) {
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
    LineReader reader(in_fd, max_line);
    // A line past the bound is answered here from its head; any other line that is not blank
    // joins the batch.
    auto keep = [&](std::vector<std::string>& batch, std::string line) {
        if (reader.too_long()) {
            sender.send(jsonrpc::dump(too_long_reply(line, max_line)));
        } else if (!ide_core::unicode::trim_white_space(line).empty()) {
            batch.push_back(std::move(line));
        }
    };
    // No room for a line: the input ends there as on a read failure.
    auto next_line = [&]() -> std::optional<std::string> {
        try {
            return reader.next();
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
    };
    while (auto line = next_line()) {
        // Every line already read is handed to the loop at once, in order: a cancel written
        // right behind its call then reaches the loop before the call's first wait is over,
        // however the reader is scheduled.
        std::vector<std::string> batch;
        keep(batch, std::move(*line));
        while (reader.buffered()) {
            auto more = next_line();
            if (!more) break;
            keep(batch, std::move(*more));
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
