// Linked against a snippet table whose second element has no "body".
#include "kiv-ls/lua/snippets.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(DamagedSnippets, EveryUseFailsAsAnInternalError) {
    for (int i = 0; i < 2; ++i) {
        try {
            kiv_ls::snippets::all();
            ADD_FAILURE() << "the damaged table read";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("snippets.json: ")) << e.what();
            EXPECT_NE(std::string(e.what()).find("body"), std::string::npos) << e.what();
        }
    }
}

} // namespace
