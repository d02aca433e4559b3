// tools/call round trips per second for kiv.project.info, against the real vkiv-mcp in headless
// mode: one server for the whole run, one JSON-RPC line per call over its standard streams.
// Then the operation list over a large journal with one bad byte: the server's start, each
// page's time and the server's memory above an idle one.
//
//   mcp-bench [--journal FILE] [--server PROGRAM] [benchmark flags]
//   mcp-bench --generate-journal FILE [--mb N]

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "child.hpp"
#include "measure.hpp"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The server child (pipes to and from it) over a project that lives in a temporary folder
// removed with it.
class Server {
public:
    // A server of `program` over a project whose operation journal is a copy of `journal`.
    explicit Server(std::string program = VKIV_MCP_BINARY,
                    const std::optional<fs::path>& journal = std::nullopt) {
        std::string tmpl = (fs::temp_directory_path() / "kiv-mcp-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        put(root_ / ".kiv/project.toml",
            "name = \"bench\"\n[roles]\nserver_kiv = \"Mir200/Envir/kiv\"\n");
        put(root_ / ".kiv/mcp.toml", "enabled = true\n");
        put(root_ / "Mir200/M2Server.exe", "x");
        put(root_ / "Mir200/Envir/kiv/main/version.lua", "version = \"1.0.0\"\n");
        if (journal) {
            fs::create_directories(root_ / ".kiv/local");
            fs::copy_file(*journal, root_ / ".kiv/local/operations.jsonl");
        }

        const auto spawned = kiv_bench::Clock::now();
        child_.emplace(program, std::vector<std::string>{"--headless", root_.string(), "--trust"});
        send(
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
            R"("capabilities":{},"clientInfo":{"name":"mcp-bench","version":"1"}}})");
        if (receive().find("\"serverInfo\"") == std::string::npos)
            throw std::runtime_error("initialize failed");
        start_seconds_ = kiv_bench::seconds_since(spawned);
        send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }

    pid_t pid() const { return child_->pid(); }
    // From the spawn to the answer to initialize.
    double start_seconds() const { return start_seconds_; }

    ~Server() {
        // The server ends before its project goes.
        child_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void send(std::string line) { child_->send(std::move(line)); }
    std::string receive() { return child_->receive(); }

    std::string call_line(const char* tool, const nlohmann::json& args = nlohmann::json::object()) {
        return fmt::format(
            R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
            ++id_, tool, args.dump());
    }

private:
    fs::path root_;
    std::optional<kiv_mcp_bench::Child> child_;
    long id_ = 0;
    double start_seconds_ = 0;
};

std::string& server_program() {
    static std::string program = VKIV_MCP_BINARY;
    return program;
}

Server& server() {
    static Server s(server_program());
    return s;
}

bool succeeded(const std::string& reply) {
    return reply.find("\"isError\":false") != std::string::npos;
}

// One call at a time: write the request, wait for its reply.
void BM_ProjectInfoRoundTrip(benchmark::State& state) {
    Server& s = server();
    for (auto _ : state) {
        s.send(s.call_line("kiv.project.info"));
        if (!succeeded(s.receive())) {
            state.SkipWithError("kiv.project.info failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProjectInfoRoundTrip)->UseRealTime();

// A batch of calls in flight together, as an agent that does not wait between calls.
void BM_ProjectInfoPipelined(benchmark::State& state) {
    Server& s = server();
    const auto batch = state.range(0);
    for (auto _ : state) {
        for (long i = 0; i < batch; ++i)
            s.send(s.call_line("kiv.project.info"));
        for (long i = 0; i < batch; ++i) {
            if (!succeeded(s.receive())) state.SkipWithError("kiv.project.info failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ProjectInfoPipelined)->Arg(16)->Arg(64)->UseRealTime();

// The operation list over an empty journal, for comparison with a tool that reads a file.
void BM_OperationListRoundTrip(benchmark::State& state) {
    Server& s = server();
    for (auto _ : state) {
        s.send(s.call_line("kiv.operation.list"));
        if (!succeeded(s.receive())) {
            state.SkipWithError("kiv.operation.list failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OperationListRoundTrip)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// A large journal with one bad byte

constexpr int JOURNAL_MB = 200;
constexpr int KEPT_IDS = 300;
constexpr int PAGE = 20;

std::string journal_id(long i) {
    return fmt::format("op-{:07}", i);
}

// One journal line as the IDE writes it, integral times and all; `text` goes in as it is.
std::string journal_line(long i, std::string_view state, std::string_view text) {
    const long ms = 1718000000000 + i * 1000;
    return fmt::format(
        R"({{"id":"{}","key":"k{}","tool":"table.apply","argsHash":"h{}","args":{{"table":"cfg_item","rows":[{},{}]}},)"
        R"("client":"ide","state":"{}","attempt":1,"owner":"0123456789abcdef0123456789abcdef",)"
        R"("startedMs":{},"updatedMs":{},"text":"{}"}})",
        journal_id(i), i, i, i, i + 1, state, ms, ms + 500, text);
}

// About `mb` MB of lines: a new operation on each, and every fourth an update of the one two
// before it; halfway, one new operation's line holds a character cut short. Its readable ids'
// last `KEPT_IDS` are the last ones written.
int generate_journal(const fs::path& file, int mb) {
    std::string text;
    while (text.size() < 600)
        text += "改了 cfg_item 的 3 行（价格、名字），";
    const std::size_t size = std::size_t(mb) * 1000 * 1000;
    std::ofstream out(file, std::ios::binary);
    std::size_t written = 0;
    bool spoiled = false;
    for (long i = 0; written < size; ++i) {
        std::string line;
        if (!spoiled && written >= size / 2) {
            line = journal_line(i, "running", text + "\xE4\xB8");
            spoiled = true;
        } else {
            line = journal_line(i, "running", text);
        }
        line += '\n';
        if (i % 4 == 3 && i >= 2) line += journal_line(i - 2, "succeeded", text) + "\n";
        out << line;
        written += line.size();
    }
    out.close();
    if (!out) {
        fmt::print(stderr, "cannot write {}\n", file.string());
        return 1;
    }
    return 0;
}

// The last operation ids of the generated journal, newest first.
std::vector<std::string> generated_latest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(-4096, std::ios::end);
    std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    long last = -1;
    for (std::size_t at = tail.find("\"id\":\"op-"); at != std::string::npos;
         at = tail.find("\"id\":\"op-", at + 1))
        last = std::max(last, std::stol(tail.substr(at + 9, 7)));
    std::vector<std::string> ids;
    for (long i = last; i > last - KEPT_IDS && i >= 0; --i)
        ids.push_back(journal_id(i));
    return ids;
}

// One page of kiv.operation.list, its ids added to `ids`; its next cursor, or none.
std::optional<std::string> list_page(Server& s, const std::optional<std::string>& cursor,
                                     std::vector<std::string>& ids, double& seconds) {
    nlohmann::json args = {{"limit", PAGE}};
    if (cursor) args["cursor"] = *cursor;
    const auto t = kiv_bench::Clock::now();
    s.send(s.call_line("kiv.operation.list", args));
    const std::string reply = s.receive();
    seconds = kiv_bench::seconds_since(t);
    const auto answer = nlohmann::json::parse(reply).at("result").at("structuredContent");
    for (const auto& op : answer.at("operations"))
        ids.push_back(op.at("id").get<std::string>());
    const auto& next = answer.at("nextCursor");
    if (next.is_null()) return std::nullopt;
    return next.get<std::string>();
}

int run_journal(const fs::path& journal, const std::string& program, bool generated) {
    fmt::print("\noperation list over {} ({:.0f} MB, one bad byte), server {}\n", journal.string(),
               double(fs::file_size(journal)) / 1e6, program);
    // The floor: an idle server, and a page of its empty journal.
    Server idle(program);
    std::vector<std::string> none;
    double floor = 1e9, seconds = 0, idle_first = 0;
    for (int i = 0; i < 20; ++i) {
        list_page(idle, std::nullopt, none, seconds);
        if (i == 0) idle_first = seconds;
        floor = std::min(floor, seconds);
    }
    const double idle_rss = kiv_bench::status_mb(idle.pid(), "VmRSS");
    const double idle_peak = kiv_bench::status_mb(idle.pid(), "VmHWM");

    Server s(program, journal);
    const double after_start = kiv_bench::status_mb(s.pid(), "VmRSS");
    std::vector<std::string> ids;
    std::vector<double> pages;
    std::optional<std::string> cursor;
    double rss_top = 0;
    const double cpu_before = kiv_bench::cpu_of(s.pid());
    // Twice through: a server's later reads pay what its first did.
    for (int pass = 0; pass < 2; ++pass) {
        ids.clear();
        do {
            cursor = list_page(s, cursor, ids, seconds);
            pages.push_back(seconds);
            rss_top = std::max(rss_top, kiv_bench::status_mb(s.pid(), "VmRSS"));
        } while (cursor && ids.size() < 100000);
    }
    const double cpu_per_page = (kiv_bench::cpu_of(s.pid()) - cpu_before) / double(pages.size());
    const double first_page = pages.front();
    std::sort(pages.begin(), pages.end());
    const double page_max = pages.back(), page_mid = pages[pages.size() / 2];
    fmt::print("  start (spawn to initialize, compaction included) {:8.3f} s\n", s.start_seconds());
    fmt::print(
        "  pages of {}: {} over two passes, first {:.2f} ms, median {:.2f} ms, max {:.2f} ms "
        "(goal <= 50 ms)\n",
        PAGE, pages.size(), first_page * 1e3, page_mid * 1e3, page_max * 1e3);
    fmt::print("  the server's CPU per page                        {:.2f} ms\n",
               cpu_per_page * 1e3);
    fmt::print(
        "  page of an empty journal (floor)                 {:.2f} ms, the first {:.2f} ms\n",
        floor * 1e3, idle_first * 1e3);
    fmt::print("  VmRSS idle {:.1f} MB; after start {:.1f} MB; top while paging {:.1f} MB "
               "({:+.1f} MB above idle, goal <= 64 MB)\n",
               idle_rss, after_start, rss_top, rss_top - idle_rss);
    fmt::print("  VmHWM idle {:.1f} MB; server {:.1f} MB\n", idle_peak,
               kiv_bench::status_mb(s.pid(), "VmHWM"));
    fmt::print("  ids listed: {}", ids.size());
    if (generated) {
        fmt::print(", the readable records' last {} ids: {}", KEPT_IDS,
                   ids == generated_latest(journal) ? "yes" : "NO");
    }
    fmt::print("  (load {})\n", kiv_bench::load_average());
    return 0;
}

int usage() {
    std::fputs("usage: mcp-bench [--journal FILE] [--server PROGRAM] [benchmark flags]\n"
               "       mcp-bench --generate-journal FILE [--mb N]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> journal, generate;
    std::string program = VKIV_MCP_BINARY;
    int mb = JOURNAL_MB;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg != "--journal" && arg != "--server" && arg != "--generate-journal" &&
            arg != "--mb") {
            rest.push_back(argv[i]);
            continue;
        }
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--journal")
            journal = fs::absolute(value);
        else if (arg == "--server")
            program = value;
        else if (arg == "--generate-journal")
            generate = fs::absolute(value);
        else
            mb = std::max(1, std::atoi(value.c_str()));
    }
    if (generate) return generate_journal(*generate, mb);
    bool generated = false;
    if (!journal) {
        journal = fs::path(KIV_MCP_BENCH_DIR) / "operations-200mb.jsonl";
        const fs::path done = journal->string() + ".complete";
        if (!fs::exists(done)) {
            if (generate_journal(*journal, JOURNAL_MB) != 0) return 1;
            std::ofstream(done) << "";
        }
        generated = true;
    }
    server_program() = program;

    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return run_journal(*journal, program, generated);
}
