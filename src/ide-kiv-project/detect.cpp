/*
 * Works out the layout of a project folder from marker files and folder names, then turns the
 * findings into a starting configuration. detect sets up a Walk and runs it breadth-first from the
 * root; each folder's files are looked at first, then its subfolders are tested, then they are
 * queued. Most findings are kept from the first match, so a folder near the root wins over a
 * deeper one. Guesses that depend on the whole walk, such as the fallback server folder and the
 * engine, are made after the queue is done. Detected::project_config then works from the finished
 * record alone, without touching the disk.
 */
#include "ide-kiv-project/detect.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "ide-core/glob.hpp"
#include "ide-core/unicode.hpp"
#include "ide-vfs/encoding.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_project::detect {

namespace fs = std::filesystem;

namespace {

using ide_core::unicode::equals_ascii_ci;
using ide_core::unicode::trim_start;

// Upper bound on folders taken from the queue in one walk; a folder that cannot be listed counts
// too.
constexpr std::size_t MAX_DIRS = 4000;
// The root has depth 0. Folders at depth 6 are still listed and their children tested, but those
// children are not queued.
constexpr int MAX_DEPTH = 6;

// Folders with these names are neither tested nor entered, at any depth. The comparison is exact,
// so "Map" is skipped and "map" is not.
constexpr std::array<std::string_view, 17> SKIP = {
    "res",
    "Map",
    "Doc",
    ".git",
    ".svn",
    "anim",
    ".kiv",
    "cache",
    "scene",
    "sound",
    "tests",
    "target",
    ".delta",
    ".claude",
    "node_modules",
    "原版表格",
    "FinishedProductCatalog",
};

bool skipped(std::string_view name) {
    for (auto s : SKIP) {
        if (s == name) return true;
    }
    return false;
}

// The system calls take C strings, which end at the first NUL. Without this check such a path
// would be cut short and a different file or folder would be probed.
bool file_has_nul(const fs::path& p) {
    return p.native().find('\0') != std::string::npos;
}

// Probes follow symbolic links.
bool is_regular(const fs::path& p) {
    return ide_vfs::path::is_regular(p.native());
}
// Any failure of stat counts as "not a folder", whether the path is missing or may not be read.
bool is_dir(const fs::path& p) {
    struct stat st {};
    return !file_has_nul(p) && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class Kind { Dir, File, Other };

struct Entry {
    std::string name;
    Kind kind;
};

// unique_ptr calls its deleter only for a non-null pointer, so a failed opendir never reaches
// closedir.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The entries of `dir` in the order the system yields them; nullopt when it cannot be
// listed. An entry's type is its own: a symbolic link is neither directory nor file.
std::optional<std::vector<Entry>> list_dir(const fs::path& dir) {
    if (file_has_nul(dir)) return std::nullopt;
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d) return std::nullopt;
    std::vector<Entry> out;
    while (dirent* e = ::readdir(d.get())) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        Kind kind = Kind::Other;
        unsigned char type = e->d_type;
        // Some file systems do not report a type here, so it is looked up. AT_SYMLINK_NOFOLLOW
        // keeps a link from being taken for its target, in line with what d_type reports
        // elsewhere.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // DT_LNK stands in for everything that is neither folder nor regular file; it only has
            // to end up as Kind::Other.
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR)
            kind = Kind::Dir;
        else if (type == DT_REG)
            kind = Kind::File;
        // The name is copied because `name` points into the dirent, which the next readdir may
        // overwrite.
        out.push_back(Entry{std::string(name), kind});
    }
    return out;
}

// The text after the last "."; none when the only dot leads the name.
std::optional<std::string_view> name_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// The path's last component when it is an ordinary name.
std::optional<std::string> last_name(const fs::path& p) {
    auto comps = ide_vfs::path::components(p.native());
    if (comps.empty() || comps.back() == "/" || comps.back() == "..") return std::nullopt;
    return comps.back();
}

// Looks at the folder's direct entries and goes by their names alone; the extension must be in
// lower case. A folder that cannot be listed counts as having none.
bool has_spreadsheet(const fs::path& dir) {
    auto entries = list_dir(dir);
    if (!entries) return false;
    for (const auto& e : *entries) {
        auto ext = name_extension(e.name);
        if (ext && (*ext == "xls" || *ext == "xlsx")) return true;
    }
    return false;
}

// The line must start with "version", whose 7 letters are cut off first; substr would throw on a
// shorter line. `version = "2.4.1" -- x` leaves `= "2.4.1" -- x` and gives 2.4.1, while
// `version_code = "3"` leaves `_code = "3"` and gives none.
std::optional<std::string> version_of_line(std::string_view line) {
    std::string_view rest = trim_start(line.substr(7));
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest = trim_start(rest.substr(1));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return std::nullopt;
    char quote = rest.front();
    rest.remove_prefix(1);
    // The text ends at the next quote of the same kind that opened it. Escapes are not
    // interpreted, and a line without the closing quote gives none.
    auto close = rest.find(quote);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, close));
}

// State of one walk. `root` and `root_comps` must both be set from the same path before run is
// called, because test_framework compares against the components while findings are made relative
// to the path.
struct Walk {
    fs::path root;
    std::vector<std::string> root_comps;
    Detected out;
    // A weaker guess at the server's Envir folder, used only when the walk finds no Envir with a
    // framework folder in it.
    std::optional<fs::path> envir_candidate;

    std::string rel_of(const fs::path& p) const { return rel(root, p); }

    // `listed` is the folder being walked and `child_path` is the child inside it. Evidence often
    // lies beside the child, so several tests look at `listed`.
    void test_child(const fs::path& listed, const Entry& child, const fs::path& child_path) {
        const std::string& name = child.name;
        if (name == "Envir") {
            if (!envir_candidate) {
                auto own = last_name(listed);
                // The name Envir alone is not enough: its parent must be called mir200 in any
                // letter case, or hold M2Server.exe.
                if ((own && equals_ascii_ci(*own, "mir200")) ||
                    is_regular(listed / "M2Server.exe")) {
                    envir_candidate = child_path;
                }
            }
        } else if (name == "kiv") {
            test_framework(listed, child_path);
        } else if (name == "配置表") {
            if (!out.roles.config_src && has_spreadsheet(child_path)) {
                out.roles.config_src = rel_of(child_path);
            }
        }
        // Runs for each child whatever its name, after the name tests, until a convert tool is
        // known.
        if (!out.roles.convert_tool &&
            is_regular(child_path / "lua" / "Envir" / "Market_Def" / "QFunction.lua")) {
            out.roles.convert_tool = rel_of(child_path);
        }
    }

    // A kiv folder counts only if it has main/version.lua. What it is depends on its parent: a
    // parent named Envir makes it the server side, and one holding GUIExport or scripts makes it
    // the client side.
    void test_framework(const fs::path& listed, const fs::path& kiv) {
        fs::path version_lua = kiv / "main" / "version.lua";
        if (!is_regular(version_lua)) return;
        std::optional<LeftOut> left_out;
        auto version = read_version(version_lua, &left_out);
        // Only a version that is taken is missed: a discarded file goes unmentioned.
        auto taken = [&] {
            if (left_out) out.left_out.push_back(std::move(*left_out));
        };
        auto own = last_name(listed);
        if (own && *own == "Envir" && !out.roles.server_kiv) {
            out.roles.server_kiv = rel_of(kiv);
            out.roles.server_envir = rel_of(listed);
            fs::path parent = listed.parent_path();
            auto parent_comps = ide_vfs::path::components(parent.native());
            // The parent is recorded only if it lies strictly below the root. For root /p,
            // /p/Mir200/Envir gives the parent /p/Mir200, which is taken; /p/Envir gives /p
            // itself, which has no more components than the root and is left unset.
            if (ide_vfs::path::is_within(parent_comps, root_comps) &&
                parent_comps.size() > root_comps.size()) {
                out.roles.server_m2 = rel_of(parent);
            }
            // May be empty: the roles are set even when no version could be read from the file.
            out.kiv_version = std::move(version);
            taken();
        } else if ((is_dir(listed / "GUIExport") || is_dir(listed / "scripts")) &&
                   !out.roles.client_dev) {
            out.roles.client_dev = rel_of(listed);
            out.client_kiv_version = std::move(version);
            taken();
        }
    }

    void run() {
        // First in, first out: all folders of one depth are handled before the next, which is what
        // makes the first match the shallowest.
        std::deque<std::pair<fs::path, int>> queue;
        queue.emplace_back(root, 0);
        std::size_t taken = 0;
        while (!queue.empty()) {
            if (taken >= MAX_DIRS) break;
            ++taken;
            auto [dir, depth] = std::move(queue.front());
            queue.pop_front();
            auto entries = list_dir(dir);
            if (!entries) continue;
            // Holds pointers into `entries`, so that vector must not change or go away until both
            // loops below are done.
            std::vector<std::pair<const Entry*, fs::path>> children;
            for (const auto& e : *entries) {
                if (e.kind == Kind::Dir) {
                    if (skipped(e.name)) continue;
                    children.emplace_back(&e, dir / e.name);
                } else if (e.kind == Kind::File && e.name == "excel2lua_choose.json") {
                    // This happens before any child is tested, so the folder holding this file is
                    // preferred as convert tool over one of its own children.
                    if (!out.kivtool_config) out.kivtool_config = dir / e.name;
                    if (!out.roles.convert_tool) out.roles.convert_tool = rel_of(dir);
                }
            }
            // All tests must come before the queueing loop, which moves the paths out of
            // `children`.
            for (const auto& [e, path] : children)
                test_child(dir, *e, path);
            if (depth < MAX_DEPTH) {
                for (auto& [e, path] : children) {
                    // A kiv folder is tested above but not entered.
                    if (e->name != "kiv") queue.emplace_back(std::move(path), depth + 1);
                }
            }
        }
        if (!out.roles.server_envir && envir_candidate) {
            out.roles.server_envir = rel_of(*envir_candidate);
            // The candidate's parent can be used directly, since it is the folder that gave the
            // evidence for the candidate.
            out.roles.server_m2 = rel_of(envir_candidate->parent_path());
        }
        if (out.roles.server_m2) {
            fs::path m2 = root / *out.roles.server_m2;
            // The order decides when several libraries are present: lua53.dll wins over the 5.1
            // ones. If none is there, a server framework folder alone still leads to "new3" below.
            if (is_regular(m2 / "lua53.dll"))
                out.engine = "new3";
            else if (is_regular(m2 / "lua5.1.dll") || is_regular(m2 / "lua51.dll"))
                out.engine = "legacy";
        }
        if (!out.engine && out.roles.server_kiv) out.engine = "new3";
    }
};

// The text before the last "/".
std::optional<std::string> parent_text(const std::string& role) {
    auto slash = role.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return role.substr(0, slash);
}

} // namespace

// The components must be set before run. The move is written out because a member of a local
// object is not moved implicitly on return.
Detected detect(const fs::path& root) {
    Walk walk;
    walk.root = root;
    walk.root_comps = ide_vfs::path::components(root.native());
    walk.run();
    return std::move(walk.out);
}

// An empty result covers both a file whose bytes were not obtained and one without a usable
// version line. `left_out` is handed on to read_within.
std::optional<std::string> read_version(const fs::path& version_lua,
                                        std::optional<LeftOut>* left_out) {
    auto bytes = read_within(version_lua, MAX_CONFIG_FILE_BYTES, left_out);
    if (!bytes) return std::nullopt;
    return version_in(*bytes);
}

// A byte order mark picks the decoder and is cut off first, 3 bytes for UTF-8 and 2 for UTF-16.
// Without a mark the text is read as GBK, in which ASCII keeps its byte values, so a plain version
// line comes out the same.
std::optional<std::string> version_in(std::string_view b) {
    namespace enc = ide_vfs::encoding;
    std::string text;
    if (b.starts_with("\xEF\xBB\xBF"))
        text = enc::decode_without_bom(b.substr(3), enc::UTF_8());
    else if (b.starts_with("\xFF\xFE"))
        text = enc::decode_without_bom(b.substr(2), enc::UTF_16LE());
    else if (b.starts_with("\xFE\xFF"))
        text = enc::decode_without_bom(b.substr(2), enc::UTF_16BE());
    else
        text = enc::decode_without_bom(b, enc::GBK());

    for (std::string_view line : ide_core::unicode::split_lines_dropping_final_empty(text)) {
        line = ide_core::unicode::trim_white_space(line);
        // The first line that begins with "version" settles the result, even if version_of_line
        // finds nothing in it; later lines are not tried.
        if (!line.starts_with("--") && line.starts_with("version")) return version_of_line(line);
    }
    return std::nullopt;
}

std::string rel(const fs::path& root, const fs::path& path) {
    return ide_vfs::path::rel_dot_for_root(root.native(), path.native());
}

// Builds the configuration from whatever was found; a role that is unset adds no rules of its own.
// The patterns always use the root-relative role texts.
config::ProjectConfig Detected::project_config(std::string_view name) const {
    using ide_core::glob::escape;
    config::ProjectConfig cfg;
    cfg.schema = 1;
    cfg.name = std::string(name);
    // The server's version comes first; the client's is used only when the server gave none.
    cfg.kiv.version = kiv_version ? kiv_version : client_kiv_version;
    cfg.kiv.engine = engine;
    cfg.roles = roles.clone();

    // Role texts are folder names, not patterns: "[备份]" must stay literal.
    auto under = [](const std::string& role, std::string_view tail) {
        // Only the role is escaped. The tail is added afterwards so that its wildcards keep their
        // meaning.
        return escape(role) + std::string(tail);
    };
    if (roles.client_dev) cfg.encoding.push_back({under(*roles.client_dev, "/**"), "utf-8", false});
    if (roles.convert_tool)
        cfg.encoding.push_back({under(*roles.convert_tool, "/**"), "utf-8", false});
    if (roles.server_m2)
        cfg.encoding.push_back({under(*roles.server_m2, "/**"), "gbk", false});
    else if (roles.server_envir)
        cfg.encoding.push_back({under(*roles.server_envir, "/**"), "gbk", false});

    auto& ex = cfg.index.exclude;
    ex.push_back(".kiv/local/**");
    ex.push_back("**/.delta/**");
    if (roles.client_dev) {
        for (std::string_view d : {"res", "anim", "scene", "sound", "cache"}) {
            ex.push_back(under(*roles.client_dev, "/" + std::string(d) + "/**"));
        }
    }
    if (roles.server_envir) ex.push_back(under(*roles.server_envir, "/Map/**"));
    ex.push_back("**/.996/**");
    if (roles.server_m2) {
        ex.push_back(under(*roles.server_m2, "/Log/**"));
        if (auto parent = parent_text(*roles.server_m2)) {
            ex.push_back(under(*parent, "/Log/**"));
            ex.push_back(under(*parent, "/DBServer/**"));
        }
    }
    if (roles.client_dev) {
        if (auto parent = parent_text(*roles.client_dev))
            ex.push_back(under(*parent, "/mod_launcher/**"));
    }
    return cfg;
}

} // namespace ide_kiv_project::detect
