/*
 * Starts a kiv-ls process with its standard streams on three pipes and turns its output into data
 * that a benchmark can wait for. Messages go out on the caller's thread, while one thread parses
 * the frames that come back and another splits standard error into lines. Both store what they get
 * under `mutex_` and signal `changed_`, on which the waiting calls sleep. The end of the server's
 * output sets `ended_`, which releases waits for an answer or a publication. A caller initializes
 * first, and calls `wait` once the server has been told to exit.
 */
#include "driver.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "kiv-ls/lsp/uri.hpp"

namespace ls_bench {

Server::Server(const std::string& program) {
    // The environment is made before the fork: the child only calls what is safe there.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("KIV_LS_TIMING=")) env_text.emplace_back(*e);
    env_text.emplace_back("KIV_LS_TIMING=1");
    std::vector<char*> env;
    // The pointers are taken only once `env_text` is complete, since a growing vector moves its
    // strings and would leave them dangling.
    for (auto& e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    int in[2], out[2], err[2];
    // With O_CLOEXEC the server keeps only the copies dup2 makes on 0, 1 and 2; had it inherited
    // the write end of its own input, closing `to_` would never end that input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, env.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    to_ = in[1];
    from_ = out[0];
    err_ = err[0];
    out_ = std::make_unique<kiv_ls::transport::Out>(to_);
    reader_ = std::thread([this] { read(); });
    err_reader_ = std::thread([this] { read_stderr(); });
}

// The input is closed first, so that the server sees its end; both readers finish only when the
// server's pipes close. Their descriptors are closed after the joins, so that no thread reads a
// closed one.
Server::~Server() {
    ::close(to_);
    if (reader_.joinable()) reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    ::close(from_);
    ::close(err_);
}

std::optional<Response> Server::initialize(const std::string& root) {
    send({{"jsonrpc", "2.0"},
          {"id", 1},
          {"method", "initialize"},
          {"params",
           {{"processId", ::getpid()},
            {"rootUri", kiv_ls::uri::lsp_uri(root)},
            {"capabilities", nlohmann::json::object()}}}});
    return await_response(1);
}

std::optional<Response> Server::await_response(int id) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, PATIENCE, [&] { return responses_.contains(id) || ended_; });
    // Looked up again after the wait, since the answer may have come just before the end; a
    // timeout also lands here. The answer is taken out, so an id can be awaited once.
    auto it = responses_.find(id);
    if (it == responses_.end()) return std::nullopt;
    Response r = std::move(it->second);
    responses_.erase(it);
    return r;
}

std::optional<Response> Server::request(const char* method, const nlohmann::json& params) {
    const int id = next_id_++;
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    return await_response(id);
}

Publication Server::await_quiet() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Each new publication restarts the silence: with QUIET at 3 s, arrivals at 0, 2 and 4 s
        // return the last one at about 7 s.
        const std::size_t n = published_.size();
        if (changed_.wait_for(lock, QUIET, [&] { return published_.size() != n || ended_; })) {
            if (ended_) break;
            continue;
        }
        break;
    }
    return published_.empty() ? Publication{} : published_.back();
}

std::size_t Server::published() {
    std::lock_guard lock(mutex_);
    return published_.size();
}

std::vector<Publication> Server::publications() {
    std::lock_guard lock(mutex_);
    return published_;
}

int Server::wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    if (err_reader_.joinable()) err_reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Server::await_stderr(std::string_view lead, std::size_t count, Clock::duration patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] {
        // Counts from the server's start, not from this call: after two matching lines, waiting
        // for one more takes a `count` of 3.
        return static_cast<std::size_t>(
                   std::count_if(err_lines_.begin(), err_lines_.end(), [&](const std::string& l) {
                       return l.starts_with(lead);
                   })) >= count;
    });
}

std::vector<std::string> Server::stderr_lines() {
    std::lock_guard lock(mutex_);
    return err_lines_;
}

void Server::read_stderr() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(err_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        std::vector<std::string> lines;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(pending.substr(start, end - start));
        // The unfinished tail waits for the next read: "a\nb" gives the line "a" and keeps "b".
        pending.erase(0, start);
        if (lines.empty()) continue;
        {
            std::lock_guard lock(mutex_);
            for (auto& line : lines)
                err_lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    if (!pending.empty()) err_lines_.push_back(std::move(pending));
}

void Server::read() {
    kiv_ls::transport::FrameReader reader(from_);
    for (;;) {
        auto frame = reader.next();
        auto* body = std::get_if<kiv_ls::transport::FrameReader::Body>(&frame);
        if (!body) {
            if (std::holds_alternative<kiv_ls::transport::FrameReader::Dropped>(frame)) continue;
            break;
        }
        // Taken before the parse, so that parsing a large answer is not counted as the server's
        // time.
        const auto now = Clock::now();
        auto message = ide_core::json::parse_bounded(body->bytes, 256);
        if (!message) continue;
        std::lock_guard lock(mutex_);
        // An id without a method marks an answer; a request from the server has both and is passed
        // over.
        if (message->contains("id") && !message->contains("method")) {
            if ((*message)["id"].is_number_integer()) {
                const bool error = message->contains("error");
                responses_[(*message)["id"].get<int>()] = {
                    now, error ? nlohmann::json() : std::move((*message)["result"]), error};
            }
        } else if (message->value("method", "") == "textDocument/publishDiagnostics") {
            const auto& params = (*message)["params"];
            const auto list = params.value("diagnostics", nlohmann::json::array());
            published_.push_back({now, params.value("uri", ""), list.size(), list.dump()});
        }
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

} // namespace ls_bench
