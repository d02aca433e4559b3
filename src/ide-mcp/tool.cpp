/*
 * Describes tools to MCP clients, checks their arguments, shapes their results and failures, and
 * keeps them by name. A failure hangs on its error code: ToolError::from() picks one from a
 * foundation error, and CODE_CLASSES supplies outcome and retry class. Both tool factories end in
 * AsyncTool::call(), with blocking_tool() first wrapping a plain function so that it goes through
 * run_blocking(). Copies of a CancelToken share one mutex-guarded State, where cancel() and
 * commit_begun() compete: whichever takes the lock first decides whether the call can still be
 * abandoned.
 */
#include "ide-mcp/tool.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "ide-core/names.hpp"
#include "ide-mcp/runtime_impl.hpp"
#include "ide-vfs/descriptors.hpp"
#include "ide-vfs/path.hpp"

namespace asio = boost::asio;
using nlohmann::json;

namespace ide_mcp {

namespace {

constexpr ide_core::names::Name<ToolLevel> LEVEL_NAMES[] = {
    {ToolLevel::read, "read"},
    {ToolLevel::write, "write"},
    {ToolLevel::exec, "exec"},
    {ToolLevel::danger, "danger"},
};

struct CodeClass {
    std::string_view code;
    ErrorOutcome outcome;
    std::string_view retry;
};

// The size must equal the number of rows. A smaller one does not compile; a larger one leaves rows
// with an empty code, which a default ErrorCode would match and so get an empty retry class.
constexpr std::array<CodeClass, 17> CODE_CLASSES{{
    {ErrorCode::INVALID_ARGS, ErrorOutcome::error, retry::NEVER},
    {ErrorCode::NOT_FOUND, ErrorOutcome::error, retry::AFTER_READ},
    {ErrorCode::STALE_BASE, ErrorOutcome::error, retry::AFTER_READ},
    {ErrorCode::STALE_PLAN, ErrorOutcome::error, retry::AFTER_PREVIEW},
    {ErrorCode::ZONE_DENIED, ErrorOutcome::denied, retry::NEVER},
    {ErrorCode::NEEDS_CONFIRM, ErrorOutcome::denied, retry::NEVER},
    {ErrorCode::UNTRUSTED, ErrorOutcome::denied, retry::NEVER},
    {ErrorCode::DISABLED, ErrorOutcome::denied, retry::NEVER},
    {ErrorCode::CANCELLED, ErrorOutcome::cancelled, retry::SAFE},
    {ErrorCode::UNAVAILABLE, ErrorOutcome::error, retry::SAFE},
    {ErrorCode::CONFLICT, ErrorOutcome::error, retry::AFTER_READ},
    {ErrorCode::FAILED, ErrorOutcome::error, retry::NEVER},
    {ErrorCode::INTERNAL, ErrorOutcome::error, retry::NEVER},
    {ErrorCode::RESULT_UNKNOWN, ErrorOutcome::error, retry::RECONCILE_FIRST},
    {ErrorCode::PARTIAL_APPLY, ErrorOutcome::error, retry::RECONCILE_FIRST},
    {ErrorCode::SCHEMA_INVALID, ErrorOutcome::error, retry::AFTER_PREVIEW},
    {ErrorCode::ENCODING_UNREPRESENTABLE, ErrorOutcome::error, retry::AFTER_PREVIEW},
}};

// The pointer refers to the static table and stays valid. Null means an unlisted code, for which
// each caller supplies its own default.
const CodeClass* code_class(std::string_view code) {
    for (const auto& c : CODE_CLASSES) {
        if (c.code == code) return &c;
    }
    return nullptr;
}

// With nlohmann's default handler, dump() throws on invalid UTF-8. This one writes U+FFFD instead,
// so stray bytes in a result cannot make the call fail.
constexpr json::error_handler_t REPLACE = json::error_handler_t::replace;

} // namespace

std::string_view level_name(ToolLevel level) {
    return ide_core::names::name(LEVEL_NAMES, level, "read");
}

ErrorOutcome ErrorCode::kind() const {
    const auto* c = code_class(text_);
    return c ? c->outcome : ErrorOutcome::error;
}

std::string_view ErrorCode::default_retry() const {
    const auto* c = code_class(text_);
    return c ? c->retry : retry::NEVER;
}

// ---------------------------------------------------------------------------------------------

ToolSpec::ToolSpec(std::string name_, ToolLevel level_, std::string title_,
                   std::string description_, json input_schema_)
    : name(std::move(name_)), title(std::move(title_)), description(std::move(description_)),
      input_schema(std::move(input_schema_)), idempotent(level_ == ToolLevel::read),
      open_world(false), level(level_) {}

json ToolSpec::to_mcp() const {
    // A write tool is reported as neither destructive nor read-only; only the two upper levels set
    // the destructive hint.
    const bool destructive = level == ToolLevel::exec || level == ToolLevel::danger;
    return json{
        {"_meta", json{{"vkiv/level", level_name(level)}}},
        {"annotations", json{{"destructiveHint", destructive},
                             {"idempotentHint", idempotent},
                             {"openWorldHint", open_world},
                             {"readOnlyHint", level == ToolLevel::read},
                             {"title", title}}},
        {"description", description},
        {"inputSchema", input_schema},
        {"name", name},
        {"title", title},
    };
}

namespace {

bool has_type(const json& value, std::string_view type) {
    // Null passes for every type, so an optional argument may be sent as null. The check for
    // required names only asks whether the key is present, so a function can receive null there
    // too.
    if (value.is_null()) return true;
    if (type == "string") return value.is_string();
    if (type == "boolean") return value.is_boolean();
    if (type == "number") return value.is_number();
    // nlohmann keeps a number as an integer only when it was written without fraction and
    // exponent and fits 64 bits.
    if (type == "integer") return value.is_number_integer();
    if (type == "array") return value.is_array();
    if (type == "object") return value.is_object();
    // A type name not listed above is accepted rather than refused.
    return true;
}

} // namespace

// Missing names are reported before wrong types. With "path" required and declared a string, {}
// gives "missing required argument `path`" and {"path": 5} gives "argument `path` must be string".
std::optional<std::string> ToolSpec::check_args(const json& args) const {
    if (!args.is_object()) return std::string("arguments must be an object");
    if (!input_schema.is_object()) return std::nullopt;
    if (auto required = input_schema.find("required");
        required != input_schema.end() && required->is_array()) {
        for (const auto& name : *required) {
            if (!name.is_string()) continue;
            if (!args.contains(name.get_ref<const std::string&>())) {
                return fmt::format("missing required argument `{}`",
                                   name.get_ref<const std::string&>());
            }
        }
    }
    auto properties = input_schema.find("properties");
    if (properties == input_schema.end() || !properties->is_object()) return std::nullopt;
    for (const auto& [key, value] : args.items()) {
        auto property = properties->find(key);
        // An argument the schema does not declare is let through, so a tool may see keys it never
        // described.
        if (property == properties->end() || !property->is_object()) continue;
        auto type = property->find("type");
        // A "type" given as a list, such as ["string", "null"], is not a string and leaves the
        // argument unchecked.
        if (type == property->end() || !type->is_string()) continue;
        const auto& type_name = type->get_ref<const std::string&>();
        if (!has_type(value, type_name))
            return fmt::format("argument `{}` must be {}", key, type_name);
    }
    return std::nullopt;
}

ToolOutput ToolOutput::json(const nlohmann::json& value) {
    ToolOutput output;
    output.text = value.dump(2, ' ', false, REPLACE);
    // An array or scalar travels as text only; structured stays empty.
    if (value.is_object()) output.structured = value;
    return output;
}

ToolOutput ToolOutput::with_structured(nlohmann::json value) const& {
    ToolOutput copy = *this;
    copy.structured = std::move(value);
    return copy;
}

// Chosen for temporaries, as in ToolOutput::json(v).with_structured(w): the text is moved on
// instead of copied. Neither overload updates the text to match the new value.
ToolOutput ToolOutput::with_structured(nlohmann::json value) && {
    structured = std::move(value);
    return std::move(*this);
}

// The initialisers read the member code, not the moved-from parameter code_. That works because
// code is declared before retry and outcome in the struct; reordering the members would break it.
ToolError::ToolError(ErrorCode code_, std::string message_)
    : message(std::move(message_)), code(std::move(code_)), retry(code.default_retry()),
      outcome(code.kind()) {}

ToolError ToolError::cancelled() {
    return ToolError(ErrorCode::CANCELLED, "请求已取消");
}

ToolError ToolError::out_of_descriptors() {
    return ToolError(ErrorCode::UNAVAILABLE, "打开的文件太多，没有做完，稍后再试");
}

ToolError ToolError::from(const ide_core::IdeError& error) {
    using ide_core::ErrorKind;
    // Must come before the switch, which would turn an Io error into FAILED with retry "never"
    // instead of UNAVAILABLE with retry "safe".
    if (ide_vfs::path::out_of_descriptors(error)) return out_of_descriptors();
    const std::string& m = error.message;
    std::string_view code = ErrorCode::INTERNAL;
    switch (error.kind) {
    case ErrorKind::NotFound:
        code = ErrorCode::NOT_FOUND;
        break;
    case ErrorKind::AlreadyExists:
        code = ErrorCode::CONFLICT;
        break;
    case ErrorKind::PermissionDenied:
        code = ErrorCode::ZONE_DENIED;
        break;
    case ErrorKind::InvalidInput:
        // InvalidInput is split by the wording of the message, so rewording these phrases where
        // the errors are made changes the code the agent gets. The confirmation phrase counts only
        // at the start: elsewhere in a message it falls through, normally to INVALID_ARGS.
        if (m.find("装不下这些字符") != std::string::npos ||
            m.find("not representable") != std::string::npos) {
            code = ErrorCode::ENCODING_UNREPRESENTABLE;
        } else if (m.starts_with("需要确认")) {
            code = ErrorCode::NEEDS_CONFIRM;
        } else if (m.find("之后又被改过") != std::string::npos) {
            code = ErrorCode::CONFLICT;
        } else {
            code = ErrorCode::INVALID_ARGS;
        }
        break;
    case ErrorKind::OutOfSync:
        code = ErrorCode::STALE_BASE;
        break;
    case ErrorKind::Cancelled:
        code = ErrorCode::CANCELLED;
        break;
    // A timeout does not tell whether the work took effect, hence the code whose retry class is
    // "reconcile-first".
    case ErrorKind::TimedOut:
        code = ErrorCode::RESULT_UNKNOWN;
        break;
    case ErrorKind::Unavailable:
        code = ErrorCode::UNAVAILABLE;
        break;
    case ErrorKind::Io:
        code = ErrorCode::FAILED;
        break;
    case ErrorKind::Protocol:
    case ErrorKind::Internal:
        code = ErrorCode::INTERNAL;
        break;
    }
    return ToolError(code, m);
}

ToolError ToolError::with_details(nlohmann::json value) && {
    details = std::move(value);
    return std::move(*this);
}

std::string ClientInfo::label() const {
    // A version without a name is ignored.
    if (name.empty()) return "unknown";
    if (version.empty()) return name;
    return fmt::format("{} {}", name, version);
}

// ---------------------------------------------------------------------------------------------
// Cancellation

struct CancelToken::State {
    std::mutex lock;
    bool cancelled = false;
    // Like cancelled, this is never set back to false, so a token serves one call only.
    bool committing = false;
    // Ids start at 1, which leaves 0 for a subscription that holds nothing.
    std::uint64_t next_id = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
    // Callbacks are moved here and run after the lock is released. The mutex is not recursive, so
    // a callback that used the token or dropped its subscription under the lock would deadlock.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> fire;
    {
        std::lock_guard guard(state_->lock);
        if (state_->cancelled) return;
        state_->cancelled = true;
        // A commit under way runs to its end; whoever waits keeps waiting for it.
        if (!state_->committing) fire.swap(state_->callbacks);
    }
    for (auto& [id, callback] : fire)
        callback();
}

bool CancelToken::is_cancelled() const {
    std::lock_guard guard(state_->lock);
    return state_->cancelled;
}

bool CancelToken::commit_begun() const {
    std::lock_guard guard(state_->lock);
    // Only a cancellation that came before the commit refuses it. Once committing is set, a
    // repeated call still answers true, even if cancel() has run in between.
    if (state_->cancelled && !state_->committing) return false;
    state_->committing = true;
    // These callbacks will never run, and on_cancel() adds no more from here on.
    state_->callbacks.clear();
    return true;
}

bool CancelToken::is_committing() const {
    std::lock_guard guard(state_->lock);
    return state_->committing;
}

// The state at the time of the call decides: committing drops the callback, not yet cancelled
// stores it, and cancelled without a commit runs it before returning. Only the stored case yields
// a subscription that holds anything.
CancelToken::Subscription CancelToken::on_cancel(std::function<void()> callback) const {
    Subscription subscription;
    {
        std::lock_guard guard(state_->lock);
        if (state_->committing) return subscription;
        if (!state_->cancelled) {
            // Held weakly, so a forgotten subscription does not keep the token's state alive.
            subscription.state_ = state_;
            subscription.id_ = state_->next_id++;
            state_->callbacks.emplace_back(subscription.id_, std::move(callback));
            return subscription;
        }
    }
    callback();
    return subscription;
}

CancelToken::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelToken::Subscription& CancelToken::Subscription::operator=(Subscription&& other) noexcept {
    // Without this test a self-move would unregister its own callback in reset().
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancelToken::Subscription::~Subscription() {
    reset();
}

// Can be repeated without effect. If cancel() has already taken the callbacks, the id is not
// found, and reset() neither stops the callback nor waits for it to finish.
void CancelToken::Subscription::reset() {
    if (auto state = state_.lock()) {
        // Declared before the guard, so it is destroyed after the unlock; destroying the
        // callback's captures may run code that uses this token.
        std::function<void()> dropped; // destroyed outside the lock
        std::lock_guard guard(state->lock);
        auto& callbacks = state->callbacks;
        auto it = std::find_if(callbacks.begin(), callbacks.end(),
                               [&](const auto& c) { return c.first == id_; });
        if (it != callbacks.end()) {
            dropped = std::move(it->second);
            callbacks.erase(it);
        }
    }
    state_.reset();
    id_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Calls

asio::awaitable<bool> DenyAll::confirm(ConfirmRequest) {
    co_return false;
}

// The coroutine uses function_ through this, and a lambda's captures live inside function_. The
// caller must therefore keep the tool alive until the call has finished.
asio::awaitable<ToolResult> AsyncTool::call(ToolContext context, json args) const {
    auto pending = function_(std::move(context), std::move(args));
    co_return co_await std::move(pending);
}

namespace {

// Rethrowing is the only standard way to look inside an exception_ptr; anything not derived from
// std::exception gets a fixed text.
std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

ToolError internal_failure(std::exception_ptr failure) {
    return ToolError(ErrorCode::INTERNAL, fmt::format("工具异常退出：{}", describe(failure)));
}

std::shared_ptr<Tool> blocking_tool(ToolSpec spec, BlockingFunction function) {
    // Calls share this one function object and may overlap, so any state it changes needs its own
    // locking.
    auto shared = std::make_shared<BlockingFunction>(std::move(function));
    return std::make_shared<AsyncTool>(
        std::move(spec), [shared](ToolContext context, json args) -> asio::awaitable<ToolResult> {
            ToolResult result;
            std::exception_ptr failure;
            // The closure refers to locals of this coroutine by reference, so run_blocking() must
            // not resume it before the closure has ended.
            co_await run_blocking([&] {
                try {
                    result = (*shared)(context, args);
                } catch (...) {
                    // The exception is carried back as a value and becomes an INTERNAL error after
                    // the await.
                    failure = std::current_exception();
                }
            });
            if (failure) co_return std::unexpected(internal_failure(failure));
            co_return result;
        });
}

std::shared_ptr<Tool> async_tool(ToolSpec spec, AsyncTool::Function function) {
    return std::make_shared<AsyncTool>(std::move(spec), std::move(function));
}

// ---------------------------------------------------------------------------------------------
// Registry

namespace {

bool valid_tool_name(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    // Explicit ASCII ranges keep the result independent of the locale and refuse every byte of a
    // non-ASCII character.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

} // namespace

ide_core::Status ToolRegistry::register_tool(std::shared_ptr<Tool> tool) {
    // Copied because the tool itself is moved into the map below. The pointer must not be null.
    std::string name = tool->spec().name;
    if (!valid_tool_name(name)) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              fmt::format("invalid tool name `{}`", name));
    }
    // One exclusive lock covers both the test and the insertion, so of two threads registering the
    // same name one gets AlreadyExists and the first tool stays.
    std::unique_lock guard(lock_);
    if (tools_.contains(name)) {
        return ide_core::fail(ide_core::ErrorKind::AlreadyExists,
                              fmt::format("tool `{}` is already registered", name));
    }
    tools_.emplace(std::move(name), std::move(tool));
    return {};
}

std::shared_ptr<Tool> ToolRegistry::find(std::string_view name) const {
    std::shared_lock guard(lock_);
    // The map's transparent std::less<> compares a string_view directly, without building a
    // std::string.
    auto it = tools_.find(name);
    return it == tools_.end() ? nullptr : it->second;
}

// Returns a snapshot whose shared pointers keep the tools alive, so callers can walk it without
// holding the lock.
std::vector<std::shared_ptr<Tool>> ToolRegistry::tools() const {
    std::shared_lock guard(lock_);
    std::vector<std::shared_ptr<Tool>> out;
    out.reserve(tools_.size());
    for (const auto& [name, tool] : tools_)
        out.push_back(tool);
    return out;
}

} // namespace ide_mcp
