#pragma once
// What the read loop hands over: requests (answered with a value or an error) and
// notifications (never answered; whatever they cannot use they ignore).
//
//   request(state, "textDocument/hover", params)   -> Reply
//   notification(state, "textDocument/didOpen", params)

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kiv-ls/lsp/protocol.hpp"
#include "kiv-ls/lsp/transport.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::server {

transport::Reply request(state::State& state, std::string_view method,
                         const nlohmann::json& params);
// Taken by value: a document's text is moved out of it, never copied.
void notification(state::State& state, std::string_view method, nlohmann::json params);

using NotificationHandler = std::function<void(state::State&, std::string_view, nlohmann::json)>;

// `handle` run on one notification, and whatever escapes it said to the editor, since no answer
// would: a window/logMessage (type 1) "kiv-ls: {method}: {error}" and, for "initialized", also
// a window/showMessage (type 1) "kiv-ls: 项目加载失败：{error}". The server goes on.
void handle_notification(state::State& state, std::string_view method, nlohmann::json params,
                         const NotificationHandler& handle = notification);

// "initialize": records the workspace root and the two options, answers the capabilities.
nlohmann::json initialize(state::State& state, const nlohmann::json& params);

// The params as protocol type T; -32602 with the decoder's text otherwise.
template <typename T>
std::expected<T, transport::ResponseError> parse(const nlohmann::json& params) {
    auto value = protocol::decode<T>(params);
    if (!value)
        return std::unexpected(
            transport::ResponseError{std::move(value.error()), transport::INVALID_PARAMS});
    return std::move(*value);
}

// The path of a file URI; -32602 "not a file URI" otherwise.
std::expected<std::string, transport::ResponseError> file(std::string_view uri);

} // namespace kiv_ls::server
