#pragma once
// Fixture projects for the workbook rules: the roles they use, their corpus, a project-wide
// rule's pairs as short texts, and the workbook testkit's writers.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fixture_tree.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-kiv-rules/registry.hpp"
#include "ide-kiv-rules/rules/cfg.hpp"
#include "ide-workbook/testkit/sheet_writer.hpp"

namespace ide_kiv_rules_test {

using namespace ide_kiv_rules;

using ide_workbook::testkit::Rows;
using ide_workbook::testkit::xls;
using ide_workbook::testkit::xlsx;
using ide_workbook::testkit::xlsx_refs;

// The roles every fixture project of these tests uses.
inline const std::string PROJECT_TOML =
    "[roles]\nserver_kiv = \"srv\"\nclient_dev = \"cli\"\nconfig_src = \"src\"\n"
    "convert_tool = \"tool\"\nserver_envir = \"env\"\n";

inline std::shared_ptr<const corpus::Corpus> corpus_of(const kiv_test::FixtureTree& tree) {
    auto project = ide_kiv_project::KivProject::open(tree.root());
    return corpus::Corpus::build(*project);
}

// A project-wide rule's pairs as "path: message" (and "@line" when it has one). On the way,
// checks that the rule run for one path alone (each file and workbook of the corpus, each path
// it reports on, and one it cannot) gives that path what the whole run gives it: a check of a
// few files keeps only theirs, and a rule may skip the work for the others.
inline std::vector<std::string> run_project(std::string_view rule, const corpus::Corpus& corpus) {
    const registry::RuleDef* row = registry::find(registry::rules(), rule);
    auto shown_of = [](const registry::Pairs& pairs, const std::string* only) {
        std::vector<std::string> shown;
        for (const auto& [path, h] : pairs)
            if (!only || path == *only)
                shown.push_back(path + ": " + h.message +
                                (h.line ? "@" + std::to_string(*h.line) : ""));
        return shown;
    };
    registry::Pairs pairs;
    row->run_project(corpus, pairs);
    std::set<std::string> paths{"no/such/path.lua"};
    for (const auto& f : corpus.files)
        paths.insert(f.rel);
    paths.insert(corpus.workbooks.begin(), corpus.workbooks.end());
    for (const auto& [path, _] : pairs)
        paths.insert(path);
    for (const std::string& path : paths) {
        registry::Pairs one([&](std::string_view p) { return p == path; });
        row->run_project(corpus, one);
        EXPECT_EQ(shown_of(one, &path), shown_of(pairs, &path)) << rule << " for " << path;
    }
    return shown_of(pairs, nullptr);
}

// What the rules tell the process's left-out reporter while it lives, as kiv-ls says it (each
// "kiv-ls: ..." line with the tree's root cut off), every time they tell it.
class SaidLeftOut {
public:
    explicit SaidLeftOut(const kiv_test::FixtureTree& tree) : root_(tree.root().string() + "/") {
        ide_kiv_api::whole_file::set_left_out_reporter(
            [this](const ide_kiv_api::whole_file::LeftOut& left) {
                std::string path = left.path.string();
                if (path.starts_with(root_)) path.erase(0, root_.size());
                std::lock_guard lock(mutex_);
                lines_.push_back(rules::cfg::left_out_notice("kiv-ls", path, left));
            });
    }
    ~SaidLeftOut() { ide_kiv_api::whole_file::set_left_out_reporter({}); }
    SaidLeftOut(const SaidLeftOut&) = delete;
    SaidLeftOut& operator=(const SaidLeftOut&) = delete;
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    const std::string root_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace ide_kiv_rules_test
