// The bridge relay: every input line goes to the IDE's MCP endpoint as one HTTP request, and
// what comes back is written as output lines.

#include "ide-mcp/stdio.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <new>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-core/unicode.hpp"
#include "ide-mcp/client.hpp"
#include "ide-mcp/core.hpp"
#include "ide-vfs/path.hpp"

namespace ide_mcp::stdio {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t BRIDGE_ERROR = -32000;

constexpr std::string_view UNREACHABLE =
    "连不上 Vorn KIV IDE 的 MCP 服务（{}）。确认 IDE 已打开该工程并启用了 MCP。";
constexpr std::string_view TOKEN_REFUSED = "IDE 拒绝了令牌；IDE 可能已重启，重新连接。";
constexpr std::string_view SESSION_EXPIRED = "会话已失效（IDE 重启过），请重新初始化。";
constexpr std::string_view HTTP_FAILURE = "IDE 返回 HTTP {}：{}";
constexpr std::string_view ANSWER_TOO_LARGE = "IDE 的回答太大（超过 {} MB），没有转发。";
constexpr std::string_view SESSION_ID_REFUSED =
    "IDE 返回的 Mcp-Session-Id 含控制字符，已拒绝这个回答。";
constexpr std::string_view OUT_OF_MEMORY = "内存不足，这条请求没有转发完。";
constexpr std::string_view RELAY_FAILED = "转发这条请求时出错（{}）。";
// A failing answer's body is quoted up to this many bytes.
constexpr std::size_t QUOTED_BYTES = 4096;
constexpr std::string_view QUOTE_CUT = "{}…（另有 {} 字节未显示）";
constexpr std::string_view LINE_TOO_LONG = "这一行超过 {} 字节，没有转发。";

// The endpoint's session id, shared by the run and its line tasks. The lock is held only to
// copy or change the text, never across a request.
class SessionHolder {
public:
    std::optional<std::string> get() const {
        std::lock_guard guard(lock_);
        return id_;
    }
    void set(std::string id) {
        std::lock_guard guard(lock_);
        id_ = std::move(id);
    }
    // Forgets the id only when it is still `stale`: a newer id from another answer stays.
    void clear_if(const std::string& stale) {
        std::lock_guard guard(lock_);
        if (id_ == stale) id_.reset();
    }

private:
    mutable std::mutex lock_;
    std::optional<std::string> id_;
};

// Counts the running line tasks so that the closing can wait for all of them.
class TaskSet {
public:
    void started() {
        std::lock_guard guard(lock_);
        ++running_;
    }
    void finished() {
        std::lock_guard guard(lock_);
        if (--running_ == 0) idle_.notify_all();
    }
    void wait() {
        std::unique_lock guard(lock_);
        idle_.wait(guard, [this] { return running_ == 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

void error_reply(const Sender& sender, const std::optional<nlohmann::json>& id,
                 std::string message) {
    if (!id) return;
    nlohmann::json reply = jsonrpc::error(*id, BRIDGE_ERROR, {});
    // Moved in, not copied: the message may quote a whole answer.
    reply["error"]["message"] = std::move(message);
    sender.send(jsonrpc::dump(reply));
}

// Keeps only `part` of `text`, a view into it, in text's own buffer.
void keep_only(std::string& text, std::string_view part) {
    auto start = static_cast<std::size_t>(part.data() - text.data());
    text.resize(start + part.size());
    text.erase(0, start);
}

// A 200 answer: each "data:" line of an event stream, or the whole body as one line. The lines
// are made in the body's own buffer and go out as one message, their invalid UTF-8 replaced
// as they are written: a large answer is held once.
void relay_body(const Sender& sender, client::HttpResponse response) {
    const bool events = [&] {
        const std::string* type = response.header("Content-Type");
        return type && type->starts_with("text/event-stream");
    }();
    std::string body = std::move(response.body);
    if (events) {
        // Each data line is shorter than the line it came from, so what is written never
        // overtakes what is still to be read.
        std::size_t out = 0;
        bool any = false;
        std::size_t at = 0;
        for (;;) {
            const std::size_t lf = body.find('\n', at);
            std::string_view line(body.data() + at,
                                  (lf == std::string::npos ? body.size() : lf) - at);
            if (lf != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
            if (line.starts_with("data:")) {
                const std::string_view data = ide_core::unicode::trim_white_space(line.substr(5));
                if (any) body[out++] = '\n';
                std::memmove(body.data() + out, data.data(), data.size());
                out += data.size();
                any = true;
            }
            if (lf == std::string::npos) break;
            at = lf + 1;
        }
        if (!any) return;
        body.resize(out);
        sender.send_lossy(std::move(body));
        return;
    }
    keep_only(body, ide_core::unicode::trim_white_space(body));
    for (char& c : body) {
        if (c == '\n') c = ' ';
    }
    sender.send_lossy(std::move(body));
}

// At most QUOTED_BYTES of a failing answer's body, cut where a character ends, then how much
// was left out.
std::string quoted_body(std::string_view body) {
    if (body.size() <= QUOTED_BYTES) return ide_vfs::path::display(body);
    std::size_t cut = QUOTED_BYTES;
    // Back to the start of the character the cut falls in, if any.
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80; ++i)
        --cut;
    return fmt::format(QUOTE_CUT, ide_vfs::path::display(body.substr(0, cut)), body.size() - cut);
}

// The reply to a failed exchange: the bound and our own words, else the client's error.
std::string failure_text(const ide_core::IdeError& error, std::size_t max_answer_bytes) {
    if (error.message == client::ANSWER_TOO_LARGE)
        return fmt::format(ANSWER_TOO_LARGE, max_answer_bytes >> 20);
    return fmt::format(UNREACHABLE, error.message);
}

asio::awaitable<void> relay(std::string line, const std::optional<nlohmann::json>& id,
                            const client::McpHttpClient& client, const Sender& sender,
                            SessionHolder& session) {
    std::optional<std::string> sent_session = session.get();
    auto response = co_await client.post(std::move(line), sent_session);
    if (!response) {
        error_reply(sender, id, failure_text(response.error(), client.max_answer_bytes()));
        co_return;
    }
    if (const std::string* new_session = response->header("Mcp-Session-Id")) {
        // Sent back in every later request's head, where a line break would start a header.
        if (!client::is_header_value(*new_session)) {
            error_reply(sender, id, std::string(SESSION_ID_REFUSED));
            co_return;
        }
        session.set(*new_session);
    }

    switch (response->status) {
    case 200:
        relay_body(sender, std::move(*response));
        break;
    case 202:
    case 204:
        break;
    case 401:
        error_reply(sender, id, std::string(TOKEN_REFUSED));
        break;
    case 404:
        // The IDE no longer knows the session (it restarted): forget it, so that the agent's
        // new initialize goes out without it and the relay recovers without a restart.
        if (sent_session) session.clear_if(*sent_session);
        error_reply(sender, id, std::string(SESSION_EXPIRED));
        break;
    default: {
        const auto status = response->status;
        error_reply(sender, id, fmt::format(HTTP_FAILURE, status, quoted_body(response->body)));
        break;
    }
    }
}

// One input line: whatever goes wrong on its way, even memory running out, a request still
// gets its error reply.
asio::awaitable<void> bridge_line_task(std::string line, client::McpHttpClient client,
                                       Sender sender, std::shared_ptr<SessionHolder> session) {
    std::optional<nlohmann::json> id;
    try {
        id = request_id_of(line);
        co_await relay(std::move(line), id, client, sender, *session);
    } catch (const std::bad_alloc&) {
        error_reply(sender, id, std::string(OUT_OF_MEMORY));
    } catch (const std::exception& e) {
        error_reply(sender, id, fmt::format(RELAY_FAILED, e.what()));
    }
}

// A failure that got past a line task's own replies (one while replying): said on standard
// error, as nothing else can carry it.
void say(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        fmt::print(stderr, "vkiv-mcp: {}\n", e.what());
    } catch (...) {
    }
}

// The next input line; a line that cannot even be held ends the input like a read error.
std::optional<std::string> next_line(LineReader& reader) {
    try {
        return reader.next();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Ends the endpoint's session; whatever happens is of no interest.
void close_session(asio::io_context& io, const client::McpHttpClient& client, std::string session) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    asio::co_spawn(
        io,
        [](client::McpHttpClient client, std::string session) -> asio::awaitable<void> {
            (void)co_await client.delete_session(std::move(session));
        }(client, std::move(session)),
        [done](std::exception_ptr) { done->set_value(); });
    finished.wait();
}

} // namespace

void run_bridge(Runtime& runtime, const std::filesystem::path& endpoint_dir, int in_fd,
                int out_fd) {
    run_bridge(runtime, endpoint_dir, in_fd, out_fd, client::MAX_ANSWER_BYTES);
}

void run_bridge(Runtime& runtime, const std::filesystem::path& endpoint_dir, int in_fd, int out_fd,
                std::size_t max_answer_bytes, std::size_t max_line) {
    auto [sender, writer] = spawn_writer(out_fd);
    auto session = std::make_shared<SessionHolder>();
    client::McpHttpClient client(endpoint_dir, max_answer_bytes);
    TaskSet tasks;
    LineReader reader(in_fd, max_line);

    // End of input and a read error end the reading alike.
    while (auto line = next_line(reader)) {
        if (reader.too_long()) {
            // Not sent: answered here, with the id its head shows, as a line that is no JSON
            // without one.
            if (auto id = id_in_head(*line))
                error_reply(sender, id, fmt::format(LINE_TOO_LONG, max_line));
            else
                sender.send(jsonrpc::dump(too_long_reply(*line, max_line)));
            continue;
        }
        if (ide_core::unicode::trim_white_space(*line).empty()) continue;
        tasks.started();
        try {
            asio::co_spawn(runtime.io(),
                           bridge_line_task(std::move(*line), client, sender, session),
                           [&tasks](std::exception_ptr failure) {
                               if (failure) say(failure);
                               tasks.finished();
                           });
        } catch (const std::exception& e) {
            // No room even to start the task: the line is lost, but the relay goes on.
            tasks.finished();
            fmt::print(stderr, "vkiv-mcp: {}\n", e.what());
        }
    }

    tasks.wait();
    if (auto id = session->get()) close_session(runtime.io(), client, std::move(*id));
    writer.finish();
}

} // namespace ide_mcp::stdio
