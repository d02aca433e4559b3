#include "kiv-ls/lsp/left_out.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "ide-kiv-rules/rules/cfg.hpp"
#include "ide-vfs/path.hpp"

namespace kiv_ls::left_out {

namespace {

using ide_kiv_api::whole_file::LeftOut;

// What tells one state of a file on disk from the next.
using Stamp = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;
std::optional<Stamp> stamp_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Calls `say` with the message of each path (and each sheet of a workbook) left out, once
// while the file stays as it was when said: the reads come from any thread, and a full pass
// reads the same files again. Once the file changed on disk, or a read of it stayed within
// bounds that the one said could not have, it is said again when left out. A path is known
// by its display form, the one the project's own notices carry.
void install(std::function<void(const std::string&)> say, std::string program) {
    struct Said {
        std::optional<std::string> sheet;
        std::uint64_t bound = 0;
    };
    struct File {
        std::optional<Stamp> stamp;
        std::vector<Said> said;
    };
    struct Told {
        std::mutex mutex;
        std::map<std::string, File> files;
    };
    auto told = std::make_shared<Told>();
    auto left_out = [told, say = std::move(say),
                     program = std::move(program)](const LeftOut& left) {
        const auto stamp = stamp_of(left.path);
        {
            std::lock_guard lock(told->mutex);
            File& file = told->files[ide_vfs::path::display(left.path.native())];
            if (file.stamp != stamp) {
                file.stamp = stamp;
                file.said.clear();
            }
            for (const Said& s : file.said)
                if (s.sheet == left.sheet) return;
            file.said.push_back({left.sheet, left.bound});
        }
        say(left_out_message(left, program));
    };
    // A read within `bound` proves a file said to be past a bound at least as large (or no
    // regular file) changed; a workbook read whole, all it was said of.
    auto within = [told](const std::filesystem::path& path, std::uint64_t bound) {
        std::lock_guard lock(told->mutex);
        if (told->files.empty()) return;
        const auto it = told->files.find(ide_vfs::path::display(path.native()));
        if (it == told->files.end()) return;
        std::erase_if(it->second.said, [&](const Said& s) {
            return bound == ide_kiv_api::whole_file::WHOLE_WORKBOOK ||
                   (!s.sheet && (s.bound == ide_kiv_project::NOT_REGULAR || s.bound >= bound));
        });
    };
    ide_kiv_api::whole_file::set_left_out_reporter(std::move(left_out), std::move(within));
}

} // namespace

std::string left_out_message(const LeftOut& left, std::string_view program) {
    return ide_kiv_rules::rules::cfg::left_out_notice(
        program, ide_vfs::path::display(left.path.native()), left);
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
