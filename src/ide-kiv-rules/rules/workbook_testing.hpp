#pragma once
// Fixture projects for the workbook rules: the roles they use, their corpus, a project-wide
// rule's pairs as short texts, and the workbook testkit's writers.

#include <string>
#include <vector>

#include "fixture_tree.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-kiv-rules/registry.hpp"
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

// A project-wide rule's pairs as "path: message" (and "@line" when it has one).
inline std::vector<std::string> run_project(std::string_view rule, const corpus::Corpus& corpus) {
    registry::Pairs pairs;
    registry::find(registry::rules(), rule)->run_project(corpus, pairs);
    std::vector<std::string> shown;
    for (const auto& [path, h] : pairs)
        shown.push_back(path + ": " + h.message + (h.line ? "@" + std::to_string(*h.line) : ""));
    return shown;
}

} // namespace ide_kiv_rules_test
