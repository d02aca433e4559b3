// The help search over a synthetic corpus the size of the engine's help
// document (600 pages of about 1.3 KB of mixed Chinese and ASCII Markdown),
// and building the database's search texts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ide-kiv-chm/db.hpp"
#include "ide-kiv-chm/search.hpp"

namespace {

using namespace ide_kiv_chm;

constexpr std::size_t PAGES = 600;

const char* const WORDS[] = {
    "物品", "背包", "等级", "金币", "元宝", "技能", "强化", "宠物", "行会", "地图", "怪物", "经验",
    "触发", "变量", "常量", "检测", "发送", "信息", "公告", "设置", "属性", "装备", "任务", "时间",
};
const char* const COMMANDS[] = {
    "SENDMSG",   "CHECKLEVELEX", "GIVE",     "TAKE",          "MOV",
    "INC",       "CHECKSKILL",   "ADDSKILL", "MAPMOVE",       "SETONTIMER",
    "CHECKGOLD", "CHANGEEXP",    "GOTO",     "SENDCENTERMSG", "CHECKBAGITEMIDX",
    "RECALLMOB",
};

// A small fixed generator, so every run searches the same corpus.
struct Lcg {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::size_t next(std::size_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>((state >> 33) % n);
    }
};

model::Corpus synthetic_corpus() {
    Lcg rng;
    model::Corpus c;
    for (std::size_t i = 0; i < PAGES; ++i) {
        model::ChmPage p;
        std::string cmd = COMMANDS[rng.next(std::size(COMMANDS))];
        p.id = "chm:脚本命令详解/第" + std::to_string(i / 50) + "章/page_" + std::to_string(i) +
               ".htm";
        p.title = std::string(WORDS[rng.next(std::size(WORDS))]) +
                  WORDS[rng.next(std::size(WORDS))] + " " + cmd;
        p.path = {"脚本命令详解", "第" + std::to_string(i / 50) + "章", p.title};
        std::string md = "# " + p.title + "\n\n";
        while (md.size() < 1300) {
            std::string other = COMMANDS[rng.next(std::size(COMMANDS))];
            md += "格式：" + other + " 参数一 参数二\n\n";
            for (int w = 0; w < 24; ++w)
                md += WORDS[rng.next(std::size(WORDS))];
            md += "，详见[" + other + "](chm:page_" + std::to_string(rng.next(PAGES)) + ".htm)。";
            md += "![示意图](images/" + std::to_string(i) + ".png)\n\n";
            md += "示例：\n" + other + " 1 2\n\n----------\n\n";
        }
        p.markdown = std::move(md);
        c.pages.push_back(std::move(p));
    }
    return c;
}

const std::shared_ptr<const db::ChmDb>& synthetic_db() {
    static const std::shared_ptr<const db::ChmDb> d = db::ChmDb::from_corpus(synthetic_corpus());
    return d;
}

void BM_Search(benchmark::State& state, const char* query) {
    const auto& d = synthetic_db();
    for (auto _ : state) {
        auto hits = d->search(query);
        benchmark::DoNotOptimize(hits);
    }
}

BENCHMARK_CAPTURE(BM_Search, ascii_command, "SENDMSG");
BENCHMARK_CAPTURE(BM_Search, chinese_bigrams, "发送信息");
BENCHMARK_CAPTURE(BM_Search, mixed_many_tokens, "CHECKLEVELEX 等级 金币 检测");
BENCHMARK_CAPTURE(BM_Search, no_match, "NOSUCHCOMMAND");

void BM_Analyze(benchmark::State& state) {
    for (auto _ : state) {
        auto q = search::analyze("CHECKLEVELEX 检测人物等级 金币");
        benchmark::DoNotOptimize(q);
    }
}
BENCHMARK(BM_Analyze);

void BM_FromCorpus(benchmark::State& state) {
    const model::Corpus corpus = synthetic_corpus();
    for (auto _ : state) {
        auto d = db::ChmDb::from_corpus(corpus);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_FromCorpus)->Unit(benchmark::kMillisecond);

void BM_GetById(benchmark::State& state) {
    const auto& d = synthetic_db();
    for (auto _ : state) {
        auto* p = d->get("  chm:脚本命令详解/第3章/PAGE_170.HTM ");
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_GetById);

} // namespace
