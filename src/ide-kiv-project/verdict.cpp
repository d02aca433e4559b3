// Write verdicts: who may write where.

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <fcntl.h>

#include "ide-kiv-project/detect.hpp"
#include "ide-kiv-project/kernel.hpp"
#include "ide-kiv-project/kernel_impl.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_project::kernel {

namespace {

using classify::Zone;

// Reasons for the user. check() appends them to "需要确认：" or to "不能写入 …：", so they are phrases
// without a closing full stop.
constexpr std::string_view OUTSIDE_ROOT = "不在工程目录内";
constexpr std::string_view LOCKED = "文件已锁定（只读或 uchg），先在系统里解锁";
constexpr std::string_view KIV_CONFIG = "工程配置";
constexpr std::string_view OFFICIAL_DATA = "官方表";
constexpr std::string_view KIV_LOCAL = "IDE 自己的本地记录（回执、备份、缓存），AI 不能写";
constexpr std::string_view FOREIGN = "其他工具的文件，IDE 不改";
constexpr std::string_view LOG = "日志由引擎和工具写，不能改";
constexpr std::string_view FRAMEWORK = "kiv 框架区，只能通过 kiv 更新写入";
// In the pairs from here on, the _CONFIRM text answers a human and the _DENY text answers the
// writers refused in the same zones.
constexpr std::string_view PRODUCT_CONFIRM = "转表产物，下次转表会覆盖；应该改源表再转表";
constexpr std::string_view PRODUCT_DENY = "转表产物不手写：改源表后转表";
constexpr std::string_view ENGINE_CONFIRM = "引擎配置";
constexpr std::string_view ENGINE_DENY = "引擎配置，只能由你手工改";
constexpr std::string_view CREDENTIAL_CONFIRM = "含密码或令牌的文件";
constexpr std::string_view CREDENTIAL_DENY = "含密码或令牌的文件，只能由你手工改";

// The file the write would replace is judged, so a symbolic link is followed; a path that
// names nothing (also a dangling link) is not locked.
bool locked(const std::filesystem::path& path) {
    const std::string& text = path.native();
    // statx takes a C string, so an embedded NUL would cut the path short and another file would
    // be judged.
    if (!ide_vfs::path::check_no_nul(text)) return false;
    struct statx stx {};
    if (::statx(AT_FDCWD, text.c_str(), AT_STATX_SYNC_AS_STAT, STATX_MODE, &stx) != 0) return false;
    // No write bit for owner, group or others: 0444 is locked, 0644 is not. This looks at the mode
    // alone, not at whether this process could write.
    if ((stx.stx_mode & 0222) == 0) return true;
    // The mask tells whether the file system reports the immutable flag at all; the flag counts
    // only where it does.
    return (stx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) &&
           (stx.stx_attributes & STATX_ATTR_IMMUTABLE);
}

} // namespace

std::string_view writer_name(Writer writer) {
    return ide_core::names::name(WRITER_NAMES, writer, "human");
}

std::optional<Writer> writer_from_name(std::string_view name) {
    return ide_core::names::from_name(WRITER_NAMES, name);
}

// Judges by writer and zone alone. The root and lock checks come before it in verdict(), so an
// allow from here says nothing about them.
Verdict zone_verdict(Writer writer, Zone zone) {
    // Both kinds of agent are treated alike. In the first three zones they are the only writers
    // held back; the converter and the framework updater pass as a human does.
    const bool agent = writer == Writer::ai || writer == Writer::mcp;
    switch (zone) {
    case Zone::kivConfig:
        return agent ? Verdict::confirm(KIV_CONFIG) : Verdict::allow();
    case Zone::officialData:
        return agent ? Verdict::confirm(OFFICIAL_DATA) : Verdict::allow();
    case Zone::kivLocal:
        return agent ? Verdict::deny(KIV_LOCAL) : Verdict::allow();
    case Zone::foreign:
        // Refused for a human as well, and since this is no Confirm, a confirmation cannot lift
        // it. The same holds for logs.
        return Verdict::deny(FOREIGN);
    case Zone::log:
        return Verdict::deny(LOG);
    case Zone::serverFramework:
    case Zone::clientFramework:
        // Here even a human is refused; only the updater writes.
        return writer == Writer::frameworkUpdater ? Verdict::allow() : Verdict::deny(FRAMEWORK);
    case Zone::serverProduct:
    case Zone::clientProduct:
    case Zone::officialMirror:
        // Three answers: a human may confirm, the converter writes freely because these files are
        // its output, and the rest, the framework updater included, are refused.
        if (writer == Writer::human) return Verdict::confirm(PRODUCT_CONFIRM);
        if (writer == Writer::converter) return Verdict::allow();
        return Verdict::deny(PRODUCT_DENY);
    case Zone::engineConfig:
        return writer == Writer::human ? Verdict::confirm(ENGINE_CONFIRM)
                                       : Verdict::deny(ENGINE_DENY);
    case Zone::credential:
        return writer == Writer::human ? Verdict::confirm(CREDENTIAL_CONFIRM)
                                       : Verdict::deny(CREDENTIAL_DENY);
    // Listed one by one without a default label, so that compilers which warn about unhandled
    // enumerators point here when a Zone is added.
    case Zone::serverDev:
    case Zone::serverOther:
    case Zone::clientDev:
    case Zone::guiExport:
    case Zone::clientAsset:
    case Zone::clientOther:
    case Zone::configSource:
    case Zone::convertTool:
    case Zone::other:
        return Verdict::allow();
    }
    return Verdict::allow();
}

// The classifier must not be null, because verdict() calls through it.
WriteKernel::WriteKernel(std::filesystem::path local_dir,
                         std::shared_ptr<const classify::Classifier> classifier)
    : local_(std::move(local_dir)), classifier_(std::move(classifier)) {}

// The order matters: a path outside the root is refused before the file system is asked about a
// lock, and a locked file is refused before its zone counts, so no writer can confirm a lock away.
Verdict WriteKernel::verdict(Writer writer, const std::filesystem::path& path) const {
    if (!ide_vfs::path::is_within(path.native(), root().native()))
        return Verdict::deny(OUTSIDE_ROOT);
    if (locked(path)) return Verdict::deny(LOCKED);
    return zone_verdict(writer, classifier_->zone(path));
}

// `confirmed` turns only a Confirm into success. A human writing engine configuration without it
// gets InvalidInput and may ask again with it; an agent gets PermissionDenied either way.
ide_core::Status WriteKernel::check(Writer writer, const std::filesystem::path& path,
                                    bool confirmed) const {
    Verdict v = verdict(writer, path);
    switch (v.kind) {
    case Verdict::Kind::Allow:
        return {};
    case Verdict::Kind::Confirm:
        if (confirmed) return {};
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              fmt::format("需要确认：{}", v.reason));
    case Verdict::Kind::Deny:
        return ide_core::fail(ide_core::ErrorKind::PermissionDenied,
                              fmt::format("不能写入 {}：{}", detect::rel(root(), path), v.reason));
    }
    return {};
}

// Worded exactly as check() words a refusal for OUTSIDE_ROOT, so the user reads the same text
// whichever step refuses the path.
ide_core::IdeError outside_error(const std::filesystem::path& root,
                                 const std::filesystem::path& path) {
    return ide_core::IdeError(
        ide_core::ErrorKind::PermissionDenied,
        fmt::format("不能写入 {}：{}", detect::rel(root, path), OUTSIDE_ROOT));
}

// The message promises that nothing was written, so it may be returned only before the first byte
// reaches the target.
ide_core::IdeError swapped_for_link(std::string_view rel) {
    return ide_core::IdeError(
        ide_core::ErrorKind::OutOfSync,
        fmt::format("{} 在准备写入之后被换成了指向别处的链接；什么都没有写入", rel));
}

// Resolves the root first and then the path against it, so that the folder and name in the Place
// are relative to the real root, not to the spelling the caller used.
ide_core::Result<Place> locate(const std::filesystem::path& root,
                               const std::filesystem::path& path) {
    auto real_root = ide_vfs::path::real_path(root.native());
    if (!real_root) return std::unexpected(outside_error(root, path));
    auto rel = ide_vfs::path::real_rel(*real_root, path.native());
    if (!rel) {
        // A dangling link or a loop leads nowhere inside: refused as a way out. What the
        // system says of the path itself (a name too long) is said as it is.
        const auto& error = rel.error();
        if (error == ide_vfs::path::outside_root_error() ||
            error == ide_core::IdeError::from_errno(ENOENT) ||
            error == ide_core::IdeError::from_errno(ENOTDIR) ||
            error == ide_core::IdeError::from_errno(ELOOP))
            return std::unexpected(outside_error(root, path));
        return std::unexpected(error);
    }
    // A failure here is passed on as it is, unlike a root that cannot be resolved, which is
    // reported as outside.
    auto held = ide_vfs::path::hold_dir(*real_root);
    if (!held) return std::unexpected(held.error());
    // Starts out right for a file directly in the root: empty folder, whole relative path as name.
    // With a slash it is split at the last one, so "a/b/c.txt" gives "a/b" and "c.txt".
    Place place{std::move(*held), "", *rel};
    if (auto slash = rel->rfind('/'); slash != std::string::npos) {
        place.folder = rel->substr(0, slash);
        place.name = rel->substr(slash + 1);
    }
    return place;
}

// Goes from the path's text to the real parent folder and then to the file itself. The parent must
// already exist; a missing one is reported as outside.
ide_core::Status WriteKernel::check_inside(const std::filesystem::path& path) const {
    auto outside = [&] { return std::unexpected(outside_error(root(), path)); };
    const std::string& text = path.native();
    if (!ide_vfs::path::check_no_nul(text)) return outside();
    // Visits the parts between slashes. The last part has no slash after it, so `slash` becomes
    // the size and `from` then passes it, which ends the loop.
    for (std::size_t from = 0; from <= text.size();) {
        auto slash = text.find('/', from);
        if (slash == std::string::npos) slash = text.size();
        std::string_view part(text.data() + from, slash - from);
        // Compares whole parts, so a file named "a..b" passes, while "a/../b" is refused even
        // though it would stay inside.
        if (part == "." || part == "..") return outside();
        from = slash + 1;
    }
    // Symbolic links are resolved on both sides, so a linked directory cannot lead out.
    std::error_code ec;
    // The error_code overload reports a missing or unreadable folder as a value instead of
    // throwing.
    auto parent = std::filesystem::canonical(path.parent_path(), ec);
    if (ec) return outside();
    auto real_root = std::filesystem::canonical(root(), ec);
    // If the root /w is itself a link to /data/w, the parent resolves below /data/w and would not
    // match the unresolved root.
    if (ec || !ide_vfs::path::is_within(parent.native(), real_root.native())) return outside();
    // The file itself too: a link in the last step that leads out would be written through.
    if (auto rel = ide_vfs::path::real_rel(real_root.native(), text); !rel) {
        if (rel.error() == ide_vfs::path::outside_root_error()) return outside();
        // A dangling link, a name too long: the system says why, as a read of it would.
        return std::unexpected(rel.error());
    }
    return {};
}

} // namespace ide_kiv_project::kernel
