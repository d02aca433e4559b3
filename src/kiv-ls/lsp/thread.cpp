/*
 * Runs a body on a new thread that first names itself and then catches what the body throws,
 * reporting it on standard error. A thread that cannot be started comes back as error text instead
 * of an exception.
 */
#include "kiv-ls/lsp/thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace kiv_ls::thread {

std::string os_name(std::string_view name) {
    constexpr std::size_t MAX = 15;
    if (name.size() <= MAX) return std::string(name);
    std::size_t end = MAX;
    // name[end] is the first byte cut off. If it is a UTF-8 continuation byte, the cut splits a
    // character: with 14 ASCII bytes before "é", end moves from 15 to 14.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return std::string(name.substr(0, end));
}

std::expected<std::thread, std::string> start_thread(std::string_view name,
                                                     std::function<void()> body) {
    // Owned by the closure, since the viewed name may be gone once the thread runs.
    std::string label(name);
    try {
        return std::thread([label, body = std::move(body)] {
            pthread_setname_np(pthread_self(), os_name(label).c_str());
            try {
                body();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kiv-ls: thread %s failed: %s\n", label.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "kiv-ls: thread %s failed\n", label.c_str());
            }
        });
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

} // namespace kiv_ls::thread
