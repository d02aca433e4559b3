#pragma once
// Editor-feature tests in process: a small project written to a fixture tree (roles "S"
// server framework with development directory "S/dev", "C" client tree with "C/kiv/dev"), its
// model built on one thread, and a `State` with that project loaded. Sources are
// annotated with "¦" where the cursor stands.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fixture_tree.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-api/db.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls_test {

using namespace kiv_ls;

inline constexpr std::string_view CURSOR = "¦";

// A source with its cursor marker taken out.
struct Annotated {
    std::string text;
    protocol::Position at;
};

inline Annotated annotated(std::string_view source) {
    std::size_t mark = source.find(CURSOR);
    Annotated out{std::string(source), {}};
    if (mark == std::string_view::npos) return out;
    out.text.erase(mark, CURSOR.size());
    std::string_view before = source.substr(0, mark);
    std::size_t nl = before.rfind('\n');
    std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    out.at.line = static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n'));
    out.at.character =
        static_cast<std::uint32_t>(ide_core::unicode::utf16_len(before.substr(line_start)));
    return out;
}

inline ide_kiv_api::model::Param param(std::string name, std::string ty = {},
                                       std::string desc = {}) {
    ide_kiv_api::model::Param p;
    p.name = std::move(name);
    p.ty = std::move(ty);
    p.desc = std::move(desc);
    return p;
}

inline ide_kiv_api::model::ApiEntry entry(std::string name, ide_kiv_api::model::Side side,
                                          ide_kiv_api::model::ApiKind kind,
                                          std::vector<ide_kiv_api::model::Param> params = {},
                                          std::string signature = {}) {
    ide_kiv_api::model::ApiEntry e;
    e.name = std::move(name);
    e.side = side;
    e.kind = kind;
    e.params = std::move(params);
    e.signature = std::move(signature);
    return e;
}

inline std::shared_ptr<const ide_kiv_api::db::ApiDb>
api_of(std::vector<ide_kiv_api::model::ApiEntry> entries) {
    ide_kiv_api::model::ApiData data;
    data.entries = std::move(entries);
    return std::make_shared<const ide_kiv_api::db::ApiDb>(
        ide_kiv_api::db::ApiDb::from_data(std::move(data)));
}

class Project {
public:
    explicit Project(const std::vector<kiv_test::Entry>& entries,
                     std::shared_ptr<const ide_kiv_api::db::ApiDb> api = api_of({}))
        : tree_(std::make_unique<kiv_test::FixtureTree>()),
          state_(std::make_shared<transport::Out>(-1)) {
        tree_->add({".kiv/project.toml", "[roles]\nserver_kiv = \"S\"\nclient_dev = \"C\"\n"});
        for (const auto& e : entries)
            tree_->add(e);
        auto project = ide_kiv_project::KivProject::open(tree_->root());
        ide_kiv_model::ModelOptions options;
        options.threads = 1;
        state_.root = tree_->root().string();
        state_.loaded = state::Loaded{ide_kiv_model::KivModel::build(*project, options, api),
                                      std::nullopt, project, api};
    }

    state::State& state() { return state_; }
    std::string path(std::string_view rel) const { return tree_->path(rel); }
    kiv_test::FixtureTree& tree() { return *tree_; }

    // Opens `rel` in the editor with the annotated source and gives the cursor.
    protocol::Position open(std::string_view rel, std::string_view source) {
        auto a = annotated(source);
        state_.open(path(rel), a.text, 1);
        return a.at;
    }

private:
    std::unique_ptr<kiv_test::FixtureTree> tree_;
    state::State state_;
};

} // namespace kiv_ls_test
