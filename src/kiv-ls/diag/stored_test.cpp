#include "kiv-ls/diag/stored.hpp"

#include <gtest/gtest.h>

#include "kiv-ls/memory.hpp"

namespace kiv_ls::diag {
namespace {

using ide_kiv_rules::Finding;
using ide_kiv_rules::Level;
using ide_kiv_rules::Replace;
using ide_kiv_rules::StripBom;

const std::string REL = "Mir200/Envir/kiv/dev/任务/main.lua";

TEST(StoredFinding, RestoresWhatItStored) {
    struct Case {
        const char* name;
        Finding f; // file, rule, message, hint, fixes, line, col, end_line, end_col, level
    };
    const Case cases[] = {
        {"file-wide, a registry rule, no hint, a mark fix",
         {REL,
          "enc.bom",
          "文件以 BOM 开头",
          "",
          {{"去掉 BOM", {StripBom{}}}},
          {},
          {},
          {},
          {},
          Level::Warning}},
        {"every position, fixes of both edit kinds",
         {REL,
          "lua.cjk-dot-index",
          "`t.名字` 点取中文键是语法错误，整个文件不会加载",
          "改成 t[\"名字\"]",
          {{"改成 [\"名字\"]", {Replace{"[\"名字\"]", 3, 6, 3, 12}, StripBom{}}},
           {"second", {Replace{"", 1, 1, 1, 1}}}},
          3,
          5,
          3,
          12,
          Level::Error}},
        {"a rule id the registry lacks, part of the position",
         {REL, "t.custom", "only a start", "a hint", {}, 0, 7, {}, {}, Level::Info}},
        {"all texts empty, only an end column of 0",
         {REL, "", "", "", {}, {}, {}, {}, 0, Level::Info}},
    };
    std::vector<Finding> all;
    for (const Case& c : cases) {
        Finding copy = c.f;
        EXPECT_EQ(StoredFinding::store(std::move(copy)).restore(REL), c.f) << c.name;
        all.push_back(c.f);
    }
    EXPECT_EQ(restore_file(store_file(std::vector<Finding>(all)), REL), all);
}

TEST(StoredFinding, HoldsWellUnderTheFinding) {
    Finding f{
        REL, "lua.cjk-identifier", "local 变量名含中文: `金币数量`", "改 ASCII 名", {}, 12, 7, 12,
        19,  Level::Warning};
    const std::size_t before = sizeof(Finding) + memory::heap(f);
    const StoredFinding s = StoredFinding::store(std::move(f));
    EXPECT_LT(2 * (sizeof(StoredFinding) + memory::heap(s)), before);
}

} // namespace
} // namespace kiv_ls::diag
