/*
 * Runs the layout and font rules by their ids over short Lua texts and compares the findings as
 * strings. A finding reads as its message, then @line:column-line:column, with columns counted
 * from 1 and the end one past the last character. The first test fixes the place and varies the
 * text; the second fixes the text and varies path and zone.
 */
#include "ide-kiv-rules/rules/ui_export.hpp"

#include <gtest/gtest.h>

#include "ide-kiv-rules/rules/rule_testing.hpp"

namespace ide_kiv_rules::rules::ui {
namespace {

using corpus::Zone;
using ide_kiv_rules_test::run_rule;

// The trailing slash matters, because font_applies appends kiv/ directly to this folder.
corpus::Dirs dirs() {
    corpus::Dirs d = ide_kiv_rules_test::dev_dirs();
    d.gui_export = "cli/GUIExport/";
    return d;
}

// The path lies below GUIExport/kiv/ in the export zone, a place that the loop, path and font
// rules all accept.
std::vector<std::string> exported(const char* rule, const std::string& text) {
    return run_rule(rule, "cli/GUIExport/kiv/bag/main.lua", Zone::guiExport, text, dirs());
}

// The empty hit lists matter as much as the others: they hold the plain do block, the elseif
// chain, loops inside comments and strings, and three surplus ends before a call. In the path
// cases the second line repeats the first line's match, which shows that findings are merged by
// line and not by text. The font spans start at the blank after the comma, so 12 in column 32 is
// reported from column 31.
TEST(LayoutExportRules, FileTextInFindingsOut) {
    const std::string loop_hit = "循环体内调用 `GUI:Button_Create`";
    const struct {
        const char* rule;
        std::string text;
        std::vector<std::string> hits;
    } cases[] = {
        {"gui.export-loop",
         "for i = 1, 3 do\n  GUI:Button_Create(p)\nend\nGUI:Button_Create(p)\n",
         {loop_hit + "@2:3-2:20"}},
        {"gui.export-loop",
         "while x do GUI : Image_Create(p) end",
         {"循环体内调用 `GUI:Image_Create`@1:12-1:30"}},
        {"gui.export-loop",
         "repeat GUI:Button_Create(p) until x\nGUI:Button_Create(p)",
         {loop_hit + "@1:8-1:25"}},
        {"gui.export-loop",
         "for i = 1, 2 do\n  local f = function()\n    if a then GUI:Button_Create(p) end\n  "
         "end\nend\n",
         {loop_hit + "@3:15-3:32"}},
        {"gui.export-loop",
         "do GUI:Button_Create(p) end\nif a then GUI:Button_Create(p) elseif b then end\n"
         "-- for i = 1, 2 do GUI:Button_Create(p)\ns = 'while x do GUI:Button_Create(p)'\n"
         "end end end GUI:Button_Create(p)\n",
         {}},
        {"gui.res-concat",
         "a = \"res/ui/\" .. n .. \".png\" .. \"res/x\" .. y\nb = \"res/ui/\" .. n\n",
         {"资源路径用 `..` 拼接: \"res/ui/\" ..@1:5-1:17",
          "资源路径用 `..` 拼接: \"res/ui/\" ..@2:5-2:17"}},
        {"gui.res-concat", "a = n .. '.PNG'", {"资源路径用 `..` 拼接: .. '.PNG'@1:7-1:16"}},
        {"gui.res-concat", "-- a = 'res/ui/' .. n\nb = 'hello' .. 'world'\n", {}},
        {"ui.font-min",
         "GUI:Text_Create(p, 'id', 0, 0, 12, c)\nGUI:Text_Create(p, 'id', 0, 0, 13.5)\n"
         "GUI:RichText_Create(p, 'id', 0, 0, 100, c, 10)\n",
         {"`GUI:Text_Create` 字号 12 < 14（界面文字最小 14）@1:31-1:34",
          "`GUI:Text_Create` 字号 13.5 < 14（界面文字最小 14）@2:31-2:36",
          "`GUI:RichText_Create` 字号 10 < 14（界面文字最小 14）@3:43-3:46"}},
        {"ui.font-min",
         "GUI:Text_Create(p, 'id', 0, 0, 14)\nGUI:Text_Create(p, 'id', 0, 0, 14.0)\n"
         "GUI:Text_Create(p, 'id', 0, 0, 16)\nGUI:Text_Create(p, 'id', 0, 0, size)\n"
         "GUI:Text_Create(p, 'id', 0, 0, 12 + 2)\nGUI:Text_Create(p, 'id', 0, 0, -12)\n"
         "GUI:Text_Create(p, 'id', 0, 0, 0x0C)\nGUI:Text_Create(p, 'id', 0, 0, ١٢)\n"
         "GUI:Text_Create(p, 'id', 0, 12)\nGUI:TextInput_Create(p, 'id', 0, 0, 12)\n"
         "xGUI:Text_Create(p, 'id', 0, 0, 12)\nobj.GUI:Text_Create(p, 'id', 0, 0, 12)\n"
         "GUI:Text_Create(p, 'id', 0, 0, 12\n",
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exported(c.rule, c.text), c.hits) << c.rule << ": " << c.text;
}

// The same dev path is taken in clientDev but refused in clientProduct, so the zone decides there
// and not the path alone.
TEST(LayoutExportRules, WhereEachRuleLooks) {
    const ide_kiv_rules_test::Placement cases[] = {
        {"gui.export-loop", "cli/GUIExport/a/main.lua", Zone::guiExport, true},
        {"gui.export-loop", "cli/kiv/dev/ui/a.lua", Zone::clientDev, false},
        {"ui.font-min", "cli/kiv/dev/ui/a.lua", Zone::clientDev, true},
        {"ui.font-min", "cli/kiv/dev/ui/a.lua", Zone::clientProduct, false},
        {"ui.font-min", "cli/GUIExport/kiv/a.lua", Zone::guiExport, true},
        {"ui.font-min", "cli/GUIExport/other/a.lua", Zone::guiExport, false},
    };
    ide_kiv_rules_test::expect_placements(
        cases,
        [](std::string_view) -> std::string {
            // One text serves both rules: it has a create call inside a loop, and its size 12 is
            // below 14.
            return "for i = 1, 2 do GUI:Text_Create(p, 'id', 0, 0, 12) end";
        },
        dirs());
}

} // namespace
} // namespace ide_kiv_rules::rules::ui
