#include "ide-kiv-rules/rules/common.hpp"

#include <gtest/gtest.h>

namespace ide_kiv_rules::rules {
namespace {

TEST(RuleCommon, HasAnyLiteral) {
    const struct {
        std::string_view text;
        bool ignore_case;
        bool found;
    } cases[] = {
        {"x = HttpPost(u)", false, false},
        {"x = HttpPost(u)", true, true},
        {"x = sendpost", false, true},
        {"nothing here", true, false},
        {"", true, false},
        // Letters the engine folds onto "k" and "s" without case.
        {"getNetwor\u212Avar", true, true},
        {"\u017Fendpost", true, true},
        {"\u017Fendpost", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_any(c.text, {"httppost", "sendpost"}, c.ignore_case), c.found)
            << c.text << " " << c.ignore_case;
}

} // namespace
} // namespace ide_kiv_rules::rules
