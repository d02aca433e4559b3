// The tool-call gate: everything between a tools/call request and its reply.

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-core/unicode.hpp"
#include "ide-mcp/core.hpp"
#include "ide-mcp/runtime_impl.hpp"

namespace asio = boost::asio;
using nlohmann::json;

namespace ide_mcp {

namespace {

constexpr std::string_view TRUNCATED_NOTE = "\n[输出过长，已截断]";
constexpr std::string_view IMAGES_KEY = "\x01vkiv/images";
constexpr std::size_t PREVIEW_CHARS = 4000;

std::string_view retry_hint(std::string_view retry) {
    if (retry == retry::NEVER) return "不要原样重试";
    if (retry == retry::AFTER_READ) return "先重新读取最新状态，再重新组织调用";
    if (retry == retry::AFTER_PREVIEW) return "先重新预览，再重新组织调用";
    if (retry == retry::RECONCILE_FIRST)
        return "先核对实际状态（kiv.operation.get、kiv.receipt.list、日志），再决定是否重做";
    if (retry == retry::SAFE) return "什么都没有发生，可以稍后原样重试";
    return retry;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string cut_text(std::string text) {
    if (text.size() <= MAX_OUTPUT_BYTES) return text;
    std::size_t end = MAX_OUTPUT_BYTES;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    text += TRUNCATED_NOTE;
    return text;
}

json shape_output(ToolOutput output) {
    json content = json::array();
    content.push_back(json{{"text", cut_text(std::move(output.text))}, {"type", "text"}});
    std::optional<json> structured = std::move(output.structured);
    if (structured && structured->is_object()) {
        auto images = structured->find(IMAGES_KEY);
        if (images != structured->end()) {
            json list = std::move(*images);
            structured->erase(images);
            if (list.is_array()) {
                for (const auto& element : list) {
                    content.push_back(
                        json{{"data", ide_core::json::member_or_null(element, "data")},
                             {"mimeType", ide_core::json::member_or_null(element, "mimeType")},
                             {"type", "image"}});
                }
                if (structured->empty()) structured.reset();
            }
        }
    }
    json result{{"_meta", json{{"vkiv/untrusted", true}}},
                {"content", std::move(content)},
                {"isError", false}};
    if (structured) result["structuredContent"] = std::move(*structured);
    return result;
}

// The first 4000 characters, then back to just after the last line feed in them.
std::pair<std::string, bool> clip(const std::string& value) {
    if (ide_core::unicode::scalar_count(value) <= PREVIEW_CHARS) return {value, false};
    std::string prefix = ide_core::unicode::truncate_chars(value, PREVIEW_CHARS);
    if (auto nl = prefix.rfind('\n'); nl != std::string::npos) prefix.resize(nl + 1);
    return {prefix, true};
}

std::optional<json> preview_of(std::string_view tool, const json& args) {
    std::vector<std::string_view> keys;
    if (tool == "kiv.file.write")
        keys = {"content"};
    else if (tool == "kiv.file.patch")
        keys = {"old", "new"};
    else
        return std::nullopt;
    if (!args.is_object()) return std::nullopt;
    auto path = args.find("path");
    if (path == args.end() || !path->is_string()) return std::nullopt;
    json preview{{"path", *path}};
    bool clipped = false;
    for (auto key : keys) {
        auto value = args.find(key);
        if (value == args.end() || !value->is_string()) return std::nullopt;
        auto [text, cut] = clip(value->get_ref<const std::string&>());
        preview[std::string(key)] = std::move(text);
        clipped = clipped || cut;
    }
    preview["clipped"] = clipped;
    return preview;
}

AuditStatus status_of(ErrorOutcome outcome) {
    switch (outcome) {
    case ErrorOutcome::error:
        return AuditStatus::error;
    case ErrorOutcome::denied:
        return AuditStatus::denied;
    case ErrorOutcome::cancelled:
        return AuditStatus::cancelled;
    }
    return AuditStatus::error;
}

} // namespace

// Every way out of a call once its token is in its session's in-flight map: the entry is
// removed, then the audit line is written. The append opens the day's file, which waits for a
// descriptor while the process has none left, so it is written on the blocking pool: the event
// loop goes on answering every other message meanwhile, and the call's reply waits for its line.
struct Core::CallEnd {
    Core& core;
    std::string_view client;
    const std::string& session;
    std::string_view transport;
    std::string_view tool;
    const json& args;
    std::chrono::steady_clock::time_point start;
    const std::string& key;
    const CancelToken& token;

    asio::awaitable<void> operator()(std::string_view level, AuditStatus status,
                                     std::optional<std::string_view> detail,
                                     std::optional<std::string_view> code) const {
        {
            std::lock_guard guard(core.sessions_lock_);
            if (auto it = core.sessions_.find(session); it != core.sessions_.end()) {
                // Only our own entry: a later call that reused the request id keeps its token.
                auto entry = it->second.in_flight.find(key);
                if (entry != it->second.in_flight.end() && entry->second == token)
                    it->second.in_flight.erase(entry);
            }
        }
        co_await run_blocking([&] {
            core.record(client, session, transport, tool, level, args, status, detail, code, start);
        });
    }
};

namespace jsonrpc {

json tool_error(const ToolError& error) {
    json detail{{"code", error.code.text()}, {"message", error.message}, {"retry", error.retry}};
    if (error.details) detail["details"] = *error.details;
    std::string text = fmt::format("{}\n[错误码 {}；重试：{}]", error.message, error.code.text(),
                                   retry_hint(error.retry));
    json content = json::array();
    content.push_back(json{{"text", std::move(text)}, {"type", "text"}});
    return json{{"content", std::move(content)},
                {"isError", true},
                {"structuredContent", json{{"error", std::move(detail)}}}};
}

} // namespace jsonrpc

asio::awaitable<json> Core::call_tool(std::string session_id, json id, json params) {
    const auto start = std::chrono::steady_clock::now();
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
        co_return jsonrpc::error(id, -32602, "Invalid params: `name` is required");
    }
    const std::string name = params["name"].get<std::string>();
    json args = json::object();
    if (auto it = params.find("arguments"); it != params.end() && !it->is_null()) args = *it;

    // The token is in place before the gate's first wait, so that a cancellation sent right
    // behind the call finds it.
    const CancelToken token;
    const std::string key = jsonrpc::request_id_text(id);
    ClientInfo client;
    std::string transport;
    {
        std::lock_guard guard(sessions_lock_);
        auto it = sessions_.find(session_id);
        if (it == sessions_.end()) co_return jsonrpc::error(id, -32602, "unknown session");
        client = it->second.client;
        transport = it->second.transport;
        // Only where no call holds the id yet: a call the gate goes on to refuse must leave
        // another call's token where its cancel finds it.
        it->second.in_flight.try_emplace(key, token);
    }
    const std::string label = client.label();
    const CallEnd finish{*this, label, session_id, transport, name, args, start, key, token};

    auto tool = registry_->find(name);
    if (!tool) {
        co_await finish("?", AuditStatus::rejected, "unknown tool", ErrorCode::NOT_FOUND);
        co_return jsonrpc::error(id, -32602, fmt::format("Unknown tool: {}", name));
    }
    const ToolSpec& spec = tool->spec();
    const std::string_view level = level_name(spec.level);
    // Read on the blocking pool: the open may wait for a descriptor.
    std::optional<ide_core::Result<McpConfig>> loaded;
    co_await run_blocking([&] { loaded.emplace(policy_.load()); });
    const auto& policy = *loaded;
    if (!policy) {
        // Not the disabled policy: the file could not be opened, so nothing is known of it.
        const ToolError unread = ToolError::from(policy.error());
        co_await finish(level, AuditStatus::error, unread.message, unread.code.text());
        co_return jsonrpc::result(id, jsonrpc::tool_error(unread));
    }

    std::optional<ToolError> blocked;
    Switch access = Switch::Off;
    if (!trusted() && spec.level != ToolLevel::read) {
        blocked = ToolError(
            ErrorCode::UNTRUSTED,
            fmt::format("这个工程还没有被你信任，MCP 只提供只读工具，{}（{} 级）不可用。{}", name,
                        level, untrusted_hint_));
    } else {
        access = policy->access(spec);
        if (access == Switch::Off) {
            blocked =
                policy->enabled
                    ? ToolError(
                          ErrorCode::DISABLED,
                          fmt::format(
                              "工具 {}（{} 级）未启用。在 .kiv/mcp.toml 的 [tools] 里打开它。",
                              name, level))
                    : ToolError(ErrorCode::DISABLED,
                                "MCP 未启用。在 .kiv/mcp.toml 里设置 enabled = true。");
        }
    }
    if (blocked) {
        co_await finish(level, AuditStatus::disabled, blocked->message, blocked->code.text());
        co_return jsonrpc::result(id, jsonrpc::tool_error(*blocked));
    }
    if (auto refusal = tool->refusal()) {
        co_await finish(level, AuditStatus::error, refusal->message, refusal->code.text());
        co_return jsonrpc::result(id, jsonrpc::tool_error(*refusal));
    }
    if (auto bad = spec.check_args(args)) {
        co_await finish(level, AuditStatus::rejected, *bad, ErrorCode::INVALID_ARGS);
        co_return jsonrpc::error(id, -32602, fmt::format("Invalid params: {}", *bad));
    }

    {
        // Past every refusal the call takes its id, from an earlier call too.
        std::lock_guard guard(sessions_lock_);
        if (auto it = sessions_.find(session_id); it != sessions_.end())
            it->second.in_flight.insert_or_assign(key, token);
    }

    ToolContext context;
    context.client = client;
    context.session = session_id;
    context.owner = fmt::format("mcp:{}", session_id.substr(0, 8));
    context.tool = name;
    context.cancel = token;
    context.confirmer = confirmer_;
    context.level = spec.level;

    std::optional<ToolResult> outcome;
    // A cancellation that came while the gate waited ends the call here: nobody is asked and
    // the tool is never called.
    if (token.is_cancelled()) outcome = std::unexpected(ToolError::cancelled());
    if (!outcome && access == Switch::Confirm) {
        ConfirmRequest request;
        request.tool = name;
        request.client = label;
        request.prompt = fmt::format("{} 要调用 {}（{} 级）", label, name, level);
        request.args = summarize_args(args);
        request.preview = preview_of(name, args);
        request.level = spec.level;
        auto asking = confirmer_->confirm(std::move(request));
        std::shared_ptr<const void> hold_confirmer = confirmer_;
        auto answer =
            co_await race_with_cancel<bool>(std::move(asking), token, std::move(hold_confirmer));
        if (!answer) {
            outcome = std::unexpected(ToolError::cancelled());
        } else if (answer->failure || !answer->value) {
            outcome = std::unexpected(ToolError(
                ErrorCode::NEEDS_CONFIRM, "你没有批准这次调用（或当前是无界面模式，无法确认）"));
        }
    }
    // Or while it was being confirmed, just after the answer came.
    if (!outcome && token.is_cancelled()) outcome = std::unexpected(ToolError::cancelled());
    if (!outcome) {
        auto running = tool->call(context, args);
        std::shared_ptr<const void> hold_tool = tool;
        auto finished =
            co_await race_with_cancel<ToolResult>(std::move(running), token, std::move(hold_tool));
        if (!finished)
            outcome = std::unexpected(ToolError::cancelled());
        else if (finished->failure)
            outcome = std::unexpected(internal_failure(finished->failure));
        else
            outcome = std::move(finished->value);
    }

    if (*outcome) {
        co_await finish(level, AuditStatus::ok, std::nullopt, std::nullopt);
        co_return jsonrpc::result(id, shape_output(std::move(**outcome)));
    }
    const ToolError& failure = outcome->error();
    const AuditStatus status = status_of(failure.outcome);
    co_await finish(level, status, failure.message, failure.code.text());
    if (status == AuditStatus::cancelled) co_return jsonrpc::error(id, -32800, failure.message);
    co_return jsonrpc::result(id, jsonrpc::tool_error(failure));
}

} // namespace ide_mcp
