// Throughput of `decode` on 10 MB of Chinese-dense Lua-like text, in GBK
// (found by detection) and in UTF-8 (found by the UTF-8 check).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "ide-vfs/encoding.hpp"

namespace {

namespace enc = ide_vfs::encoding;

constexpr std::size_t SIZE = 10 * 1024 * 1024;

// Lua-like lines with Chinese names, strings and comments, reproducibly
// mixed, until `size` bytes in the given encoding.
std::string lua_text(std::size_t size, const enc::Encoding& encoding) {
    static const char* const words[] = {
        "攻击力", "防御", "生命值", "魔法", "技能", "冷却时间", "伤害", "玩家", "怪物", "经验",
        "等级",   "装备", "背包",   "任务", "奖励", "金币",     "地图", "传送", "副本", "公会",
    };
    constexpr std::size_t count = sizeof words / sizeof words[0];
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % count;
    };
    std::string out;
    for (std::size_t line = 0; out.size() < size; ++line) {
        const char* a = words[next()];
        const char* b = words[next()];
        const std::string text = "local v" + std::to_string(line) + " = { name = \"" + a + b +
                                 "\", value = " + std::to_string(next() * 37) + " } -- " + a +
                                 "的" + b + "设置，用于计算" + words[next()] + "\n";
        out += *enc::encode(text, encoding);
    }
    return out;
}

const std::string& utf8_input() {
    static const std::string bytes = lua_text(SIZE, enc::UTF_8());
    return bytes;
}

const std::string& gbk_input() {
    static const std::string bytes = lua_text(SIZE, enc::GBK());
    return bytes;
}

void run(benchmark::State& state, const std::string& input, const enc::Encoding& expected) {
    if (enc::decode(input).encoding != &expected) {
        state.SkipWithError("decoded with an unexpected encoding");
        return;
    }
    for (auto _ : state) {
        enc::Decoded d = enc::decode(input);
        benchmark::DoNotOptimize(d.text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
}

void BM_DecodeGbk(benchmark::State& state) {
    run(state, gbk_input(), enc::GBK());
}
void BM_DecodeUtf8(benchmark::State& state) {
    run(state, utf8_input(), enc::UTF_8());
}

BENCHMARK(BM_DecodeGbk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeUtf8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
