// The editor's requests: answered here at once, or turned into agent commands whose replies
// are shaped in agent_events.cpp.

#include <algorithm>

#include <fmt/format.h>

#include "ide-kiv-attach/dap_protocol.hpp"
#include "ide-kiv-attach/session.hpp"

namespace ide_kiv_attach {

namespace {

constexpr std::string_view UNSUPPORTED = "unsupported request: {}";
constexpr std::string_view UNMAPPED_FILE = "这个文件不在调试映射的目录里";

// The body of the initialize reply. The flags for conditions, hit conditions and log points match
// the three members that set_breakpoints passes on, so change them together.
Json capabilities() {
    return Json{
        {"supportsConfigurationDoneRequest", true},
        {"supportsConditionalBreakpoints", true},
        {"supportsHitConditionalBreakpoints", true},
        {"supportsLogPoints", true},
        {"supportsEvaluateForHovers", true},
        // terminate is still answered; the editor should simply prefer disconnect
        {"supportsTerminateRequest", false},
    };
}

// Anything but an array reads as an empty list. Without this, a loop over a lone string or number
// would visit it as one element, and an object would yield its values.
Json list_of(const Json& value) {
    return value.is_array() ? value : Json::array();
}

} // namespace

// Each branch has to answer the request or hand it on to something that will, else the editor
// waits for good. The PendingKind given to ask_agent picks how the reply is handled later.
void Adapter::on_dap(const Json& request) {
    // A request without a command string matches no name below and is refused in the last branch.
    std::string command = dap::str_of(request, "command").value_or("");
    Json arguments = dap::member(request, "arguments");
    auto arg = [&](std::string_view key) { return dap::member(arguments, key); };

    if (command == "initialize") {
        respond(request, true, capabilities());
    } else if (command == "attach" || command == "launch") {
        attach(request, arguments);
    } else if (command == "configurationDone" || command == "setExceptionBreakpoints") {
        respond(request, true, Json::object());
    } else if (command == "threads") {
        // The agent is not asked: the answer is one thread with id 1, and a role other than
        // "client" gets the server label.
        std::string_view label = role_ == "client" ? "客户端" : "M2 服务端";
        respond(request, true, Json{{"threads", Json::array({Json{{"id", 1}, {"name", label}}})}});
    } else if (command == "setBreakpoints") {
        set_breakpoints(request, arguments);
    } else if (command == "stackTrace") {
        // The request's own arguments are not sent, but the pending entry keeps the whole request
        // for when the reply comes.
        ask_agent("stackTrace", Json::object(), PendingKind::StackTrace, request);
    } else if (command == "scopes") {
        ask_agent("scopes", Json{{"frameId", arg("frameId")}}, PendingKind::Scopes, request);
    } else if (command == "variables") {
        ask_agent("variables", Json{{"ref", arg("variablesReference")}}, PendingKind::Variables,
                  request);
    } else if (command == "evaluate") {
        Json object{
            {"expr", arg("expression")}, {"frameId", arg("frameId")}, {"context", arg("context")}};
        ask_agent("evaluate", std::move(object), PendingKind::Evaluate, request);
    } else if (command == "continue") {
        ask_agent("continue", Json::object(), PendingKind::Continue, request);
    } else if (command == "next" || command == "stepIn" || command == "stepOut" ||
               command == "pause") {
        ask_agent(command, Json::object(), PendingKind::Relay, request);
    } else if (command == "kivStatus") {
        ask_agent("status", Json::object(), PendingKind::Relay, request);
    } else if (command == "kivReload") {
        Json files = Json::array();
        for (const auto& f : list_of(arg("files"))) {
            if (!f.is_string()) continue;
            const auto& path = f.get_ref<const std::string&>();
            // A path with an agent counterpart is sent as that. Others still go out, with forward
            // slashes, so a\b.py becomes a/b.py.
            if (auto agent = paths_.to_agent(path)) {
                files.push_back(*agent);
            } else {
                std::string slashed = path;
                std::replace(slashed.begin(), slashed.end(), '\\', '/');
                files.push_back(std::move(slashed));
            }
        }
        // With this kind, a reload the agent reports as failed still reaches the editor as a
        // successful response, with ok false and the error text: see on_failed_reply.
        ask_agent("reload", Json{{"files", std::move(files)}, {"strategy", arg("strategy")}},
                  PendingKind::Reload, request);
    } else if (command == "disconnect" || command == "terminate") {
        disconnect(request);
    } else {
        respond(request, false, nullptr, fmt::format(UNSUPPORTED, command));
    }
}

void Adapter::set_breakpoints(const Json& request, const Json& arguments) {
    std::optional<std::string> agent_path;
    if (auto path = dap::str_of(dap::member(arguments, "source"), "path"))
        agent_path = paths_.to_agent(*path);
    Json requested = list_of(dap::member(arguments, "breakpoints"));
    // A source without a path ends here as well. The answer holds one unverified entry for each
    // requested breakpoint, in the same order, because the editor matches them by position.
    if (!agent_path) {
        Json out = Json::array();
        for (const auto& bp : requested) {
            out.push_back(Json{{"verified", false},
                               {"line", dap::member(bp, "line")},
                               {"message", UNMAPPED_FILE}});
        }
        respond(request, true, Json{{"breakpoints", std::move(out)}});
        return;
    }
    Json breakpoints = Json::array();
    for (const auto& bp : requested) {
        breakpoints.push_back(Json{
            {"line", dap::member(bp, "line")},
            {"condition", dap::member(bp, "condition")},
            {"hitCondition", dap::member(bp, "hitCondition")},
            {"logMessage", dap::member(bp, "logMessage")},
        });
    }
    // An empty list is sent too, since in the editor's protocol that clears the file's
    // breakpoints.
    ask_agent("setBreakpoints",
              Json{{"source", *agent_path}, {"breakpoints", std::move(breakpoints)}},
              PendingKind::SetBreakpoints, request);
}

void Adapter::disconnect(const Json& request) {
    if (writer_) {
        // No reply is awaited, so the command takes id 0 and no table entry.
        (void)writer_->send_line(encode_line(encoding_, Json{{"cmd", "disconnect"}, {"id", 0}}));
    }
    // Answered before the session goes down: serve() looks at quit_ once this handler returns,
    // then closes the link and the channel.
    respond(request, true, Json::object());
    quit_ = true;
}

} // namespace ide_kiv_attach
