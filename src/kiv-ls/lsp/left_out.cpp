#include "kiv-ls/lsp/left_out.hpp"

#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "ide-vfs/path.hpp"

namespace kiv_ls::left_out {

namespace {

using ide_kiv_api::whole_file::LeftOut;

// Calls `say` with the message of each path the first time it is left out; the reads come
// from any thread, and a full pass reads the same files again. A path is known by its display
// form, the one the project's own notices carry.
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
                std::string said = ide_vfs::path::display(left.path.native());
                if (left.sheet) said += '\0' + *left.sheet; // each sheet left out is said once
                if (!told->paths.insert(std::move(said)).second) return;
            }
            say(left_out_message(left, program));
        });
}

} // namespace

std::string left_out_message(const LeftOut& left, std::string_view program) {
    return ide_kiv_project::left_out_notice(
        program, {ide_vfs::path::display(left.path.native()), left.size, left.bound, left.sheet});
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

void report(const std::vector<ide_kiv_project::LeftOut>& files) {
    // The display form of a path displays as itself.
    for (const auto& file : files)
        ide_kiv_api::whole_file::report_left_out(LeftOut{file.path, file.bytes, file.bound});
}

} // namespace kiv_ls::left_out
