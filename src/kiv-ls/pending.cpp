// The editor features not served yet. Each answers as it does without a loaded project,
// so an editor sees the same shapes now as later; a feature moves to a file of its own
// when it is served.

#include <fmt/format.h>

#include "kiv-ls/state.hpp"
#include "kiv-ls/uri.hpp"

namespace kiv_ls::state {

using transport::Reply;
using transport::ResponseError;

Reply State::hover(const std::string&, protocol::Position) {
    return nullptr;
}

Reply State::definition(const std::string&, protocol::Position) {
    return nullptr;
}

Reply State::references(const std::string&, protocol::Position, bool) {
    return nullptr;
}

Reply State::completion(const std::string&, protocol::Position) {
    return nullptr;
}

Reply State::completion_resolve(const nlohmann::json& item) {
    return item;
}

Reply State::signature_help(const std::string&, protocol::Position) {
    return nullptr;
}

Reply State::inlay_hints(const std::string&, protocol::Range) {
    return nlohmann::json::array();
}

Reply State::code_actions(const std::string&, protocol::Range, const std::vector<nlohmann::json>&) {
    return nlohmann::json::array();
}

Reply State::prepare_rename(const std::string&, protocol::Position) {
    return nullptr;
}

Reply State::execute_command(const std::string& command,
                             const std::vector<nlohmann::json>& arguments) {
    if (command == "kiv.showSites") return nullptr;
    if (command == "kiv.stripBom") {
        if (arguments.empty() || !arguments.front().is_string()) {
            return std::unexpected(ResponseError{"缺少文件", transport::INVALID_PARAMS});
        }
        if (!uri::uri_to_path(arguments.front().get<std::string>())) {
            return std::unexpected(ResponseError{"不是文件 URI", transport::INVALID_PARAMS});
        }
        return std::unexpected(ResponseError{"不是 kiv 工程", transport::REQUEST_FAILED});
    }
    return std::unexpected(
        ResponseError{fmt::format("未知命令 {}", command), transport::REQUEST_FAILED});
}

} // namespace kiv_ls::state
