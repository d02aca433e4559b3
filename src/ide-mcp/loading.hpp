#pragma once
// Loading a project file for the file tools: its bytes read once (regular files only, within
// FILE_SIZE_LIMIT), decoded in its encoding (byte-order mark, binary test, UTF-8, the zone's
// rule, the detector) with the content hash of the same bytes, the caller's base hash read, and
// decoding damage told from replacement characters the file stores. These block: call them on
// the blocking pool.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "ide-kiv-project/classify.hpp"
#include "ide-mcp/tool.hpp"
#include "ide-vfs/loaded_text.hpp"
#include "ide-vfs/path.hpp"

namespace ide_mcp {

// `path`, resolved under `root` (as the project holds it), opened below the root without
// following a link on the way: what was resolved is what is opened. A path not under `root` is
// opened as it is.
ide_core::Result<ide_vfs::path::UniqueFd> open_below(const std::filesystem::path& root,
                                                     const std::filesystem::path& path, int flags);
// The same as a tool error; a link met means the tree changed after the path was resolved, and
// is refused as any link out of the project (ZONE_DENIED "路径必须在工程根内：…").
Checked<ide_vfs::path::UniqueFd> open_resolved(const std::filesystem::path& root,
                                               const std::filesystem::path& path, int flags);

// The most a file on disk, and separately its decoded text, may hold.
inline constexpr std::size_t FILE_SIZE_LIMIT = 0x400000;

// The file's text in its encoding (byte-order mark, binary test, UTF-8, the zone's rule, the
// detector), at most FILE_SIZE_LIMIT bytes on disk and decoded.
Checked<ide_vfs::LoadedText> load(const ide_kiv_project::classify::Classifier& classifier,
                                  const std::filesystem::path& path);

// `load` of a file the caller has opened (`fd`, read-only and not blocking; -1 for one it could
// not open), with `opened` its status from that descriptor and `label` the zone's encoding rule,
// unless `pass_over` answers true for the file's bytes: then none, and the bytes are not decoded.
// It is asked only where decoding keeps each ASCII character as its own byte
// (`ide_vfs::keeps_ascii`) and cannot make a text over the limit, so a file it passes over
// decodes without error and holds an ASCII text only if the bytes do. The bytes are read into a
// buffer of the thread's: a walk that passes over most of its files allocates nothing for them.
Checked<std::optional<ide_vfs::LoadedText>>
load_opened_unless(int fd, const struct stat& opened, std::optional<std::string_view> label,
                   const std::function<bool(std::string_view bytes)>& pass_over);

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

} // namespace ide_mcp
