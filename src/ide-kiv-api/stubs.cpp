/*
 * Turns the text of Lua files into API entries. `scan_defs` finds function definitions line by
 * line and takes the comment block directly above as their documentation; `def_to_entry` then
 * merges the tags of that block with the parameter list into one entry. `parse_stub` does this for
 * a whole text, `parse_lib` only for names under a namespace and with its own choice of title.
 * Separate helpers list the files below a directory and decode file bytes to UTF-8 text.
 */
#include "ide-kiv-api/stubs.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-vfs/encoding.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_api {

namespace {

using ide_core::regex::Regex;
namespace unicode = ide_core::unicode;

// Matches `a.b = function(x, y)`, capturing `a.b` and `x, y`. The name needs at least one dot, so
// `f = function()` is no match. The caller passes single lines, so the parameter list must close
// on the same line.
const Regex& assign_re() {
    static const Regex re = Regex::fixed(
        R"re(^\s*([A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)+)\s*=\s*function\s*\(([^)]*)\))re");
    return re;
}

// Takes names with or without `.` and `:`, at the start of the line or after white space or `;`.
// An anonymous `function(` has no name and is passed over.
const Regex& def_re() {
    static const Regex re = Regex::fixed(
        R"re((?:^|[\s;])function\s+([A-Za-z_][A-Za-z0-9_]*(?:[.:][A-Za-z_][A-Za-z0-9_]*)*)\s*\(([^)]*)\))re");
    return re;
}

const Regex& optional_word_re() {
    static const Regex re = Regex::fixed(
        R"re(可选|选填|不填|不传|不写|可省略|省略|缺省|可以为空|可为空|为空[时则，,)）\s]|为空$|[填传]入?\s*nil|nil\s*[则时]|不传数据|不是必[传填]|非必[传填])re");
    return re;
}

const Regex& default_value_re() {
    static const Regex re = Regex::fixed(
        R"re(默认\s*(?:值)?\s*[:：=]?\s*(?:为|是)?\s*(?:[-+]?\d|true|false|nil|actor|self|["'“‘]))re");
    return re;
}

const Regex& field_label_re() {
    static const Regex re = Regex::fixed(R"re(^\s*[A-Za-z_][A-Za-z0-9_.]*\s*[:：]\s*\S)re");
    return re;
}

std::string_view trim(std::string_view s) {
    return unicode::trim_white_space(s);
}

// Steps by whole characters, because white space may take more than one byte. The views point into
// `text` and are valid only as long as it is.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < text.size()) {
        auto [c, len] = unicode::decode_at(text, i);
        if (unicode::is_white_space(c)) {
            if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

std::string module_name(std::string_view file_label) {
    std::size_t slash = file_label.rfind('/');
    std::string_view name =
        slash == std::string_view::npos ? file_label : file_label.substr(slash + 1);
    while (name.ends_with(".lua"))
        name.remove_suffix(4);
    return std::string(name);
}

// Does `name` continue `ns` with "." or ":"?
bool under_namespace(std::string_view name, std::string_view ns) {
    // With `ns` as `SL`, `SL:Get` passes, but `SLX.Get` and `SL` itself do not. The size test
    // comes first because the character after the prefix is read.
    return name.size() > ns.size() && name.starts_with(ns) &&
           (name[ns.size()] == '.' || name[ns.size()] == ':');
}

// Appends what is not a directory to `out`, depth first. `ancestors` holds device and inode of the
// directories on the current path only, so a link back up is skipped, while a directory reached
// through two separate branches is listed under both.
void walk_in(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out,
             std::vector<std::pair<dev_t, ino_t>>& ancestors) {
    std::vector<ide_vfs::path::DirEntry> entries;
    {
        // The inner scope ends the listing before the recursion, so none is held per level. A
        // directory that cannot be opened adds nothing.
        auto listing = ide_vfs::path::Dir::open(dir.native());
        if (!listing) return;
        // By name in byte order, which is path order here: every path shares `dir`.
        entries = listing->entries();
    }
    for (const auto& e : entries) {
        std::filesystem::path p = dir / e.name;
        // A file the listing types as such is no directory: only links and untyped entries
        // are looked up besides the directories.
        const bool maybe_dir = e.type == DT_DIR || e.type == DT_LNK || e.type == DT_UNKNOWN;
        struct stat st {};
        // stat follows links, so a link to a directory is walked like one; a link whose target is
        // missing fails here and is kept as a file.
        if (!maybe_dir || ::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            out.push_back(std::move(p));
            continue;
        }
        std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) continue;
        ancestors.push_back(id);
        walk_in(p, out, ancestors);
        // Undoes the push, so that siblings do not see this directory as an ancestor.
        ancestors.pop_back();
    }
}

} // namespace

// One leading UTF-8 mark is dropped, and whatever is then valid UTF-8 is taken as it is. Only
// otherwise does a further mark decide, and GBK, which has no mark to tell it by, is the last
// resort.
std::string decode_auto(std::string_view bytes) {
    namespace enc = ide_vfs::encoding;
    constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";
    if (bytes.starts_with(utf8_bom)) bytes.remove_prefix(3);
    if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
    if (bytes.starts_with(utf8_bom)) return enc::decode_without_bom(bytes.substr(3), enc::UTF_8());
    // The bytes FF and FE never occur in valid UTF-8, so text with a UTF-16 mark cannot have been
    // returned above.
    if (bytes.starts_with("\xFF\xFE"))
        return enc::decode_without_bom(bytes.substr(2), enc::UTF_16LE());
    if (bytes.starts_with("\xFE\xFF"))
        return enc::decode_without_bom(bytes.substr(2), enc::UTF_16BE());
    return enc::decode_without_bom(bytes, enc::GBK());
}

namespace build {

void walk(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out) {
    std::vector<std::pair<dev_t, ino_t>> ancestors;
    struct stat st {};
    // The starting directory counts as an ancestor too, so a link below that leads back to it is
    // not followed.
    if (::stat(dir.c_str(), &st) == 0) ancestors.emplace_back(st.st_dev, st.st_ino);
    walk_in(dir, out, ancestors);
}

std::string rel(const std::filesystem::path& base, const std::filesystem::path& path) {
    return ide_vfs::path::rel_or_normal_path(base.native(), path.native());
}

} // namespace build

std::vector<Def> scan_defs(std::string_view text) {
    std::vector<Def> defs;
    std::vector<std::string_view> lines = unicode::split_lines_dropping_final_empty(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::string_view line = lines[n];
        if (trim(line).starts_with("--")) continue;

        std::vector<std::pair<std::string, std::string>> found; // name, parameter list
        // When the assignment form fits, the line gives just this one definition; otherwise each
        // `function` form on the line is considered.
        if (auto m = assign_re().find_at(line, 0)) {
            found.emplace_back(*m->group(line, 1), *m->group(line, 2));
        } else {
            for (const auto& m : def_re().find_all(line)) {
                // The match may begin with the white space before `function`, so for `local
                // function f()` the text in front of it ends in `local` and the definition is
                // dropped.
                if (m.start > 0 && unicode::trim_end(line.substr(0, m.start)).ends_with("local"))
                    continue;
                found.emplace_back(*m.group(line, 1), *m.group(line, 2));
            }
        }
        if (found.empty()) continue;

        std::vector<std::string> doc;
        for (std::size_t k = n; k-- > 0;) {
            std::string_view above = trim(lines[k]);
            if (!above.starts_with("--") || above.starts_with("----")) break;
            above.remove_prefix(std::min(above.find_first_not_of('-'), above.size()));
            doc.emplace_back(trim(above));
        }
        std::reverse(doc.begin(), doc.end());

        for (std::size_t i = 0; i < found.size(); ++i) {
            Def def;
            def.name = std::move(found[i].first);
            def.params = unicode::split_params(found[i].second);
            if (i == 0) def.doc = std::move(doc);
            def.line = static_cast<std::uint32_t>(n + 1);
            defs.push_back(std::move(def));
        }
    }
    return defs;
}

// The first word is the type, joined with later words while a `|` stands between them: `string |
// nil the name` gives `string|nil` and `the name`. Runs of white space in the rest become one
// space.
std::pair<std::string, std::string> split_type(std::string_view text) {
    std::vector<std::string_view> words = split_white_space(text);
    if (words.empty()) return {};
    std::string type(words[0]);
    std::size_t i = 1;
    while (i < words.size() && (type.ends_with('|') || words[i].starts_with('|'))) {
        type += words[i++];
        if (type.ends_with('|') && i < words.size()) type += words[i++];
    }
    std::string desc;
    for (; i < words.size(); ++i) {
        if (!desc.empty()) desc += ' ';
        desc += words[i];
    }
    return {std::move(type), std::move(desc)};
}

// Keeps what is said about the argument itself: text in braces is left out, and so is everything
// from the first later line that looks like a field label. The opening line is exempt from that
// test, and a label inside open braces does not end the text.
std::string own_text(std::string_view description) {
    std::string out;
    int depth = 0;
    bool first = true;
    for (std::string_view line : unicode::split_lines_dropping_final_empty(description)) {
        if (!first && depth == 0 && field_label_re().is_match(line)) break;
        first = false;
        // Braces are ASCII, so bytes of other characters never look like them.
        for (char c : line) {
            if (c == '{') {
                ++depth;
            } else if (c == '}') {
                depth = std::max(0, depth - 1);
            } else if (depth == 0) {
                out += c;
            }
        }
        out += '\n';
    }
    return out;
}

// Looks for the words meaning optional in the own text only, but for a default value in the whole
// description. A default right after a mark such as `:` is passed over, and a later one may still
// decide.
bool says_optional(std::string_view description) {
    if (optional_word_re().is_match(own_text(description))) return true;
    for (const auto& m : default_value_re().find_all(description)) {
        // "x: 默认 1" describes a field of a table argument, not this one.
        std::string_view before = unicode::trim_end(description.substr(0, m.start));
        if (before.empty()) return true;
        bool field = false;
        for (std::string_view mark : {"-", ":", "=", "：", "、"})
            field = field || before.ends_with(mark);
        if (!field) return true;
    }
    return false;
}

model::ApiEntry def_to_entry(const Def& def, model::Side side, model::ApiKind kind,
                             model::Source source, std::string_view file_label,
                             std::string_view module_name) {
    model::ApiEntry e;
    e.name = def.name;
    e.side = side;
    e.kind = kind;
    e.source = source;
    e.category = std::string(module_name);
    e.file = std::string(file_label);
    e.line = def.line;
    e.signature = def.name + "(";
    for (std::size_t i = 0; i < def.params.size(); ++i) {
        if (i > 0) e.signature += ", ";
        e.signature += def.params[i];
    }
    e.signature += ")";

    std::vector<std::string_view> desc_lines;
    for (const std::string& line : def.doc) {
        std::string_view l = line;
        if (l.starts_with("@param")) {
            std::string_view rest = trim(l.substr(6));
            std::size_t name_end = 0;
            while (name_end < rest.size()) {
                auto [c, len] = unicode::decode_at(rest, name_end);
                if (unicode::is_white_space(c)) break;
                name_end += len;
            }
            model::Param p;
            p.name = std::string(rest.substr(0, name_end));
            std::tie(p.ty, p.desc) = split_type(trim(rest.substr(name_end)));
            bool nil_part = false;
            // Compares whole parts: `integer|nil` is split into `integer` and `nil`, so a type
            // that merely contains those letters does not count. After the last part `i` is one
            // past the length, which ends the loop.
            for (std::size_t i = 0; i <= p.ty.size();) {
                std::size_t j = p.ty.find('|', i);
                if (j == std::string::npos) j = p.ty.size();
                nil_part = nil_part || trim(std::string_view(p.ty).substr(i, j - i)) == "nil";
                i = j + 1;
            }
            p.optional =
                p.name.ends_with('?') || p.ty.ends_with('?') || nil_part || says_optional(p.desc);
            // Must come after the test above, which still needs the mark. Left on, `id?` would not
            // equal the `id` of the signature, and the parameter would be added a second time
            // below.
            while (p.name.ends_with('?'))
                p.name.pop_back();
            e.params.push_back(std::move(p));
        } else if (l.starts_with("@vararg")) {
            model::Param p;
            p.name = "...";
            std::tie(p.ty, p.desc) = split_type(trim(l.substr(7)));
            e.params.push_back(std::move(p));
        } else if (l.starts_with("@return")) {
            model::Param p;
            std::tie(p.ty, p.desc) = split_type(trim(l.substr(7)));
            e.returns.push_back(std::move(p));
        } else if (l.starts_with('@') || l.empty()) {
            continue;
        } else {
            desc_lines.push_back(l);
        }
    }

    for (const std::string& name : def.params) {
        bool documented = std::any_of(e.params.begin(), e.params.end(),
                                      [&](const model::Param& p) { return p.name == name; });
        if (!documented) {
            model::Param p;
            p.name = name;
            e.params.push_back(std::move(p));
        }
    }
    // The position in the signature; a documented name that is not there gets the end position and
    // so sorts last, in the order documented.
    auto order = [&](const model::Param& p) {
        return std::find(def.params.begin(), def.params.end(), p.name) - def.params.begin();
    };
    std::stable_sort(
        e.params.begin(), e.params.end(),
        [&](const model::Param& a, const model::Param& b) { return order(a) < order(b); });

    for (std::size_t i = 0; i < desc_lines.size(); ++i) {
        if (i > 0) e.description += '\n';
        e.description += desc_lines[i];
    }
    if (!desc_lines.empty()) e.title = std::string(desc_lines.front());
    return e;
}

std::vector<model::ApiEntry> parse_stub(std::string_view text, model::Side side,
                                        std::string_view file_label) {
    std::string module = module_name(file_label);
    std::vector<model::ApiEntry> out;
    for (const Def& def : scan_defs(text)) {
        out.push_back(def_to_entry(def, side, model::ApiKind::Kiv, model::Source::Project,
                                   file_label, module));
    }
    return out;
}

std::vector<model::ApiEntry> parse_lib(std::string_view text, std::string_view ns, model::Side side,
                                       std::string_view file_label) {
    std::string module = module_name(file_label);
    std::vector<model::ApiEntry> out;
    for (const Def& def : scan_defs(text)) {
        if (!under_namespace(def.name, ns)) continue;
        model::ApiEntry e = def_to_entry(def, side, model::ApiKind::Lib, model::Source::Project,
                                         file_label, module);
        // Library comments often open with a "=====" banner; the first real line names the
        // function.
        e.title.clear();
        // If no line qualifies, the title stays empty; a banner line is still part of the
        // description.
        for (const std::string& line : def.doc) {
            if (!line.empty() && !line.starts_with('=')) {
                e.title = line;
                break;
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace ide_kiv_api
