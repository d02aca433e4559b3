#pragma once
// The debug session: `run` serves the Debug Adapter Protocol on two file descriptors, with one
// main loop that alone touches the session and writes to the editor and to the agent, one
// reader of the editor's messages and one reader per opened agent link.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "ide-core/channel.hpp"
#include "ide-kiv-attach/codec.hpp"
#include "ide-kiv-attach/link.hpp"
#include "ide-kiv-attach/pathmap.hpp"
#include "ide-kiv-attach/reply_bound.hpp"

namespace ide_kiv_attach {

using Json = nlohmann::json;

// One item for the main loop, from the editor's reader or an agent reader.
struct Msg {
    enum class Kind : std::uint8_t {
        ClientRequest,
        ClientEnded,
        AgentMessage,
        AgentClosed,
        AgentPastBound, // a line we do not parse whole: `head` holds what was read
    };
    Kind kind = Kind::ClientEnded;
    Json value;             // the request or the agent's message
    std::uint64_t link = 0; // which agent link an agent item comes from
    LineHead head;
    LineBound bound = LineBound::Values; // the bound an `AgentPastBound` line is past
};

// Joins the readers to the main loop; readers only send, the main loop alone receives.
using Channel = ide_core::Channel<Msg>;

// Which response shape an agent reply becomes.
enum class PendingKind : std::uint8_t {
    Hello = 0,
    SetBreakpoints = 1,
    StackTrace = 2,
    Scopes = 3,
    Variables = 4,
    Evaluate = 5,
    Relay = 6,
    Continue = 7,
    Reload = 8,
};

// One unanswered agent command.
struct Pending {
    Json request; // the DAP request the reply answers
    PendingKind kind = PendingKind::Relay;
    std::uint64_t link = 0; // the link the command went out on
};

class Adapter {
public:
    // `leaving` is raised by the editor's reader on its goodbye; sends to the agent heed it.
    Adapter(std::shared_ptr<Channel> channel, int out_fd, StopFlag leaving = nullptr);
    ~Adapter();
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    // The main loop: returns when the session ends.
    void serve();

    // One request from the editor.
    void on_dap(const Json& request);

    // Writing to the editor.
    void send(Json message);
    void event(std::string_view name, Json body);
    void output(std::string_view category, std::string_view text);
    void respond(const Json& request, bool success, Json body,
                 std::optional<std::string> message = std::nullopt);

    // Sends one agent command and remembers the request until the reply comes.
    void ask_agent(std::string_view command, Json object, PendingKind kind, const Json& request);

private:
    void attach(const Json& request, const Json& arguments);
    void on_agent_message(Json message);
    void on_agent_closed(std::uint64_t link);
    void on_agent_past_bound(LineHead head, LineBound bound);
    // The unanswered command a reply's "id" names, taken out of the table.
    std::optional<Pending> take_pending(const Json& reply);
    void on_hello_reply(const Json& request, const Json& reply);
    void on_reply(const Pending& entry, Json reply);
    void on_failed_reply(const Pending& entry, const Json& reply);
    // False when `name` is no event the editor is told of.
    bool on_agent_event(const std::string& name, const Json& message);
    Json stack_frames(const Json& frames) const;
    void disconnect(const Json& request);
    void set_breakpoints(const Json& request, const Json& arguments);
    void end();

    std::shared_ptr<Channel> channel_;
    int out_fd_;
    StopFlag leaving_;
    PathMap paths_;
    std::string role_ = "server";
    std::optional<std::string> token_;
    std::unordered_map<std::uint64_t, Pending> pending_;
    std::uint64_t seq_ = 0;
    std::unique_ptr<LineWriter> writer_;
    std::uint64_t writer_link_ = 0; // the link `writer_` belongs to
    std::uint64_t links_opened_ = 0;
    std::uint64_t next_id_ = 0;
    Encoding encoding_ = Encoding::Utf8;
    bool quit_ = false;
};

// Serves one debug session on `input_fd` (framed DAP requests) and `output_fd`.
void run(int input_fd, int output_fd);

} // namespace ide_kiv_attach
