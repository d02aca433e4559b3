/*
 * Reads whole files under a size bound and passes the outcome to callbacks shared by the whole
 * process. Both read functions end in `read_into`, which reports a success to one callback and an
 * oversized or non-regular file to the other; further failures reach the caller alone.
 */
#include "ide-kiv-api/whole_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "ide-vfs/path.hpp"

namespace ide_kiv_api::whole_file {

namespace {

// Shared pointers let a running call keep its reporter alive while another thread replaces it.
// Null means none is set.
struct Slot {
    std::mutex mutex;
    std::shared_ptr<const Reporter> reporter;
    std::shared_ptr<const WithinReporter> within;
};

Slot& slot() {
    static Slot s;
    return s;
}

} // namespace

void set_left_out_reporter(Reporter reporter, WithinReporter within) {
    // An empty function becomes null here, so the report functions need to test only the pointer.
    auto fresh = reporter ? std::make_shared<const Reporter>(std::move(reporter)) : nullptr;
    auto heard = within ? std::make_shared<const WithinReporter>(std::move(within)) : nullptr;
    std::lock_guard lock(slot().mutex);
    slot().reporter = std::move(fresh);
    slot().within = std::move(heard);
}

void report_read_within(const std::filesystem::path& path, std::uint64_t bound) {
    std::shared_ptr<const WithinReporter> within;
    {
        std::lock_guard lock(slot().mutex);
        within = slot().within;
    }
    // Called after the lock is released, so a reporter may itself set reporters without deadlock.
    if (within) (*within)(path, bound);
}

void report_left_out(const LeftOut& left) {
    std::shared_ptr<const Reporter> reporter;
    {
        std::lock_guard lock(slot().mutex);
        reporter = slot().reporter;
    }
    if (reporter) (*reporter)(left);
}

ide_core::Result<std::string> read(const std::filesystem::path& path, std::uint64_t bound) {
    std::string bytes;
    if (auto got = read_into(path, bytes, bound); !got) return std::unexpected(got.error());
    return bytes;
}

ide_core::Status read_into(const std::filesystem::path& path, std::string& out,
                           std::uint64_t bound) {
    struct stat st {};
    auto got = ide_vfs::path::read_file_into(path.native(), out, bound, &st);
    if (got) {
        report_read_within(path, bound);
        return {};
    }
    if (got.error() == ide_vfs::path::too_large_error(bound)) {
        // A file that grew past the bound while it was read reports its bound plus one.
        const auto size = std::max(static_cast<std::uint64_t>(st.st_size), bound + 1);
        report_left_out(LeftOut{path, size, bound});
    } else if (ide_vfs::path::not_a_file(got.error())) {
        report_left_out(LeftOut{path, 0, 0});
    }
    return got;
}

// Repeats the two conditions of `read_into` and must change with them. `bound` must be the one
// read under, since the error is compared with one built from it.
bool reported(const ide_core::IdeError& error, std::uint64_t bound) {
    return error == ide_vfs::path::too_large_error(bound) || ide_vfs::path::not_a_file(error);
}

} // namespace ide_kiv_api::whole_file
