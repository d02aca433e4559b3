#pragma once
// What every project tool does before it touches a file an agent named: resolve the argument
// under the project root (symbolic links included), show it root-relative, refuse what an agent
// may not read or write (IDE-local data, other tools' files, engine connection settings,
// credentials, the protected settings files), load the file in its encoding with its content
// hash, and read the caller's base hash. Also the registrar of kiv.file.read, kiv.file.write and
// kiv.file.patch.
//
// Every refusal is a ToolError. The routines that touch the file system block: call them on the
// blocking pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ide-core/error.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-mcp/tool.hpp"
#include "ide-vfs/loaded_text.hpp"

namespace ide_mcp {

// A value or the refusal of a project tool.
template <typename T> using Checked = std::expected<T, ToolError>;
using CheckedStatus = std::expected<void, ToolError>;

// Registers kiv.file.read, kiv.file.write and kiv.file.patch over their own references to the
// project; stops at the first registration error.
ide_core::Status register_file_tools(ToolRegistry& registry,
                                     std::shared_ptr<const ide_kiv_project::KivProject> project);

// The most a file on disk, and separately its decoded text, may hold.
inline constexpr std::size_t FILE_SIZE_LIMIT = 0x400000;

// The argument as an absolute path that begins with `root` exactly as given, followed by the
// canonical relative part of its deepest existing ancestor and the names that do not exist yet.
// INVALID_ARGS for an empty, blank or NUL-holding argument; ZONE_DENIED for anything that is or
// leads (through a link) outside the root, and for a dangling link; UNAVAILABLE when the root
// itself cannot be resolved.
Checked<std::filesystem::path> resolve(const std::filesystem::path& root, std::string_view arg);

// `path` relative to `root`, "/"-joined, valid UTF-8; "" for the root itself and the whole
// path when it is not under the root.
std::string rel_of(const std::filesystem::path& root, const std::filesystem::path& path);

// The zone's name as a JSON string.
nlohmann::json zone_label(ide_kiv_project::classify::Zone zone);

// credential for a private file name (any letter case), kivLocal for anything under .kiv/local
// (any letter case), else none.
std::optional<ide_kiv_project::classify::Zone> spelled_private(const std::filesystem::path& root,
                                                               const std::filesystem::path& path);

// ZONE_DENIED "{rel} {reason}" for IDE-local, foreign, engine-configuration, credential and
// excluded paths.
CheckedStatus read_guard(const ide_kiv_project::KivProject& project,
                         const std::filesystem::path& path, std::string_view rel);

// ZONE_DENIED for IDE-local, foreign and credential paths, a Deny verdict of the write kernel
// and the protected settings files under .kiv; Allow and Confirm pass.
CheckedStatus write_guard(const ide_kiv_project::KivProject& project,
                          ide_kiv_project::kernel::Writer writer, const std::filesystem::path& path,
                          ide_kiv_project::classify::Zone zone, std::string_view rel);

// The file's text in its encoding (byte-order mark, binary test, UTF-8, the zone's rule, the
// detector), at most FILE_SIZE_LIMIT bytes on disk and decoded.
Checked<ide_vfs::LoadedText> load(const ide_kiv_project::classify::Classifier& classifier,
                                  const std::filesystem::path& path);

struct HashedText {
    ide_vfs::LoadedText loaded;
    std::string content_hash; // "sha256:" and 64 lower-case hex digits of the raw bytes
};

// `load` and the hash of the same bytes, retried while the file changes under it (three
// attempts, then UNAVAILABLE).
Checked<HashedText> load_hashed(const ide_kiv_project::classify::Classifier& classifier,
                                const std::filesystem::path& path);

// The caller's base hash as 64 lower-case hex digits ("sha256:" prefix optional); INVALID_ARGS
// otherwise.
Checked<std::string> normalize_hash(std::string_view arg);

// False when the loaded text holds replacement characters that decoding made (rather than ones
// stored in a UTF-8 file).
bool decodes_cleanly(const std::filesystem::path& path, const ide_vfs::LoadedText& loaded);

// The writer the write tools record: ai for a session id beginning with "ai:", else mcp.
ide_kiv_project::kernel::Writer writer_of(const ToolContext& context);

// ---------------------------------------------------------------------------------------------
// Argument records of the file tools. Each problem is INVALID_ARGS "参数错误：{}" around a
// reader's text such as "missing field `path`".

// The arguments must be an object; `record` names the expected record in the error.
CheckedStatus args_object(const nlohmann::json& args, std::string_view record);
// A required string.
Checked<std::string> arg_string(const nlohmann::json& args, std::string_view key);
// An optional string; absent and null give none.
Checked<std::optional<std::string>> arg_opt_string(const nlohmann::json& args,
                                                   std::string_view key);
// An optional boolean that may not be null; absent gives false.
Checked<bool> arg_flag(const nlohmann::json& args, std::string_view key);
// An optional non-negative integer; absent and null give none.
Checked<std::optional<std::uint64_t>> arg_opt_count(const nlohmann::json& args,
                                                    std::string_view key);

} // namespace ide_mcp
