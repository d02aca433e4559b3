// Building and querying a synthetic database of 5,000 entries, the size of
// the engine's full catalogue.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ide-kiv-api/db.hpp"

namespace {

namespace api = ide_kiv_api;
using api::model::Side;

api::model::ApiData synthetic_data() {
    const char* heads[] = {"Get", "Set",   "Add",  "Del",   "Item",
                           "Map", "Skill", "Buff", "Actor", "Npc"};
    const char* tails[] = {"Int",  "Str", "Count", "Name",  "Level",
                           "Attr", "Exp", "Pos",   "State", "Flag"};
    const char* roots[] = {"", "GUI:", "SL:Get_", "kiv:", "ZS.act."};
    api::model::ApiData data;
    data.doc_snapshot = "bench";
    for (int i = 0; i < 5000; ++i) {
        api::model::ApiEntry e;
        e.name = std::string(roots[i % 5]) + heads[(i / 5) % 10] + tails[(i / 50) % 10] +
                 std::to_string(i / 500);
        e.side = i % 5 == 1 || i % 5 == 2 ? Side::Client : Side::Server;
        e.is_template = i % 137 == 0;
        if (e.is_template) e.name += "X";
        api::model::Param p;
        p.name = "type";
        p.desc = i % 2 == 0 ? "类型\n0:玩家，1:行会，2:地图，\n3:物品，4:NPC" : "物品名称";
        e.params = {p, p};
        data.entries.push_back(std::move(e));
    }
    for (int i = 0; i < 30; ++i) {
        data.ghosts.push_back({"Ghost" + std::to_string(i) + ".tip", Side::Server, false,
                               api::model::GhostLevel::Error, "reason", "fix"});
    }
    return data;
}

const api::db::ApiDb& synthetic_db() {
    static const api::db::ApiDb db = api::db::ApiDb::from_data(synthetic_data());
    return db;
}

void BM_FromData(benchmark::State& state) {
    const api::model::ApiData data = synthetic_data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(api::db::ApiDb::from_data(data));
    }
}
BENCHMARK(BM_FromData)->Unit(benchmark::kMillisecond);

// Names that stop at each step of `exists`: found, swapped separator, getter
// form, template number, wrong case, missing.
const std::vector<std::pair<std::string, Side>> QUERIES = {
    {"GetInt0", Side::Server},     {"GUI.SetInt0", Side::Client},  {"SL:StrCount0", Side::Client},
    {"GetInt7", Side::Server},     {"GETSTR0", Side::Server},      {"NoSuchName", Side::Server},
    {"Ghost29:tip", Side::Server}, {"kiv:AddName0", Side::Server},
};

void BM_Exists(benchmark::State& state) {
    const auto& db = synthetic_db();
    for (auto _ : state) {
        for (const auto& [name, side] : QUERIES)
            benchmark::DoNotOptimize(db.exists(name, side));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(QUERIES.size()));
}
BENCHMARK(BM_Exists);

void BM_Resolve(benchmark::State& state) {
    const auto& db = synthetic_db();
    for (auto _ : state) {
        for (const auto& [name, side] : QUERIES)
            benchmark::DoNotOptimize(db.resolve(name, side));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(QUERIES.size()));
}
BENCHMARK(BM_Resolve);

void BM_IsKnownRootMiss(benchmark::State& state) {
    const auto& db = synthetic_db();
    for (auto _ : state)
        benchmark::DoNotOptimize(db.is_known_root("Notice"));
}
BENCHMARK(BM_IsKnownRootMiss);

void BM_Builtin(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(api::db::ApiDb::builtin());
}
BENCHMARK(BM_Builtin);

} // namespace
