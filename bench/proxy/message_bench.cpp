// The luals-proxy relay's cost per message on the shapes that grow large: a long string, many
// mirror paths, publishDiagnostics and a completion reply of many items, a long array of
// numbers, an object of one key repeated and one of many distinct keys. Each is rewritten as the
// relay does it (checked, indexed and written again with its paths moved) and, with --by-value, as
// a parsed value walked by map_paths, in a child process of its own so that its peak resident
// memory is its own. The goal: a peak of at most 3 times the message. Wall time; the machine may be
// shared.
//
// Growing paths: many small publishDiagnostics-shaped messages, with a mirror longer and one
// shorter than the project, toward the paired server and back, each relayed as bytes beside
// the same messages parsed, walked and written again as values in the same run (how the relay
// once worked). The goal: as bytes takes no longer than by value in every one of the four.
// Each side runs in a child process of its own with the program's allocator settings.
//
// Objects of many members (--objects): keys plain and escaped, at 65,536 to 600,000 members and
// of N MB, rewritten in a process each beside the same parsed as a value; with --kiv-ls, each
// also through `PROGRAM luals-proxy R M -- cat` for every program given (a build before and
// after a change, say), interleaved, beside `cat` alone, each output compared with the first's.
// Pin the run with taskset to compare CPU times.
//
//   proxy-message-bench [--mb N] [--by-value] [--messages N]
//   proxy-message-bench --objects [--mb N] [--kiv-ls PROGRAM]...
//   proxy-message-bench --generate FILE (--members N | --mb N) [--plain]   one such message,
//                                                                          framed, to FILE

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-vfs/path.hpp"
#include "in_child.hpp"
#include "kiv-ls/lsp/transport.hpp"
#include "kiv-ls/proxy/proxy_message.hpp"
#include "kiv-ls/proxy/proxy_paths.hpp"
#include "measure.hpp"
#include "objects.hpp"

namespace {

using kiv_ls::proxy::Message;
using kiv_ls::proxy::PathMove;

constexpr std::string_view REAL = "/home/dev/game/real";
constexpr std::string_view MIRROR = "/home/dev/game/mirror";
constexpr double GOAL_RATIO = 3.0;

struct Shape {
    const char* name;
    std::string (*make)(std::size_t bytes);
};

std::string joined(std::string head, std::size_t bytes, const auto& item, std::string tail) {
    std::string out = std::move(head);
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        if (i > 0) out += ',';
        out += item(i);
    }
    return out + tail;
}

const Shape SHAPES[] = {
    {"string",
     [](std::size_t bytes) {
         return R"({"jsonrpc":"2.0","method":"test/string","params":{"text":")" +
                std::string(bytes, 'x') + "\"}}";
     }},
    {"mirror paths",
     [](std::size_t bytes) {
         return joined(
             R"({"id":1,"jsonrpc":"2.0","result":[)", bytes,
             [](std::size_t i) { return fmt::format("\"file://{}/d/{:07}.lua\"", MIRROR, i); },
             "]}");
     }},
    {"diagnostics",
     [](std::size_t bytes) {
         return joined(
             fmt::format(
                 R"({{"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{{"uri":"file://{}/a.lua","diagnostics":[)",
                 MIRROR),
             bytes,
             [](std::size_t i) {
                 return fmt::format(
                     R"({{"range":{{"start":{{"line":{0},"character":0}},"end":{{"line":{0},"character":5}}}},"severity":2,"source":"Lua Diagnostics.","message":"Unused local `x{0}`."}})",
                     i);
             },
             "]}}");
     }},
    {"completion",
     [](std::size_t bytes) {
         return joined(R"({"jsonrpc":"2.0","id":2,"result":{"isIncomplete":false,"items":[)", bytes,
                       [](std::size_t i) {
                           return fmt::format(
                               R"({{"label":"name{0:07}","kind":6,"sortText":"{0:07}"}})", i);
                       },
                       "]}}");
     }},
    {"numbers",
     [](std::size_t bytes) {
         return R"({"jsonrpc":"2.0","method":"test/zeros","params":[0)" + [&] {
             std::string zeros;
             zeros.reserve(bytes);
             while (zeros.size() + 2 <= bytes)
                 zeros += ",0";
             return zeros;
         }() + "]}";
     }},
    {"equal keys",
     [](std::size_t bytes) {
         return joined(R"({"jsonrpc":"2.0","method":"test/keys","params":{)", bytes,
                       [](std::size_t) { return std::string(R"("a":0)"); }, "}}");
     }},
    // Distinct short keys, not in key order, plain and each character an escape.
    {"many keys", [](std::size_t bytes) { return proxy_bench::object_body(false, 0, bytes); }},
    {"escaped keys", [](std::size_t bytes) { return proxy_bench::object_body(true, 0, bytes); }},
};

// Runs `work` on a fresh body in a child; its peak resident memory above the body's, the
// body's size and the wall time, or nothing when it failed.
void measure(const Shape& shape, std::size_t bytes, bool by_value) {
    const std::string line = proxy_bench::in_child([&] {
        std::string body = shape.make(bytes);
        // The peak from here on: making the body had one of its own.
        std::ofstream("/proc/self/clear_refs") << "5";
        const double before = kiv_bench::status_mb(::getpid(), "VmRSS");
        const auto t0 = kiv_bench::Clock::now();
        std::size_t out_bytes = 0;
        if (by_value) {
            auto value =
                ide_core::json::parse_bounded(body, 128, ide_core::json::LoneSurrogate::Replace);
            if (value) {
                kiv_ls::proxy::map_paths(*value, MIRROR, REAL);
                out_bytes = ide_core::json::compact(*value).size();
            }
        } else if (auto message = Message::read(body, 128)) {
            kiv_ls::proxy::Text text(body.size());
            message->rewrite(PathMove(MIRROR, REAL), text);
            out_bytes = text.size();
        }
        const double seconds = kiv_bench::seconds_since(t0);
        const double peak = kiv_bench::status_mb(::getpid(), "VmHWM");
        const double body_mb = static_cast<double>(body.size()) / 1e6;
        // The body itself counts: the relay holds it as it rewrites.
        const double cost = peak - before + body_mb;
        return fmt::format(
            "{:<13} {:<9} {:8.1f} MB in, {:8.1f} MB out  {:7.2f} s  peak {:8.1f} MB = {:5.2f}x  "
            "{}\n",
            shape.name, by_value ? "by value" : "as bytes", body_mb,
            static_cast<double>(out_bytes) / 1e6, seconds, cost, cost / body_mb,
            by_value ? ""
                     : (cost / body_mb <= GOAL_RATIO ? "goal <= 3x: met" : "goal <= 3x: NOT met"));
    });
    std::fputs(line.empty() ? fmt::format("{:<13} failed\n", shape.name).c_str() : line.c_str(),
               stdout);
}

// The project, and mirrors a cache's length longer and a short one.
constexpr std::string_view PROJECT = "/home/dev/games/tianxia";
constexpr std::string_view LONG_MIRROR = "/home/dev/.cache/kiv-ls/mirrors/tianxia-3f9a2c";
constexpr std::string_view SHORT_MIRROR = "/m/tx";
// Distinct bodies the run cycles through.
constexpr std::size_t BODIES = 1000;

std::string diagnostics_message(std::string_view root, std::size_t i) {
    return fmt::format(
        R"({{"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{{"uri":"file://{0}/Envir/QuestDiary/q{1:04}.lua","version":{1},"diagnostics":[{{"range":{{"start":{{"line":{2},"character":6}},"end":{{"line":{2},"character":11}}}},"severity":2,"code":"unused-local","source":"Lua Diagnostics.","message":"Unused local `count{1}`.","relatedInformation":[{{"location":{{"uri":"file://{0}/Envir/QuestDiary/q{1:04}.lua","range":{{"start":{{"line":{3},"character":0}},"end":{{"line":{3},"character":4}}}}}},"message":"defined here"}}]}}]}}}})",
        root, i % BODIES, i % 700, i % 300);
}

// The seconds `count` messages from `from` take to be rewritten toward `to` and written to
// /dev/null, in a child process with the program's allocator settings; negative on failure.
double relay_seconds(std::string_view from, std::string_view to, std::size_t count, bool by_value) {
    const std::string line = proxy_bench::in_child([&] {
        // As kiv-ls's main sets them.
        ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
        ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
        std::vector<std::string> bodies;
        for (std::size_t i = 0; i < BODIES; ++i)
            bodies.push_back(diagnostics_message(from, i));
        const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const PathMove move(from, to);
        bool ok = sink >= 0;
        const auto t0 = kiv_bench::Clock::now();
        for (std::size_t i = 0; i < count && ok; ++i) {
            const std::string& body = bodies[i % BODIES];
            if (by_value) {
                auto value = ide_core::json::parse_bounded(body, 128,
                                                           ide_core::json::LoneSurrogate::Replace);
                ok = value.has_value();
                if (ok) {
                    kiv_ls::proxy::map_paths(*value, from, to);
                    ok = ide_vfs::path::write_all(sink, kiv_ls::transport::frame(*value))
                             .has_value();
                }
            } else {
                auto message = Message::read(body, 128);
                ok = message.has_value();
                if (ok) {
                    kiv_ls::proxy::Text text(body.size());
                    message->rewrite(move, text);
                    ok = text.write_framed(sink);
                }
            }
        }
        const double seconds = kiv_bench::seconds_since(t0);
        return ok ? fmt::format("{}", seconds) : std::string("-1");
    });
    return line.empty() ? -1 : std::stod(line);
}

void growing_paths(std::size_t count) {
    struct Case {
        const char* name;
        std::string_view from, to;
    };
    const Case cases[] = {
        {"mirror longer, toward the server", PROJECT, LONG_MIRROR},
        {"mirror longer, toward the editor", LONG_MIRROR, PROJECT},
        {"mirror shorter, toward the server", PROJECT, SHORT_MIRROR},
        {"mirror shorter, toward the editor", SHORT_MIRROR, PROJECT},
    };
    fmt::print("growing paths: {} publishDiagnostics of about {} bytes\n", count,
               diagnostics_message(PROJECT, 0).size());
    for (const Case& c : cases) {
        const double bytes = relay_seconds(c.from, c.to, count, false);
        const double value = relay_seconds(c.from, c.to, count, true);
        fmt::print(
            "  {:<34} as bytes {:7.2f} s  by value {:7.2f} s  goal as bytes <= by value: {}\n",
            c.name, bytes, value, bytes >= 0 && value >= 0 && bytes <= value ? "met" : "NOT met");
    }
}

int usage() {
    std::fputs("usage: proxy-message-bench [--mb N] [--by-value] [--messages N]\n"
               "       proxy-message-bench --objects [--mb N] [--kiv-ls PROGRAM]...\n"
               "       proxy-message-bench --generate FILE (--members N | --mb N) [--plain]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t mb = 50;
    bool by_value = false;
    std::size_t messages = 1000 * 1000;
    bool objects = false;
    std::vector<std::string> programs;
    std::string generate;
    std::size_t members = 0;
    bool plain = false;
    // The figures of one run through the proxy, from a fresh image of this program.
    if (argc > 1 && std::string_view(argv[1]) == "--run")
        return proxy_bench::run_measured(std::vector<std::string>(argv + 2, argv + argc));
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--mb" && i + 1 < argc) {
            mb = std::stoul(argv[++i]);
        } else if (arg == "--messages" && i + 1 < argc) {
            messages = std::stoul(argv[++i]);
        } else if (arg == "--by-value") {
            by_value = true;
        } else if (arg == "--objects") {
            objects = true;
        } else if (arg == "--kiv-ls" && i + 1 < argc) {
            programs.emplace_back(argv[++i]);
        } else if (arg == "--generate" && i + 1 < argc) {
            generate = argv[++i];
        } else if (arg == "--members" && i + 1 < argc) {
            members = std::stoul(argv[++i]);
        } else if (arg == "--plain") {
            plain = true;
        } else {
            return usage();
        }
    }
    if (!generate.empty()) {
        const std::string body = proxy_bench::object_body(!plain, members, mb * 1000 * 1000);
        std::ofstream out(generate, std::ios::binary);
        out << fmt::format("Content-Length: {}\r\n\r\n", body.size()) << body;
        return out.good() ? 0 : 1;
    }
    if (!programs.empty() && !objects) return usage();
    fmt::print("load {}\n", kiv_bench::load_average());
    if (objects) {
        proxy_bench::objects(mb, programs);
        return 0;
    }
    for (const Shape& shape : SHAPES) {
        measure(shape, mb * 1000 * 1000, false);
        if (by_value) measure(shape, mb * 1000 * 1000, true);
    }
    growing_paths(messages);
    return 0;
}
