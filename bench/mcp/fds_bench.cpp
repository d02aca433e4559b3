// How long vkiv-mcp takes to answer `ping` while the process has no descriptor left and K loops
// of kiv.file.read are in flight: each server is started on the project, pinged idle (the
// floor), then given a soft descriptor limit of 3 (prlimit), below what it already holds, and
// pinged again and again beside the loops. Every read must answer exactly as it does with
// descriptors to spare, or UNAVAILABLE. The project is only read; the one read made with
// descriptors to spare (the reference) leaves its audit line under .kiv/local/audit, as any
// client's call does, and the loops end before the limit is lifted, so theirs are lost.
//
//   mcp-fds-bench PROJECT [--file REL] [--server PROGRAM]... [--loops 1,4,16] [--seconds S]
//   mcp-fds-bench --generate DIR

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
using kiv_bench::Clock;
using nlohmann::json;

constexpr int FLOOR_PINGS = 30;
// Time between one ping's answer and the next ping.
constexpr auto PING_GAP = std::chrono::milliseconds(100);
// The loops run this long before the first ping, so that every loop has a call waiting.
constexpr auto WARM_UP = std::chrono::milliseconds(700);
// Far past any answer a working server gives: a server this late is reported, not waited for.
constexpr auto GIVE_UP = std::chrono::seconds(120);

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The smallest project the case needs: the read tools on, and one file to read.
int generate(const fs::path& dir) {
    put(dir / ".kiv/project.toml", "name = \"fds\"\n[roles]\nserver_kiv = \"Mir200/Envir/kiv\"\n");
    put(dir / ".kiv/mcp.toml", "enabled = true\n");
    put(dir / "Mir200/Envir/kiv/main/version.lua", "version = \"1.0.0\"\n");
    std::string lua;
    for (int i = 0; i < 200; ++i)
        lua += fmt::format("local v{} = {} -- 第 {} 行\n", i, i * 7, i);
    put(dir / "a.lua", lua);
    fmt::print("wrote {} (read a.lua)\n", dir.string());
    return 0;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The server child over the project, initialized.
class Server {
public:
    Server(const std::string& program, const fs::path& project)
        : child_(program, {"--headless", project.string()}) {
        child_.send(R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":)"
                    R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                    R"("clientInfo":{"name":"mcp-fds-bench","version":"1"}}})");
        if (!receive(Clock::now() + GIVE_UP)) throw std::runtime_error("no answer to initialize");
        child_.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }

    // The soft descriptor limit of the server; its hard limit stays.
    void limit_descriptors(rlim_t soft) {
        rlimit now{};
        if (::prlimit(child_.pid(), RLIMIT_NOFILE, nullptr, &now) != 0)
            throw std::runtime_error("prlimit failed");
        if (!saved_) saved_ = now;
        now.rlim_cur = soft;
        if (::prlimit(child_.pid(), RLIMIT_NOFILE, &now, nullptr) != 0)
            throw std::runtime_error("prlimit failed");
    }

    void restore_descriptors() {
        if (saved_) ::prlimit(child_.pid(), RLIMIT_NOFILE, &*saved_, nullptr);
    }

    void send(std::string line) { child_.send(std::move(line)); }

    // The next message, or none once `deadline` has passed.
    std::optional<json> receive(Clock::time_point deadline) {
        auto line = child_.receive_until(deadline);
        if (!line) return std::nullopt;
        return json::parse(*line);
    }

private:
    kiv_mcp_bench::Child child_;
    std::optional<rlimit> saved_;
};

struct Latencies {
    std::vector<double> ms;
    double median() const {
        if (ms.empty()) return 0;
        auto sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

struct Run {
    Latencies floor;
    Latencies pings;
    int exact = 0;
    int unavailable = 0;
    int wrong = 0;
    int late = 0; // pings or reads not answered within GIVE_UP
};

std::string read_line(long id, const std::string& file) {
    return json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", {{"name", "kiv.file.read"}, {"arguments", {{"path", file}}}}}}
        .dump();
}

std::string ping_line(long n) {
    return json{{"jsonrpc", "2.0"}, {"id", fmt::format("p{}", n)}, {"method", "ping"}}.dump();
}

bool is_unavailable(const json& reply) {
    const json* error = &reply;
    for (const char* key : {"result", "structuredContent", "error"}) {
        if (!error->is_object() || !error->contains(key)) return false;
        error = &(*error)[key];
    }
    return error->value("code", "") == "UNAVAILABLE" && error->value("retry", "") == "safe";
}

Run run(const std::string& program, const fs::path& project, const std::string& file,
        const json& reference, int loops, double seconds) {
    Run out;
    Server server(program, project);
    long next_ping = 0;
    auto ping_once = [&](Latencies& into, auto&& on_other) {
        const std::string id = fmt::format("p{}", next_ping);
        const auto sent = Clock::now();
        server.send(ping_line(next_ping++));
        const auto deadline = sent + GIVE_UP;
        while (auto message = server.receive(deadline)) {
            if (message->value("id", json()) == id) {
                into.ms.push_back(ms(Clock::now() - sent));
                return;
            }
            on_other(*message);
        }
        ++out.late;
    };
    auto none = [](const json&) {};
    for (int i = 0; i < FLOOR_PINGS; ++i)
        ping_once(out.floor, none);

    server.limit_descriptors(3);
    long next_read = 0;
    int in_flight = 0;
    bool sending = true;
    auto send_read = [&] {
        server.send(read_line(++next_read, file));
        ++in_flight;
    };
    auto on_reply = [&](const json& message) {
        if (!message.contains("id") || !message["id"].is_number()) return;
        --in_flight;
        if (is_unavailable(message))
            ++out.unavailable;
        else if (message.value("result", json()) == reference)
            ++out.exact;
        else
            ++out.wrong;
        if (sending) send_read();
    };
    for (int i = 0; i < loops; ++i)
        send_read();
    const auto start = Clock::now();
    const auto stop =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Read answers until the warm-up ends, then ping with a gap between pings.
    auto serve_until = [&](Clock::time_point until) {
        while (auto message = server.receive(until))
            on_reply(*message);
    };
    serve_until(start + WARM_UP);
    while (Clock::now() < stop) {
        ping_once(out.pings, on_reply);
        serve_until(Clock::now() + PING_GAP);
    }
    sending = false;
    const auto drained = Clock::now() + GIVE_UP;
    while (in_flight > 0) {
        auto message = server.receive(drained);
        if (!message) {
            out.late += in_flight;
            break;
        }
        on_reply(*message);
    }
    server.restore_descriptors();
    return out;
}

// The read's answer with descriptors to spare: what every exact answer under the limit equals.
json reference_of(const std::string& program, const fs::path& project, const std::string& file) {
    Server server(program, project);
    server.send(read_line(1, file));
    auto reply = server.receive(Clock::now() + GIVE_UP);
    if (!reply || !reply->contains("result")) throw std::runtime_error("no answer to the read");
    return (*reply)["result"];
}

int usage() {
    std::fputs("usage: mcp-fds-bench PROJECT [--file REL] [--server PROGRAM]... [--loops 1,4,16] "
               "[--seconds S]\n"
               "       mcp-fds-bench --generate DIR\n",
               stderr);
    return 2;
}

std::vector<int> parse_loops(const std::string& text) {
    std::vector<int> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        out.push_back(std::max(1, std::atoi(text.substr(at, comma - at).c_str())));
        at = comma + 1;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> project;
    std::vector<std::string> servers;
    std::string file = "a.lua";
    std::vector<int> loops = {1, 4, 16};
    double seconds = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!arg.starts_with("--")) {
            if (project) return usage();
            project = fs::absolute(arg);
            continue;
        }
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--generate")
            return generate(fs::absolute(value));
        else if (arg == "--file")
            file = value;
        else if (arg == "--server")
            servers.push_back(value);
        else if (arg == "--loops")
            loops = parse_loops(value);
        else if (arg == "--seconds")
            seconds = std::max(1.0, std::atof(value.c_str()));
        else
            return usage();
    }
    if (!project) return usage();
    if (servers.empty()) servers.push_back(VKIV_MCP_BINARY);

    fmt::print("ping while vkiv-mcp has no descriptor left (soft limit 3) beside K loops of "
               "kiv.file.read {}, {} s each; project {}\n",
               file, seconds, project->string());
    fmt::print("goal: worst ping <= 300 ms with 4 and 16 loops\n");
    int status = 0;
    for (const auto& program : servers) {
        fmt::print("\nserver {}\n", program);
        const json reference = reference_of(program, *project, file);
        for (int k : loops) {
            const Run r = run(program, *project, file, reference, k, seconds);
            fmt::print("  K={:<3} ping median {:8.2f} ms, worst {:8.2f} ms ({} pings); idle floor "
                       "median {:.2f} ms, worst {:.2f} ms; reads: {} exact, {} UNAVAILABLE, {} "
                       "other, {} late  (load {})\n",
                       k, r.pings.median(), r.pings.worst(), r.pings.ms.size(), r.floor.median(),
                       r.floor.worst(), r.exact, r.unavailable, r.wrong, r.late,
                       kiv_bench::load_average());
            if (r.wrong > 0 || r.late > 0) status = 1;
        }
    }
    return status;
}
