#include "kiv-ls/load.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "fixture_tree.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::load {
namespace {

using namespace std::chrono_literals;

TEST(DurationText, LargestUnitThatKeepsOne) {
    struct Case {
        std::chrono::nanoseconds d;
        const char* text;
    } cases[] = {
        {0ns, "0ns"},      {999ns, "999ns"},
        {1500ns, "1.5µs"}, {12'500'000ns, "12.5ms"},
        {3s, "3s"},        {1'000'000'001ns, "1.000000001s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(duration_text(c.d), c.text) << c.d.count();
}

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
