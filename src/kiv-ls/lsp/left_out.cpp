#include "kiv-ls/lsp/left_out.hpp"

#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "ide-vfs/path.hpp"
#include "kiv-ls/lsp/text.hpp"

namespace kiv_ls::left_out {

namespace {

using ide_kiv_api::whole_file::LeftOut;

// Calls `say` with the message of each path the first time it is left out; the reads come
// from any thread, and a full pass reads the same files again.
void install(std::function<void(const std::string&)> say, std::string program) {
    struct Told {
        std::mutex mutex;
        std::set<std::string> paths;
    };
    auto told = std::make_shared<Told>();
    ide_kiv_api::whole_file::set_left_out_reporter(
        [told, say = std::move(say), program = std::move(program)](const LeftOut& left) {
            {
                std::lock_guard lock(told->mutex);
                if (!told->paths.insert(left.path.native()).second) return;
            }
            say(left_out_message(left, program));
        });
}

} // namespace

std::string left_out_message(const LeftOut& left, std::string_view program) {
    return fmt::format("{}: {} 太大（{} MB，超过 {} MB），未读取", program,
                       ide_vfs::path::display(left.path.native()), text::megabytes_up(left.size),
                       left.bound >> 20);
}

void report_to(std::shared_ptr<Notifier> out) {
    install(
        [out = std::move(out)](const std::string& message) {
            out->notify("window/logMessage", {{"message", message}, {"type", 2}});
        },
        "kiv-ls");
}

void report_to_stderr(std::string_view program) {
    install([](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); },
            std::string(program));
}

} // namespace kiv_ls::left_out
