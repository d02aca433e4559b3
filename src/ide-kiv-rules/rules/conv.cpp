/*
 * Compares the names of UI packages with those of the server's business packages, forms and NPCs,
 * and reports packages that don't line up or have no documentation. Names come from the paths of
 * the corpus's Lua files, split by the server's dev prefix. The two halves are built lazily and
 * shared by the rules through run_ui and run_server. For a UI package without a server part of its
 * own name, the forms its code posts to decide between name_mismatch and ui_no_server.
 */
#include "ide-kiv-rules/rules/conv.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <unordered_set>
#include <vector>

#include "ide-core/regex.hpp"
#include "ide-kiv-rules/rules/common.hpp"
#include "ide-kiv-rules/rules/ui.hpp"
#include "ide-kiv-rules/rules/xls.hpp"

namespace ide_kiv_rules::rules::conv {

namespace fs = std::filesystem;
using corpus::Corpus;
using corpus::SourceFile;
using ide_core::regex::Match;
using ide_core::regex::Regex;

namespace {

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) && !ec;
}
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}

} // namespace

namespace {

// The server's names: business packages, forms and NPCs under dev.
void server_names(const Corpus& corpus, Names& out) {
    const std::string& dev = corpus.dirs.server_dev;
    // Every path starts with an empty prefix, so without this return all Lua files would be taken
    // for server files.
    if (dev.empty()) return;
    for (const SourceFile& f : corpus.files) {
        if (f.ext != "lua" || !f.rel.starts_with(dev)) continue;
        // The path below dev by its "/"-separated parts, looked at in place.
        const std::string_view below = std::string_view(f.rel).substr(dev.size());
        // The split relies on dev ending in "/"; otherwise the first part would be empty and no
        // branch would apply.
        const std::size_t first_end = below.find('/');
        const std::string_view first = below.substr(0, first_end);
        const auto parts = 1 + std::count(below.begin(), below.end(), '/');
        // For a file directly below dev rfind gives npos, and npos + 1 wraps to 0, so the whole
        // rest is the name.
        const std::string name = stem(below.substr(below.rfind('/') + 1));
        if (first == "NPC") {
            if (!f.is_framework_demo()) out.npcs.insert(name);
        } else if (first == "业务") {
            // A package is a folder or a single file: "业务/商店/入口.lua" has three parts and gives
            // "商店" from the folder, "业务/商店.lua" has two and gives "商店" from the stem.
            if (parts >= 3) {
                const std::string_view rest = below.substr(first_end + 1);
                out.biz.emplace(rest.substr(0, rest.find('/')), f.rel);
            } else if (parts == 2)
                out.biz.emplace(name, f.rel);
        } else if (first == "表单") {
            // Folders between 表单 and the file don't count: "表单/a/b.lua" is the form "b", and a
            // later file with the same stem replaces its path.
            if (!f.is_framework_demo()) out.forms[name] = f.rel;
        }
    }
}

// The UI packages' main files, outside the server's dev.
void ui_names(const Corpus& corpus, Names& out) {
    const std::string& dev = corpus.dirs.server_dev;
    for (const SourceFile& f : corpus.files) {
        if (f.ext != "lua" || (!dev.empty() && f.rel.starts_with(dev))) continue;
        if (ui::is_ui_main(corpus, f)) {
            const auto package = ui::package_name(f.rel);
            // When several main files give the same package name, the last one in corpus order
            // supplies the path.
            if (package && *package != "ui") out.ui[*package] = f.rel;
        }
    }
}

} // namespace

Names names(const Corpus& corpus) {
    Names out;
    server_names(corpus, out);
    ui_names(corpus, out);
    return out;
}

bool has_server(const Names& names, const std::string& name) {
    return names.biz.contains(name) || names.forms.contains(name) || names.npcs.contains(name);
}

std::set<std::string> posted_forms(std::string_view text) {
    // The capture stops at a quote or a slash, so formPost("shop/buy") gives "shop". Names in
    // single quotes or held in variables are not seen.
    static const Regex POST = Regex::fixed(R"re((?:formPost|submitform)\s*\(\s*"([^"/]+))re");
    std::set<std::string> out;
    // Group 1 takes part in every match, since it needs at least one character, so it can be
    // dereferenced.
    for (const Match& m : POST.find_all(text))
        out.emplace(*m.group(text, 1));
    return out;
}

namespace {

// A file's posted forms, kept with its views for later runs.
const std::set<std::string>& posted_forms(const SourceFile& f) {
    struct Posted {
        std::set<std::string> forms;
    };
    static constexpr corpus::DerivedKey<Posted> POSTED;
    // Comments are removed first, so a commented-out post doesn't count. The qualifier is needed
    // because this overload hides the one that takes text.
    return f.derived<POSTED>([&] { return Posted{conv::posted_forms(f.nocomment())}; }).forms;
}

// The run's names, made once for the rows that ask: the UI packages, and the server's names
// only when a package the run reports on needs them (a run over a few files mostly does not).
struct UiNames {
    // Only the ui map is filled here; asking has_server about these names would answer false for
    // every name.
    Names n;
};
struct ServerNames {
    Names n;
};
const std::map<std::string, std::string>& run_ui(const Corpus& corpus) {
    return corpus
        .lazy<UiNames>([&] {
            UiNames made;
            ui_names(corpus, made.n);
            return made;
        })
        .n.ui;
}
const Names& run_server(const Corpus& corpus) {
    return corpus
        .lazy<ServerNames>([&] {
            ServerNames made;
            server_names(corpus, made.n);
            return made;
        })
        .n;
}

} // namespace

void name_mismatch(const Corpus& corpus, registry::Pairs& out) {
    for (const auto& [name, path] : run_ui(corpus)) {
        if (!out.wants(path) || path.find("示例") != std::string::npos) continue;
        // Asked for after the cheap tests, so a run that wants none of these packages doesn't
        // build the server's names here.
        const Names& n = run_server(corpus);
        if (has_server(n, name)) continue;
        const SourceFile* f = corpus.get(path);
        if (!f) continue;
        // The set is sorted, so the form named in the hit is the first known one in byte order. A
        // package "shop" posting to "store", with 表单/store.lua present, gives one hit; unknown
        // forms are passed over and left to ui_no_server.
        for (const std::string& form : posted_forms(*f)) {
            if (!n.forms.contains(form)) continue;
            out.emplace_back(
                path,
                Hit::file(fill("界面包「{}」的服务端表单叫「{}」，两处名字不一致", {name, form}),
                          fill("同一个功能在界面包、表单、业务目录、配置表里用同一个名字；把其中一"
                               "边改成同名，或在 .kiv/features/{}.json 登记别名",
                               {name})));
            break;
        }
    }
}

void ui_no_server(const Corpus& corpus, registry::Pairs& out) {
    // The NPC list's key names, once a package the run keeps asks.
    std::optional<std::unordered_set<std::string>> npc_keys;
    auto npc_key = [&](const std::string& name) {
        if (!npc_keys) {
            // The set is made before the list is read, so an absent list leaves it empty and is
            // not asked for again by the next package.
            npc_keys.emplace();
            if (const auto list = xls::npc_rows(corpus)) {
                for (const xls::Npc& row : list->rows)
                    npc_keys->insert(row.key_name);
                if (list->has_empty_rows) npc_keys->insert("");
            }
        }
        return npc_keys->contains(name);
    };
    for (const auto& [name, path] : run_ui(corpus)) {
        // The wants test comes first: the NPC list is read only once a wanted package turns up. A
        // package named like an NPC key counts as served.
        if (!out.wants(path) || npc_key(name) || path.find("示例") != std::string::npos) continue;
        const Names& n = run_server(corpus);
        if (has_server(n, name)) continue;
        const SourceFile* f = corpus.get(path);
        if (!f) continue;
        const auto posted = posted_forms(*f);
        // A post to an existing form means a server part under another name, which name_mismatch
        // reports; the two rules thus don't both report one package.
        if (std::any_of(posted.begin(), posted.end(),
                        [&](const std::string& form) { return n.forms.contains(form); }))
            continue;
        out.emplace_back(path, Hit::file(fill("界面包「{}」没有对应的服务端：没有同名表单、业务或 "
                                              "NPC，界面也没向任何已有表单发请求",
                                              {name}),
                                         fill("纯展示界面可以忽略；要交互就新建 表单/{}.lua "
                                              "并在界面里 kiv:formPost(\"{}/函数\", …)",
                                              {name, name})));
    }
}

void no_doc(const Corpus& corpus, registry::Pairs& out) {
    const Names& n = run_server(corpus);
    for (const auto& [name, path] : n.biz) {
        if (!out.wants(path)) continue;
        bool documented = false;
        for (const char* folder : {"docs/功能", "docs", "文档", "功能"}) {
            const fs::path d = corpus.root / fs::path(folder);
            // Looked up on disk below the root, not in the corpus. For "商店" the first round tries
            // docs/功能/商店.md, then 商店.txt, then a folder 商店; existence is enough, the content isn't
            // read.
            if (is_file(d / fill("{}.{}", {name, "md"})) ||
                is_file(d / fill("{}.{}", {name, "txt"})) || is_dir(d / name)) {
                documented = true;
                break;
            }
        }
        if (documented) continue;
        out.emplace_back(
            path,
            Hit::file(
                fill("功能包「{}」没有文档", {name}),
                fill("新建 docs/功能/{}.md：做什么、入口、数据链路、配置表、注意事项（包视图认 "
                     "docs/、文档/、功能/）",
                     {name})));
    }
}

} // namespace ide_kiv_rules::rules::conv
