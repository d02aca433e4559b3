#include "ide-mcp/guards.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-mcp/kiv_tools_impl.hpp"
#include "ide-mcp/paths.hpp"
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

} // namespace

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

PrivateSpelling::PrivateSpelling(const fs::path& root, const fs::path& dir)
    : root_(root), dir_(dir) {
    const std::string rel = ide_core::unicode::lower_ascii(rel_of(root, dir));
    local_ = rel == ".kiv/local" || rel.starts_with(".kiv/local/");
    kiv_ = rel == ".kiv";
}

// As spelled_private(root, dir / name): the name is tested as it stands where the entry's
// relative text is the directory's and the name, and the directory part once.
std::optional<Zone> PrivateSpelling::of(const EntryRel& rel, std::string_view name) const {
    if (!rel.joins(name)) return spelled_private(root_, dir_ / name);
    for (auto p : PRIVATE_NAMES) {
        if (ide_core::unicode::equals_ascii_ci(name, p)) return Zone::credential;
    }
    if (local_ || (kiv_ && ide_core::unicode::equals_ascii_ci(name, "local")))
        return Zone::kivLocal;
    return std::nullopt;
}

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

Writer writer_of(const ToolContext& context) {
    return context.session.starts_with("ai:") ? Writer::ai : Writer::mcp;
}

} // namespace ide_mcp
