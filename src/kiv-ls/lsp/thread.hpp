#pragma once
// The language server's own threads: named as Linux allows (15 bytes, cut at a character
// boundary) and with everything the body throws caught at its top, so one failing thread
// never ends the process.
//
//   start_thread("kiv-ls-txt-scan", body)   the running thread, or why it could not start

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace kiv_ls::thread {

// The name Linux keeps: at most 15 bytes, never half a UTF-8 character.
std::string os_name(std::string_view name);

// A failed rename is not a failed start.
std::expected<std::thread, std::string> start_thread(std::string_view name,
                                                     std::function<void()> body);

} // namespace kiv_ls::thread
