/*
 * Turns project files into decoded text within a size limit, opening them in a way that refuses
 * links below the project root. A plain load checks the file, opens and reads it, picks the
 * encoding by the classifier's rule and decodes. The hashed load wraps the same steps in a check
 * that the file did not change meanwhile, and another entry reads a descriptor the caller has
 * already opened. The remaining functions normalise a hash given as an argument and tell whether
 * decoding lost anything.
 */
#include "ide-mcp/loading.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-project/hash.hpp"
#include "ide-mcp/kiv_tools_impl.hpp"
#include "ide-mcp/paths.hpp"
#include "ide-vfs/path.hpp"
#include "ide-vfs/path_beneath.hpp"

namespace ide_mcp {

namespace fs = std::filesystem;

namespace {

ToolError too_large_or_irregular() {
    return ToolError(ErrorCode::INVALID_ARGS, "document is too large or is not a regular file");
}

bool loadable(const struct stat& st) {
    // The regular-file test comes first because st_size says nothing useful about pipes and
    // devices.
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= FILE_SIZE_LIMIT;
}

// What load_hashed compares before and after: size and modification time, or nothing.
struct Stamp {
    bool readable = false;
    off_t size = 0;
    struct timespec mtime {};

    bool same(const Stamp& other) const {
        // Two failed stats count as the same state; one failed and one good count as a change.
        if (!readable || !other.readable) return !readable && !other.readable;
        return size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
               mtime.tv_nsec == other.mtime.tv_nsec;
    }
};

Stamp stamp_of(const fs::path& path) {
    struct stat st {};
    // Any failure gives the default stamp, which is marked unreadable.
    if (::stat(path.c_str(), &st) != 0) return {};
    return Stamp{true, st.st_size, st.st_mtim};
}

// The bytes of a loadable file, read once, and the metadata they were read under.
struct RawFile {
    std::string bytes;
    // Ends up holding the metadata of the opened descriptor, not that of the earlier look at the
    // path.
    struct stat st {};
};

Checked<RawFile> read_loadable(const fs::path& root, const fs::path& path) {
    RawFile raw;
    if (::stat(path.c_str(), &raw.st) != 0) {
        return std::unexpected(ToolError::from(ide_core::IdeError::from_errno(errno)));
    }
    // Checked before the open so that a pipe, device or directory is normally not opened at all.
    if (!loadable(raw.st)) return std::unexpected(too_large_or_irregular());

    // Non-blocking, so that a pipe swapped in after the check cannot hold the open.
    auto fd = open_resolved(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(std::move(fd.error()));
    // Asks the descriptor, since the path may name another file by now; this second check covers
    // the file actually read.
    if (::fstat(fd->get(), &raw.st) != 0)
        return std::unexpected(ToolError::from(ide_core::IdeError::from_errno(errno)));
    if (!loadable(raw.st)) return std::unexpected(too_large_or_irregular());
    auto bytes = ide_vfs::path::read_fd(fd->get(), FILE_SIZE_LIMIT);
    // The size error is singled out because it is reported as a bad argument, while other read
    // errors keep their own kind.
    const bool too_large =
        !bytes && bytes.error() == ide_vfs::path::too_large_error(FILE_SIZE_LIMIT);
    if (!bytes && !too_large) return std::unexpected(ToolError::from(bytes.error()));
    // A file that grew past the limit while it was read is too large all the same.
    if (too_large || bytes->size() > FILE_SIZE_LIMIT) {
        return std::unexpected(ToolError(ErrorCode::INVALID_ARGS, "document is too large"));
    }
    raw.bytes = std::move(*bytes);
    return raw;
}

std::optional<std::string> rule_label(const ide_kiv_project::classify::Classifier& classifier,
                                      const fs::path& path) {
    // Copies the label into a string that outlives the local `rule`.
    if (auto rule = classifier.encoding(path)) return std::string(rule->label);
    return std::nullopt;
}

Checked<ide_vfs::LoadedText> decode_labelled(std::optional<std::string_view> label,
                                             std::string_view bytes, const struct stat& st) {
    ide_vfs::LoadedText loaded = ide_vfs::load_text(bytes, st, label);
    // Checked again after decoding because text can be longer than its bytes, for instance when
    // two-byte characters become three bytes of UTF-8.
    if (loaded.text.size() > FILE_SIZE_LIMIT) {
        return std::unexpected(ToolError(ErrorCode::INVALID_ARGS, "decoded document is too large"));
    }
    return loaded;
}

std::optional<std::string_view> view(const std::optional<std::string>& label) {
    // The result points into `label`, which must outlive it.
    return label ? std::optional<std::string_view>(*label) : std::nullopt;
}

Checked<ide_vfs::LoadedText> decode_raw(const ide_kiv_project::classify::Classifier& classifier,
                                        const fs::path& path, const RawFile& raw) {
    // The temporary label lives until the end of this full expression, so the view into it stays
    // valid throughout the call.
    return decode_labelled(view(rule_label(classifier, path)), raw.bytes, raw.st);
}

// The bytes of a loadable file, unless `pass_over` answers true for them where decoding could
// not tell otherwise: then none.
Checked<std::optional<ide_vfs::LoadedText>>
decode_unless(std::optional<std::string_view> label, std::string_view bytes, const struct stat& st,
              const std::function<bool(std::string_view bytes)>& pass_over) {
    // No decoder makes more than three bytes of text from one.
    if (bytes.size() <= FILE_SIZE_LIMIT / 3 && pass_over(bytes) &&
        ide_vfs::keeps_ascii(bytes, label)) {
        // The size test keeps skipping from hiding an error: were the limit 30, a file of 10 bytes
        // could decode to at most 30, but one of 11 might exceed it and must be decoded to find
        // out.
        return std::nullopt;
    }
    auto loaded = decode_labelled(label, bytes, st);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return std::optional<ide_vfs::LoadedText>(std::move(*loaded));
}

} // namespace

// A path outside the root is opened as it stands. One inside is opened relative to a held
// descriptor of the root, so that the part below the root is resolved from that directory.
ide_core::Result<ide_vfs::path::UniqueFd> open_below(const fs::path& root, const fs::path& path,
                                                     int flags) {
    const std::string& text = path.native();
    const std::string& top = root.native();
    if (!ide_vfs::path::is_within(text, top)) return ide_vfs::path::open_file(text, flags);
    auto held = ide_vfs::path::hold_dir(top);
    if (!held) return std::unexpected(held.error());
    std::string_view rel(text);
    // For root `/p` and path `/p/a/b` this leaves `/a/b`, and the loop below makes it `a/b`, as a
    // relative name is needed. The min keeps the cut within the string, since removing more than
    // its length is undefined.
    rel.remove_prefix(std::min(rel.size(), top.size()));
    while (rel.starts_with('/'))
        rel.remove_prefix(1);
    return ide_vfs::path::open_beneath(*held, rel, flags);
}

Checked<ide_vfs::path::UniqueFd> open_resolved(const fs::path& root, const fs::path& path,
                                               int flags) {
    auto fd = open_below(root, path, flags);
    if (fd) return std::move(*fd);
    // A link below the root becomes ZONE_DENIED, because it could lead out of the project; other
    // errors pass through with their own kind.
    if (ide_vfs::path::met_a_link(fd.error())) {
        return std::unexpected(ToolError(
            ErrorCode::ZONE_DENIED, fmt::format("路径必须在工程根内：{}", rel_of(root, path))));
    }
    return std::unexpected(ToolError::from(fd.error()));
}

// Reads once and does not check for changes during the read; load_hashed does.
Checked<ide_vfs::LoadedText> load(const ide_kiv_project::classify::Classifier& classifier,
                                  const fs::path& path) {
    auto raw = read_loadable(classifier.root(), path);
    if (!raw) return std::unexpected(std::move(raw.error()));
    return decode_raw(classifier, path, *raw);
}

// The caller keeps ownership of `fd` and supplies its metadata in `opened`. An empty optional
// means that `pass_over` let the file be skipped, which is not an error.
Checked<std::optional<ide_vfs::LoadedText>>
load_opened_unless(int fd, const struct stat& opened, std::optional<std::string_view> label,
                   const std::function<bool(std::string_view bytes)>& pass_over) {
    if (fd < 0 || !loadable(opened)) return std::unexpected(too_large_or_irregular());
    // Kept for each thread so that loading many files reuses one allocation. `pass_over` sees a
    // view into it and must not keep that view, as the next load overwrites the bytes.
    thread_local std::string bytes;
    auto read = ide_vfs::path::read_fd_into(fd, bytes, FILE_SIZE_LIMIT);
    if (!read) {
        if (read.error() == ide_vfs::path::too_large_error(FILE_SIZE_LIMIT))
            return std::unexpected(ToolError(ErrorCode::INVALID_ARGS, "document is too large"));
        return std::unexpected(ToolError::from(read.error()));
    }
    // A file that grew past the limit while it was read is too large all the same.
    if (bytes.size() > FILE_SIZE_LIMIT)
        return std::unexpected(ToolError(ErrorCode::INVALID_ARGS, "document is too large"));
    return decode_unless(label, bytes, opened, pass_over);
}

Checked<HashedText> load_hashed(const ide_kiv_project::classify::Classifier& classifier,
                                const fs::path& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Must be taken before the read, so that a write at any point during it shows as a
        // difference in size or modification time.
        Stamp before = stamp_of(path);
        // The text and the hash come from the same bytes.
        auto raw = read_loadable(classifier.root(), path);
        // Read and decoding errors return at once; only a changed stamp leads to another of the
        // three attempts.
        if (!raw) return std::unexpected(std::move(raw.error()));
        auto loaded = decode_raw(classifier, path, *raw);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        Stamp after = stamp_of(path);
        if (before.same(after)) {
            // The hash covers the raw bytes on disk, not the decoded text, so it does not depend
            // on the encoding chosen.
            return HashedText{std::move(*loaded),
                              "sha256:" + ide_kiv_project::kernel::sha256(raw->bytes)};
        }
    }
    return std::unexpected(
        ToolError(ErrorCode::UNAVAILABLE, "文件正在被改动，读不到稳定的内容，稍后再试"));
}

Checked<std::string> normalize_hash(std::string_view arg) {
    std::string_view trimmed = ide_core::unicode::trim_white_space(arg);
    // The prefix is optional but matched in lower case only: `SHA256:` stays on and makes the
    // length check fail.
    if (trimmed.size() >= 7 && trimmed.starts_with("sha256:")) trimmed.remove_prefix(7);
    const bool valid =
        trimmed.size() == 64 && std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
            c = ide_core::unicode::lower_ascii(c);
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
    // Returns 64 lower-case digits without the prefix, whereas load_hashed puts `sha256:` in
    // front, so the two forms cannot be compared directly.
    if (valid) return ide_core::unicode::lower_ascii(trimmed);
    return std::unexpected(ToolError(
        ErrorCode::INVALID_ARGS,
        fmt::format("base_hash 应该是 kiv.file.read 返回的 contentHash（sha256:…），收到：{}",
                    lossy_utf8(arg))));
}

// Judges by counting U+FFFD, the mark a decoder leaves for bytes it could not read.
bool decodes_cleanly(const fs::path& path, const ide_vfs::LoadedText& loaded) {
    constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    const std::size_t in_text = ide_core::unicode::occurrences(loaded.text, REPLACEMENT);
    // The usual case ends here without reading the file again.
    if (in_text == 0) return true;
    // Reads the file as it is now, which need not be the bytes `loaded` came from.
    auto raw = ide_vfs::path::read_file(path.native(), FILE_SIZE_LIMIT);
    // Without the bytes there is nothing to compare, and the text counts as clean.
    if (!raw) return true;
    // In UTF-8 the file may store U+FFFD itself; every other decoder made its own.
    if (ide_core::unicode::lower_ascii(loaded.encoding) == "utf-8")
        return ide_core::unicode::occurrences(*raw, REPLACEMENT) >= in_text;
    // Reached for encodings other than UTF-8. For UTF-8, two marks in the text with two stored in
    // the file count as clean, but with only one stored, the other came from a bad byte.
    return false;
}

} // namespace ide_mcp
