// Attaching: reading the attach arguments, opening the agent link, the agent reader thread and
// the "hello" handshake whose reply answers the attach request.

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "ide-kiv-attach/dap_protocol.hpp"
#include "ide-kiv-attach/reply_bound.hpp"
#include "ide-kiv-attach/session.hpp"

namespace ide_kiv_attach {

namespace {

constexpr std::string_view CANNOT_CONNECT =
    "连接不上调试代理 {}：{}。游戏是否在运行、代理是否已安装？";
constexpr std::string_view STARTED = "[kiv] 已开始调试{}（{}）。\n";

// The fallback port: the low 16 bits of a non-negative JSON integer, else 0.
std::uint16_t fallback_port(const Json& v) {
    // The unsigned case comes first because a value above the signed 64-bit range would turn
    // negative if read as signed. A port too large is wrapped, not refused: 65537 becomes 1. A
    // string such as "8080" is no JSON number and gives 0.
    if (v.is_number_unsigned()) return static_cast<std::uint16_t>(v.get<std::uint64_t>() & 0xFFFF);
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        return static_cast<std::uint16_t>(static_cast<std::uint64_t>(v.get<std::int64_t>()) &
                                          0xFFFF);
    }
    return 0;
}

// Wall-clock nanoseconds since the epoch in hexadecimal; a clock set at or before the epoch gives
// "0" instead of a huge wrapped number.
std::string session_stamp() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ns <= 0 ? "0" : fmt::format("{:x}", static_cast<std::uint64_t>(ns));
}

// Runs on its own thread and touches no Adapter state: it owns the reader, shares the channel and
// tags each message with `link`. It returns early once the channel refuses a message, as nobody is
// left to tell.
void agent_reader(std::unique_ptr<LineReader> reader, std::shared_ptr<Channel> channel,
                  std::uint64_t link) {
    for (;;) {
        auto line = reader->read_line();
        // A read error and an orderly end are treated alike: the error text is dropped and both
        // lead to AgentClosed.
        if (!line || !*line) break;
        if ((*line)->empty()) continue;
        LineBound bound = LineBound::Values;
        // Counted before parsing, so that a line with too many values is not built into a JSON
        // tree. Such a line keeps the bound Values, while one that parsing finds too deep is
        // reported as Depth.
        if (count_values(**line) <= MAX_LINE_VALUES) {
            bool too_deep = false;
            auto value = dap::parse_value(**line, &too_deep);
            if (value) {
                if (!channel->send(Msg{Msg::Kind::AgentMessage, std::move(*value), link, {}, {}}))
                    return;
                continue;
            }
            if (!too_deep) continue;
            bound = LineBound::Depth;
        }
        // Read for its head; a line that is not one JSON object is skipped as any such line.
        auto head = read_head(**line);
        if (!head) continue;
        if (!channel->send(Msg{Msg::Kind::AgentPastBound, nullptr, link, std::move(*head), bound}))
            return;
    }
    channel->send(Msg{Msg::Kind::AgentClosed, nullptr, link, {}, {}});
}

} // namespace

void Adapter::attach(const Json& request, const Json& arguments) {
    role_ = dap::str_of(arguments, "role").value_or("server");
    if (auto name = dap::str_of(arguments, "encoding")) {
        encoding_ = encoding_from_name(*name);
    } else {
        // A guess from the role until the agent answers; on_hello_reply replaces it when the reply
        // names an encoding.
        encoding_ = role_ == "server" ? Encoding::Gbk : Encoding::Utf8;
    }
    token_ = dap::str_of(arguments, "token");
    if (token_ && token_->empty()) token_.reset();
    paths_ = PathMap::from_json(dap::member(arguments, "pathMappings"));

    Target target = TcpTarget{dap::str_of(arguments, "host").value_or("127.0.0.1"),
                              fallback_port(dap::member(arguments, "port"))};
    if (arguments.is_object() && arguments.contains("target")) {
        // A readable "target" wins over "host" and "port"; an unreadable one is passed over and
        // the fallback address stays.
        if (auto given = read_target(arguments["target"])) target = std::move(*given);
    }

    auto link = open_link(target, leaving_);
    if (!link) {
        respond(request, false, nullptr,
                is_refused_file(link.error())
                    ? link.error().message
                    : fmt::format(CANNOT_CONNECT, target_label(target), link.error().message));
        return;
    }
    // A replaced writer is dropped without `close`; its reader runs on until that link ends.
    writer_ = std::move(link->writer);
    // The reader gets this number by value, so messages from a replaced link can be told from
    // those of the current one.
    writer_link_ = ++links_opened_;
    std::thread(agent_reader, std::move(link->reader), channel_, writer_link_).detach();

    // The attach request is not answered here: it travels with the pending hello, and
    // on_hello_reply responds to it.
    Json hello{{"session", session_stamp()}};
    if (token_) hello["token"] = *token_;
    ask_agent("hello", std::move(hello), PendingKind::Hello, request);
}

// What the agent says of itself overrides the attach arguments, and a field it leaves out keeps
// its earlier value. Both are settled before "initialized" goes out, since the editor may start
// sending its configuration on that event.
void Adapter::on_hello_reply(const Json& request, const Json& reply) {
    Json agent = dap::member(reply, "agent");
    if (auto name = dap::str_of(agent, "encoding")) encoding_ = encoding_from_name(*name);
    if (auto role = dap::str_of(agent, "role")) role_ = *role;
    respond(request, true, Json{{"agent", agent}});
    event("initialized", Json::object());
    std::string_view who = role_ == "client" ? "客户端" : "M2 服务端";
    output("console", fmt::format(STARTED, who, dap::str_of(agent, "lua").value_or("Lua")));
}

} // namespace ide_kiv_attach
