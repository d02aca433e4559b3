// The editor features not served yet. Each answers as it does without a loaded project,
// so an editor sees the same shapes now as later; a feature moves to a file of its own
// when it is served.

#include "kiv-ls/state.hpp"

namespace kiv_ls::state {

using transport::Reply;

Reply State::completion(const std::string&, protocol::Position) {
    return nullptr;
}

Reply State::completion_resolve(const nlohmann::json& item) {
    return item;
}

Reply State::signature_help(const std::string&, protocol::Position) {
    return nullptr;
}

} // namespace kiv_ls::state
