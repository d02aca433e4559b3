/*
 * Carries a debug session between an editor, which speaks framed DAP messages, and an agent, which
 * speaks JSON lines. A detached thread reads the editor's frames into a channel, and serve() takes
 * messages from that channel one at a time, whether they come from the editor or the agent. A
 * command to the agent gets an id, and pending_ ties that id to the editor's request until a
 * reply, a refusal or the loss of the link answers it. The reader thread shares just the channel
 * and the leaving flag with the adapter, so the pending table needs no lock here.
 */
#include "ide-kiv-attach/session.hpp"

#include <cerrno>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-attach/dap_protocol.hpp"
#include "ide-kiv-attach/reply_bound.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_attach {

namespace {

constexpr std::string_view NOT_ATTACHED = "还没有开始调试";
constexpr std::string_view SEND_FAILED = "发送给代理失败：{}";
constexpr std::string_view LINK_LOST = "与调试代理的连接已断开";
constexpr std::string_view REPLY_TOO_LARGE = "调试代理的回复太大（超过 {} 个值），没有显示";
constexpr std::string_view REPLY_TOO_DEEP = "调试代理的回复嵌套太深（超过 {} 层），没有显示";
constexpr std::string_view LINK_LOST_CONSOLE = "[kiv] 与调试代理的连接已断开，游戏继续运行。\n";
// Filled in this order: event name, bound, what was left unread. The last one brings its own
// trailing space when it lists names, so none stands before the words after it.
constexpr std::string_view EVENT_TOO_LARGE =
    "[kiv] 调试代理的 {} 事件太大（超过 {} 个值），{}没有显示。\n";
constexpr std::string_view EVENT_TOO_DEEP =
    "[kiv] 调试代理的 {} 事件嵌套太深（超过 {} 层），{}没有显示。\n";
constexpr std::string_view NAMES_AND_MORE = "{} 等 {} 项";
constexpr std::string_view THE_REST = "其余部分";
constexpr std::string_view NAME_CUT = "…";

// The reply's "id" as a command id: a JSON integer that is not negative.
std::optional<std::uint64_t> reply_id(const Json& message) {
    auto it = message.find("id");
    if (it == message.end()) return std::nullopt;
    // Unsigned is tested first because is_number_integer is true for it as well, and an id above
    // the signed 64-bit range would turn negative in the branch below. An id of -1, 3.0 or "3"
    // gives nullopt.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// A left-out name as the note shows it: decoded as the event's texts are, its first few dozen
// characters, marked where it goes on.
std::string shown_name(const LeftOutName& left_out, Encoding encoding) {
    std::string name = left_out.name;
    // Decoding only what was kept decodes as the whole name would: it holds no character past
    // U+00FF, and the kept part decodes to more than is shown.
    if (!left_out.is_text) name = decode_value(Json(std::move(name)), encoding).get<std::string>();
    std::string shown = ide_core::unicode::truncate_chars(name, LeftOutName::SHOWN_CHARS);
    // Either cut calls for the mark: a name of 40 letters is kept whole, so cut is false, yet only
    // 32 of them are shown.
    if (left_out.cut || shown.size() < name.size()) shown += NAME_CUT;
    return shown;
}

// "locals、upvalues ", "a、b、c 等 5 项 ", or "其余部分" when no list or object was left out.
std::string left_out_names(const LineHead& head, Encoding encoding) {
    if (head.left_out.empty()) return std::string(THE_REST);
    std::vector<std::string> names;
    for (const auto& name : head.left_out)
        names.push_back(shown_name(name, encoding));
    std::string joined = fmt::format("{}", fmt::join(names, "、"));
    // With five left out and three named, the total 5 is added; with two of two named, the list
    // stands alone.
    if (head.left_out_count > names.size())
        joined = fmt::format(NAMES_AND_MORE, joined, head.left_out_count);
    return joined + " ";
}

// These are the commands that on_dap passes to disconnect(); a new way to end the session has to
// be added in both places.
bool is_goodbye(const Json& request) {
    auto command = dap::str_of(request, "command");
    return command == "disconnect" || command == "terminate";
}

// Raises `leaving` before the main loop sees a goodbye, so that a send it is stuck in gives
// way for it.
void client_reader(int fd, std::shared_ptr<Channel> channel, StopFlag leaving) {
    dap::FrameReader reader([fd](char* buf, std::size_t len) { return ::read(fd, buf, len); });
    while (auto value = reader.next()) {
        if (is_goodbye(*value)) leaving->store(true, std::memory_order_release);
        // A refused message means nobody is receiving any more, so the thread ends without a
        // ClientEnded.
        if (!channel->send(Msg{Msg::Kind::ClientRequest, std::move(*value), 0, {}, {}})) return;
    }
    // The end of the input counts as a goodbye too. The flag goes up before the message is queued,
    // since the main loop may be stuck in a send and unable to receive it.
    leaving->store(true, std::memory_order_release);
    channel->send(Msg{Msg::Kind::ClientEnded, nullptr, 0, {}, {}});
}

} // namespace

Adapter::Adapter(std::shared_ptr<Channel> channel, int out_fd, StopFlag leaving)
    : channel_(std::move(channel)), out_fd_(out_fd), leaving_(std::move(leaving)) {}

Adapter::~Adapter() = default;

// Responses and events both go out through here, so they share one rising sequence number.
void Adapter::send(Json message) {
    message["seq"] = ++seq_;
    // The editor gone or the pipe broken: nothing to do about it.
    (void)ide_vfs::path::write_all(out_fd_, dap::frame(message));
}

void Adapter::event(std::string_view name, Json body) {
    send(Json{{"type", "event"}, {"event", name}, {"body", std::move(body)}});
}

void Adapter::output(std::string_view category, std::string_view text) {
    event("output", Json{{"category", category}, {"output", text}});
}

// The editor pairs a response with its request by request_seq, so the request must be the original
// one, with its seq and command intact.
void Adapter::respond(const Json& request, bool success, Json body,
                      std::optional<std::string> message) {
    Json response{
        {"type", "response"},      {"request_seq", dap::member(request, "seq")},
        {"success", success},      {"command", dap::member(request, "command")},
        {"body", std::move(body)},
    };
    if (message) response["message"] = std::move(*message);
    send(std::move(response));
}

// Sends a command under a fresh id and remembers the request for the reply. Without a link, or
// when the send fails, the request is refused at once and no entry is left behind.
void Adapter::ask_agent(std::string_view command, Json object, PendingKind kind,
                        const Json& request) {
    if (!writer_) {
        respond(request, false, nullptr, std::string(NOT_ATTACHED));
        return;
    }
    std::uint64_t id = ++next_id_;
    object["id"] = id;
    object["cmd"] = command;
    std::string line = encode_line(encoding_, object);
    if (auto sent = writer_->send_line(line); !sent) {
        respond(request, false, nullptr, fmt::format(SEND_FAILED, sent.error().message));
        return;
    }
    // Adding the entry after the send loses no reply: replies are handled by serve() on this same
    // thread, so none is looked up before this returns. The link number lets on_agent_closed tell
    // which commands died with which link.
    pending_[id] = Pending{request, kind, writer_link_};
}

void Adapter::on_agent_message(Json raw) {
    // Moved, never copied: a reply may be tens of megabytes.
    Json message = decode_value(std::move(raw), encoding_);
    if (!message.is_object()) return;
    // A string "ev" makes the message an event even if it also has an id; the rest are taken as
    // replies, and one whose id is not pending is dropped.
    if (auto ev = message.find("ev"); ev != message.end() && ev->is_string()) {
        on_agent_event(ev->get<std::string>(), message);
        return;
    }
    auto taken = take_pending(message);
    if (!taken) return;
    Pending entry = std::move(*taken);
    auto ok = message.find("ok");
    // Only a literal true is success: a missing "ok", or 1 in its place, goes to on_failed_reply.
    if (ok != message.end() && ok->is_boolean() && ok->get<bool>()) {
        if (entry.kind == PendingKind::Hello) {
            on_hello_reply(entry.request, message);
        } else {
            on_reply(entry, std::move(message));
        }
    } else {
        on_failed_reply(entry, message);
    }
}

// Follows the same split into events and replies as on_agent_message, working from the head alone.
// A reply is refused even when its "ok" is true, because its contents were not read.
void Adapter::on_agent_past_bound(LineHead head, LineBound bound) {
    const bool deep = bound == LineBound::Depth;
    Json message = decode_value(std::move(head.members), encoding_);
    if (auto ev = message.find("ev"); ev != message.end() && ev->is_string()) {
        // The event is shown from what its head holds; what was left unread is said once.
        std::string name = ev->get<std::string>();
        // When on_agent_event returns false, the note about unread parts is left out as well.
        if (!on_agent_event(name, message)) return;
        std::string unread = left_out_names(head, encoding_);
        output("console", deep ? fmt::format(EVENT_TOO_DEEP, name, dap::MAX_DEPTH, unread)
                               : fmt::format(EVENT_TOO_LARGE, name, MAX_LINE_VALUES, unread));
        return;
    }
    // A reply refuses its request, which would otherwise wait for good.
    if (auto entry = take_pending(message))
        respond(entry->request, false, nullptr,
                deep ? fmt::format(REPLY_TOO_DEEP, dap::MAX_DEPTH)
                     : fmt::format(REPLY_TOO_LARGE, MAX_LINE_VALUES));
}

// Taking removes the entry, so a second reply with the same id finds nothing and the editor gets
// no second response.
std::optional<Pending> Adapter::take_pending(const Json& reply) {
    auto id = reply_id(reply);
    if (!id) return std::nullopt;
    auto it = pending_.find(*id);
    if (it == pending_.end()) return std::nullopt;
    // Moved out before the erase, which destroys the stored entry.
    Pending entry = std::move(it->second);
    pending_.erase(it);
    return entry;
}

void Adapter::on_failed_reply(const Pending& entry, const Json& reply) {
    std::string text = dap::str_of(reply, "error").value_or("failed");
    // A failed reload is still a successful response, so that the editor receives the results next
    // to the error text instead of a bare message.
    if (entry.kind == PendingKind::Reload) {
        respond(entry.request, true,
                Json{{"results", dap::member(reply, "results")}, {"ok", false}, {"error", text}});
        return;
    }
    respond(entry.request, false, nullptr, std::move(text));
}

void Adapter::on_agent_closed(std::uint64_t link) {
    // Without a writer the loss was already dealt with, and the editor must not be told of it
    // twice.
    if (!writer_) return;
    if (link != writer_link_) {
        // A link that a later attach replaced has ended: only its own commands are lost;
        // the current link carries on.
        std::vector<Json> lost;
        // If link 1 was replaced by link 2, entries sent over 1 are taken out and refused while
        // those of 2 stay. erase() returns the next entry, so the iterator moves on only in the
        // other branch.
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.link == link) {
                lost.push_back(std::move(it->second.request));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& request : lost)
            respond(request, false, nullptr, std::string(LINK_LOST));
        return;
    }
    // From here on ask_agent refuses new commands as not attached.
    writer_.reset();
    auto lost = std::move(pending_);
    // A moved-from map has no promised contents, so it is emptied outright.
    pending_.clear();
    for (const auto& [id, entry] : lost)
        respond(entry.request, false, nullptr, std::string(LINK_LOST));
    output("console", LINK_LOST_CONSOLE);
    // Comes last, after the open requests are answered and the console note is out, as it tells
    // the editor that debugging is over.
    event("terminated", Json::object());
}

// Also runs when no agent was ever attached. Closing the channel lets threads that still send into
// it notice that the session is over.
void Adapter::end() {
    if (writer_) {
        (void)writer_->close();
        writer_.reset();
    }
    channel_->close();
}

void Adapter::serve() {
    for (;;) {
        Msg msg = channel_->receive();
        switch (msg.kind) {
        case Msg::Kind::ClientRequest:
            on_dap(msg.value);
            break;
        case Msg::Kind::ClientEnded:
            // The editor is gone, so there is nobody to answer.
            end();
            return;
        case Msg::Kind::AgentMessage:
            on_agent_message(std::move(msg.value));
            break;
        case Msg::Kind::AgentClosed:
            on_agent_closed(msg.link);
            break;
        case Msg::Kind::AgentPastBound:
            on_agent_past_bound(std::move(msg.head), msg.bound);
            break;
        }
        // Checked after the handler, so the response to the disconnect is already written when the
        // link closes.
        if (quit_) {
            end();
            return;
        }
    }
}

void run(int input_fd, int output_fd) {
    auto channel = std::make_shared<Channel>();
    auto leaving = std::make_shared<std::atomic<bool>>(false);
    // Detached, not joined: after a disconnect the thread may still be blocked in read() on the
    // input, and a join would hang. It owns its own references to the channel and the flag, so
    // both outlive this function if need be.
    std::thread(client_reader, input_fd, channel, leaving).detach();
    Adapter adapter(channel, output_fd, leaving);
    adapter.serve();
}

} // namespace ide_kiv_attach
