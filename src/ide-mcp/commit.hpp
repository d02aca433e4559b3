#pragma once
// The write commit: carries out a prepared Plan (verdict and confirmation, cancellation, then
// under the project's write lock the base re-check, the encoding and the kernel's guarded
// write), and the per-project write lock that every commit and every receipt revert takes.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "ide-core/error.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-mcp/file_write.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp {

// The write lock of `path` (callers pass the project root), created on first use and kept
// for the life of the process. It is only ever taken by a blocking wait on the blocking pool,
// never on an event-loop thread.
std::shared_ptr<std::mutex> write_lock(const std::filesystem::path& path);

// Carries out `plan`: the result of kiv.file.write and kiv.file.patch, an object with
// contentHash, encoding, path, receiptId, status and zone. Once past its cancellation check the
// commit tells the token so, and then runs to its end and reports its real result.
boost::asio::awaitable<ToolResult>
commit(Plan plan, std::shared_ptr<const ide_kiv_project::KivProject> project, ToolContext context);

// The bytes of `text` in the encoding named by `label`, with a byte-order mark when asked and
// the encoding has one (UTF-8, UTF-16). InvalidInput "unknown encoding ..." for a label that names
// none, and "{label} 装不下这些字符：..." listing (up to eight) characters the encoding cannot
// hold.
ide_core::Result<std::string> encode_for_write(std::string_view text, std::string_view label,
                                               bool bom);

} // namespace ide_mcp
