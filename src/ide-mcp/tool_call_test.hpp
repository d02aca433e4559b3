#pragma once
// Runs one tool call to its end on a private event loop, for the tool tests.

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "ide-mcp/tool.hpp"

namespace ide_mcp_test {

// The helpers are written against the component as if inside it.
using namespace ide_mcp;

inline ToolResult call_tool(const Tool& tool, nlohmann::json args = nlohmann::json::object()) {
    boost::asio::io_context io;
    std::optional<ToolResult> out;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            ToolContext context;
            context.tool = tool.spec().name;
            out = co_await tool.call(std::move(context), std::move(args));
        },
        boost::asio::detached);
    io.run();
    return std::move(*out);
}

} // namespace ide_mcp_test
