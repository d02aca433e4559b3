#include "kiv-ls/load.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "fixture_tree.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::load {
namespace {

using namespace std::chrono_literals;

state::State fresh_state() {
    return state::State(
        std::make_shared<transport::Out>(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
}

TEST(Initialized, LoadsTheProjectStartsTheWorkerAndMarksOpenDocuments) {
    kiv_test::FixtureTree tree(
        {{".kiv/project.toml", "[roles]\nserver_kiv = \"Mir200/Envir/kiv\"\n"},
         {"Mir200/Envir/kiv/dev/a.lua", "local x = 1\n"}});
    state::State state = fresh_state();
    state.open(tree.path("Mir200/Envir/kiv/dev/a.lua"), "local y = 2\n", 1);
    state.flush(); // nothing to fold into yet
    state.root = tree.root().string();
    initialized(state);
    ASSERT_TRUE(state.loaded);
    EXPECT_TRUE(state.worker);
    EXPECT_TRUE(state.loaded->model.files.contains("Mir200/Envir/kiv/dev/a.lua"));
    EXPECT_EQ(state.dirty.size(), 1u);
    // The worker's pass must not outlive the test's files and the process's statics.
    auto finished = state.worker->finished();
    state.worker.reset();
    EXPECT_EQ(finished.wait_for(std::chrono::minutes(2)), std::future_status::ready);
}

TEST(Initialized, NothingWithoutARootOrAProject) {
    kiv_test::FixtureTree empty({{"readme.md", "x"}});
    for (std::optional<std::string> root :
         {std::optional<std::string>{}, std::optional<std::string>{empty.root().string()}}) {
        state::State state = fresh_state();
        state.root = root;
        initialized(state);
        EXPECT_FALSE(state.loaded);
        EXPECT_FALSE(state.worker);
    }
}

} // namespace
} // namespace kiv_ls::load
