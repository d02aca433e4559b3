#pragma once
// What the language server's parts need of its outgoing writer: sending one
// notification to the editor. The program's writer implements it; tests record.
//
//   out.notify("window/logMessage", {{"message", "..."}, {"type", 2}});

#include <string_view>

#include <nlohmann/json.hpp>

namespace kiv_ls {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Sends {"jsonrpc": "2.0", "method": method, "params": params}. A failed write is the
    // writer's own business: callers never learn of it.
    virtual void notify(std::string_view method, const nlohmann::json& params) = 0;
};

} // namespace kiv_ls
