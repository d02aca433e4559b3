/*
 * Runs kiv-ls as a child process, talks to it as an editor would, and prints how long its answers
 * take. Messages are JSON-RPC with a length header, sent and read over two pipes on one thread, so
 * each request blocks until its reply arrives. The session opens one script from the tree to time
 * the first diagnostics, then edits a 5,000-line script over and over, timing completion and
 * hover. The same text is also parsed in this process, to show how much of an edit's time is
 * parsing alone.
 */
#include "service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "generate.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-txt/ide.hpp"
#include "ide-kiv-txt/parse.hpp"
#include "ide-kiv-txt/text.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace txt_bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string file_uri(const fs::path& p) {
    std::string out = "file://";
    // Unsigned, because isalnum is undefined for the negative values a plain char can hold.
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// kiv-ls as a child: framed messages to its input, from its output; its standard error goes
// to a file read at the end.
class Server {
public:
    // SIGPIPE is ignored for the whole process, so that writing to a child that has died fails
    // with an error, which write() turns into an exception, instead of killing the benchmark.
    Server(const std::string& program, const fs::path& err_file) : err_file_(err_file) {
        ::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        // Close-on-exec keeps the original descriptors out of the child; the dup2 copies on its
        // standard input and output do not carry the flag. Otherwise the child would hold the
        // write end of its own input and never see it close.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.emplace_back("KIV_LS_TIMING=1");
        // Pointers are taken only once env is complete, since growing the vector could move the
        // strings they point into.
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string prog = program;
        char* argv[] = {prog.data(), nullptr};
        // Returns the error number rather than setting errno, and does not search PATH, so the
        // program must be given as a path.
        int err = ::posix_spawn(&pid_, prog.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends were closed just above. If this process kept the write end of the
        // output pipe, fill() would wait forever after the child's death instead of seeing end of
        // file.
        to_ = in[1];
        from_ = out[0];
        if (err != 0) throw std::runtime_error("cannot start " + program);
    }
    // The pipes close first, then a non-blocking wait reaps a child that has already ended. A
    // result of 0 means it is still running, so it is told to stop and waited for. The pid stays
    // reserved until it is reaped, so the signal cannot reach another process.
    ~Server() {
        ::close(to_);
        ::close(from_);
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status, 0);
        }
    }
    // A copy would close the same descriptors and wait for the same child twice.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void notify(const std::string& method, json params) {
        write({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
    }
    json request(const std::string& method, json params) {
        const int id = ++id_;
        write({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
        // Other messages read here are dropped. One with both an id and a method is a request from
        // the server, whose numbering may coincide with ours, so it is not taken for the reply. An
        // error reply has no result and yields null.
        for (;;) {
            json m = read();
            if (m.contains("id") && m["id"] == id && !m.contains("method")) return m["result"];
        }
    }
    // Reads until a notification `method` for which `accept` is true.
    template <typename Accept> json wait(const std::string& method, Accept accept) {
        // Call this straight after the notify that causes the message: a request() in between
        // could read and drop it. There is no time limit; the loop ends on a match or when fill()
        // throws.
        for (;;) {
            json m = read();
            if (m.value("method", "") == method && accept(m["params"])) return m["params"];
        }
    }
    // User and system CPU seconds the server has used so far.
    double cpu_seconds() const {
        std::ifstream stat(fmt::format("/proc/{}/stat", pid_));
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The second field is the program name in parentheses, which may itself hold spaces or
        // parentheses, so counting starts after the last one, at field 3. Fields 14 and 15 are
        // user and system time in clock ticks: 150 + 50 ticks at 100 per second are 2 s.
        auto close = text.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    std::string stderr_text() const {
        std::ifstream f(err_file_);
        return std::string((std::istreambuf_iterator<char>(f)), {});
    }

private:
    void write(const json& message) {
        // Invalid UTF-8 is replaced rather than making dump() throw. The header then counts the
        // bytes of this final text.
        const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
        const std::string frame = fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
        // A pipe may take only part of a large frame, so the rest is sent from where the last
        // write stopped.
        for (std::size_t done = 0; done < frame.size();) {
            ssize_t n = ::write(to_, frame.data() + done, frame.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("kiv-ls input closed");
            done += static_cast<std::size_t>(n);
        }
    }
    void fill() {
        char chunk[1 << 16];
        ssize_t n = ::read(from_, chunk, sizeof chunk);
        while (n < 0 && errno == EINTR)
            n = ::read(from_, chunk, sizeof chunk);
        if (n <= 0) throw std::runtime_error("kiv-ls output closed");
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    // A read from the pipe can end mid-message or run into the next one, so bytes collect in
    // buffer_ and exactly one frame is removed per call. Lowering the header's case lets any
    // spelling of the name match; 15 is the length of "content-length:", and stoul skips the space
    // after it.
    json read() {
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            fill();
        const std::string header = ide_core::unicode::lower_ascii(buffer_.substr(0, end));
        auto at = header.find("content-length:");
        if (at == std::string::npos) throw std::runtime_error("frame without length");
        const std::size_t length = std::stoul(header.substr(at + 15));
        buffer_.erase(0, end + 4);
        while (buffer_.size() < length)
            fill();
        json m = json::parse(buffer_.substr(0, length));
        buffer_.erase(0, length);
        return m;
    }

    fs::path err_file_;
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int id_ = 0;
    std::string buffer_;
};

struct Spread {
    double median = 0, p99 = 0;
};
// Takes values by rank, without interpolation. Ten values give indexes 5 and 9; up to 100 values
// the p99 is simply the largest. The empty case returns zeros before size() - 1 could wrap.
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    auto at = [&](double q) {
        return v[std::min(v.size() - 1,
                          static_cast<std::size_t>(q * static_cast<double>(v.size())))];
    };
    return {at(0.5), at(0.99)};
}

// The first `n` lines of a generated script, as many as it takes.
std::string lines_of(std::size_t n) {
    // Starts with 40 bytes per line, 200,000 for 5,000 lines, and appends more if that falls
    // short. The current size serves as the next seed, so the added text differs. Having n line
    // ends guarantees that each find below succeeds.
    std::string big = script(n * 40, 11);
    while (static_cast<std::size_t>(std::ranges::count(big, '\n')) < n)
        big += script(n * 40, static_cast<unsigned>(big.size()));
    std::size_t cut = 0;
    for (std::size_t i = 0; i < n; ++i)
        cut = big.find('\n', cut) + 1;
    return big.substr(0, cut);
}

// A line of an action block holding a command: where completion and hover are asked.
std::uint32_t action_line(const ide_kiv_txt::model::TxtDoc& doc) {
    // Takes the first match past the middle of the document, as a zero-based line, or 0 if there
    // is none.
    for (const auto& s : doc.sections)
        for (const auto& item : s.items)
            if (item.command() && item.block == ide_kiv_txt::model::Block::Action &&
                item.span.start.line > doc.line_starts.size() / 2)
                return item.span.start.line;
    return 0;
}

} // namespace

void service_figures(const std::string& kiv_ls, const fs::path& envir, double scan_floor,
                     int rounds) {
    // Case does not matter, but a path ending in a slash has an empty file name and is skipped
    // too.
    if (!ide_core::unicode::equals_ascii_ci(envir.filename().string(), "envir")) {
        fmt::print("service figures     skipped: kiv-ls finds a TXT root by its name, so the "
                   "tree must be a directory named Envir\n");
        return;
    }
    const fs::path err = fs::temp_directory_path() / fmt::format("txt-bench-{}.err", ::getpid());
    Server ls(kiv_ls, err);
    const fs::path project = envir.parent_path();
    // The protocol wants this request answered before anything else is sent.
    ls.request("initialize", {{"processId", ::getpid()},
                              {"rootUri", file_uri(project)},
                              {"capabilities", json::object()}});
    ls.notify("initialized", json::object());

    // The first scan: from the first didOpen to the first diagnostics of that script.
    fs::path first;
    for (const auto& e : fs::recursive_directory_iterator(envir / "QuestDiary"))
        if (e.is_regular_file() && e.path().extension() == ".txt") {
            first = e.path();
            break;
        }
    const std::string first_uri = file_uri(first);
    std::ifstream in(first, std::ios::binary);
    std::string first_bytes((std::istreambuf_iterator<char>(in)), {});
    const double cpu0 = ls.cpu_seconds();
    auto t = Clock::now();
    ls.notify("textDocument/didOpen",
              {{"textDocument",
                {{"uri", first_uri},
                 {"languageId", "txt"},
                 {"version", 1},
                 {"text", ide_kiv_txt::text::decode_gbk(first_bytes).text}}}});
    ls.wait("textDocument/publishDiagnostics",
            [&](const json& p) { return p["uri"] == first_uri; });
    const double first_ms = ms_since(t);
    const double first_cpu = ls.cpu_seconds() - cpu0;

    // A 5,000-line script, opened and checked once, then edited before each request.
    const std::string text = lines_of(5000);
    // Nothing is written at this path; the script exists only as the text sent to the server.
    const fs::path big = envir / "QuestDiary" / "bench-5000.txt";
    const std::string uri = file_uri(big);
    ls.notify(
        "textDocument/didOpen",
        {{"textDocument", {{"uri", uri}, {"languageId", "txt"}, {"version", 1}, {"text", text}}}});
    // Waiting here keeps the first check of the script out of the timed loop.
    ls.wait("textDocument/publishDiagnostics", [&](const json& p) { return p["uri"] == uri; });
    const auto doc = ide_kiv_txt::parse::parse(text);
    const std::uint32_t line = action_line(doc);
    // Positions are zero-based and lie between characters: in a line starting with GIVE,
    // completion is asked after "GI" and hover after "G".
    const json at_word = {{"line", line}, {"character", 2}};
    const json on_name = {{"line", line}, {"character", 1}};
    const json doc_id = {{"uri", uri}};

    std::vector<double> edited, plain, hover, reparse;
    std::size_t items = 0, lines_parsed = 0;
    const double cpu1 = ls.cpu_seconds();
    for (int i = 0; i < rounds; ++i) {
        // Each round appends one line to the original text, not to the previous edit, so the size
        // stays steady and the chosen line does not move. The change carries no range and so
        // replaces the whole document; versions go on from 2, as opening used 1.
        const std::string next = text + fmt::format("; edit {}\n", i);
        ls.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", i + 2}}},
                                             {"contentChanges", json::array({{{"text", next}}})}});
        // Started after the change is sent, so the time covers what kiv-ls still has to do with it
        // before answering.
        t = Clock::now();
        json c = ls.request("textDocument/completion",
                            {{"textDocument", doc_id}, {"position", at_word}});
        edited.push_back(ms_since(t));
        // The same request with no edit in between; the gap to the figure above is the cost of the
        // edit.
        t = Clock::now();
        c = ls.request("textDocument/completion",
                       {{"textDocument", doc_id}, {"position", at_word}});
        plain.push_back(ms_since(t));
        if (c.is_object()) items = c["items"].size();
        t = Clock::now();
        ls.request("textDocument/hover", {{"textDocument", doc_id}, {"position", on_name}});
        hover.push_back(ms_since(t));
        t = Clock::now();
        lines_parsed = ide_kiv_txt::parse::parse(next).line_starts.size();
        reparse.push_back(ms_since(t));
    }
    const double loop_cpu = ls.cpu_seconds() - cpu1;

    // The reply to shutdown is awaited before exit is sent, and only then is the error file read.
    ls.request("shutdown", nullptr);
    ls.notify("exit", nullptr);
    std::string scan_line;
    std::istringstream lines(ls.stderr_text());
    // If several lines match, the last one is kept.
    for (std::string l; std::getline(lines, l);)
        if (l.starts_with("kiv-ls: TXT scan")) scan_line = l;
    std::error_code ec;
    fs::remove(err, ec);

    const Spread e = spread(edited), p = spread(plain), h = spread(hover), r = spread(reparse);
    // scan_floor is in seconds: 250 ms against a floor of 0.1 prints as 2.5 x.
    fmt::print("kiv-ls first TXT    {:.0f} ms from didOpen to the first diagnostics, kiv-ls cpu "
               "{:.2f} s ({:.1f} x the in-process scan floor {:.0f} ms)\n",
               first_ms, first_cpu, first_ms / (scan_floor * 1e3), scan_floor * 1e3);
    fmt::print("                    its own line: {}\n", scan_line.empty() ? "(none)" : scan_line);
    fmt::print("5,000-line script   line {} of {}, {} rounds, {} completion items; kiv-ls cpu "
               "{:.2f} s\n",
               line + 1, lines_parsed, rounds, items, loop_cpu);
    fmt::print("  completion after an edit   median {:.2f} ms, p99 {:.2f} ms (re-parse and "
               "index update included)\n",
               e.median, e.p99);
    fmt::print("  completion, no edit        median {:.2f} ms, p99 {:.2f} ms\n", p.median, p.p99);
    fmt::print("  hover, no edit             median {:.2f} ms, p99 {:.2f} ms\n", h.median, h.p99);
    fmt::print("  re-parse alone, in-process median {:.2f} ms, p99 {:.2f} ms (the floor of an "
               "edit)\n",
               r.median, r.p99);
}

} // namespace txt_bench
