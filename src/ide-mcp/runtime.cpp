#include "ide-mcp/runtime.hpp"

#include <malloc.h>

#include <algorithm>
#include <exception>
#include <thread>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ide-mcp/runtime_impl.hpp"

namespace asio = boost::asio;

namespace ide_mcp {

asio::thread_pool& blocking_pool() {
    static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
    return pool;
}

asio::awaitable<void> run_blocking(BlockingWork work) {
    auto initiate = [](auto handler, BlockingWork work) {
        // Tracked, so that the caller's event loop keeps running while the work is away.
        auto home = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        asio::post(blocking_pool(),
                   [work, handler = std::move(handler), home = std::move(home)]() mutable {
                       std::exception_ptr failure;
                       try {
                           work();
                       } catch (...) {
                           failure = std::current_exception();
                       }
                       asio::post(home, [handler = std::move(handler), failure]() mutable {
                           std::move(handler)(failure);
                       });
                   });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        initiate, asio::use_awaitable, std::move(work));
}

void keep_freed_memory() {
    // glibc trims the heap's top and unmaps large blocks as soon as they are freed, so every
    // new buffer of a big file (its bytes, its decoded text, the page) faults its pages in
    // again: a 1 MB read after a few searches took three times as long as the same read alone.
    // The server holds little else, so it keeps up to 128 MB freed, and serves blocks up to
    // 32 MB (the most glibc accepts here; files are at most 4 MB) from its heaps. Setting the
    // thresholds also stops glibc from moving them on its own.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

void give_back_freed_memory() {
    malloc_trim(0);
}

} // namespace ide_mcp
