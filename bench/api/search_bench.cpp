// Search over a synthetic database of 5,000 entries, the size of the
// built-in one: a prefix-heavy query, a fuzzy-only query and a miss.

#include <benchmark/benchmark.h>

#include <string>

#include "ide-kiv-api/search.hpp"

namespace {

namespace api = ide_kiv_api;

const api::db::ApiDb& synthetic_db() {
    static const api::db::ApiDb db = [] {
        const char* heads[] = {"Get", "Set",   "Add",  "Del",   "Item",
                               "Map", "Skill", "Buff", "Actor", "Npc"};
        const char* tails[] = {"Int",  "Str", "Count", "Name",  "Level",
                               "Attr", "Exp", "Pos",   "State", "Flag"};
        const char* roots[] = {"", "GUI:", "SL:", "kiv:", "ZS.act."};
        api::model::ApiData data;
        for (int i = 0; i < 5000; ++i) {
            api::model::ApiEntry e;
            e.name = std::string(roots[i % 5]) + heads[(i / 5) % 10] + tails[(i / 50) % 10] +
                     std::to_string(i / 500);
            e.side = i % 3 == 0 ? api::model::Side::Client : api::model::Side::Server;
            e.title = "示例接口 " + std::to_string(i);
            e.signature = e.name + "(actor, value)";
            data.entries.push_back(std::move(e));
        }
        return api::db::ApiDb::from_data(std::move(data));
    }();
    return db;
}

void BM_SearchPrefix(benchmark::State& state) {
    const auto& db = synthetic_db();
    for (auto _ : state)
        benchmark::DoNotOptimize(api::search(db, "item", api::model::Side::Server));
}
BENCHMARK(BM_SearchPrefix);

void BM_SearchFuzzy(benchmark::State& state) {
    const auto& db = synthetic_db();
    for (auto _ : state)
        benchmark::DoNotOptimize(api::search(db, "gtlv", api::model::Side::Server));
}
BENCHMARK(BM_SearchFuzzy);

void BM_SearchMiss(benchmark::State& state) {
    const auto& db = synthetic_db();
    for (auto _ : state)
        benchmark::DoNotOptimize(api::search(db, "qqqq", api::model::Side::Client));
}
BENCHMARK(BM_SearchMiss);

} // namespace
