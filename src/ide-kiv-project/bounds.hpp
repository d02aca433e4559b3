#pragma once
// How large a file the programs read whole may be, by kind. Every whole-file read names one of
// these; a file past its bound is left out with a word, never read in part. Beside the table:
// the word a program says of a file it left out, and a read that describes such a file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ide-core/error.hpp"

namespace ide_kiv_project {

// A Lua source past this many bytes is neither read whole nor parsed by anything that checks
// the project: its syntax tree alone would take tens of times its size. A file of exactly
// this size is still read. The same holds for what else is parsed into a tree (libraries,
// API stubs, the trigger guide) and for TXT scripts.
inline constexpr std::uint64_t MAX_LUA_FILE_BYTES = std::uint64_t{16} << 20;

// Other data read whole into memory and held as values, not trees: the rules' non-Lua files
// (json, csv, ini, txt exports), official tables, MapInfo.txt, metadata, help and API
// documents, txt-commands.json. Larger exports are left unchecked rather than read.
inline constexpr std::uint64_t MAX_DATA_FILE_BYTES = std::uint64_t{64} << 20;

// Journals and copies that a tool reads back whole: receipts (one file a day), the disk read of
// an open document's text, the proxy mirror's copies, vkiv-mcp's policy (.kiv/mcp.toml) and the
// IDE's endpoint files it reads.
inline constexpr std::uint64_t MAX_RECORD_FILE_BYTES = std::uint64_t{64} << 20;

// Configuration and small state files (.kiv/project.toml, .kiv/rules.toml, main/version.lua):
// anything larger is not one a person wrote.
inline constexpr std::uint64_t MAX_CONFIG_FILE_BYTES = std::uint64_t{1} << 20;

// Workbooks, judged from the file's size before any byte is read; their parts are bounded
// again as they are unpacked.
inline constexpr std::uint64_t MAX_WORKBOOK_FILE_BYTES = std::uint64_t{1} << 30;

// What a write may read of the file it replaces (for its backup, an in-place copy, a base
// check): the largest bound above, so whatever was readable can be backed up and restored.
inline constexpr std::uint64_t MAX_WRITE_READ_BYTES = MAX_WORKBOOK_FILE_BYTES;

// The bound of a file left out for being no regular file where one is expected (a FIFO, a
// device, a folder): it is opened without blocking and never read.
inline constexpr std::uint64_t NOT_REGULAR = 0;

// A file left out for being past its bound, or for being no regular file: what a program
// tells its user of it.
struct LeftOut {
    std::string path; // display form of the path as read
    std::uint64_t bytes = 0;
    std::uint64_t bound = 0; // NOT_REGULAR for what is no regular file
    // A workbook's sheet left unchecked (with the rest of the workbook, where its reading's
    // budget ran out there): `bytes` are the text it handed on or held.
    std::optional<std::string> sheet = std::nullopt;
    bool operator==(const LeftOut&) const = default;
};

// Bytes in MiB rounded up to one decimal, as a file's size is shown: "16.1".
std::string megabytes_up(std::uint64_t bytes);

// What each program says of a file it left out; every such text is made here.
// "{program}: {path} 太大（{} MB，超过 {} MB），未读取", or for what is no regular file
// "{program}: {path} 不是普通文件，未读取"; for a workbook's sheet
// "{program}: {path} 的工作表 {sheet} 太大（{} MB，超过 {} MB），未检查".
std::string left_out_notice(std::string_view program, const LeftOut& file);
// A TXT script left out of the index: "{program}: {path} 太大（{} MB，超过 {} MB），未索引".
std::string unindexed_notice(std::string_view program, const LeftOut& file);
// A command that would rewrite the file refuses it: "{path} 太大（{} MB，超过 {} MB），没有改动",
// or for what is no regular file "{path} 不是普通文件，没有改动".
std::string unchanged_notice(const LeftOut& file);
// The diagnostic a file left unchecked carries: "[跳过] 文件太大（{} MB，超过 {} MB），未检查".
std::string unchecked_notice(std::uint64_t bytes, std::uint64_t bound);

// The file at `path` as a failed read of it at most `bound` bytes long left it out, when it did:
// past the bound (`size` as fstat gave it, at least one byte past the bound for a file that
// grew while it was read), or no regular file; none for any other failure.
std::optional<LeftOut> left_out_by(const ide_core::IdeError& error, std::string_view path,
                                   std::uint64_t size, std::uint64_t bound);

// The whole of the regular file at `path` when it holds at most `bound` bytes; errors as
// ide_vfs::path::read_file gives them. A file past the bound is not read at all: it fails with
// ide_vfs::path::too_large_error(bound) and, when `left_out` is given, is described there, as
// a FIFO, device or folder at `path` is.
ide_core::Result<std::string> read_within(const std::filesystem::path& path, std::uint64_t bound,
                                          std::optional<LeftOut>* left_out = nullptr);

} // namespace ide_kiv_project
