#include "ide-kiv-rules/rules/conv.hpp"

#include <filesystem>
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

std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t slash = s.find('/'); slash != std::string_view::npos;
         start = slash + 1, slash = s.find('/', start))
        parts.emplace_back(s.substr(start, slash - start));
    parts.emplace_back(s.substr(start));
    return parts;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) && !ec;
}
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}

} // namespace

Names names(const Corpus& corpus) {
    Names out;
    const std::string& dev = corpus.dirs.server_dev;
    for (const SourceFile& f : corpus.files) {
        if (f.ext != "lua") continue;
        if (!dev.empty() && f.rel.starts_with(dev)) {
            const std::vector<std::string> parts =
                split(std::string_view(f.rel).substr(dev.size()));
            const std::string name = stem(parts.back());
            if (parts[0] == "NPC") {
                if (!f.is_framework_demo()) out.npcs.insert(name);
            } else if (parts[0] == "业务") {
                if (parts.size() >= 3)
                    out.biz.emplace(parts[1], f.rel);
                else if (parts.size() == 2)
                    out.biz.emplace(name, f.rel);
            } else if (parts[0] == "表单") {
                if (!f.is_framework_demo()) out.forms[name] = f.rel;
            }
        } else if (ui::is_ui_main(corpus, f)) {
            const auto package = ui::package_name(f.rel);
            if (package && *package != "ui") out.ui[*package] = f.rel;
        }
    }
    return out;
}

bool has_server(const Names& names, const std::string& name) {
    return names.biz.contains(name) || names.forms.contains(name) || names.npcs.contains(name);
}

std::set<std::string> posted_forms(std::string_view text) {
    static const Regex POST = Regex::fixed(R"re((?:formPost|submitform)\s*\(\s*"([^"/]+))re");
    std::set<std::string> out;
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
    return f.derived<Posted>([&] { return Posted{conv::posted_forms(f.nocomment())}; }).forms;
}

// The run's names, made once for the rows that ask.
const Names& run_names(const Corpus& corpus) {
    return corpus.lazy<Names>([&] { return names(corpus); });
}

} // namespace

void name_mismatch(const Corpus& corpus, registry::Pairs& out) {
    const Names& n = run_names(corpus);
    for (const auto& [name, path] : n.ui) {
        if (has_server(n, name) || path.find("示例") != std::string::npos) continue;
        const SourceFile* f = corpus.get(path);
        if (!f) continue;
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
    std::unordered_set<std::string> npc_keys;
    if (const auto list = xls::npc_rows(corpus)) {
        for (const xls::Npc& row : list->rows)
            npc_keys.insert(row.key_name);
        if (list->has_empty_rows) npc_keys.insert("");
    }
    const Names& n = run_names(corpus);
    for (const auto& [name, path] : n.ui) {
        if (has_server(n, name) || npc_keys.contains(name) ||
            path.find("示例") != std::string::npos)
            continue;
        const SourceFile* f = corpus.get(path);
        if (!f) continue;
        const auto posted = posted_forms(*f);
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
    const Names& n = run_names(corpus);
    for (const auto& [name, path] : n.biz) {
        bool documented = false;
        for (const char* folder : {"docs/功能", "docs", "文档", "功能"}) {
            const fs::path d = corpus.root / fs::path(folder);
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
