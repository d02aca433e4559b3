/*
 * Reads function signatures out of Lua text, line by line and without parsing the language. For
 * API stubs, annotation lines are gathered in a Pending block until a function line uses them up
 * or another line drops them; make_entry then joins the notes to the real parameter list. For
 * helper libraries, each matching file becomes a module with a summary from its head and the
 * functions whose names begin with the library's name. Both paths list files through lua_names, so
 * the output order is by file name and then by line.
 */
#include "ide-kiv-meta/extract.hpp"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-meta/extract_impl.hpp"
#include "ide-kiv-meta/text.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_meta::extract {

namespace fs = std::filesystem;
using namespace types;
using ide_core::unicode::trim_white_space;

namespace {

// Lets unique_ptr close the directory on every way out; unique_ptr does not call the deleter for a
// null pointer, so a failed opendir is fine.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The Lua sources directly in `dir` whose shown name begins with `prefix`, by name.
std::vector<std::string> lua_names(const fs::path& dir, std::string_view prefix) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    // A directory that can't be opened counts as one without files.
    if (!d) return names;
    while (dirent* e = ::readdir(d.get())) {
        std::string_view name = e->d_name;
        if (!text::is_lua_name(name)) continue;
        // The prefix is compared with the displayed form, but the raw name is stored, because the
        // raw bytes are what opens the file again.
        if (!ide_vfs::path::display(name).starts_with(prefix)) continue;
        names.emplace_back(name);
    }
    // readdir gives no fixed order; sorting keeps the exported document the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Turns empty text into no value, so a note without a description is stored as absent rather than
// as "".
std::optional<std::string> opt_text(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

// The annotations gathered above a function line.
struct Pending {
    std::vector<std::string> description;
    std::vector<ApiParam> params;
    std::vector<ApiReturn> returns;
    bool vararg = false;
};

// Builds one entry from the function line and the notes above it. The parameter list decides which
// parameters exist and in what order; notes only add type and description, and a note that matches
// no parameter is dropped.
ApiEntry make_entry(std::string_view name, std::string_view param_list, const Pending& pending,
                    const std::string& label, std::uint32_t line, Side side) {
    ApiEntry e;
    e.name = std::string(name);
    // Splits at the last separator: "kiv.Obj:call" gives the owner "kiv.Obj" and style Method,
    // "lib.sub.dot" gives "lib.sub" and Dot. A bare name has no owner.
    if (std::size_t sep = name.find_last_of(".:"); sep != std::string_view::npos) {
        e.style = name[sep] == ':' ? CallStyle::Method : CallStyle::Dot;
        e.owner = std::string(name.substr(0, sep));
    } else {
        e.style = CallStyle::Function;
    }
    e.vararg = pending.vararg;
    for (std::string& p : ide_core::unicode::split_params(param_list)) {
        if (p == "...") {
            // "..." sets the flag instead of becoming a parameter. A `---@vararg` note has already
            // set it above, so either source is enough.
            e.vararg = true;
            continue;
        }
        ApiParam param{p, std::nullopt, std::nullopt};
        // The first note with exactly this name wins, so a second note for `actor` has no effect
        // and a note for `msg?` does not reach `msg`.
        auto note = std::find_if(pending.params.begin(), pending.params.end(),
                                 [&](const ApiParam& n) { return n.name == p; });
        if (note != pending.params.end()) {
            param.type = note->type;
            param.description = note->description;
        }
        e.params.push_back(std::move(param));
    }
    e.returns = pending.returns;
    for (const std::string& d : pending.description) {
        // Description lines are joined by one space into a single-line summary.
        if (!e.summary.empty()) e.summary += ' ';
        e.summary += d;
    }
    e.file = label;
    e.line = line;
    e.side = side;
    e.provenance = {label, Confidence::High, true};
    return e;
}

// One line of a stub file that is not a function line; false when it ends the pending block.
bool annotate(std::string_view line, Pending& pending) {
    // Blank lines, code and ordinary "--" comments all end the block, so notes must stand directly
    // above their function.
    if (!line.starts_with("---")) return false;
    if (auto m = impl::re_param().find_at(line, 0)) {
        auto type = m->group(line, 2);
        pending.params.push_back(ApiParam{std::string(*m->group(line, 1)),
                                          type ? std::optional<std::string>(*type) : std::nullopt,
                                          opt_text(trim_white_space(*m->group(line, 3)))});
    } else if (line.starts_with("---@vararg")) {
        pending.vararg = true;
    } else if (auto r = impl::re_return().find_at(line, 0)) {
        pending.returns.push_back(ApiReturn{std::string(*r->group(line, 1)),
                                            opt_text(trim_white_space(*r->group(line, 2)))});
    } else if (line == "---" || !line.starts_with("---@")) {
        // A line of dashes alone makes find_first_not_of return npos; clamping to the size gives
        // an empty rest, where substr would otherwise throw. "--- @param x" also lands here, since
        // the space before "@" makes it plain description.
        std::string_view rest = line.substr(std::min(line.find_first_not_of('-'), line.size()));
        rest = trim_white_space(rest);
        if (!rest.empty()) pending.description.emplace_back(rest);
    }
    // Other annotations leave the block as it is.
    return true;
}

// Walks the file with one pending block. A function line takes the block, an annotation extends
// it, and anything else empties it.
void read_stub(std::string_view text, const std::string& label, Side side,
               std::vector<ApiEntry>& out) {
    Pending pending;
    const auto lines = ide_core::unicode::split_lines_dropping_final_empty(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = ide_core::unicode::trim_end(lines[i]);
        if (auto m = impl::re_func().find_at(line, 0)) {
            out.push_back(make_entry(*m->group(line, 1), *m->group(line, 2), pending, label,
                                     static_cast<std::uint32_t>(i + 1), side));
            // Starts afresh so that the notes just used don't leak into the next function.
            pending = Pending{};
        } else if (!annotate(line, pending)) {
            pending = Pending{};
        }
    }
}

// Looks for a title such as "-- name —— summary" in the first six lines and returns the trimmed
// text after the double dash. If nothing follows the dash, the result is an empty string, which
// differs from finding no such line.
std::optional<std::string> head_summary(const std::vector<std::string_view>& lines) {
    constexpr std::string_view DASHES = "——";
    for (std::size_t i = 0; i < std::min<std::size_t>(lines.size(), 6); ++i) {
        std::string_view line = lines[i];
        if (!line.starts_with("--")) continue;
        // Starts behind the two comment hyphens. The position is in bytes, which is why the length
        // of DASHES is added below to step over it.
        std::size_t at = line.find(DASHES, 2);
        if (at == std::string_view::npos) continue;
        return std::string(trim_white_space(line.substr(at + DASHES.size())));
    }
    return std::nullopt;
}

LibraryModule read_module(std::string_view text, std::string module_name, std::string_view lib_name,
                          std::string_view dir) {
    LibraryModule module;
    // The path has to be built before the next line moves module_name away.
    module.file = fmt::format("{}/{}.lua", dir, module_name);
    module.name = std::move(module_name);
    const auto lines = ide_core::unicode::split_lines_dropping_final_empty(text);
    module.summary = head_summary(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = ide_core::unicode::trim_end(lines[i]);
        auto m = impl::re_lib_fn().find_at(line, 0);
        // Covers the second way to define a function, `ZS.bag.del = function(actor)`; both
        // patterns put the name in group 1 and the parameters in group 2.
        if (!m) m = impl::re_lib_assign().find_at(line, 0);
        if (!m) continue;
        std::string_view fn = *m->group(line, 1);
        // This is a plain text prefix test, with no dot required after the library name. Functions
        // defined on other tables, such as `Other.x`, are left out.
        if (!fn.starts_with(lib_name)) continue;
        // Unlike in the stub entries, "..." stays in the parameter list here. Line numbers count
        // from 1.
        module.functions.push_back(LibraryFn{std::string(fn),
                                             ide_core::unicode::split_params(*m->group(line, 2)),
                                             static_cast<std::uint32_t>(i + 1)});
    }
    return module;
}

} // namespace

std::vector<ApiEntry> extract_api_stubs(const fs::path& root, Side side) {
    std::vector<ApiEntry> out;
    const fs::path dir = root / "doc";
    // The empty prefix lets every Lua name in doc/ through; subdirectories are not searched.
    for (const std::string& name : lua_names(dir, "")) {
        auto text = text::read_gbk_or_utf8(dir / name, ide_kiv_project::MAX_LUA_FILE_BYTES);
        // A file that can't be read is skipped and the others still count.
        if (!text) continue;
        read_stub(*text, fmt::format("doc/{}", ide_vfs::path::display(name)), side, out);
    }
    return out;
}

std::optional<LibraryInfo> extract_library(const fs::path& root, Side side, std::string_view name,
                                           std::string_view dir, std::string_view prefix) {
    LibraryInfo lib;
    const fs::path lib_dir = root / dir;
    for (const std::string& file : lua_names(lib_dir, prefix)) {
        auto text = text::read_gbk_or_utf8(lib_dir / file, ide_kiv_project::MAX_LUA_FILE_BYTES);
        if (!text) continue;
        std::string shown = ide_vfs::path::display(file);
        // Cuts the extension, so "ZS_a.lua" becomes the module name "ZS_a"; read_module adds
        // ".lua" again for the file path.
        shown.resize(shown.rfind('.'));
        lib.modules.push_back(read_module(*text, std::move(shown), name, dir));
    }
    // A missing directory, no matching name and no readable file all end here. A readable file
    // without functions still counts as a module.
    if (lib.modules.empty()) return std::nullopt;
    lib.name = std::string(name);
    lib.side = side;
    lib.dir = std::string(dir);
    // Library data is marked Medium, where the stub entries get High.
    lib.provenance = {std::string(dir), Confidence::Medium, true};
    return lib;
}

} // namespace ide_kiv_meta::extract
