#pragma once
// kiv-ls as an editor drives it: the server process over standard input and output, its
// answers with the time they came, its diagnostics publications, its /proc figures, and the
// lines of its standard error (it runs with `KIV_LS_TIMING` set, so they hold its phase times
// and memory breakdowns).

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kiv-ls/lsp/transport.hpp"
#include "measure.hpp"

namespace ls_bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The first full check publishes in one burst; this much silence ends it.
constexpr auto QUIET = 3s;
constexpr auto PATIENCE = 30min;

inline double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The middle of the times (the upper one of an even count), 0 for none.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

struct Publication {
    Clock::time_point at;
    std::string uri;
    std::size_t count = 0;
    std::string diagnostics; // the list as its JSON text
};

struct Response {
    Clock::time_point at;
    nlohmann::json result; // null for an error
    bool error = false;
};

// The server process and what it has said.
class Server {
public:
    explicit Server(const std::string& program);
    ~Server();

    pid_t pid() const { return pid_; }
    void send(const nlohmann::json& message) { out_->send(message); }
    void notify(const char* method, const nlohmann::json& params) { out_->notify(method, params); }

    // Waits for the answer to request `id`; nothing when the server ended first.
    std::optional<Response> await_response(int id);
    // `initialize` (id 1) for the project at `root`, waiting for its answer.
    std::optional<Response> initialize(const std::string& root);
    // Sends request `method` under a fresh id and waits for its answer.
    std::optional<Response> request(const char* method, const nlohmann::json& params);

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
    Publication await_quiet();
    std::size_t published();
    std::vector<Publication> publications();
    // Waits for the process and for the last of its standard error.
    int wait();
    // Whether `count` lines of standard error starting with `lead` came, waiting for them.
    bool await_stderr(std::string_view lead, std::size_t count, Clock::duration patience);
    // Every line the server wrote to standard error so far, without its "\n".
    std::vector<std::string> stderr_lines();

private:
    void read();
    void read_stderr();

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1, err_ = -1;
    int next_id_ = 1000;
    std::unique_ptr<kiv_ls::transport::Out> out_;
    std::thread reader_;
    // Drains standard error as it comes, so that a full pipe never blocks the server.
    std::thread err_reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Publication> published_;
    std::map<int, Response> responses_;
    std::vector<std::string> err_lines_;
    bool ended_ = false;
};

using kiv_bench::cpu_of;
using kiv_bench::status_mb;

} // namespace ls_bench
