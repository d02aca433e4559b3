/*
 * Checks UI packages, each named by the folder that holds its main.lua: whether an export folder
 * has the same name, whether node is set, whether node and className are unique, and whether the
 * sync keys occur in the server's code. field() takes a setting out of the text; ui_fields() and
 * gui_pkg_dirs() build indexes through the corpus's lazy store, and the rules compare one file
 * against them. The node index holds just the files that pass is_ui_main.
 */
#include "ide-kiv-rules/rules/ui.hpp"

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-model/vars.hpp"
#include "ide-kiv-rules/rules/common.hpp"

namespace ide_kiv_rules::rules::ui {

namespace fs = std::filesystem;
using corpus::Corpus;
using corpus::SourceFile;
using ide_core::regex::Match;
using ide_core::regex::Regex;

namespace {

// lazy() is told by the type alone which value is wanted, so each index gets a struct of its own.
struct Fields {
    UiFields fields;
};
struct PkgDirs {
    std::unordered_set<std::string> names;
};

// A hit from the field's line start to the end of that line.
Hit line_hit(const SourceFile& f, const std::string& view, std::size_t at, std::string message,
             std::string hint) {
    const std::size_t nl = view.find('\n', at);
    return span_hit(f, std::move(message), std::move(hint), at,
                    nl == std::string::npos ? view.size() : nl);
}

} // namespace

// cli/kiv/dev/ui/shop/main.lua gives shop; a path without a slash has no folder and gives none.
std::optional<std::string> package_name(std::string_view rel) {
    const std::size_t last = rel.rfind('/');
    if (last == std::string_view::npos) return std::nullopt;
    const std::string_view dir = rel.substr(0, last);
    const std::size_t before = dir.rfind('/');
    return std::string(before == std::string_view::npos ? dir : dir.substr(before + 1));
}

// The folder right above main.lua must not be ui itself: dev/ui/shop/main.lua passes,
// dev/ui/main.lua does not. An unset client directory is refused because every path starts with
// the empty string.
bool is_ui_main(const Corpus& corpus, const SourceFile& f) {
    const std::string& dev = corpus.dirs.client_kiv_dev;
    if (f.ext != "lua" || f.rel.size() <= 8 || !f.rel.ends_with("/main.lua") || dev.empty() ||
        !f.rel.starts_with(dev) || f.rel.find("/ui/") == std::string::npos)
        return false;
    const auto name = package_name(f.rel);
    return name && *name != "ui";
}

// Has three outcomes: none when no line starts with the setting, a Field without a literal when
// the value is an expression such as makeNode(), and a Field with the text between the quotes,
// which may be empty. The first such line counts, and an indented one does not match. Any name
// other than node is looked up as className.
std::optional<Field> field(std::string_view text, std::string_view name) {
    static const Regex NODE = Regex::fixed(
        R"re((?m)^(?:target\s*\.\s*)?node[ \t]*=[ \t]*(?:"([^"\n]*)"|'([^'\n]*)'|([^\n;]*)))re");
    static const Regex CLASS_NAME = Regex::fixed(
        R"re((?m)^(?:target\s*\.\s*)?className[ \t]*=[ \t]*(?:"([^"\n]*)"|'([^'\n]*)'|([^\n;]*)))re");
    const auto m = (name == "node" ? NODE : CLASS_NAME).find_at(text, 0);
    if (!m) return std::nullopt;
    Field out;
    out.offset = m->start;
    if (auto g = m->group(text, 1))
        out.literal = std::string(*g);
    else if (auto g2 = m->group(text, 2))
        out.literal = std::string(*g2);
    return out;
}

const UiFields& ui_fields(const Corpus& corpus) {
    return corpus
        .lazy<Fields>([&] {
            Fields out;
            // Both names are entered even if no package sets them, because dup() reads the map
            // with at(), which throws on a missing key.
            out.fields["node"];
            out.fields["className"];
            struct Literals {
                std::vector<std::pair<const char*, std::string>> fields;
            };
            static constexpr corpus::DerivedKey<Literals> LITERALS;
            for (const SourceFile& f : corpus.files) {
                if (!is_ui_main(corpus, f)) continue;
                const Literals& literals = f.derived<LITERALS>([&] {
                    Literals made;
                    for (const char* name : {"node", "className"}) {
                        const auto v = field(f.nocomment(), name);
                        // Computed and empty values stay out of the index, so they cannot count as
                        // duplicates.
                        if (v && v->literal && !v->literal->empty())
                            made.fields.emplace_back(name, *v->literal);
                    }
                    return made;
                });
                for (const auto& [name, literal] : literals.fields)
                    out.fields[name][literal].push_back(f.rel);
            }
            return out;
        })
        .fields;
}

// Keeps just the last component of each folder the walk meets, so a package matches wherever under
// kiv its export lies. The set is empty when no export directory is configured.
const std::unordered_set<std::string>& gui_pkg_dirs(const Corpus& corpus) {
    return corpus
        .lazy<PkgDirs>([&] {
            PkgDirs out;
            if (corpus.dirs.gui_export.empty()) return out;
            corpus::walk(corpus::under(corpus.root, corpus.dirs.gui_export) / "kiv",
                         [&](const fs::path& p, bool is_dir) {
                             if (!is_dir) return;
                             const std::string name = p.filename().string();
                             if (ide_core::unicode::is_valid_utf8(name)) out.names.insert(name);
                         });
            return out;
        })
        .names;
}

// field_name must be node or className, the two keys of the index. The list for a literal holds
// the file's own path too, which is taken out before the rest count as others. At most three paths
// are shown: four others give three and then "…".
void dup(const Corpus& corpus, const SourceFile& f, std::string_view field_name,
         std::string_view label, std::string_view suffix, std::string_view hint,
         std::vector<Hit>& out) {
    const std::string& view = f.nocomment();
    const auto v = field(view, field_name);
    if (!v || !v->literal || v->literal->empty()) return;
    const auto& by_literal = ui_fields(corpus).at(std::string(field_name));
    const auto it = by_literal.find(*v->literal);
    if (it == by_literal.end()) return;
    std::vector<std::string> others;
    for (const std::string& p : it->second)
        if (p != f.rel) others.push_back(p);
    if (others.empty()) return;
    std::string shown;
    for (std::size_t i = 0; i < others.size() && i < 3; ++i)
        shown += (i ? "、" : "") + others[i];
    out.push_back(line_hit(f, view, v->offset,
                           fill("{} `{}` 与 {}{} 重复{}",
                                {label, *v->literal, shown, others.size() > 3 ? "…" : "", suffix}),
                           std::string(hint)));
}

void pair_missing(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    const auto name = package_name(f.rel);
    if (!name || *name == "ui" || gui_pkg_dirs(corpus).contains(*name)) return;
    out.push_back(Hit::file(fill("UI 包 `{}` 没有同名 GUIExport 目录（{}kiv/**/{}/）",
                                 {*name, corpus.dirs.gui_export, *name}),
                            "用 GUI 编辑器导出同名包；确为纯代码界面则在 .kiv/rules.toml "
                            "里对该包目录豁免本规则"));
}

// A computed node passes, since its value is not known from the text; a missing one is reported,
// and so is a literal that is empty or all white space.
void node_missing(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    const auto v = field(f.nocomment(), "node");
    if (v && (!v->literal || !ide_core::unicode::trim_white_space(*v->literal).empty())) return;
    out.push_back(Hit::file(
        "UI 包没有显式的 node：缺省 `comNode`，同 node 已有窗就关旧窗、新窗默认不开",
        "配置块加 `node = \"initial_<英文名>\"`（命名照现有包，全仓唯一；子页不要叫 npcNode）"));
}

void node_dup(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    dup(corpus, f, "node", "node", "（同 node 同时只有一个窗，互相踢）",
        "给其中一个包换成唯一的 node（initial_<英文名>）", out);
}

void classname_dup(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    dup(corpus, f, "className", "className", "（_G[className] 互相覆盖 / 被关窗清空）",
        "给其中一个包换成全局唯一的英文 className", out);
}

// For the feature 商店 this gathers the files under 业务/商店/, the file 业务/商店.lua and the form
// 表单/商店.lua. Comments are hidden, so a key mentioned just in a comment does not count as present.
std::vector<std::string> biz_corpus(const Corpus& corpus, const std::string& biz_dir,
                                    const std::string& feature) {
    const std::string folder = fill("{}{}/", {biz_dir, feature});
    const std::string file = fill("{}{}.lua", {biz_dir, feature});
    const std::string form = fill("{}表单/{}.lua", {corpus.dirs.server_dev, feature});
    std::vector<std::string> texts;
    for (const SourceFile& f : corpus.files)
        if (f.ext == "lua" && (f.rel.starts_with(folder) || f.rel == file || f.rel == form))
            texts.push_back(f.nocomment());
    return texts;
}

void sync_key_pair(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex KEY = Regex::fixed(
        R"re((?m)^[ \t]*(?:local[ \t]+)?(VAR_KEY|LADDER_KEY|MIRROR_KEY|CD_KEY)[ \t]*=[ \t]*(?:"([^"\n]*)"|'([^'\n]*)'))re");
    const auto pkg = package_name(f.rel);
    if (!pkg || *pkg == "ui") return;
    const std::string& view = f.nocomment();
    std::vector<Match> keys;
    // The matches are kept for later, so a file without keys returns before the server side is
    // searched.
    if (!each_match(KEY, decoded(view), "sync.key-pair", f, out,
                    [&](const Match& m) { keys.push_back(m); }))
        return;
    if (keys.empty()) return;
    const std::string biz_dir = fill("{}业务/", {corpus.dirs.server_dev});
    std::vector<std::string> folders;
    bool direct = false;
    for (const SourceFile& s : corpus.files) {
        if (s.ext != "lua" || !s.rel.starts_with(biz_dir)) continue;
        const std::string rest = s.rel.substr(biz_dir.size());
        const std::size_t slash = rest.find('/');
        if (slash != std::string::npos) {
            const std::string folder = rest.substr(0, slash);
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
        } else if (rest == *pkg + ".lua") {
            direct = true;
        }
    }
    std::optional<std::string> feature;
    // An exact name wins, as a folder or as a file. Otherwise the longest folder name that begins
    // the package name is taken: with folders 商店 and 商店活动, the package 商店活动页 goes to 商店活动, four
    // characters against two. One-character folders are not tried.
    if (std::find(folders.begin(), folders.end(), *pkg) != folders.end() || direct) {
        feature = *pkg;
    } else {
        for (const std::string& folder : folders)
            if (ide_core::unicode::scalar_count(folder) >= 2 && pkg->starts_with(folder) &&
                (!feature || ide_core::unicode::scalar_count(folder) >
                                 ide_core::unicode::scalar_count(*feature)))
                feature = folder;
    }
    // Without a matching feature there is no server text to compare with, so nothing is reported.
    if (!feature) return;
    std::string server;
    bool first = true;
    for (const std::string& t : biz_corpus(corpus, biz_dir, *feature)) {
        // The newline stops the end of one file and the start of the next from forming a quoted
        // literal together, as a value cannot contain a newline.
        if (!first) server.push_back('\n');
        first = false;
        server.append(t);
    }
    // The quotes are part of the search, so gold is not found in "gold_max".
    const auto quoted = [&](std::string_view v) {
        return server.find(fill("\"{}\"", {v})) != std::string::npos ||
               server.find(fill("'{}'", {v})) != std::string::npos;
    };
    for (const Match& m : keys) {
        const std::string_view name = *m.group(view, 1);
        const auto g = m.group(view, 2) ? m.group(view, 2) : m.group(view, 3);
        const std::string value(*g);
        if (value.empty() || quoted(value)) continue;
        // The key also counts as present when the server has it without the prefix that
        // strip_cache_prefix removes.
        const std::string_view stripped = ide_kiv_model::vars::strip_cache_prefix(value);
        if (stripped != value && quoted(stripped)) continue;
        out.push_back(span_hit(
            f,
            fill("`{} = \"{}\"`：服务端 业务/{} 里没有这个字面量（两端同步键对不上，真机读到空）",
                 {name, value, *feature}),
            "以服务端实际 set*/sendcache/镜像的键为准改客户端（或反之）；两端键名要逐字符一致",
            m.start, m.end));
    }
}

} // namespace ide_kiv_rules::rules::ui
