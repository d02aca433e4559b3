#pragma once
// Small projects for the query, update and diagnostics tests: a fixture tree under the
// roles "S" (server framework, development directory "S/dev") and "C" (client
// development tree), built with the test API database on one thread.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixture_tree.hpp"
#include "ide-kiv-model/extract_testing.hpp"
#include "ide-kiv-model/model.hpp"

namespace ide_kiv_model_test {

using namespace ide_kiv_model;

inline constexpr const char* SMALL_PROJECT_TOML =
    "[roles]\nserver_kiv = \"S\"\nclient_dev = \"C\"\n";

struct SmallProject {
    std::unique_ptr<kiv_test::FixtureTree> tree;
    KivModel model;

    explicit SmallProject(const std::vector<kiv_test::Entry>& entries, ModelOptions options = {}) {
        tree = std::make_unique<kiv_test::FixtureTree>();
        tree->add({".kiv/project.toml", SMALL_PROJECT_TOML});
        for (const auto& e : entries)
            tree->add(e);
        model = build(std::move(options));
    }

    KivModel build(ModelOptions options = {}) const {
        auto project = ide_kiv_project::KivProject::open(tree->root());
        if (!project) return {};
        options.threads = 1;
        return KivModel::build(
            *project, std::move(options),
            std::shared_ptr<const ide_kiv_api::db::ApiDb>(&test_db(), [](const auto*) {}));
    }
};

// Hand-made facts and files for the query and diagnostics tables.
inline Fact fact(KeyTag tag, std::string name, Range range, std::uint8_t role, std::uint8_t kind,
                 std::uint8_t rank = 2, std::uint8_t flag = 0) {
    Fact f;
    f.key = {tag, std::move(name)};
    f.range = range;
    f.role = role;
    f.kind = kind;
    f.rank = rank;
    f.flag = flag;
    return f;
}

inline FileModel file(std::string path, std::vector<Fact> facts, FileKind kind = {}) {
    FileModel f;
    f.path = std::make_shared<const std::string>(std::move(path));
    f.kind = std::move(kind);
    f.facts.facts = std::move(facts);
    f.own_facts = static_cast<std::uint32_t>(f.facts.facts.size());
    return f;
}

inline std::string start_of(const Range& r) {
    return fmt::format("{}:{}", r.start.line, r.start.character);
}

// "path@line:col code message"
inline std::vector<std::string> describe(const std::vector<Diag>& diags) {
    std::vector<std::string> out;
    for (const auto& d : diags)
        out.push_back(fmt::format("{}@{} {} {}", d.file, start_of(d.range), d.code, d.message));
    return out;
}

} // namespace ide_kiv_model_test
