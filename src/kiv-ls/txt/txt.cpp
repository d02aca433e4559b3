/*
 * Decides which TXT root a file belongs to and passes editor events to the service of that root.
 * Opening a document finds the root, checks the path below it, then reuses or starts a service and
 * records the path in a map. Later lookups, routing and closing go through that map, so they work
 * only for documents opened here. Disk changes skip the map and go by the roots of the started
 * services.
 */
#include "kiv-ls/txt/txt.hpp"

#include <algorithm>

#include "ide-core/unicode.hpp"
#include "ide-kiv-txt/script_paths.hpp"
#include "ide-vfs/path.hpp"

namespace kiv_ls::txt {

std::optional<std::string> rel_below(std::string_view root, std::string_view path) {
    auto r = ide_vfs::path::component_views(root);
    auto p = ide_vfs::path::component_views(path);
    // Whole components are compared, so "/g/EnvirOld/a.txt" is not below "/g/Envir". The size test
    // rules out the root itself.
    if (p.size() <= r.size() || !ide_vfs::path::is_within(p, r)) return std::nullopt;
    std::string rel;
    for (std::size_t i = r.size(); i < p.size(); ++i) {
        if (!rel.empty()) rel += '/';
        rel += p[i];
    }
    return rel;
}

namespace {

// The file's own directory and at most this many more above it are searched for "envir".
constexpr int ENVIR_ANCESTORS = 23;

} // namespace

std::optional<std::string> txt_root(const std::optional<std::string>& script_root,
                                    std::string_view path) {
    if (script_root && rel_below(*script_root, path)) return *script_root;
    std::string_view dir = path;
    // Round 0 looks at the file's own directory. For "/g/Envir/npc_def/a.txt" it tries "npc_def",
    // then round 1 returns "/g/Envir" in its original spelling.
    for (int i = 0; i <= ENVIR_ANCESTORS; ++i) {
        auto slash = dir.rfind('/');
        if (slash == std::string_view::npos) return std::nullopt;
        dir = dir.substr(0, slash);
        std::string_view name = dir.substr(dir.rfind('/') + 1); // npos + 1 is the whole text
        if (ide_core::unicode::equals_ascii_ci(name, "envir")) return std::string(dir);
    }
    return std::nullopt;
}

bool is_routed_script(std::string_view rel) {
    return ide_kiv_txt::index::is_safe_rel(rel) && ide_kiv_txt::index::is_txt_script(rel);
}

TxtRouter::TxtRouter(std::shared_ptr<Notifier> out, std::shared_ptr<TxtServices> services)
    : out_(std::move(out)), kinds_(std::move(services)) {}

std::shared_ptr<TxtService> TxtRouter::service(std::string_view path) const {
    auto it = open_.find(path);
    return it == open_.end() ? nullptr : it->second;
}

std::optional<TxtRouter::Routed> TxtRouter::route(std::string_view uri,
                                                  std::string_view path) const {
    auto svc = service(path);
    if (!svc) return std::nullopt;
    auto rel = rel_below(svc->root(), path);
    if (!rel) return std::nullopt;
    return Routed{svc, TxtDoc{std::string(uri), std::string(path), std::move(*rel)}};
}

bool TxtRouter::open(const std::optional<std::string>& script_root,
                     const std::optional<std::string>& project_root, std::string_view uri,
                     std::string_view path, std::string&& text, std::int32_t version) {
    auto root = txt_root(script_root, path);
    if (!root) return false;
    auto rel = rel_below(*root, path);
    // Every refusal comes before the first change, so a rejected document starts no service and
    // leaves `text` untouched.
    if (!rel || !is_routed_script(*rel)) return false;
    auto it = std::ranges::find_if(services_,
                                   [&](const auto& s) { return paths::same(s->root(), *root); });
    std::shared_ptr<TxtService> svc;
    if (it != services_.end()) {
        svc = *it;
    } else {
        svc = kinds_->start(*root, project_root, out_);
        services_.push_back(svc);
    }
    svc->open(TxtDoc{std::string(uri), std::string(path), std::move(*rel)}, std::move(text),
              version);
    // Recorded only once the service has taken the document. Opening the same path again replaces
    // the entry.
    open_.insert_or_assign(std::string(path), svc);
    return true;
}

bool TxtRouter::close(std::string_view uri, std::string_view path) {
    // Must run before the erase, because routing looks the path up in the same map. The result
    // also keeps the service alive for the call below.
    auto routed = route(uri, path);
    auto it = open_.find(path);
    if (it == open_.end()) return false;
    open_.erase(it);
    if (routed) routed->service->close(routed->doc);
    return true;
}

void TxtRouter::disk_changed(std::string_view uri, std::string_view path) {
    // Roots can lie inside one another, so the loop does not stop at the first match. The file
    // need not be open.
    for (const auto& svc : services_) {
        auto rel = rel_below(svc->root(), path);
        if (rel) svc->disk_changed(TxtDoc{std::string(uri), std::string(path), std::move(*rel)});
    }
}

} // namespace kiv_ls::txt
