#include "ide-kiv-rules/calls.hpp"

#include <gtest/gtest.h>

namespace ide_kiv_rules::calls {
namespace {

std::vector<std::string> names(const CallIndex& idx) {
    std::vector<std::string> out;
    for (const Call& c : idx.calls)
        out.push_back(c.name);
    return out;
}

TEST(CallIndex, ListsCallsInWalkOrder) {
    const std::string src = "f(x)\na.b.c(x)\nobj:m(x)\na.b:m()\nt['k']()\nf()()\nprint(g(1))\n";
    const auto idx = index(src);
    EXPECT_EQ(names(idx),
              (std::vector<std::string>{"print", "g", "f", "a.b:m", "obj:m", "a.b.c", "f"}));
    const Call& last = idx.calls.back();
    EXPECT_EQ(last.start, 0u);
    EXPECT_EQ(last.end, 1u);
    EXPECT_TRUE(last.bare);
    EXPECT_FALSE(idx.calls[3].bare);
}

TEST(CallIndex, CollectsDefinedNames) {
    const std::string src = "local function h() end\nfunction g(p) end\nx, y.z, w['k'] = 1, 2, 3\n"
                            "function M.f() end\nfunction M:g2() end\nfor i = 1, 2 do end\nfor k, "
                            "v in pairs(t) do end\nlocal l = 1\n";
    const auto idx = index(src);
    for (const char* n : {"h", "g", "p", "x", "i", "k", "v", "l"})
        EXPECT_TRUE(idx.bound_names.contains(n)) << n;
    EXPECT_EQ(idx.top_level_globals, (std::unordered_set<std::string>{"g", "x"}));
    EXPECT_EQ(idx.member_names, (std::unordered_set<std::string>{"z", "k", "f", "g2"}));
}

TEST(CallIndex, BrokenFileKeepsWhatParses) {
    const auto idx = index("f(1)\nfunction (\ng(2)\n");
    EXPECT_FALSE(idx.calls.empty());
}

} // namespace
} // namespace ide_kiv_rules::calls
