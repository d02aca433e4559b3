// Redaction of 1 MB of help-like text (mixed Chinese and ASCII lines), with no
// sensitive value and with one every 50 lines, and of one hover-sized section.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "ide-kiv-chm/redact.hpp"

namespace {

using namespace ide_kiv_chm;

constexpr std::size_t MEGABYTE = std::size_t{1} << 20;

const char* const LINES[] = {
    "## SENDMSG 发送信息\n",
    "格式：SENDMSG 信息类型代码 字体颜色 背景颜色 %s信息内容%d\n",
    "利用NPC发送信息。字体颜色和背景颜色取 0-255，可以省略；版本 1.2.3 起支持。\n",
    "| 0 | 全服公告，所有在线人物可见 |\n",
    "#IF\nCHECKLEVELEX > 50\n#ACT\nGIVE 金币 1000\n",
    "本机测试时可以填 127.0.0.1，端口 7000，见 https://example.com/help。\n",
};

const char* const VALUES[] = {
    "服务器IP：192.168.1.100\n",
    "默认密码：admin888\n",
    "数据库连接：mysql://root:123456@10.0.0.5:3306/mir2\n",
    "后台地址：http://game.example.com:8080/admin\n",
    "api_key = Zm9vYmFyYmF6cXV4\n",
};

std::string help_text(std::size_t every) {
    std::string out;
    out.reserve(MEGABYTE + 256);
    std::size_t n = 0;
    while (out.size() < MEGABYTE) {
        if (every != 0 && n % every == every - 1) {
            out += VALUES[(n / every) % std::size(VALUES)];
        } else {
            out += LINES[n % std::size(LINES)];
        }
        ++n;
    }
    return out;
}

void run(benchmark::State& state, const std::string& text) {
    sensitive::rules(); // the table is built once per process, not per iteration
    for (auto _ : state) {
        std::string out = sensitive::redact(text);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_RedactMegabytePlain(benchmark::State& state) {
    static const std::string text = help_text(0);
    run(state, text);
}
BENCHMARK(BM_RedactMegabytePlain)->Unit(benchmark::kMillisecond);

void BM_RedactMegabyteSparse(benchmark::State& state) {
    static const std::string text = help_text(50);
    run(state, text);
}
BENCHMARK(BM_RedactMegabyteSparse)->Unit(benchmark::kMillisecond);

void BM_RedactSection(benchmark::State& state) {
    static const std::string text =
        "# 服务器配置说明\n服务器IP：192.168.1.100\n本机测试时可以填 127.0.0.1。\n"
        "数据库连接：mysql://root:123456@192.168.1.100:3306/"
        "mir2\n默认账号：admin\n默认密码：admin888\n"
        "后台地址：http://192.168.1.100:8080/admin\n首次登录后请立即修改密码。";
    run(state, text);
}
BENCHMARK(BM_RedactSection)->Unit(benchmark::kMicrosecond);

} // namespace
