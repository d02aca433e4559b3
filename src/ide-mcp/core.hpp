#pragma once
// The MCP protocol core: one per process, shared by every line task. It answers JSON-RPC
// messages (initialize, ping, tools/list, tools/call, notifications), keeps at most 32
// sessions, and runs every tools/call through the gate (trust, access policy, refusal,
// schema, confirmation, cancellation, audit, result shaping).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ide-mcp/audit.hpp"
#include "ide-mcp/policy.hpp"
#include "ide-mcp/tool.hpp"
#include "ide-vfs/path_beneath.hpp"

namespace ide_mcp {

inline constexpr std::size_t MAX_SESSIONS = 32;
inline constexpr std::string_view SERVER_NAME = "vorn-kiv";
inline constexpr std::string_view SERVER_VERSION = "0.1.39";
// Output texts longer than this are cut by the gate.
inline constexpr std::size_t MAX_OUTPUT_BYTES = 1'000'000;

// One session per initialize.
struct Session {
    ClientInfo client;
    std::string transport;
    std::chrono::steady_clock::time_point created;
    // Request-id text (compact JSON of the id) -> the running call's token.
    std::unordered_map<std::string, CancelToken> in_flight;
};

// What Core::handle gives back for one message.
struct Outcome {
    std::optional<nlohmann::json> reply;
    // Set by initialize: becomes the connection's current session before the reply is sent.
    std::optional<std::string> new_session;
    // The message needs a session and has none usable: -32600 with this text when it has an id.
    std::optional<std::string> session_failure;
};

class Core {
public:
    using TrustFunction = std::function<bool()>;

    struct Options {
        std::filesystem::path audit_dir; // <root>/.kiv/local/audit
        PolicySource policy = PolicySource::fixed({});
        std::shared_ptr<ToolRegistry> registry;
        std::shared_ptr<Confirmer> confirmer; // DenyAll when null
        TrustFunction trust;                  // untrusted when null
    };

    explicit Core(Options options);
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // The headless core: policy from <root>/.kiv/mcp.toml, audit under <root>/.kiv/local/audit,
    // DenyAll, trust fixed to `trust`.
    static std::shared_ptr<Core> headless(const std::filesystem::path& root,
                                          std::shared_ptr<ToolRegistry> registry, bool trust);

    std::string_view name() const { return SERVER_NAME; }
    std::string_view version() const { return SERVER_VERSION; }
    const std::string& untrusted_hint() const { return untrusted_hint_; }
    const std::filesystem::path& audit_dir() const { return audit_dir_; }
    const PolicySource& policy() const { return policy_; }
    const std::shared_ptr<ToolRegistry>& registry() const { return registry_; }

    // Answers one message. `session` is the connection's current session id; `transport` names
    // the connection ("stdio-headless").
    boost::asio::awaitable<Outcome>
    handle(nlohmann::json message, std::optional<std::string> session, std::string transport);

    // The result object of tools/list: the tools that trust and the policy let through; or
    // UNAVAILABLE where the policy could not be read for want of a descriptor.
    std::expected<nlohmann::json, ToolError> list_tools() const;

    // notifications/cancelled cancels the named running call of the session; the rest is ignored.
    void notification(std::string_view session, std::string_view method,
                      const nlohmann::json& params);

    // The gate: the complete JSON-RPC reply to one tools/call. Never fails.
    boost::asio::awaitable<nlohmann::json> call_tool(std::string session, nlohmann::json id,
                                                     nlohmann::json params);

    // Appends one audit line; never fails (a line that cannot be written is lost).
    void record(std::string_view client, std::string_view session, std::string_view transport,
                std::string_view tool, std::string_view level, const nlohmann::json& args,
                AuditStatus status, std::optional<std::string_view> detail,
                std::optional<std::string_view> code, std::chrono::steady_clock::time_point start);

    // A copy of one session, for inspection.
    std::optional<Session> session(std::string_view id) const;
    std::size_t session_count() const;

private:
    // The gate's way out of a call: leaves the in-flight map, then audits.
    struct CallEnd;

    std::string create_session(ClientInfo client, std::string transport);
    bool trusted() const { return trust_ && trust_(); }

    std::string untrusted_hint_;
    std::filesystem::path audit_dir_;
    std::mutex audit_lock_;
    // The project root, held from the start (else from the first line on), under the audit lock.
    std::optional<ide_vfs::path::HeldDir> audit_root_;
    // The day file the last line went to, or the spares kept for its first open; under the
    // audit lock.
    audit::Held audit_held_;
    PolicySource policy_;
    std::shared_ptr<ToolRegistry> registry_;
    std::shared_ptr<Confirmer> confirmer_;
    TrustFunction trust_;

    mutable std::mutex sessions_lock_;
    std::unordered_map<std::string, Session> sessions_;
};

namespace jsonrpc {

// {"id": id, "jsonrpc": "2.0", "result": result}
nlohmann::json result(const nlohmann::json& id, nlohmann::json result);
// {"error": {"code": code, "message": message}, "id": id, "jsonrpc": "2.0"}
nlohmann::json error(const nlohmann::json& id, std::int64_t code, std::string_view message);
// A ToolError as an MCP tool result ("content", "isError": true, "structuredContent").
nlohmann::json tool_error(const ToolError& error);
// The compact JSON text of a request id: the key of the in-flight maps.
std::string request_id_text(const nlohmann::json& id);
// Compact JSON with invalid UTF-8 replaced, for writing any value out.
std::string dump(const nlohmann::json& value);

} // namespace jsonrpc

} // namespace ide_mcp
