// kiv-ls as an editor drives it, over standard input and output on a game project:
// "initialized" to the first diagnostics and to the diagnostics of every file, a save to its
// diagnostics, the server's peak and post-load resident memory and CPU time, and in the same
// run the one-thread parse-only time of the project's Lua bytes (the floor).
//
//   ls-bench --project DIR [--saves N] [--server PATH]
//   ls-bench --generate DIR --mb N     writes a synthetic project (the model benchmark's)

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/info.h>

#include "generate.hpp"
#include "ide-core/json.hpp"
#include "ide-kiv-model/model.hpp"
#include "ide-vfs/path.hpp"
#include "kiv-ls/transport.hpp"
#include "kiv-ls/uri.hpp"
#include "measure.hpp"
#include "sources.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The first full check publishes in one burst; this much silence ends it.
constexpr auto QUIET = 3s;
constexpr auto PATIENCE = 30min;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Publication {
    Clock::time_point at;
    std::string uri;
    std::size_t count = 0;
};

// The server process and what it has said.
class Server {
public:
    explicit Server(const std::string& program) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        out_ = std::make_unique<kiv_ls::transport::Out>(to_);
        reader_ = std::thread([this] { read(); });
    }
    ~Server() {
        ::close(to_);
        if (reader_.joinable()) reader_.join();
        ::close(from_);
    }

    pid_t pid() const { return pid_; }
    void send(const nlohmann::json& message) { out_->send(message); }
    void notify(const char* method, const nlohmann::json& params) { out_->notify(method, params); }

    // Waits for the answer to request `id`.
    void await_response(int id) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, PATIENCE, [&] { return responses_.contains(id) || ended_; });
    }
    // The first publication from index `from` on that `match`es, waiting for it.
    template <typename F>
    std::optional<Publication> await(std::size_t from, F match,
                                     Clock::duration patience = PATIENCE) {
        std::unique_lock lock(mutex_);
        std::optional<Publication> found;
        changed_.wait_for(lock, patience, [&] {
            for (std::size_t i = from; i < published_.size(); ++i)
                if (match(published_[i])) return found = published_[i], true;
            return ended_;
        });
        return found;
    }
    // The last publication once none has come for QUIET.
    Publication await_quiet() {
        std::unique_lock lock(mutex_);
        for (;;) {
            const std::size_t n = published_.size();
            if (changed_.wait_for(lock, QUIET, [&] { return published_.size() != n || ended_; })) {
                if (ended_) break;
                continue;
            }
            break;
        }
        return published_.empty() ? Publication{} : published_.back();
    }
    std::size_t published() {
        std::lock_guard lock(mutex_);
        return published_.size();
    }
    std::vector<Publication> publications() {
        std::lock_guard lock(mutex_);
        return published_;
    }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    void read() {
        kiv_ls::transport::FrameReader reader(from_);
        for (;;) {
            auto frame = reader.next();
            auto* body = std::get_if<kiv_ls::transport::FrameReader::Body>(&frame);
            if (!body) {
                if (std::holds_alternative<kiv_ls::transport::FrameReader::Dropped>(frame))
                    continue;
                break;
            }
            const auto now = Clock::now();
            auto message = ide_core::json::parse_bounded(body->bytes, 256);
            if (!message) continue;
            std::lock_guard lock(mutex_);
            if (message->contains("id") && !message->contains("method")) {
                if ((*message)["id"].is_number_integer())
                    responses_.insert((*message)["id"].get<int>());
            } else if (message->value("method", "") == "textDocument/publishDiagnostics") {
                const auto& params = (*message)["params"];
                published_.push_back({now, params.value("uri", ""),
                                      params.value("diagnostics", nlohmann::json::array()).size()});
            }
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::unique_ptr<kiv_ls::transport::Out> out_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Publication> published_;
    std::set<int> responses_;
    bool ended_ = false;
};

// A /proc/<pid>/status figure in MB ("VmRSS", "VmHWM").
double status_mb(pid_t pid, const std::string& field) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

// The process's user and system time in seconds.
double cpu_of(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

int usage() {
    std::fputs(
        "usage: ls-bench --project DIR [--saves N] [--server PATH] | --generate DIR --mb N\n",
        stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::string project_dir, generate_dir, server = KIV_LS;
    std::size_t mb = 20;
    int saves = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view a = argv[i];
        if (a == "--project")
            project_dir = argv[i + 1];
        else if (a == "--generate")
            generate_dir = argv[i + 1];
        else if (a == "--mb")
            mb = std::stoul(argv[i + 1]);
        else if (a == "--saves")
            saves = std::max(1, std::stoi(argv[i + 1]));
        else if (a == "--server")
            server = argv[i + 1];
        else
            return usage();
    }
    if (!generate_dir.empty()) return model_bench::generate_command(generate_dir, mb);
    if (project_dir.empty()) return usage();
    const std::string root = std::filesystem::absolute(project_dir).lexically_normal().string();

    Server ls(server);
    ls.send({{"jsonrpc", "2.0"},
             {"id", 1},
             {"method", "initialize"},
             {"params",
              {{"processId", ::getpid()},
               {"rootUri", kiv_ls::uri::lsp_uri(root)},
               {"capabilities", nlohmann::json::object()}}}});
    ls.await_response(1);
    const auto t0 = Clock::now();
    ls.notify("initialized", nlohmann::json::object());
    auto first = ls.await(0, [](const Publication&) { return true; });
    if (!first) {
        fmt::print(stderr, "no diagnostics came\n");
        return 1;
    }
    const Publication last = ls.await_quiet();
    const double cpu_loaded = cpu_of(ls.pid());
    const double rss_loaded = status_mb(ls.pid(), "VmRSS");
    const auto burst = ls.publications();

    // The save target: the first published Lua file, as an editor would have it open.
    std::string target;
    for (const auto& p : burst) {
        if (p.uri.ends_with(".lua")) {
            target = p.uri;
            break;
        }
    }
    std::vector<double> save_times;
    for (int i = 0; i < saves && !target.empty(); ++i) {
        const std::size_t from = ls.published();
        const auto t = Clock::now();
        ls.notify("textDocument/didSave", {{"textDocument", {{"uri", target}}}});
        auto got = ls.await(from, [&](const Publication& p) { return p.uri == target; });
        if (!got) break;
        save_times.push_back(seconds(got->at - t));
        // The full check 2 s later publishes in one burst at its end; the next save waits for
        // it, or for three times the first check when the project has nothing to publish.
        const std::size_t after = ls.published();
        if (ls.await(
                after, [](const Publication&) { return true; }, 2s + 3 * (last.at - t0)))
            ls.await_quiet();
    }
    const double peak = status_mb(ls.pid(), "VmHWM");
    const double cpu_all = cpu_of(ls.pid());
    ls.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}});
    ls.await_response(2);
    ls.notify("exit", nlohmann::json::object());
    const int code = ls.wait();

    // The floor, after the server is gone so that nothing competes with it.
    auto project = ide_kiv_project::KivProject::open(root);
    if (!project) {
        fmt::print(stderr, "not a project: {}\n", root);
        return 1;
    }
    auto model = ide_kiv_model::KivModel::build(*project, {});
    const auto sources = model_bench::model_sources(model);
    const model_bench::Timing floor = model_bench::parse_only(sources.texts, 3);

    std::sort(save_times.begin(), save_times.end());
    const double first_s = seconds(first->at - t0);
    const double all_s = seconds(last.at - t0);
    std::set<std::string> files;
    std::size_t diagnostics = 0;
    for (const auto& p : burst) {
        files.insert(p.uri);
        diagnostics += p.count;
    }
    const unsigned cores = static_cast<unsigned>(tbb::info::default_concurrency());
    fmt::print("project              {}\n", root);
    fmt::print("Lua files, bytes     {} files, {:.1f} MB\n", sources.texts.size(),
               static_cast<double>(sources.bytes) / 1048576.0);
    fmt::print("machine              {} cores, load {}\n", cores, kiv_bench::load_average());
    fmt::print("floor (parse, 1 thr) {:.3f} s   (cpu {:.3f} s)\n", floor.wall, floor.cpu);
    fmt::print("first diagnostics    {:.3f} s   ({:.2f} x floor; goal <= 0.5 x floor: {})\n",
               first_s, first_s / floor.wall, verdict(first_s <= 0.5 * floor.wall));
    fmt::print("every file's         {:.3f} s   ({} files published, {} diagnostics)\n", all_s,
               files.size(), diagnostics);
    if (save_times.empty()) {
        fmt::print("save -> diagnostics  not measured (no Lua file was published)\n");
    } else {
        const double median = save_times[save_times.size() / 2];
        fmt::print("save -> diagnostics  {:.0f} ms median, {:.0f} ms best of {} ({} ms debounce "
                   "included; goal <= 400 ms: {})\n",
                   median * 1000, save_times.front() * 1000, save_times.size(),
                   std::chrono::milliseconds(150).count(), verdict(median <= 0.4));
    }
    fmt::print("resident after load  {:.1f} MB   (goal <= 300 MB: {})\n", rss_loaded,
               verdict(rss_loaded <= 300));
    fmt::print("peak RSS             {:.1f} MB\n", peak);
    fmt::print("server cpu           {:.2f} s to load and check, {:.2f} s in all\n", cpu_loaded,
               cpu_all);
    fmt::print("server exit code     {}\n", code);
    return 0;
}
