#include "ide-kiv-rules/rules/common.hpp"

#include <gtest/gtest.h>

#include "ide-core/unicode.hpp"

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

// A walk over text known to be valid gives the matches the engine's own walk gives, empty ones
// and those after a multi-byte character included; a subject that is not valid UTF-8 has none.
TEST(RuleCommon, PatternWalksAnswerAsTheEnginesWalk) {
    using ide_core::regex::Match;
    using ide_core::regex::Regex;
    const struct {
        const char* pattern;
        std::string_view subject;
    } cases[] = {
        {"a*", "baaac"},       {"(?m)^", "一\n二\n\n"}, {"\\b", "调用 go(actor) 了"},
        {"(x)?y", "yxy 中 y"}, {"中|文", "中文中"},     {"z", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Regex re = Regex::fixed(c.pattern);
        std::vector<std::pair<std::size_t, std::size_t>> engine;
        re.for_each_from(c.subject, 0, [&](const Match& m) -> std::optional<std::size_t> {
            engine.emplace_back(m.start, m.end);
            if (m.end > m.start) return m.end;
            if (m.end >= c.subject.size()) return std::nullopt;
            return m.end + ide_core::unicode::decode_at(c.subject, m.end).size;
        });
        for (const auto& found :
             {all_matches(re, decoded(c.subject)), all_matches(re, c.subject)}) {
            ASSERT_TRUE(found);
            std::vector<std::pair<std::size_t, std::size_t>> spans;
            for (const Match& m : *found)
                spans.emplace_back(m.start, m.end);
            EXPECT_EQ(spans, engine);
        }
    }
    const auto invalid = all_matches(Regex::fixed("a"), std::string_view("a\xFF"));
    ASSERT_TRUE(invalid);
    EXPECT_TRUE(invalid->empty());
}

} // namespace
} // namespace ide_kiv_rules::rules
