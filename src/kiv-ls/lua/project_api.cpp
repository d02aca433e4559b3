/*
 * Extends a copy of an API database with the entries parsed from a project's framework
 * directories. Each configured role adds one directory, and its entries go into a shared vector:
 * doc stubs first, then the engine library on the server side, then the dev libraries. The merge
 * walks that vector in order, so collection order decides which of two definitions with the same
 * side and name survives. A file that yields no text is skipped and the rest still count. Lookup
 * indexes are rebuilt once, after the last entry is in, and the result is handed out as const.
 */
#include "kiv-ls/lua/project_api.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-kiv-api/stubs.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-vfs/path.hpp"

namespace kiv_ls::state {

namespace {

namespace api = ide_kiv_api;
using api::model::ApiEntry;
using api::model::Side;
namespace fs = std::filesystem;

struct Library {
    std::string_view marker;
    std::string_view ns;
    Side side;
};

// The first marker the path contains decides; the side follows the namespace,
// whichever framework directory holds the file.
constexpr Library libraries[] = {
    {"/公共/ZS/", "ZS", Side::Server},
    {"/public/ZUI/", "ZUI", Side::Client},
    {"/Extension/ZT/", "ZT", Side::Tool},
};

// Exactly "lua" after the last "."; ".lua" alone has no extension.
bool has_lua_extension(const fs::path& path) {
    const std::string name = path.filename().native();
    std::size_t dot = name.rfind('.');
    // Case matters: "a.LUA" is left out, while "a.b.lua" passes because only the text after the
    // last dot counts.
    return dot != std::string::npos && dot != 0 && std::string_view(name).substr(dot + 1) == "lua";
}

// A framework file (a stub, the engine library): nothing else tells of one left out.
std::optional<std::string> read_text(const fs::path& path) {
    auto bytes = api::whole_file::read(path, ide_kiv_project::MAX_LUA_FILE_BYTES);
    if (!bytes) return std::nullopt;
    return api::decode_auto(*bytes);
}

// A library below dev is one of the project's sources: one past the bound gets the
// diagnostics worker's notice on it.
std::optional<std::string> read_source(const fs::path& path) {
    auto bytes = ide_vfs::path::read_file(path.native(), ide_kiv_project::MAX_LUA_FILE_BYTES);
    if (!bytes) return std::nullopt;
    return api::decode_auto(*bytes);
}

// "A/" for a directory at root-relative A; "" for the root itself or a
// directory outside it.
std::string label_prefix(const fs::path& root, const fs::path& dir) {
    std::vector<std::string> r = ide_vfs::path::components(root.native());
    std::vector<std::string> d = ide_vfs::path::components(dir.native());
    // A dir equal to the root has no components left to print, so it takes the same exit as one
    // outside.
    if (d.size() <= r.size() || !ide_vfs::path::is_within(d, r)) return {};
    std::string out;
    // With root /p and dir /p/a/b the loop starts behind the root's components and yields "a/b/".
    for (std::size_t i = r.size(); i < d.size(); ++i) {
        out += ide_vfs::path::display(d[i]);
        out += '/';
    }
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

// The side comes from the framework, not from the file, so each stub below one doc directory gets
// the same side.
void collect_kiv_stubs(const fs::path& dir, Side side, const std::string& prefix,
                       std::vector<ApiEntry>& out) {
    const fs::path doc = dir / "doc";
    std::vector<fs::path> files;
    api::build::walk(doc, files);
    for (const fs::path& path : files) {
        if (!has_lua_extension(path)) continue;
        auto text = read_text(path);
        if (!text) continue;
        const std::string label = prefix + "doc/" + api::build::rel(doc, path);
        for (ApiEntry& e : api::parse_stub(*text, side, label))
            out.push_back(std::move(e));
    }
}

void collect_engine_library(const fs::path& dir, const std::string& prefix,
                            std::vector<ApiEntry>& out) {
    auto text = read_text(dir / "main" / "zaz996.lua");
    if (!text) return;
    for (ApiEntry& e : api::parse_stub(*text, Side::Server, prefix + "main/zaz996.lua")) {
        // The separator belongs to the test: zaz996x.y() or a plain helper function in the same
        // file must not enter the database.
        if (e.name.starts_with("zaz996:") || e.name.starts_with("zaz996."))
            out.push_back(std::move(e));
    }
}

void collect_libraries(const fs::path& root, const fs::path& dir, std::vector<ApiEntry>& out) {
    const fs::path dev = dir / "dev";
    std::vector<fs::path> files;
    api::build::walk(dev, files);
    for (const fs::path& path : files) {
        if (!has_lua_extension(path)) continue;
        // The leading slash lets a marker match directly below dev: "public/ZUI/a.lua" becomes
        // "/public/ZUI/a.lua", which contains "/public/ZUI/".
        const std::string inner = "/" + api::build::rel(dev, path);
        const Library* lib = nullptr;
        for (const Library& l : libraries) {
            if (inner.find(l.marker) != std::string::npos) {
                lib = &l;
                break;
            }
        }
        if (!lib) continue;
        auto text = read_source(path);
        if (!text) continue;
        // This label is taken relative to the project root, not built from the prefix the stubs
        // use.
        for (ApiEntry& e : api::parse_lib(*text, lib->ns, lib->side, api::build::rel(root, path))) {
            out.push_back(std::move(e));
        }
    }
}

} // namespace

std::shared_ptr<const api::db::ApiDb> project_api(const ide_kiv_project::KivProject& project) {
    return project_api_from(*api::db::ApiDb::builtin(), project);
}

std::shared_ptr<const api::db::ApiDb> project_api_from(const api::db::ApiDb& base,
                                                       const ide_kiv_project::KivProject& project) {
    const fs::path& root = project.root;
    const auto& roles = project.config.roles;

    struct Framework {
        fs::path dir;
        Side side;
    };
    std::vector<Framework> frameworks;
    // An absolute role path replaces root in operator/, so a framework may lie outside the
    // project; its stub labels then start at "doc/".
    if (roles.server_kiv) frameworks.push_back({root / *roles.server_kiv, Side::Server});
    if (roles.client_dev) frameworks.push_back({root / (*roles.client_dev + "/kiv"), Side::Client});

    std::vector<ApiEntry> collected;
    for (const Framework& f : frameworks) {
        const std::string prefix = label_prefix(root, f.dir);
        collect_kiv_stubs(f.dir, f.side, prefix, collected);
        if (f.side == Side::Server) collect_engine_library(f.dir, prefix, collected);
        collect_libraries(root, f.dir, collected);
    }

    api::db::ApiDb db = base;
    for (ApiEntry& e : collected) {
        e.source = api::model::Source::Project;
        // A project entry takes the place of the one it redefines; a later
        // one of the same side and name replaces it again.
        auto it = db.exact_index.find(api::db::SideKeyView{e.side, e.name});
        if (it != db.exact_index.end()) {
            // Overwriting in place keeps the entry's position, so the numbers held in exact_index
            // stay right.
            db.entries[it->second] = std::move(e);
        } else {
            // The key copies the name before the entry is moved away.
            api::db::SideKey key{e.side, e.name};
            db.entries.push_back(std::move(e));
            // Registering each new entry at once lets a later duplicate in the same run find and
            // replace it.
            db.exact_index.emplace(std::move(key), db.entries.size() - 1);
        }
    }
    db.reindex();
    return std::make_shared<const api::db::ApiDb>(std::move(db));
}

} // namespace kiv_ls::state
