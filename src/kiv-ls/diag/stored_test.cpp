/*
 * Checks that findings come back equal from `store_file` and `restore_file`, and that the kept
 * form is small. The first test sends hand-picked edge cases through one at a time, then as one
 * list, beside a generated list and an empty one. The second weighs the generated list's kept size
 * against two estimates of holding the same findings unpacked. Both draw that list from
 * `many_findings`, whose output is fixed, so the sizes do not vary by chance.
 */
#include "kiv-ls/diag/stored.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "ide-kiv-model/memory.hpp"
#include "kiv-ls/memory.hpp"

namespace kiv_ls::diag {
namespace {

using ide_kiv_rules::Finding;
using ide_kiv_rules::Level;
using ide_kiv_rules::Replace;
using ide_kiv_rules::StripBom;

// `restore_file` gets this same path and sets it as the file of what it returns, so a case with
// another file would not compare equal.
const std::string REL = "Mir200/Envir/kiv/dev/任务/main.lua";

// A file's worth of findings as the rules give them: a few templates, other names and places.
std::vector<Finding> many_findings(std::size_t n) {
    std::vector<Finding> out;
    for (std::size_t i = 0; i < n; ++i) {
        // Lines grow by 7: 3, 10, 17, and 1396 for the last of 200.
        const auto line = static_cast<std::uint32_t>(3 + 7 * i);
        // 37 and 101 share no factor, so names repeat only after 101 findings: i = 0, 1, 2, 3 give
        // the suffixes 0, 37, 74, 10.
        const auto name = fmt::format("任务变量_{}", i * 37 % 101);
        switch (i % 4) {
        case 0:
            // The end column counts the name's bytes: in UTF-8 a two-digit suffix makes 15 of
            // them, so the range ends at column 20.
            out.push_back({REL,
                           "lua.cjk-identifier",
                           fmt::format("local 变量名含中文: `{}`", name),
                           "改 ASCII 名",
                           {},
                           line,
                           5,
                           line,
                           5 + static_cast<std::uint32_t>(name.size()),
                           Level::Warning});
            break;
        case 1:
            // The name stands four times here: in the message, the hint, the fix title and the
            // replacement.
            out.push_back({REL,
                           "lua.cjk-dot-index",
                           fmt::format("`t.{}` 点取中文键是语法错误，整个文件不会加载", name),
                           fmt::format("改成 t[\"{}\"]", name),
                           {{fmt::format("改成 [\"{}\"]", name),
                             {Replace{fmt::format("[\"{}\"]", name), line, 9, line, 30}}}},
                           line,
                           9,
                           line,
                           30,
                           Level::Error});
            break;
        case 2:
            // An empty hint and no end position, so a long list also mixes present and absent
            // fields. The argument number goes 3, 1, 2 for i = 2, 6, 10.
            out.push_back({REL,
                           "api.unknown-engine",
                           fmt::format("`{}` 第 {} 个参数含中文：上行中文跨 UTF-8→GBK 会乱码、"
                                       "匹配不上",
                                       name, i % 3 + 1),
                           "",
                           {},
                           line,
                           12,
                           {},
                           {},
                           Level::Warning});
            break;
        default:
            out.push_back({REL,
                           "t.custom",
                           fmt::format("循环体内调用 `{}`", name),
                           "把调用移到循环外",
                           {},
                           line,
                           1,
                           line,
                           40,
                           Level::Info});
            break;
        }
    }
    return out;
}

TEST(StoredFile, RestoresWhatItStored) {
    struct Case {
        const char* name;
        Finding f; // file, rule, message, hint, fixes, line, col, end_line, end_col, level
    };
    // Absent and 0 must stay apart, hence a line of 0 in one case and a lone end column of 0 in
    // another. `UINT32_MAX` would expose a form that takes it for "absent" or adds one in 32 bits.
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
        {"the largest positions, a fix without edits",
         {REL,
          "lua.syntax",
          std::string(300, 'x'),
          "",
          {{"", {}}},
          UINT32_MAX,
          UINT32_MAX,
          UINT32_MAX,
          UINT32_MAX,
          Level::Error}},
    };
    // Every edit kind is among them, so that one written as another would show.
    std::set<std::size_t> kinds;
    for (const Case& c : cases)
        for (const auto& fix : c.f.fixes)
            for (const auto& edit : fix.edits)
                kinds.insert(edit.index());
    // A kind added to `FixEdit` makes this fail until a case uses it.
    EXPECT_EQ(kinds.size(), std::variant_size_v<ide_kiv_rules::FixEdit>);
    std::vector<Finding> all;
    for (const Case& c : cases) {
        const StoredFile kept = store_file(std::span(&c.f, 1));
        // Holds for the case with empty texts too: `empty()` means no findings, not findings
        // without content.
        EXPECT_FALSE(kept.empty()) << c.name;
        EXPECT_EQ(restore_file(kept, REL), std::vector<Finding>{c.f}) << c.name;
        all.push_back(c.f);
    }
    // The joined list shows whether one finding's end is told from the next one's start, which the
    // single ones cannot.
    const std::vector<Finding> lists[] = {all, many_findings(200), {}};
    for (const auto& found : lists) {
        const StoredFile kept = store_file(found);
        EXPECT_EQ(kept.empty(), found.empty()) << found.size();
        EXPECT_EQ(restore_file(kept, REL), found) << found.size();
    }
}

TEST(StoredFile, HoldsAFileInAFractionOfItsFindings) {
    const std::vector<Finding> found = many_findings(200);
    std::size_t findings = 0, per_finding = 0;
    for (const Finding& f : found) {
        // The struct itself is counted on both sides, here and for `StoredFile` below, so the two
        // totals compare like with like.
        findings += sizeof(Finding) + memory::heap(f);
        // Kept one by one, each finding held its message and hint in one buffer at least.
        per_finding += ide_kiv_model::memory::heap(f.message + f.hint);
    }
    const StoredFile kept = store_file(found);
    const std::size_t bytes = sizeof(StoredFile) + memory::heap(kept);
    // Multiplying avoids a rounded division: 3000 bytes one by one allow at most 999 kept. This
    // estimate leaves out fixes and positions, so its factor is lower than the next one's.
    EXPECT_LT(3 * bytes, per_finding) << bytes << " kept, " << per_finding << " one by one";
    EXPECT_LT(10 * bytes, findings) << bytes << " kept, " << findings << " as findings";
}

} // namespace
} // namespace kiv_ls::diag
