// The agent's successful replies as DAP responses, and its events as DAP events.

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-kiv-attach/dap_protocol.hpp"
#include "ide-kiv-attach/session.hpp"

namespace ide_kiv_attach {

namespace {

constexpr std::string_view DYNAMIC_CODE = "(动态代码)";
constexpr std::string_view FRAMES_LEFT_OUT = "（还有 {} 帧没有显示）";
constexpr std::string_view ITEMS_LEFT_OUT = "（还有 {} 项没有显示）";

// How many elements of one reply's list the editor gets. Each becomes a DAP object several
// hundred bytes large, whatever its own size (a frame's may be a lone "0"), and a frame's
// source is looked for on disk; past these the list is cut and its last element says how
// much was left out.
constexpr std::size_t MAX_FRAMES = 1000;
constexpr std::size_t MAX_LIST_ITEMS = 10000; // scopes, variables

const Json& list_member(const Json& reply, std::string_view key) {
    static const Json empty = Json::array();
    if (!reply.is_object()) return empty;
    auto it = reply.find(key);
    return it != reply.end() && it->is_array() ? *it : empty;
}

// Member `key` moved out of `reply`, null when absent.
Json take_member(Json& reply, std::string_view key) {
    if (!reply.is_object()) return nullptr;
    auto it = reply.find(key);
    return it == reply.end() ? Json() : std::move(*it);
}

// The first `most` elements of `list` through `convert`, then, when some were left out, the
// element `left_out` makes of their count.
template <typename Convert, typename LeftOut>
Json bounded_list(const Json& list, std::size_t most, Convert convert, LeftOut left_out) {
    Json out = Json::array();
    std::size_t n = std::min(list.size(), most);
    out.get_ref<Json::array_t&>().reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(convert(list[i]));
    if (list.size() > n) out.push_back(left_out(list.size() - n));
    return out;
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

// The smallest id no frame of the agent's list has, so that the label row is never taken
// for one of them. Only the first `frames.size() + 1` numbers can all be taken.
std::uint64_t unused_frame_id(const Json& frames) {
    std::vector<bool> taken(frames.size() + 1);
    for (const auto& frame : frames) {
        const Json* id = ide_core::json::member(frame, "id");
        if (!id || !id->is_number()) continue;
        double n = id->get<double>();
        if (id->is_number_unsigned()) {
            if (id->get<std::uint64_t>() < taken.size()) taken[id->get<std::uint64_t>()] = true;
        } else if (n >= 0 && n < static_cast<double>(taken.size()) && n == std::floor(n)) {
            taken[static_cast<std::size_t>(n)] = true;
        }
    }
    return static_cast<std::uint64_t>(std::ranges::find(taken, false) - taken.begin());
}

// The last rows of cut lists. The frame's is a label, not a frame the editor could select.
Json frames_left_out(std::size_t n, std::uint64_t id) {
    return Json{{"id", id},
                {"name", fmt::format(FRAMES_LEFT_OUT, n)},
                {"line", 0},
                {"column", 1},
                {"presentationHint", "label"}};
}

Json scopes_left_out(std::size_t n) {
    return Json{
        {"name", fmt::format(ITEMS_LEFT_OUT, n)}, {"variablesReference", 0}, {"expensive", false}};
}

Json variables_left_out(std::size_t n) {
    return Json{{"name", "…"},
                {"value", fmt::format(ITEMS_LEFT_OUT, n)},
                {"type", nullptr},
                {"variablesReference", 0}};
}

// Where each frame's file lies on this machine. A path is looked up once per reply, however
// many frames name it; once the editor is leaving, nothing more is looked up, so that its
// goodbye is not held behind a long stack. Paths are read in place: the reply outlives this.
class FrameSources {
public:
    FrameSources(const PathMap& paths, const StopFlag& leaving)
        : paths_(paths), leaving_(leaving) {}

    Json source(const Json& frame) {
        const Json* path = ide_core::json::member(frame, "path");
        if (!path || !path->is_string())
            return Json{{"name", DYNAMIC_CODE}, {"presentationHint", "deemphasize"}};
        const auto& text = path->get_ref<const std::string&>();
        if (const auto* local = lookup(text))
            return Json{{"name", base_name(text)}, {"path", *local}};
        return Json{{"name", base_name(text)}, {"presentationHint", "deemphasize"}};
    }

private:
    // The local file's path as text; none when there is none or the editor is leaving.
    const std::string* lookup(std::string_view path) {
        if (leaving_ && leaving_->load(std::memory_order_acquire)) return nullptr;
        auto found = found_.find(path);
        if (found == found_.end()) {
            std::optional<std::string> local;
            if (auto file = paths_.to_local(path)) local = ide_vfs::path::display(*file);
            found = found_.emplace(path, std::move(local)).first;
        }
        return found->second ? &*found->second : nullptr;
    }

    const PathMap& paths_;
    const StopFlag& leaving_;
    std::unordered_map<std::string_view, std::optional<std::string>> found_;
};

Json stack_frame(const Json& frame, FrameSources& sources) {
    return Json{
        {"id", dap::member(frame, "id")},     {"name", dap::member(frame, "name")},
        {"line", dap::member(frame, "line")}, {"column", 1},
        {"source", sources.source(frame)},
    };
}

} // namespace

Json Adapter::stack_frames(const Json& frames) const {
    FrameSources sources(paths_, leaving_);
    return bounded_list(
        frames, MAX_FRAMES, [&](const Json& f) { return stack_frame(f, sources); },
        [&](std::size_t n) { return frames_left_out(n, unused_frame_id(frames)); });
}

void Adapter::on_reply(const Pending& entry, Json reply) {
    Json body;
    switch (entry.kind) {
    case PendingKind::Hello:
        return; // answered by on_hello_reply
    case PendingKind::SetBreakpoints:
        body = Json{{"breakpoints", take_member(reply, "breakpoints")}};
        break;
    case PendingKind::StackTrace: {
        Json frames = stack_frames(list_member(reply, "frames"));
        // All of the list is sent: a larger total would have the editor ask for the rest.
        std::size_t total = frames.size();
        body = Json{{"stackFrames", std::move(frames)}, {"totalFrames", total}};
        break;
    }
    case PendingKind::Scopes:
        body = Json{{"scopes", bounded_list(list_member(reply, "scopes"), MAX_LIST_ITEMS, scope_of,
                                            scopes_left_out)}};
        break;
    case PendingKind::Variables:
        body = Json{{"variables", bounded_list(list_member(reply, "variables"), MAX_LIST_ITEMS,
                                               variable_of, variables_left_out)}};
        break;
    case PendingKind::Evaluate:
        body = Json{
            {"result", take_member(reply, "result")},
            {"type", take_member(reply, "type")},
            {"variablesReference", take_member(reply, "ref")},
        };
        break;
    case PendingKind::Relay:
        body = std::move(reply);
        body.erase("id");
        body.erase("ok");
        break;
    case PendingKind::Continue:
        body = Json{{"allThreadsContinued", true}};
        break;
    case PendingKind::Reload:
        body = Json{{"results", take_member(reply, "results")}, {"ok", true}};
        break;
    }
    respond(entry.request, true, std::move(body));
}

bool Adapter::on_agent_event(const std::string& name, const Json& message) {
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
    } else {
        return false;
    }
    return true;
}

} // namespace ide_kiv_attach
