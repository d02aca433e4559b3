#include "ide-mcp/runtime.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ide-mcp/core_test_fixture.hpp"

namespace ide_mcp {
namespace {

TEST(RunBlockingTest, BorrowsTheCallersLambdaAndRethrows) {
    ide_mcp_test::Loop loop;
    // The lambda is borrowed, not copied: the pool thread writes the caller's own variables.
    auto body = []() -> boost::asio::awaitable<int> {
        int a = 0, b = 0, c = 0, d = 0;
        co_await run_blocking([&] {
            a = 1;
            b = 2;
            c = 3;
            d = 4;
        });
        co_return a + b + c + d;
    };
    EXPECT_EQ(loop.run(body()), 10);

    auto failing = []() -> boost::asio::awaitable<std::string> {
        try {
            co_await run_blocking([] { throw std::runtime_error("坏了"); });
        } catch (const std::runtime_error& e) {
            co_return e.what();
        }
        co_return "";
    };
    EXPECT_EQ(loop.run(failing()), "坏了");
}

} // namespace
} // namespace ide_mcp
