// Workspace commands: "kiv.showSites", which every code lens carries and which needs no
// answer, and "kiv.stripBom", which removes a leading UTF-8 byte-order mark through the
// project's guarded write path and has the file checked again.

#include <cstdint>

#include <fmt/format.h>

#include "ide-kiv-project/bounds.hpp"
#include "kiv-ls/lsp/uri.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::state {

namespace {

using transport::Reply;
using transport::ResponseError;

constexpr std::string_view BOM = "\xEF\xBB\xBF";

ResponseError failed(std::string message) {
    return ResponseError{std::move(message), transport::REQUEST_FAILED};
}

// The most of the file that is read: a Lua source's bound, anything else a data file's. A
// larger file is refused as it is, never written back from a part of it.
std::uint64_t read_bound(const std::string& path) {
    return path.ends_with(".lua") ? ide_kiv_project::MAX_LUA_FILE_BYTES
                                  : ide_kiv_project::MAX_DATA_FILE_BYTES;
}

} // namespace

Reply State::execute_command(const std::string& command,
                             const std::vector<nlohmann::json>& arguments) {
    if (command == "kiv.showSites") return nullptr;
    if (command != "kiv.stripBom")
        return std::unexpected(failed(fmt::format("未知命令 {}", command)));

    if (arguments.empty() || !arguments.front().is_string())
        return std::unexpected(ResponseError{"缺少文件", transport::INVALID_PARAMS});
    auto path = uri::uri_to_path(arguments.front().get<std::string>());
    if (!path) return std::unexpected(ResponseError{"不是文件 URI", transport::INVALID_PARAMS});
    if (!loaded) return std::unexpected(failed("不是 kiv 工程"));
    const auto& kernel = *loaded->project->kernel;
    // The URI is the editor's word: a path that climbs out of the project is refused before
    // anything is read, as the kernel refuses any write outside it.
    if (auto inside = kernel.check_inside(*path); !inside)
        return std::unexpected(failed(inside.error().message));

    std::optional<ide_kiv_project::LeftOut> left_out;
    auto bytes = ide_kiv_project::read_within(*path, read_bound(*path), &left_out);
    if (!bytes) {
        if (left_out) return std::unexpected(failed(ide_kiv_project::unchanged_notice(*left_out)));
        return std::unexpected(failed(bytes.error().message));
    }
    if (!std::string_view(*bytes).starts_with(BOM)) return nullptr;
    auto written = kernel.write_bytes(*path, std::string_view(*bytes).substr(BOM.size()), {});
    if (!written) return std::unexpected(failed(written.error().message));
    if (worker) worker->file_saved(*path);
    return nullptr;
}

} // namespace kiv_ls::state
