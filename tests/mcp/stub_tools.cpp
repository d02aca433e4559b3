// The registrars of vkiv-mcp-stubbed: the real program entry over a few test tools whose
// timing the process tests control (a tool that waits for a file, one that echoes).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ide-mcp/kiv_tools.hpp"
#include "ide-mcp/ui_render.hpp"

namespace ide_mcp {

namespace {

using nlohmann::json;

// The error_code overload returns false instead of throwing, so a failed lookup counts as "not
// there yet" and the polling loop carries on.
bool file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

} // namespace

// Registration stops at the first refusal and returns that status; tools registered before it are
// not taken back here.
ide_core::Status
register_project_tools(ToolRegistry& registry,
                       std::shared_ptr<const ide_kiv_project::KivProject> project) {
    const json object_schema{{"type", "object"}};
    auto echo = blocking_tool(
        ToolSpec("test.echo", ToolLevel::read, "Echo", "Answers its arguments.", object_schema),
        [](const ToolContext&, const json& args) -> ToolResult { return ToolOutput::json(args); });
    if (auto ok = registry.register_tool(echo); !ok) return ok;

    // The project goes to blocking_tool as an extra argument and comes back as the handler's third
    // parameter, so the lambda captures nothing.
    auto info = blocking_tool(
        ToolSpec("kiv.project.info", ToolLevel::read, "Project", "The project's root.",
                 object_schema),
        project,
        [](const ToolContext&, const json&,
           const std::shared_ptr<const ide_kiv_project::KivProject>& p) -> ToolResult {
            return ToolOutput::json(json{{"root", p->root.string()}});
        });
    if (auto ok = registry.register_tool(info); !ok) return ok;

    // Marks its start with the file "entered-<tag>" in the project root, then waits until
    // "release-<tag>" appears there or the call is cancelled.
    const json wait_schema{
        {"type", "object"}, {"required", {"tag"}}, {"properties", {{"tag", {{"type", "string"}}}}}};
    auto wait = blocking_tool(
        ToolSpec("test.wait", ToolLevel::read, "Wait", "Waits for a file.", wait_schema), project,
        [](const ToolContext& ctx, const json& args,
           const std::shared_ptr<const ide_kiv_project::KivProject>& p) -> ToolResult {
            // Tag "a" writes entered-a and then polls for release-a. The stream's own scope closes
            // the marker before polling starts; otherwise its "1" could sit in the buffer for the
            // whole wait.
            const std::string tag = args.at("tag").get<std::string>();
            { std::ofstream(p->root / ("entered-" + tag)) << "1"; }
            // The condition is tested before the first sleep, so a release file that already
            // exists ends the wait at once; otherwise a release or a cancel is noticed after about
            // 5 ms.
            while (!file_exists(p->root / ("release-" + tag)) && !ctx.cancel.is_cancelled()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // The flag is read again here, so a call that was both released and cancelled answers
            // "cancelled".
            return ToolOutput{ctx.cancel.is_cancelled() ? "cancelled" : "released", std::nullopt};
        });
    if (auto ok = registry.register_tool(wait); !ok) return ok;

    // The one tool here at ToolLevel::write; it changes nothing on disk.
    auto write = blocking_tool(
        ToolSpec("test.write", ToolLevel::write, "Write", "Pretends to write.", object_schema),
        [](const ToolContext&, const json&) -> ToolResult {
            return ToolOutput::json(json{{"written", true}});
        });
    return registry.register_tool(write);
}

// The tool is registered like the others, but each call that reaches its handler fails with
// UNAVAILABLE.
ide_core::Status register_ui_tools(ToolRegistry& registry) {
    auto ui = blocking_tool(
        ToolSpec("ui.render", ToolLevel::read, "UI", "Only in the IDE.", json{{"type", "object"}}),
        [](const ToolContext&, const nlohmann::json&) -> ToolResult {
            return std::unexpected(ToolError(ErrorCode::UNAVAILABLE, "只有在 IDE 里才能用"));
        });
    return registry.register_tool(ui);
}

} // namespace ide_mcp
