#pragma once
// The contract between the MCP core and its tools: how a tool describes itself (ToolSpec),
// how it is called (Tool, with AsyncTool, blocking_tool and async_tool), what it answers
// (ToolOutput) or how it fails (ToolError), what it gets with each call (ToolContext with its
// CancelToken), how it asks a human (Confirmer; DenyAll when there is none), and the
// ToolRegistry that keeps the tools of the process by name.
//
// A tool's call is a Boost.Asio coroutine; blocking work goes to the shared blocking pool
// through run_blocking (runtime.hpp). Every free-form JSON value here is an nlohmann::json, whose
// objects are written with their members in ascending byte order.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ide-core/error.hpp"

namespace ide_mcp {

// ---------------------------------------------------------------------------------------------
// Levels, codes, retry classes

enum class ToolLevel : std::uint8_t { read = 0, write = 1, exec = 2, danger = 3 };

// "read", "write", "exec", "danger".
std::string_view level_name(ToolLevel level);

// The outcome class of a failed call; the gate turns it into the audit status.
enum class ErrorOutcome : std::uint8_t { error = 0, denied = 1, cancelled = 2 };

// Retry classes: when a retry makes sense, as told to the agent.
namespace retry {
inline constexpr std::string_view NEVER = "never";
inline constexpr std::string_view SAFE = "safe";
inline constexpr std::string_view AFTER_READ = "after-read";
inline constexpr std::string_view AFTER_PREVIEW = "after-preview";
inline constexpr std::string_view RECONCILE_FIRST = "reconcile-first";
} // namespace retry

// An upper-case error code. Any text is allowed; codes outside the known set are outcome
// error with retry "never".
class ErrorCode {
public:
    static constexpr std::string_view INVALID_ARGS = "INVALID_ARGS";
    static constexpr std::string_view NOT_FOUND = "NOT_FOUND";
    static constexpr std::string_view STALE_BASE = "STALE_BASE";
    static constexpr std::string_view STALE_PLAN = "STALE_PLAN";
    static constexpr std::string_view ZONE_DENIED = "ZONE_DENIED";
    static constexpr std::string_view NEEDS_CONFIRM = "NEEDS_CONFIRM";
    static constexpr std::string_view UNTRUSTED = "UNTRUSTED";
    static constexpr std::string_view DISABLED = "DISABLED";
    static constexpr std::string_view CANCELLED = "CANCELLED";
    static constexpr std::string_view UNAVAILABLE = "UNAVAILABLE";
    static constexpr std::string_view CONFLICT = "CONFLICT";
    static constexpr std::string_view FAILED = "FAILED";
    static constexpr std::string_view INTERNAL = "INTERNAL";
    static constexpr std::string_view RESULT_UNKNOWN = "RESULT_UNKNOWN";
    static constexpr std::string_view PARTIAL_APPLY = "PARTIAL_APPLY";
    static constexpr std::string_view SCHEMA_INVALID = "SCHEMA_INVALID";
    static constexpr std::string_view ENCODING_UNREPRESENTABLE = "ENCODING_UNREPRESENTABLE";

    ErrorCode() = default;
    ErrorCode(std::string text) : text_(std::move(text)) {}
    ErrorCode(std::string_view text) : text_(text) {}
    ErrorCode(const char* text) : text_(text) {}

    const std::string& text() const { return text_; }
    ErrorOutcome kind() const;
    std::string_view default_retry() const;

    bool operator==(const ErrorCode&) const = default;
    friend bool operator==(const ErrorCode& code, std::string_view text) {
        return code.text_ == text;
    }
    friend bool operator==(const ErrorCode& code, const char* text) { return code.text_ == text; }

private:
    std::string text_;
};

// ---------------------------------------------------------------------------------------------
// Specs, outputs, errors

struct ToolSpec {
    std::string name;
    std::string title;
    std::string description;
    nlohmann::json input_schema;
    bool idempotent = true;
    bool open_world = false;
    ToolLevel level = ToolLevel::read;

    ToolSpec() = default;
    // idempotent exactly for read tools; never open-world.
    ToolSpec(std::string name, ToolLevel level, std::string title, std::string description,
             nlohmann::json input_schema);

    // The tool as tools/list shows it ("_meta", "annotations", "description", "inputSchema",
    // "name", "title").
    nlohmann::json to_mcp() const;

    // A small subset of JSON Schema: object arguments, "required" names and the "type" of
    // each declared property. The first problem as text, or none.
    std::optional<std::string> check_args(const nlohmann::json& args) const;
};

struct ToolOutput {
    std::string text;
    std::optional<nlohmann::json> structured;

    // Pretty two-space JSON as the text; the value itself as structured when it is an object.
    static ToolOutput json(const nlohmann::json& value);

    ToolOutput with_structured(nlohmann::json value) const&;
    ToolOutput with_structured(nlohmann::json value) &&;
};

// How long an open of a tool call waits for a descriptor while the process has none left,
// before the call ends with ToolError::out_of_descriptors().
inline constexpr std::chrono::milliseconds DESCRIPTOR_WAIT{300};

struct ToolError {
    std::string message;
    ErrorCode code;
    std::string retry{retry::NEVER};
    std::optional<nlohmann::json> details;
    ErrorOutcome outcome = ErrorOutcome::error;

    ToolError() = default;
    // Retry class and outcome from the code; no details.
    ToolError(ErrorCode code, std::string message);

    // "请求已取消", CANCELLED, retry "safe", outcome cancelled.
    static ToolError cancelled();
    // The code from the foundation error's kind (and, for InvalidInput, fixed phrases of its
    // message); the message unchanged; the error's data dropped. An Io error for want of a
    // descriptor is out_of_descriptors(): it says nothing of the file, and nothing was done.
    static ToolError from(const ide_core::IdeError& error);
    // UNAVAILABLE, retry "safe": the process had no descriptor left for the whole wait.
    static ToolError out_of_descriptors();

    ToolError with_details(nlohmann::json value) &&;
};

using ToolResult = std::expected<ToolOutput, ToolError>;

// A value or the refusal of one step of a tool's call (resolving, guarding, loading, reading an
// argument).
template <typename T> using Checked = std::expected<T, ToolError>;
using CheckedStatus = std::expected<void, ToolError>;

// ---------------------------------------------------------------------------------------------
// Calls

// The MCP client of a session, as sent in initialize.
struct ClientInfo {
    std::string name;
    std::string version;

    // "unknown", the name alone, or "name version".
    std::string label() const;
    bool operator==(const ClientInfo&) const = default;
};

// The cancellation token of one tool call, shared by the gate, the session's in-flight map
// and the tool. Copies share one state.
//
// A tool whose commit cannot be abandoned half-way calls commit_begun() just before it starts
// changing things: from then on a cancellation no longer ends the call early and the gate waits
// for the tool's real result. commit_begun() answers false when the call was cancelled first;
// the tool must then not begin and should answer ToolError::cancelled().
class CancelToken {
    struct State;

public:
    CancelToken();

    void cancel() const;
    bool is_cancelled() const;

    [[nodiscard]] bool commit_begun() const;
    bool is_committing() const;

    // Runs `callback` once when the token is cancelled while no commit has begun (at once,
    // on this thread, when that already happened). The callback runs on the cancelling
    // thread without any lock held. Dropping the subscription unregisters it.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept;
        Subscription& operator=(Subscription&&) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();

    private:
        friend class CancelToken;
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
        void reset();
    };
    [[nodiscard]] Subscription on_cancel(std::function<void()> callback) const;

    bool operator==(const CancelToken& other) const { return state_ == other.state_; }

private:
    std::shared_ptr<State> state_;
};

class Confirmer;

// What a tool receives with each call.
struct ToolContext {
    ClientInfo client;
    std::string session;
    std::string owner; // "mcp:" and the first 8 characters of the session id
    std::string tool;
    CancelToken cancel;
    std::shared_ptr<Confirmer> confirmer;
    ToolLevel level = ToolLevel::read;
};

// One question to a human.
struct ConfirmRequest {
    std::string tool;
    std::string client; // the client label
    std::string prompt;
    std::optional<nlohmann::json> args;
    std::optional<nlohmann::json> preview;
    ToolLevel level = ToolLevel::read;
};

class Confirmer {
public:
    virtual ~Confirmer() = default;
    // True when the human approved.
    virtual boost::asio::awaitable<bool> confirm(ConfirmRequest request) = 0;
};

// No human to ask: every request is refused at once.
class DenyAll final : public Confirmer {
public:
    boost::asio::awaitable<bool> confirm(ConfirmRequest request) override;
};

// A tool. Safe to call from several threads at once.
class Tool {
public:
    virtual ~Tool() = default;
    virtual const ToolSpec& spec() const = 0;
    // Runs the call; the coroutine is started on the gate's executor.
    virtual boost::asio::awaitable<ToolResult> call(ToolContext context,
                                                    nlohmann::json args) const = 0;
    // A reason to refuse every call of this tool, asked before the arguments are checked.
    virtual std::optional<ToolError> refusal() const { return std::nullopt; }
};

// A spec and an asynchronous function (with whatever it captured).
class AsyncTool final : public Tool {
public:
    using Function = std::function<boost::asio::awaitable<ToolResult>(ToolContext, nlohmann::json)>;

    AsyncTool(ToolSpec spec, Function function)
        : spec_(std::move(spec)), function_(std::move(function)) {}

    const ToolSpec& spec() const override { return spec_; }
    boost::asio::awaitable<ToolResult> call(ToolContext context,
                                            nlohmann::json args) const override;

private:
    ToolSpec spec_;
    Function function_;
};

// A tool whose function runs on the blocking pool. A function that throws makes the call fail
// with INTERNAL "工具异常退出：{}".
using BlockingFunction = std::function<ToolResult(const ToolContext&, const nlohmann::json&)>;
std::shared_ptr<Tool> blocking_tool(ToolSpec spec, BlockingFunction function);

// The same with a shared state (the project, the operation log); every call keeps another
// reference to it. `function` is called as function(context, args, state).
template <typename State, typename Function>
std::shared_ptr<Tool> blocking_tool(ToolSpec spec, std::shared_ptr<State> state,
                                    Function function) {
    return blocking_tool(
        std::move(spec),
        BlockingFunction([state = std::move(state), function = std::move(function)](
                             const ToolContext& context, const nlohmann::json& args) -> ToolResult {
            std::shared_ptr<State> held = state;
            return function(context, args, held);
        }));
}

// A tool whose function is itself a coroutine (the write and revert tools).
std::shared_ptr<Tool> async_tool(ToolSpec spec, AsyncTool::Function function);

// ---------------------------------------------------------------------------------------------
// Registry

// The tools of the process by name, ascending. Filled at start-up, read afterwards.
class ToolRegistry {
public:
    // InvalidInput "invalid tool name `{}`" or AlreadyExists "tool `{}` is already registered".
    ide_core::Status register_tool(std::shared_ptr<Tool> tool);

    std::shared_ptr<Tool> find(std::string_view name) const;
    // All tools in name order.
    std::vector<std::shared_ptr<Tool>> tools() const;

private:
    mutable std::shared_mutex lock_;
    std::map<std::string, std::shared_ptr<Tool>, std::less<>> tools_;
};

} // namespace ide_mcp
