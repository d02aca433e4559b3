#pragma once
// Inside the component: the shared blocking pool behind run_blocking and the race between a
// pending result and a call's cancellation token.

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ide-mcp/runtime.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp {

// The process's pool for blocking work, created on first use.
boost::asio::thread_pool& blocking_pool();

// INTERNAL "工具异常退出：{}" with the failure's text.
ToolError internal_failure(std::exception_ptr failure);

// What a race gives back: the pending result (with the failure it ended in, if any), or
// nothing when the token was cancelled first.
template <typename T> struct Finished {
    std::exception_ptr failure;
    T value{};
};

// Starts `pending` as a task of its own on the caller's executor and waits for whichever comes
// first: its end or the cancellation of `token`. On cancellation the task is abandoned: it
// runs on to its end and its result is dropped, so the waiter never waits for it. A token
// whose commit has begun no longer cancels the wait.
template <typename T>
boost::asio::awaitable<std::optional<Finished<T>>>
race_with_cancel(boost::asio::awaitable<T> pending, const CancelToken& token,
                 std::shared_ptr<const void> keep_alive = {}) {
    namespace asio = boost::asio;
    using Handler = asio::any_completion_handler<void(std::optional<Finished<T>>)>;
    using Home = decltype(asio::prefer(std::declval<asio::any_io_executor>(),
                                       asio::execution::outstanding_work.tracked));
    struct Race {
        std::mutex lock;
        std::optional<Handler> handler;
        std::optional<Home> home;
        CancelToken::Subscription subscription;

        void finish(std::optional<Finished<T>> outcome) {
            std::optional<Handler> taken;
            std::optional<Home> home_taken;
            {
                std::lock_guard guard(lock);
                if (!handler) return;
                taken.swap(handler);
                home_taken.swap(home);
            }
            asio::post(*home_taken,
                       [h = std::move(*taken), outcome = std::move(outcome)]() mutable {
                           std::move(h)(std::move(outcome));
                       });
        }
    };

    auto executor = co_await asio::this_coro::executor;
    auto race = std::make_shared<Race>();
    auto initiate = [&](auto handler) {
        {
            std::lock_guard guard(race->lock);
            race->home.emplace(asio::prefer(asio::get_associated_executor(handler, executor),
                                            asio::execution::outstanding_work.tracked));
            race->handler.emplace(std::move(handler));
        }
        asio::co_spawn(
            executor, std::move(pending),
            [race, keep_alive = std::move(keep_alive)](std::exception_ptr failure, T value) {
                race->finish(Finished<T>{failure, std::move(value)});
            });
        auto subscription = token.on_cancel([race] { race->finish(std::nullopt); });
        std::lock_guard guard(race->lock);
        race->subscription = std::move(subscription);
    };
    auto outcome = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                 void(std::optional<Finished<T>>)>(
        initiate, asio::use_awaitable);
    // Unregister outside the race's lock: the subscription takes the token's lock.
    CancelToken::Subscription done;
    {
        std::lock_guard guard(race->lock);
        done = std::move(race->subscription);
    }
    co_return outcome;
}

} // namespace ide_mcp
