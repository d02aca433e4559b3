/*
 * Builds the metadata document of a framework from its Lua sources. export_with drives the work:
 * it reads the version file, then the trigger guide, and stops with NotFound if either gives
 * nothing. After that it collects the server's and then the client's stubs and libraries, passes
 * the guide text on to the trigger extraction and fills the remaining sections from the seed
 * tables. The regular expressions at the top are function-local statics, so they are built on
 * first use, and the other extractors share them.
 */
#include "ide-kiv-meta/extract.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-meta/extract_impl.hpp"
#include "ide-kiv-meta/seed.hpp"
#include "ide-kiv-meta/text.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_meta::extract {

namespace fs = std::filesystem;
using ide_core::regex::Regex;

namespace impl {

// The blanks before `version` may be followed by nothing else, so `xversion = "1"` does not match.
// The opening and closing quotes are matched separately, so `"mixed'` still yields mixed, and the
// text between them must not be empty.
const Regex& re_version() {
    static const Regex re = Regex::fixed(R"((?m)^\s*version\s*=\s*["']([^"']+)["'])");
    return re;
}
// At least one dot is required: "v2.4.1-beta" yields 2.4.1, while "release" or a lone "7" yields
// nothing.
const Regex& re_semver() {
    static const Regex re = Regex::fixed(R"(\d+(?:\.\d+)+)");
    return re;
}
// The raw string needs its own delimiter because the pattern itself contains `)"`, which would end
// a plain one. There is no line anchor, so the entry may start anywhere in the line.
const Regex& re_tguide() {
    static const Regex re = Regex::fixed(
        R"re(\[\s*"([^"]+)"\s*\]\s*=\s*\{\s*"([^"]*)"\s*,\s*"([^"]*)"\s*,\s*"([^"]*)")re");
    return re;
}
const Regex& re_trigger_assign() {
    static const Regex re = Regex::fixed(R"((?m)^\s*trigger\s*=\s*["']([^"']+)["'])");
    return re;
}
// The parameter group takes everything up to the first closing parenthesis, line breaks included,
// so a list spread over several lines is still captured whole.
const Regex& re_main() {
    static const Regex re = Regex::fixed(R"((?m)^\s*function\s+main\s*\(([^)]*)\))");
    return re;
}
// Without the multi-line flag `^` means the start of the given text, so callers pass one line at a
// time. No leading blanks are accepted, which keeps indented and `local` functions out.
const Regex& re_func() {
    static const Regex re =
        Regex::fixed(R"(^function\s+([A-Za-z_][\w]*(?:[.:][A-Za-z_]\w*)*)\s*\(([^)]*)\))");
    return re;
}
// The name is the whole first word, so `msg?` keeps its question mark. The next word is taken as
// the type whatever it says, and the rest is the description.
const Regex& re_param() {
    static const Regex re = Regex::fixed(R"(^---@param\s+(\S+)\s*(\S+)?\s*(.*)$)");
    return re;
}
const Regex& re_return() {
    static const Regex re = Regex::fixed(R"(^---@return\s+(\S+)\s*(.*)$)");
    return re;
}
// The name needs at least one dot, so a plain `f = function()` does not match.
const Regex& re_lib_assign() {
    static const Regex re =
        Regex::fixed(R"(^([A-Za-z_]\w*(?:\.[A-Za-z_]\w*)+)\s*=\s*function\s*\(([^)]*)\))");
    return re;
}
// Only dots may join the name's parts here, unlike re_func, so `function ZS:method()` is not
// matched.
const Regex& re_lib_fn() {
    static const Regex re =
        Regex::fixed(R"(^function\s+([A-Za-z_]\w*(?:\.[A-Za-z_]\w*)+)\s*\(([^)]*)\))");
    return re;
}

} // namespace impl

namespace {

constexpr std::string_view NOT_A_ROOT = "not an kiv root (no main/version.lua): {}";
constexpr std::string_view NO_GUIDE = "kiv/main/tguide.lua is missing";

// Follows links; any failure counts as "not a directory".
bool is_dir(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The client directory holding the client framework root, when there is one.
std::optional<fs::path> parent_of(const fs::path& root) {
    std::string s = root.native();
    // Trailing slashes go first because parent_path of "client/kiv/" would be "client/kiv" instead
    // of "client". The size check keeps a lone "/" intact.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    fs::path parent = fs::path(s).parent_path();
    // A single relative name has an empty parent and "/" is its own parent; neither gives a
    // directory above the root.
    if (parent.empty() || parent == fs::path(s)) return std::nullopt;
    return parent;
}

types::VersionInfo version_info(const std::string& installed,
                                const std::optional<fs::path>& client_root,
                                const fs::path& server_root) {
    types::VersionInfo v;
    v.kiv_version = installed;
    if (auto m = impl::re_semver().find_at(installed, 0))
        v.semver = std::string(*m->group(installed, 0));
    // A client root without a readable version leaves this field empty and does not fail the
    // export.
    if (client_root) v.client_kiv_version = read_version(*client_root / "main/version.lua");
    // The name must be a directory; a plain file called main_mir_3 adds no engine.
    if (is_dir(server_root / "main_mir_3")) v.compatible_engines.emplace_back("mir3-lua53");
    v.provenance = {"kiv/main/version.lua", types::Confidence::High, true};
    return v;
}

} // namespace

// An unreadable file and a file without a version line give the same empty result, so callers
// can't tell the two apart.
std::optional<std::string> read_version(const fs::path& file) {
    auto text = text::read_gbk_or_utf8(file, ide_kiv_project::MAX_CONFIG_FILE_BYTES);
    if (!text) return std::nullopt;
    auto m = impl::re_version().find_at(*text, 0);
    if (!m) return std::nullopt;
    return std::string(*m->group(*text, 1));
}

ide_core::IdeError not_a_root_error(const fs::path& server_root) {
    return ide_core::IdeError(
        ide_core::ErrorKind::NotFound,
        fmt::format(NOT_A_ROOT, ide_vfs::path::display(server_root.native())));
}

std::vector<GuideEntry> parse_tguide(std::string_view text) {
    std::vector<GuideEntry> out;
    for (std::string_view line : ide_core::unicode::split_lines_dropping_final_empty(text)) {
        // Comment lines have to be skipped before the search, since the unanchored pattern would
        // also find an entry behind the dashes.
        if (ide_core::unicode::trim_white_space(line).starts_with("--")) continue;
        // One search from the start of the line: when a line holds two entries, the second is
        // ignored.
        auto m = impl::re_tguide().find_at(line, 0);
        if (!m) continue;
        // The flag comparison is exact, so "TRUE" gives false.
        out.push_back(GuideEntry{std::string(*m->group(line, 1)), std::string(*m->group(line, 2)),
                                 std::string(*m->group(line, 3)), *m->group(line, 4) == "true"});
    }
    return out;
}

ide_core::Result<types::KivMeta> export_with(const fs::path& server_root,
                                             const std::optional<fs::path>& client_root) {
    // This comes first because the version file decides whether the directory counts as a
    // framework root at all.
    auto installed = read_version(server_root / "main/version.lua");
    if (!installed) return std::unexpected(not_a_root_error(server_root));
    types::KivMeta meta;
    meta.version = version_info(*installed, client_root, server_root);
    auto guide = text::read_gbk_or_utf8(server_root / "main/tguide.lua",
                                        ide_kiv_project::MAX_LUA_FILE_BYTES);
    // Only a guide that can't be read ends the export; an empty guide file is accepted.
    if (!guide) return ide_core::fail(ide_core::ErrorKind::NotFound, std::string(NO_GUIDE));

    meta.schema_version = 1;
    meta.generator = {"kiv-meta-export", std::string(GENERATOR_VERSION),
                      types::GeneratorMode::Extracted};

    // Server entries come before client entries in the list, and each carries its side, because
    // both roots may hold a file with the same doc/ label.
    meta.apis.entries = extract_api_stubs(server_root, types::Side::Server);
    if (client_root) {
        auto client = extract_api_stubs(*client_root, types::Side::Client);
        meta.apis.entries.insert(meta.apis.entries.end(), std::make_move_iterator(client.begin()),
                                 std::make_move_iterator(client.end()));
    }
    if (auto zs = extract_library(server_root, types::Side::Server, "ZS", "dev/公共/ZS", "ZS_")) {
        meta.apis.libraries.push_back(std::move(*zs));
    }
    if (client_root) {
        if (auto zui = extract_library(*client_root, types::Side::Client, "ZUI", "dev/public/ZUI",
                                       "ZUI_")) {
            meta.apis.libraries.push_back(std::move(*zui));
        }
    }

    meta.triggers = extract_triggers(server_root, *guide);
    meta.mechanisms = seed::mechanisms();

    meta.layout.dirs = seed::layout();
    // ClientDev paths are relative to the directory above the client root, for example client/ for
    // client/kiv.
    const std::optional<fs::path> client_dev = client_root ? parent_of(*client_root) : std::nullopt;
    for (types::LayoutDir& d : meta.layout.dirs) {
        std::optional<fs::path> base;
        switch (d.base) {
        case types::DirBase::ServerKiv:
            base = server_root;
            break;
        case types::DirBase::ClientKiv:
            base = client_root;
            break;
        case types::DirBase::ClientDev:
            base = client_dev;
            break;
        }
        // Without a base directory `present` keeps its seeded state, so "not checked" stays
        // distinct from a checked directory that is absent.
        if (base) d.present = is_dir(*base / d.path);
    }

    meta.conventions = seed::conventions();
    meta.rules = seed::rules();
    return meta;
}

} // namespace ide_kiv_meta::extract
