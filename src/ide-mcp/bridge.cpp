// The bridge relay: every input line goes to the IDE's MCP endpoint as one HTTP request, and
// what comes back is written as output lines.

#include "ide-mcp/stdio.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-core/unicode.hpp"
#include "ide-mcp/client.hpp"
#include "ide-mcp/core.hpp"

namespace ide_mcp::stdio {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t BRIDGE_ERROR = -32000;

constexpr std::string_view UNREACHABLE =
    "连不上 Vorn KIV IDE 的 MCP 服务（{}）。确认 IDE 已打开该工程并启用了 MCP。";
constexpr std::string_view TOKEN_REFUSED = "IDE 拒绝了令牌；IDE 可能已重启，重新连接。";
constexpr std::string_view SESSION_EXPIRED = "会话已失效（IDE 重启过），请重新初始化。";
constexpr std::string_view HTTP_FAILURE = "IDE 返回 HTTP {}：{}";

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

// Nesting deeper than this is taken for no JSON: copying or writing such an id back would
// recurse once per level.
constexpr std::size_t BRIDGE_MAX_DEPTH = 128;

// The id of a line that is a JSON request; none for notifications, responses and non-JSON.
std::optional<nlohmann::json> request_id(const std::string& line) {
    auto message = ide_core::json::parse_bounded(line, BRIDGE_MAX_DEPTH);
    if (!message) return std::nullopt;
    return id_of(*message);
}

void error_reply(const Sender& sender, const std::optional<nlohmann::json>& id,
                 std::string_view message) {
    if (!id) return;
    sender.send(jsonrpc::dump(jsonrpc::error(*id, BRIDGE_ERROR, message)));
}

// A 200 answer: each "data:" line of an event stream, or the whole body as one line.
void relay_body(const Sender& sender, const client::HttpResponse& response) {
    std::string text = response.text();
    const std::string* type = response.header("Content-Type");
    if (type && type->starts_with("text/event-stream")) {
        std::string_view rest = text;
        for (;;) {
            auto lf = rest.find('\n');
            std::string_view line = rest.substr(0, lf);
            if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            if (line.starts_with("data:")) {
                sender.send(std::string(ide_core::unicode::trim_white_space(line.substr(5))));
            }
            if (lf == std::string_view::npos) break;
            rest.remove_prefix(lf + 1);
        }
        return;
    }
    std::string line(ide_core::unicode::trim_white_space(text));
    for (char& c : line) {
        if (c == '\n') c = ' ';
    }
    sender.send(std::move(line));
}

asio::awaitable<void> bridge_line_task(std::string line, client::McpHttpClient client,
                                       Sender sender, std::shared_ptr<SessionHolder> session) {
    std::optional<nlohmann::json> id = request_id(line);

    std::optional<std::string> sent_session = session->get();
    auto response = co_await client.post(std::move(line), sent_session);
    if (!response) {
        error_reply(sender, id, fmt::format(UNREACHABLE, response.error().message));
        co_return;
    }
    if (const std::string* new_session = response->header("Mcp-Session-Id"))
        session->set(*new_session);

    switch (response->status) {
    case 200:
        relay_body(sender, *response);
        break;
    case 202:
    case 204:
        break;
    case 401:
        error_reply(sender, id, TOKEN_REFUSED);
        break;
    case 404:
        // The IDE no longer knows the session (it restarted): forget it, so that the agent's
        // new initialize goes out without it and the relay recovers without a restart.
        if (sent_session) session->clear_if(*sent_session);
        error_reply(sender, id, SESSION_EXPIRED);
        break;
    default:
        error_reply(sender, id, fmt::format(HTTP_FAILURE, response->status, response->text()));
        break;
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
    auto [sender, writer] = spawn_writer(out_fd);
    auto session = std::make_shared<SessionHolder>();
    client::McpHttpClient client(endpoint_dir);
    TaskSet tasks;
    LineReader reader(in_fd);

    // End of input and a read error end the reading alike.
    while (auto line = reader.next()) {
        if (ide_core::unicode::trim_white_space(*line).empty()) continue;
        tasks.started();
        asio::co_spawn(runtime.io(), bridge_line_task(std::move(*line), client, sender, session),
                       [&tasks](std::exception_ptr) { tasks.finished(); });
    }

    tasks.wait();
    if (auto id = session->get()) close_session(runtime.io(), client, std::move(*id));
    writer.finish();
}

} // namespace ide_mcp::stdio
