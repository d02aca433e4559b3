// One long minified line through every rule of the style, layout export, game rule-file,
// asset and converter families: each finishes, and finds what the line holds.

#include <gtest/gtest.h>

#include "ide-kiv-rules/rules/rule_testing.hpp"

namespace ide_kiv_rules::rules {
namespace {

using corpus::Zone;

// Guards against patterns that give up or crawl on a huge line. It asks for a real first finding
// from each rule and leaves exact messages to other tests.
TEST(MinifiedLine, PassesEveryRuleOfTheLaterFamilies) {
    // The unit must hold something for each rule listed below, as `x=a//2` does for
    // convert.luaj-compat. Removing a piece can leave a rule without hits and fail the test.
    const std::string unit =
        "local a=t.b..'res/custom/X.png';if a then assert(config[a]) print(a) end;"
        "for i=1,2 do GUI:Text_Create(p,'i',0,0,12) setBright(false) end;x=a//2;refund(a);";
    std::string line;
    // Whole units are added, so the line ends just past 1 MiB and is not cut inside a token.
    while (line.size() < 1024 * 1024)
        line += unit;
    corpus::Dirs dirs = ide_kiv_rules_test::dev_dirs();
    // The export paths below start with this directory, so the corpus has to know it.
    dirs.gui_export = "cli/GUIExport/";
    const struct {
        const char* rule;
        const char* rel;
        Zone zone;
    } runs[] = {
        {"convert.luaj-compat", "tool/lua/a.lua", Zone::convertTool},
        {"style.rollback", "cli/kiv/dev/ui/a.lua", Zone::clientDev},
        {"style.disable-button", "cli/kiv/dev/ui/a.lua", Zone::clientDev},
        {"style.new-log", "cli/kiv/dev/ui/a.lua", Zone::clientDev},
        {"cfg.runtime-check", "cli/kiv/dev/ui/a.lua", Zone::clientDev},
        {"gui.export-loop", "cli/GUIExport/kiv/a.lua", Zone::guiExport},
        {"gui.res-concat", "cli/GUIExport/kiv/a.lua", Zone::guiExport},
        {"ui.font-min", "cli/GUIExport/kiv/a.lua", Zone::guiExport},
        {"rule.field-invalid", "srv/dev/规则/登录/a.lua", Zone::serverDev},
        {"asset.custom-name", "cli/kiv/dev/ui/a.lua", Zone::clientDev},
    };
    for (const auto& r : runs) {
        const auto hits = ide_kiv_rules_test::run_rule(r.rule, r.rel, r.zone, line, dirs);
        ASSERT_FALSE(hits.empty()) << r.rule;
        // A non-empty result is not enough: a rule that gave up also leaves a hit, one that starts
        // with this prefix.
        EXPECT_FALSE(hits.front().starts_with(SKIP_PREFIX)) << r.rule << " " << hits.front();
    }
}

} // namespace
} // namespace ide_kiv_rules::rules
