#include "ide-mcp/files.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-project/hash.hpp"
#include "ide-mcp/file_read.hpp"
#include "ide-mcp/file_write.hpp"
#include "ide-mcp/files_impl.hpp"
#include "ide-mcp/kiv_tools_impl.hpp"
#include "ide-vfs/path.hpp"

namespace ide_mcp {

namespace fs = std::filesystem;
using ide_kiv_project::classify::Zone;
using ide_kiv_project::kernel::Verdict;
using ide_kiv_project::kernel::Writer;
using nlohmann::json;

namespace {

constexpr std::string_view REASON_KIV_LOCAL =
    "是 IDE 的本机数据（令牌、备份、审计），不通过 MCP 提供";
constexpr std::string_view REASON_FOREIGN = "是其他工具的文件，IDE 不读";
constexpr std::string_view REASON_ENGINE_CONFIG =
    "是引擎配置（含数据库、网关连接信息），不通过 MCP 提供";
constexpr std::string_view REASON_CREDENTIAL = "含密码或令牌，不通过 MCP 提供";
constexpr std::string_view REASON_EXCLUDED =
    "在工程的排除范围里（[index] 的 include / "
    "exclude、美术资源、玩家数据日志、引擎连接配置等），不通过 MCP 提供";

constexpr std::array<std::string_view, 6> PRIVATE_NAMES = {
    "env.json", "dbsrc.ini", ".mcp.json", "setup.json", "gcconfig.ini", "excel2lua_choose.json",
};

constexpr std::array<std::string_view, 5> SETTINGS_FILES = {
    "update.toml", "project.toml", "convert.toml", "package.toml", "machine.toml",
};

std::string_view zone_reason(Zone zone) {
    switch (zone) {
    case Zone::kivLocal:
        return REASON_KIV_LOCAL;
    case Zone::foreign:
        return REASON_FOREIGN;
    case Zone::engineConfig:
        return REASON_ENGINE_CONFIG;
    default:
        return REASON_CREDENTIAL;
    }
}

ToolError refusal(std::string_view rel, std::string_view reason) {
    return ToolError(ErrorCode::ZONE_DENIED, fmt::format("{} {}", rel, reason));
}

bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
    if (prefix.size() > path.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (path[i] != prefix[i]) return false;
    }
    return true;
}

std::string display(const fs::path& path) {
    return ide_vfs::path::display(path.native());
}

ToolError too_large_or_irregular() {
    return ToolError(ErrorCode::INVALID_ARGS, "document is too large or is not a regular file");
}

bool loadable(const struct stat& st) {
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= FILE_SIZE_LIMIT;
}

// What load_hashed compares before and after: size and modification time, or nothing.
struct Stamp {
    bool readable = false;
    off_t size = 0;
    struct timespec mtime {};

    bool same(const Stamp& other) const {
        if (!readable || !other.readable) return !readable && !other.readable;
        return size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
               mtime.tv_nsec == other.mtime.tv_nsec;
    }
};

Stamp stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return Stamp{true, st.st_size, st.st_mtim};
}

std::string json_kind(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
        return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string:
        return fmt::format("string {}", debug_quoted(value.get_ref<const std::string&>()));
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

ToolError args_error(std::string_view text) {
    return ToolError(ErrorCode::INVALID_ARGS, fmt::format("参数错误：{}", text));
}

ToolError wrong_type(const json& value, std::string_view expected) {
    return args_error(fmt::format("invalid type: {}, expected {}", json_kind(value), expected));
}

const json* member(const json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared inside the component

ide_core::Result<std::string> read_raw(const fs::path& path, std::optional<std::size_t> limit) {
    auto fd = ide_vfs::path::open_file(path.native(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return ide_core::fail_errno(errno);
    // A pipe or a device would block or never end; a directory fails on its own when read.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput, "not a regular file");
    }
    return read_fd(fd->get(), limit);
}

ide_core::Result<std::string> read_fd(int fd, std::optional<std::size_t> limit) {
    std::string out;
    char buf[1 << 16];
    for (;;) {
        std::size_t want = sizeof buf;
        if (limit) {
            // One byte past the limit tells "too large" from "exactly the limit".
            if (out.size() > *limit) break;
            want = std::min(want, *limit + 1 - out.size());
        }
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ide_core::fail_errno(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        auto [c, size] = ide_core::unicode::decode_at(text, i);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            else
                out += ide_core::unicode::from_u32(std::u32string_view(&c, 1));
        }
        i += size;
    }
    out += '"';
    return out;
}

// ---------------------------------------------------------------------------------------------
// Paths

Checked<fs::path> resolve(const fs::path& root, std::string_view arg) {
    if (ide_core::unicode::trim_white_space(arg).empty() ||
        arg.find('\0') != std::string_view::npos) {
        return std::unexpected(ToolError(ErrorCode::INVALID_ARGS, "路径为空或含非法字符"));
    }
    auto outside = [&] {
        return std::unexpected(ToolError(ErrorCode::ZONE_DENIED,
                                         fmt::format("路径必须在工程根内：{}", lossy_utf8(arg))));
    };

    std::string candidate =
        arg.front() == '/' ? std::string(arg) : root.native() + "/" + std::string(arg);
    // Lexical normalisation first: ".." must never climb through a link's target.
    std::vector<std::string> normal;
    for (auto& part : ide_vfs::path::components(candidate)) {
        if (part == "..") {
            if (normal.empty() || normal.back() == "/") return outside();
            normal.pop_back();
        } else {
            normal.push_back(std::move(part));
        }
    }

    std::error_code ec;
    fs::path canonical_root = fs::canonical(root, ec);
    if (ec) {
        return std::unexpected(
            ToolError(ErrorCode::UNAVAILABLE,
                      fmt::format("工程根不可用：{}", ide_core::IdeError::from(ec).message)));
    }
    // Whole components, so that a sibling whose name extends the root's is not inside it.
    const auto root_comps = ide_vfs::path::components(root.native());
    const auto canonical_comps = ide_vfs::path::components(canonical_root.native());
    std::vector<std::string> rest;
    if (starts_with(normal, root_comps)) {
        rest.assign(normal.begin() + static_cast<std::ptrdiff_t>(root_comps.size()), normal.end());
    } else if (starts_with(normal, canonical_comps)) {
        rest.assign(normal.begin() + static_cast<std::ptrdiff_t>(canonical_comps.size()),
                    normal.end());
    } else {
        return outside();
    }

    // The deepest entry that exists, a final link itself included (not followed).
    std::size_t existing = rest.size();
    auto prefix = [&](std::size_t n) {
        fs::path p = canonical_root;
        for (std::size_t i = 0; i < n; ++i)
            p /= rest[i];
        return p;
    };
    fs::path ancestor = prefix(existing);
    for (;;) {
        struct stat st {};
        if (::lstat(ancestor.c_str(), &st) == 0) break;
        if (existing == 0) return outside();
        --existing;
        ancestor = prefix(existing);
    }

    // Following every link: a link that leads out of the project (or nowhere) is refused.
    fs::path real = fs::canonical(ancestor, ec);
    if (ec) return outside();
    const auto real_comps = ide_vfs::path::components(real.native());
    if (!starts_with(real_comps, canonical_comps)) return outside();

    fs::path out = root;
    for (std::size_t i = canonical_comps.size(); i < real_comps.size(); ++i)
        out /= real_comps[i];
    for (std::size_t i = existing; i < rest.size(); ++i)
        out /= rest[i];
    return out;
}

std::string rel_of(const fs::path& root, const fs::path& path) {
    const auto root_comps = ide_vfs::path::components(root.native());
    const auto comps = ide_vfs::path::components(path.native());
    std::string out;
    if (starts_with(comps, root_comps)) {
        for (std::size_t i = root_comps.size(); i < comps.size(); ++i) {
            if (i > root_comps.size()) out.push_back('/');
            out += comps[i];
        }
        out = lossy_utf8(out);
    } else {
        out = display(path);
    }
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

json zone_label(Zone zone) {
    return json(std::string(ide_kiv_project::classify::zone_name(zone)));
}

std::optional<Zone> spelled_private(const fs::path& root, const fs::path& path) {
    auto name = ide_vfs::path::file_name(path.native());
    if (!name) return std::nullopt;
    const std::string lower = ide_core::unicode::lower_ascii(lossy_utf8(*name));
    for (auto p : PRIVATE_NAMES) {
        if (lower == p) return Zone::credential;
    }
    const std::string rel = ide_core::unicode::lower_ascii(rel_of(root, path));
    if (rel == ".kiv/local" || rel.starts_with(".kiv/local/")) return Zone::kivLocal;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Guards

CheckedStatus read_guard(const ide_kiv_project::KivProject& project, const fs::path& path,
                         std::string_view rel) {
    const Zone zone = project.classifier->zone(path);
    if (zone == Zone::kivLocal || zone == Zone::foreign || zone == Zone::engineConfig ||
        zone == Zone::credential) {
        return std::unexpected(refusal(rel, zone_reason(zone)));
    }
    if (auto spelled = spelled_private(project.root, path))
        return std::unexpected(refusal(rel, zone_reason(*spelled)));
    if (project.classifier->excluded(path)) return std::unexpected(refusal(rel, REASON_EXCLUDED));
    return {};
}

CheckedStatus write_guard(const ide_kiv_project::KivProject& project, Writer writer,
                          const fs::path& path, Zone zone, std::string_view rel) {
    if (zone == Zone::kivLocal || zone == Zone::foreign || zone == Zone::credential) {
        return std::unexpected(refusal(rel, zone_reason(zone)));
    }
    if (auto spelled = spelled_private(project.root, path))
        return std::unexpected(refusal(rel, zone_reason(*spelled)));

    Verdict verdict = project.kernel->verdict(writer, path);
    if (verdict.kind == Verdict::Kind::Deny) {
        return std::unexpected(
            ToolError(ErrorCode::ZONE_DENIED, fmt::format("不能写入 {}：{}", rel, verdict.reason)));
    }

    const std::string lower = ide_core::unicode::lower_ascii(rel_of(project.root, path));
    if (lower.starts_with(".kiv/")) {
        std::string_view name = std::string_view(lower).substr(5);
        if (name == "mcp.toml") {
            return std::unexpected(
                ToolError(ErrorCode::ZONE_DENIED,
                          "MCP 授权设置（.kiv/mcp.toml）只能由你在 IDE 里或手工修改"));
        }
        for (auto settings : SETTINGS_FILES) {
            if (name == settings) {
                return std::unexpected(ToolError(
                    ErrorCode::ZONE_DENIED,
                    fmt::format(
                        "工程设置（.kiv/{}）决定其他工具的安全行为和要执行的程序，只能由你在 IDE "
                        "里或手工修改",
                        settings)));
            }
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Loading

namespace {

// Reads `fd` to its end, or to one byte past `limit`, into a buffer sized from `size` (its
// fstat size): one read for a file that keeps its size, more only for one that grows.
ide_core::Result<std::string> read_sized(int fd, std::size_t size, std::size_t limit) {
    std::string out;
    // Room that read() fills, without clearing it first.
    const auto grow = [&out](std::size_t n) { out.resize_and_overwrite(n, [](char*, std::size_t k) { return k; }); };
    // The byte past the size sees a file that grew since fstat.
    grow(std::min(size, limit) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == out.size()) {
            if (filled > limit) break;
            grow(std::min(2 * out.size(), limit + 1));
        }
        ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ide_core::fail_errno(errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    return out;
}

// The bytes of a loadable file, read once, and the metadata they were read under.
struct RawFile {
    std::string bytes;
    struct stat st {};
};

Checked<RawFile> read_loadable(const fs::path& path) {
    RawFile raw;
    if (::stat(path.c_str(), &raw.st) != 0)
        return std::unexpected(ToolError::from(ide_core::IdeError::from_errno(errno)));
    if (!loadable(raw.st)) return std::unexpected(too_large_or_irregular());

    // Non-blocking, so that a pipe swapped in after the check cannot hold the open.
    auto fd = ide_vfs::path::open_file(path.native(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(ToolError::from(fd.error()));
    if (::fstat(fd->get(), &raw.st) != 0)
        return std::unexpected(ToolError::from(ide_core::IdeError::from_errno(errno)));
    if (!loadable(raw.st)) return std::unexpected(too_large_or_irregular());
    auto bytes = read_sized(fd->get(), static_cast<std::size_t>(raw.st.st_size), FILE_SIZE_LIMIT);
    if (!bytes) return std::unexpected(ToolError::from(bytes.error()));
    if (bytes->size() > FILE_SIZE_LIMIT) {
        return std::unexpected(ToolError(ErrorCode::INVALID_ARGS, "document is too large"));
    }
    raw.bytes = std::move(*bytes);
    return raw;
}

Checked<ide_vfs::LoadedText> decode_raw(const ide_kiv_project::classify::Classifier& classifier,
                                        const fs::path& path, const RawFile& raw) {
    std::optional<std::string> label;
    if (auto rule = classifier.encoding(path)) label = std::string(rule->label);
    ide_vfs::LoadedText loaded = ide_vfs::load_text(
        raw.bytes, raw.st, label ? std::optional<std::string_view>(*label) : std::nullopt);
    if (loaded.text.size() > FILE_SIZE_LIMIT) {
        return std::unexpected(ToolError(ErrorCode::INVALID_ARGS, "decoded document is too large"));
    }
    return loaded;
}

} // namespace

Checked<ide_vfs::LoadedText> load(const ide_kiv_project::classify::Classifier& classifier,
                                  const fs::path& path) {
    auto raw = read_loadable(path);
    if (!raw) return std::unexpected(std::move(raw.error()));
    return decode_raw(classifier, path, *raw);
}

Checked<HashedText> load_hashed(const ide_kiv_project::classify::Classifier& classifier,
                                const fs::path& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        Stamp before = stamp_of(path);
        // The text and the hash come from the same bytes.
        auto raw = read_loadable(path);
        if (!raw) return std::unexpected(std::move(raw.error()));
        auto loaded = decode_raw(classifier, path, *raw);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        Stamp after = stamp_of(path);
        if (before.same(after)) {
            return HashedText{std::move(*loaded),
                              "sha256:" + ide_kiv_project::kernel::sha256(raw->bytes)};
        }
    }
    return std::unexpected(
        ToolError(ErrorCode::UNAVAILABLE, "文件正在被改动，读不到稳定的内容，稍后再试"));
}

Checked<std::string> normalize_hash(std::string_view arg) {
    std::string_view trimmed = ide_core::unicode::trim_white_space(arg);
    if (trimmed.size() >= 7 && trimmed.starts_with("sha256:")) trimmed.remove_prefix(7);
    std::string hex = ide_core::unicode::lower_ascii(trimmed);
    const bool valid = hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                       });
    if (valid) return hex;
    return std::unexpected(ToolError(
        ErrorCode::INVALID_ARGS,
        fmt::format("base_hash 应该是 kiv.file.read 返回的 contentHash（sha256:…），收到：{}",
                    lossy_utf8(arg))));
}

namespace {

std::size_t count_of(std::string_view haystack, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

} // namespace

bool decodes_cleanly(const fs::path& path, const ide_vfs::LoadedText& loaded) {
    constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    const std::size_t in_text = count_of(loaded.text, REPLACEMENT);
    if (in_text == 0) return true;
    auto raw = read_raw(path, FILE_SIZE_LIMIT);
    if (!raw) return true;
    // In UTF-8 the file may store U+FFFD itself; every other decoder made its own.
    if (ide_core::unicode::lower_ascii(loaded.encoding) == "utf-8")
        return count_of(*raw, REPLACEMENT) >= in_text;
    return false;
}

Writer writer_of(const ToolContext& context) {
    return context.session.starts_with("ai:") ? Writer::ai : Writer::mcp;
}

// ---------------------------------------------------------------------------------------------
// Argument records

CheckedStatus args_object(const json& args, std::string_view record) {
    if (args.is_object()) return {};
    return std::unexpected(wrong_type(args, fmt::format("struct {}", record)));
}

Checked<std::string> arg_string(const json& args, std::string_view key) {
    const json* value = member(args, key);
    if (!value) return std::unexpected(args_error(fmt::format("missing field `{}`", key)));
    if (!value->is_string()) return std::unexpected(wrong_type(*value, "a string"));
    return value->get<std::string>();
}

Checked<std::optional<std::string>> arg_opt_string(const json& args, std::string_view key) {
    const json* value = member(args, key);
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected(wrong_type(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

Checked<bool> arg_flag(const json& args, std::string_view key) {
    const json* value = member(args, key);
    if (!value) return false;
    if (!value->is_boolean()) return std::unexpected(wrong_type(*value, "a boolean"));
    return value->get<bool>();
}

Checked<std::optional<std::uint64_t>> arg_opt_count(const json& args, std::string_view key) {
    const json* value = member(args, key);
    if (!value || value->is_null()) return std::optional<std::uint64_t>();
    if (value->is_number_unsigned())
        return std::optional<std::uint64_t>(value->get<std::uint64_t>());
    if (value->is_number_integer()) {
        auto n = value->get<std::int64_t>();
        if (n >= 0) return std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
        return std::unexpected(
            args_error(fmt::format("invalid value: integer `{}`, expected u64", n)));
    }
    return std::unexpected(wrong_type(*value, "u64"));
}

// ---------------------------------------------------------------------------------------------
// Registration

ide_core::Status register_file_tools(ToolRegistry& registry,
                                     std::shared_ptr<const ide_kiv_project::KivProject> project) {
    if (auto ok = registry.register_tool(file_read_tool(project)); !ok) return ok;
    if (auto ok = registry.register_tool(file_write_tool(project)); !ok) return ok;
    return registry.register_tool(file_patch_tool(std::move(project)));
}

} // namespace ide_mcp
