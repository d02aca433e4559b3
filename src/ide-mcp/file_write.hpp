#pragma once
// kiv.file.write (replace or create a whole file) and kiv.file.patch (replace an exact piece of
// an existing file): each turns the agent's request into a Plan on the blocking pool (path,
// guard, base hash, the file as loaded, line endings adapted) and hands it to the commit.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ide-kiv-project/project.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp {

// lf: no CR LF pair; crlf: every LF belongs to a CR LF pair (at least one); mixed: both.
// A lone CR counts for nothing.
enum class LineEnding : std::uint8_t { lf, crlf, mixed };

// "lf", "crlf", "mixed".
std::string_view line_ending_name(LineEnding eol);
LineEnding eol_of(std::string_view text);
// For crlf every line break becomes CR LF; lf and mixed leave the text as it is.
std::string with_eol(std::string_view text, LineEnding eol);

// A prepared write, consumed once by the commit.
struct Plan {
    std::filesystem::path path;                    // resolved
    std::string rel;                               // as shown to the caller
    std::string text;                              // the whole new content, line endings adapted
    ide_kiv_project::kernel::WriteOptions options; // encoding as loaded, round, confirmed
    bool bom = false;                              // the file had a byte-order mark
    std::optional<std::string> base;               // 64 hex digits the file must still hash to
    bool create_only = false;
    ide_kiv_project::classify::Zone zone = ide_kiv_project::classify::Zone::other;
};

// STALE_BASE (with details baseHash, currentHash, path) when the file's bytes no longer hash to
// `base`, FAILED when they cannot be read; success without a base.
CheckedStatus check_base(const std::filesystem::path& root, const std::filesystem::path& path,
                         std::string_view rel, const std::optional<std::string>& base);

struct WriteRequest {
    std::string path;
    std::string content;
    bool create_only = false;
    std::optional<std::string> base; // normalised
};

struct PatchRequest {
    std::string path;
    std::string old_text;
    std::string new_text;
    bool replace_all = false;
    std::optional<std::string> base; // normalised
};

// The plan steps; blocking. The write plan leaves the round unset, the patch plan sets `owner`.
Checked<Plan> plan_write(const ide_kiv_project::KivProject& project,
                         ide_kiv_project::kernel::Writer writer, const WriteRequest& request);
Checked<Plan> plan_patch(const ide_kiv_project::KivProject& project,
                         ide_kiv_project::kernel::Writer writer, std::string_view owner,
                         const PatchRequest& request);

// The tools' bodies: arguments, plan on the blocking pool, commit.
boost::asio::awaitable<ToolResult>
file_write(std::shared_ptr<const ide_kiv_project::KivProject> project, ToolContext context,
           nlohmann::json args);
boost::asio::awaitable<ToolResult>
file_patch(std::shared_ptr<const ide_kiv_project::KivProject> project, ToolContext context,
           nlohmann::json args);

// The registered tools.
std::shared_ptr<Tool> file_write_tool(std::shared_ptr<const ide_kiv_project::KivProject> project);
std::shared_ptr<Tool> file_patch_tool(std::shared_ptr<const ide_kiv_project::KivProject> project);

} // namespace ide_mcp
