/*
 * Builds pseudo-random game scripts as UTF-8 text, either one in memory or a whole tree written to
 * disk. A single generator state is passed by reference through the calls, so the text depends on
 * the seed and the order of draws: one extra draw shifts all later ones. A script is a fixed head
 * followed by sections until the size is reached. The tree first gets the shared function files
 * that those sections call into.
 */
#include "generate.hpp"

#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "ide-vfs/encoding.hpp"

namespace txt_bench {

namespace {

namespace fs = std::filesystem;

struct Rng {
    std::uint32_t s;
    std::uint32_t next(std::uint32_t n) {
        // Unsigned arithmetic wraps at 32 bits by design. The low bits of such a generator repeat
        // quickly, so eight are dropped before the remainder; n must not be 0. From state 0 the
        // next state is 12345, 12345 >> 8 is 48, and next(20) gives 8.
        s = s * 1103515245u + 12345u;
        return (s >> 8) % n;
    }
};

// The draws below spell out the table sizes (20, 8, 10 and 8), so shortening a table needs a
// smaller bound too, or the index runs past its end.
const char* const WORDS[] = {"金币", "元宝", "经验", "等级", "装备", "背包", "任务",
                             "奖励", "地图", "传送", "屠龙", "裁决", "沃玛", "祖玛",
                             "赤月", "行会", "攻城", "回收", "充值", "活动"};
const char* const CHECKS[] = {"CHECKLEVEL", "CHECKGOLD", "CHECKITEM", "CHECKJOB",
                              "CHECK",      "EQUAL",     "LARGE",     "CheckBagSize"};
const char* const ACTIONS[] = {"GIVE",    "TAKE", "MOV",  "INC",         "SENDMSG",
                               "MAPMOVE", "SET",  "GOTO", "CHANGELEVEL", "DELAYGOTO"};
const char* const VARS[] = {"USERNAME", "LEVEL",     "GOLDCOUNT", "STR(S$图标)",
                            "H.NAME",   "HUMAN(N1)", "MAP",       "GAMEGOLD"};

std::string word(Rng& r) {
    return WORDS[r.next(20)];
}

void section(std::string& s, Rng& r, int file, int n, int labels) {
    s += fmt::format("[@l{}_{}]\n", file, n);
    if (r.next(3) == 0) s += fmt::format("#IF\n{} {}\n", CHECKS[r.next(8)], r.next(100));
    if (r.next(4) == 0) s += fmt::format("{} {} {}\n", CHECKS[r.next(8)], word(r), r.next(50));
    s += "#ACT\n";
    for (std::uint32_t k = 0, m = 1 + r.next(5); k < m; ++k) {
        switch (r.next(5)) {
        case 0:
            s += fmt::format("GIVE {} {}\n", word(r), r.next(1000));
            break;
        case 1:
            s += fmt::format("MOV S{} <${}>\n", r.next(10), VARS[r.next(8)]);
            break;
        case 2:
            s += fmt::format("GOTO @l{}_{}\n", file, r.next(labels));
            break;
        case 3:
            s +=
                fmt::format("SENDMSG 5 {}{}获得了<${}> ;note\n", word(r), word(r), VARS[r.next(8)]);
            break;
        default:
            s += fmt::format("{} {} {}\n", ACTIONS[r.next(10)], word(r), r.next(9));
            break;
        }
    }
    // The bounds match the 20 files of 40 sections that generate() writes, so each call has a
    // target in a generated tree.
    if (r.next(4) == 0)
        s += fmt::format("#CALL [\\QFunction-{}.txt] @q{}\n", r.next(20), r.next(40));
    s += fmt::format("#SAY\n欢迎<${}>来到{}。\\ \\\n<{}/@l{}_{}> <{}/@exit>\n", VARS[r.next(8)],
                     word(r), word(r), file, r.next(labels), word(r));
    if (r.next(2) == 0) s += fmt::format("#ELSESAY\n你的{}不够。\\\n<返回/@main>\n", word(r));
    s += "\n";
}

std::string make_script(Rng& r, std::size_t bytes, int file) {
    std::string s = fmt::format("; {} 的脚本\n[@main]\n#SAY\n{}{}，<$USERNAME>：\\\n", word(r),
                                word(r), word(r));
    // Section numbers wrap at this count and jumps are drawn below it. For 2,600 bytes it is 11,
    // giving labels 0 to 10; a longer run of sections reuses them.
    const int labels = static_cast<int>(bytes / 260) + 1;
    for (int n = 0; s.size() < bytes; ++n)
        section(s, r, file, n % labels, labels);
    return s;
}

// Text that cannot be encoded as GBK is written as its UTF-8 bytes instead.
void put(const fs::path& p, const std::string& utf8) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << ide_vfs::encoding::encode(utf8, ide_vfs::encoding::GBK()).value_or(utf8);
}

} // namespace

std::string script(std::size_t bytes, unsigned seed) {
    Rng r{seed};
    return make_script(r, bytes, 0);
}

std::size_t generate(const fs::path& envir, std::size_t bytes, std::size_t files) {
    Rng r{20261214};
    const char* const dirs[] = {"Npc_Def", "Market_Def", "Merchant_Def", "MapQuest_def",
                                "Robot_def"};
    std::size_t written = 0;
    // Dividing by at least 1 covers files == 0, and the floor of 200 keeps scripts from being
    // empty. With 1,000,000 bytes in 500 files this is 2,000, and the sizes asked for below run
    // from 1,000 to 2,999.
    const std::size_t per_file =
        std::max<std::size_t>(bytes / std::max<std::size_t>(files, 1), 200);
    for (int q = 0; q < 20; ++q) {
        std::string s;
        for (int k = 0; k < 40; ++k)
            s += fmt::format("[@q{}]\n#ACT\nGIVE {} 1\nBREAK\n", k, word(r));
        put(envir / "QuestDiary" / fmt::format("QFunction-{}.txt", q), s);
        written += s.size();
    }
    std::string funcs;
    for (int k = 0; k < 200; ++k)
        funcs += fmt::format("LuaFunc{} 参数\n", k);
    put(envir / "Market_Def" / "LuaFuncList.txt", funcs);
    for (std::size_t i = 0; i < files; ++i) {
        const int f = static_cast<int>(i);
        // Even numbers go under QuestDiary, odd ones are spread over the five other directories:
        // file 7 becomes Merchant_Def/d7/s7.txt.
        const fs::path dir = i % 2 == 0
                                 ? envir / "QuestDiary" / fmt::format("{}_{}", word(r), i % 50)
                                 : envir / dirs[i % 5] / fmt::format("d{}", i % 40);
        // Sizes vary around the mean, as real trees mix tiny shops and long quest chains.
        const std::string s =
            make_script(r, per_file / 2 + r.next(static_cast<std::uint32_t>(per_file)), f);
        put(dir / fmt::format("s{}.txt", i), s);
        written += s.size();
    }
    return written;
}

} // namespace txt_bench
