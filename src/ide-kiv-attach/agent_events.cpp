// The agent's successful replies as DAP responses, and its events as DAP events.

#include "ide-kiv-attach/dap_protocol.hpp"
#include "ide-kiv-attach/session.hpp"

namespace ide_kiv_attach {

namespace {

constexpr std::string_view DYNAMIC_CODE = "(动态代码)";

const Json& list_member(const Json& reply, std::string_view key) {
    static const Json empty = Json::array();
    if (!reply.is_object()) return empty;
    auto it = reply.find(key);
    return it != reply.end() && it->is_array() ? *it : empty;
}

std::string base_name(std::string_view path) {
    auto cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

Json scope_of(const Json& s) {
    Json expensive = dap::member(s, "expensive");
    return Json{
        {"name", dap::member(s, "name")},
        {"variablesReference", dap::member(s, "ref")},
        {"expensive", expensive.is_boolean() ? expensive : Json(false)},
    };
}

Json variable_of(const Json& v) {
    return Json{
        {"name", dap::member(v, "name")},
        {"value", dap::member(v, "value")},
        {"type", dap::member(v, "type")},
        {"variablesReference", dap::member(v, "ref")},
    };
}

} // namespace

Json Adapter::stack_frame(const Json& frame) const {
    Json source;
    if (auto path = dap::str_of(frame, "path")) {
        if (auto local = paths_.to_local(*path)) {
            source = Json{{"name", base_name(*path)}, {"path", ide_vfs::path::display(*local)}};
        } else {
            source = Json{{"name", base_name(*path)}, {"presentationHint", "deemphasize"}};
        }
    } else {
        source = Json{{"name", DYNAMIC_CODE}, {"presentationHint", "deemphasize"}};
    }
    return Json{
        {"id", dap::member(frame, "id")},     {"name", dap::member(frame, "name")},
        {"line", dap::member(frame, "line")}, {"column", 1},
        {"source", std::move(source)},
    };
}

void Adapter::on_reply(const Pending& entry, const Json& reply) {
    Json body;
    switch (entry.kind) {
    case PendingKind::Hello:
        return; // answered by on_hello_reply
    case PendingKind::SetBreakpoints:
        body = Json{{"breakpoints", dap::member(reply, "breakpoints")}};
        break;
    case PendingKind::StackTrace: {
        Json frames = Json::array();
        for (const auto& f : list_member(reply, "frames"))
            frames.push_back(stack_frame(f));
        std::size_t total = frames.size();
        body = Json{{"stackFrames", std::move(frames)}, {"totalFrames", total}};
        break;
    }
    case PendingKind::Scopes: {
        Json scopes = Json::array();
        for (const auto& s : list_member(reply, "scopes"))
            scopes.push_back(scope_of(s));
        body = Json{{"scopes", std::move(scopes)}};
        break;
    }
    case PendingKind::Variables: {
        Json variables = Json::array();
        for (const auto& v : list_member(reply, "variables"))
            variables.push_back(variable_of(v));
        body = Json{{"variables", std::move(variables)}};
        break;
    }
    case PendingKind::Evaluate:
        body = Json{
            {"result", dap::member(reply, "result")},
            {"type", dap::member(reply, "type")},
            {"variablesReference", dap::member(reply, "ref")},
        };
        break;
    case PendingKind::Relay:
        body = reply;
        body.erase("id");
        body.erase("ok");
        break;
    case PendingKind::Continue:
        body = Json{{"allThreadsContinued", true}};
        break;
    case PendingKind::Reload:
        body = Json{{"results", dap::member(reply, "results")}, {"ok", true}};
        break;
    }
    respond(entry.request, true, std::move(body));
}

void Adapter::on_agent_event(const std::string& name, const Json& message) {
    if (name == "stopped") {
        Json body{
            {"reason", dap::str_of(message, "reason").value_or("breakpoint")},
            {"threadId", 1},
            {"allThreadsStopped", true},
        };
        event("stopped", std::move(body));
    } else if (name == "output") {
        output(dap::str_of(message, "category").value_or("stdout"),
               dap::str_of(message, "text").value_or(""));
    } else if (name == "reloaded") {
        event("kivReloaded", Json{{"results", dap::member(message, "results")},
                                  {"ok", dap::member(message, "ok")}});
    }
}

} // namespace ide_kiv_attach
