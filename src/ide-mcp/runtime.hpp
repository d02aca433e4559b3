#pragma once
// The blocking runtime of the MCP server: run_blocking sends a piece of blocking work (file
// reads, the write commit, search) to the process's blocking pool and resumes the coroutine
// on its own executor when it is done. Also the allocator settings the server starts with.

#include <memory>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

namespace ide_mcp {

// A borrowed function object for run_blocking: it refers to the caller's callable, which lives
// until the awaited call has ended (a temporary lives to the end of the co_await expression),
// so nothing is copied or allocated.
//
// Beware of g++ 12: a lambda whose captures own something (a shared_ptr, a string, a copy of a
// std::function) written inside a co_await expression has its captures destroyed twice. Lambdas
// capturing only references are safe there; bind any other lambda to a named local first.
class BlockingWork {
public:
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, BlockingWork> && std::is_invocable_v<F&>)
        BlockingWork(F&& work)
    noexcept // NOLINT: converting on purpose
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(work)))),
          call_([](void* object) { (*static_cast<std::remove_reference_t<F>*>(object))(); }) {}

    void operator()() const { call_(object_); }

private:
    void* object_;
    void (*call_)(void*);
};

// Runs `work` on the blocking pool and resumes the caller on its own executor once it is done.
// An exception thrown by `work` is rethrown in the caller.
//     co_await run_blocking([&] { text = read_file(path); });
boost::asio::awaitable<void> run_blocking(BlockingWork work);

// Makes the C allocator keep freed memory for the next large buffer instead of handing it back
// to the system; called first thing by the server (and by its benchmarks, to measure the same).
void keep_freed_memory();

// Hands the memory kept that way back to the system: after a rare burst that is not to stay
// resident for the rest of the process's life.
void give_back_freed_memory();

} // namespace ide_mcp
