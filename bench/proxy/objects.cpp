/*
 * Measures the rewriting of JSON objects with very many members, first in a forked child as bytes
 * and as a parsed value, then through whole proxy programs beside `cat` alone. `objects` lists the
 * cases and prints both tables. The second one needs a fresh process image for each run: `run`
 * executes this program again with `--run`, which leads to `run_measured`, and that starts the
 * command and reports on it. Results travel back as a line of text, CPU seconds then peak MB, with
 * a negative first number for failure.
 */
#include "objects.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "in_child.hpp"
#include "kiv-ls/proxy/proxy_message.hpp"
#include "kiv-ls/proxy/proxy_paths.hpp"
#include "measure.hpp"

namespace proxy_bench {

namespace {

namespace fs = std::filesystem;

// Neither path occurs in the bodies made here, so the figures show the cost of handling the
// members, not of moving paths.
constexpr std::string_view REAL = "/home/dev/game/real";
constexpr std::string_view MIRROR = "/home/dev/game/mirror";
// The last count at which members are kept whole, one past it, and far past it.
constexpr std::size_t COUNTS[] = {65536, 65537, 200000, 600000};
// Runs of a case of a few MB; the median CPU time is shown.
constexpr int REPEAT = 5;

// A counter in base 36, lowest digit first: distinct keys, out of key order.
std::string base36(std::size_t i) {
    // 0 gives "0", since the loop runs at least once; 36 gives "01" and 37 gives "11". No two
    // counters share a key, because the digits can be read back to the number.
    std::string key;
    do {
        key += "0123456789abcdefghijklmnopqrstuvwxyz"[i % 36];
        i /= 36;
    } while (i > 0);
    return key;
}

// One object to measure, sized by member count or, when `members` is 0, by bytes. The body is
// built anew on each call to `body`, so a case in the list holds no large text.
struct Case {
    bool escaped;
    std::size_t members; // 0: as many as `bytes` hold
    std::size_t bytes;
    int repeat;

    std::string name() const {
        const char* keys = escaped ? "escaped keys" : "plain keys";
        if (members > 0) return fmt::format("{:<12} {:>7} members", keys, members);
        return fmt::format("{:<12} {:>4} MB distinct", keys, bytes / 1000000);
    }
    std::string body() const { return object_body(escaped, members, bytes); }
};

// The defaults stand for a failed run: reading an empty answer into them changes nothing, so `cpu`
// stays at -1.
struct Figures {
    double cpu = -1; // seconds; negative when the run failed
    double peak_mb = 0;
};

// Needs at least one value. Of five sorted values it takes the third; of an even number, the upper
// of the middle two.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The case's body rewritten `repeat` times in a child, as bytes or as a value: the median CPU
// seconds of one rewrite, and the peak above what the child held before it, body included (the
// relay holds it as it rewrites).
Figures rewrite(const Case& c, bool by_value) {
    const std::string answer = in_child([&] {
        const std::string body = c.body();
        // On Linux, writing 5 here resets the peak resident size to the current one, so the peak
        // of building the body doesn't count.
        std::ofstream("/proc/self/clear_refs") << "5";
        const double before = kiv_bench::status_mb(::getpid(), "VmRSS");
        std::vector<double> cpu;
        for (int i = 0; i < c.repeat; ++i) {
            const double t0 = kiv_bench::cpu_seconds();
            std::size_t out = 0;
            if (by_value) {
                auto value = ide_core::json::parse_bounded(body, 128,
                                                           ide_core::json::LoneSurrogate::Replace);
                if (value) {
                    kiv_ls::proxy::map_paths(*value, MIRROR, REAL);
                    out = ide_core::json::compact(*value).size();
                }
            } else if (auto message = kiv_ls::proxy::Message::read(body, 128)) {
                kiv_ls::proxy::Text text(body.size());
                message->rewrite(kiv_ls::proxy::PathMove(MIRROR, REAL), text);
                out = text.size();
            }
            // A rewrite that gave nothing ends the whole case with the failure answer, so no
            // median is taken over partial runs.
            if (out == 0) return std::string("-1 0");
            cpu.push_back(kiv_bench::cpu_seconds() - t0);
        }
        // The resident size before the runs already holds the body, so its size is added back
        // after the subtraction.
        const double peak = kiv_bench::status_mb(::getpid(), "VmHWM") - before +
                            static_cast<double>(body.size()) / 1e6;
        return fmt::format("{} {}", median(cpu), peak);
    });
    Figures f;
    std::istringstream(answer) >> f.cpu >> f.peak_mb;
    return f;
}

// `argv` run by a fresh image of this program (run_measured), which answers its CPU seconds
// and peak: a child's peak starts from what its parent held, and this process has held the
// largest bodies.
Figures run(const std::vector<std::string>& argv, const std::string& in, const std::string& out) {
    // The order matters to `run_measured`: after `--run` come the input file, the output file and
    // then the command. The first entry is just the program's name for exec.
    std::vector<std::string> args = {"proxy-message-bench", "--run", in, out};
    args.insert(args.end(), argv.begin(), argv.end());
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> v;
        for (std::string& arg : args)
            v.push_back(arg.data());
        v.push_back(nullptr);
        ::execv("/proc/self/exe", v.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // Reading ends when the last write end of the pipe is closed, which is why the parent closes
    // its own first. If the fork failed, no writer is left, the answer is empty and the figures
    // keep their failure defaults.
    const std::string answer = read_to_end(fds[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    Figures f;
    std::istringstream(answer) >> f.cpu >> f.peak_mb;
    return f;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each program's runs of the case through the proxy, interleaved, beside `cat` alone.
void through(const Case& c, const std::vector<std::string>& programs, const fs::path& dir) {
    // Needs at least one program, as the first one's output and CPU time are what the others are
    // compared with; `objects` returns earlier when there is none.
    const std::string message = (dir / "message").string();
    {
        // The block frees the body before the runs start, and the temporary stream is closed at
        // the end of its statement, so the file is complete when a command opens it.
        const std::string body = c.body();
        std::ofstream(message, std::ios::binary)
            << fmt::format("Content-Length: {}\r\n\r\n", body.size()) << body;
    }
    const std::string real = (dir / "r").string(), mirror = (dir / "m").string();
    // Index 0 is `cat` alone and the programs start at 1; the CPU times, peaks and output files
    // use the same numbering.
    std::vector<std::vector<std::string>> argvs = {{"cat"}};
    for (const std::string& program : programs)
        argvs.push_back({program, "luals-proxy", real, mirror, "--", "cat"});
    std::vector<std::vector<double>> cpu(argvs.size());
    std::vector<double> peak(argvs.size(), 0);
    // Every command runs once per pass, so a change in machine load during the case falls on all
    // of them rather than on one.
    for (int r = 0; r < c.repeat; ++r) {
        for (std::size_t i = 0; i < argvs.size(); ++i) {
            const Figures f = run(argvs[i], message, (dir / fmt::format("out{}", i)).string());
            cpu[i].push_back(f.cpu);
            // The peak is the highest of the passes, while the CPU time shown is their median.
            peak[i] = std::max(peak[i], f.peak_mb);
        }
    }
    // Each pass overwrites the output files, so the comparison is of the last pass's outputs.
    const std::string first = read_all((dir / "out1").string());
    const double first_cpu = median(cpu[1]);
    for (std::size_t i = 0; i < argvs.size(); ++i) {
        const double seconds = median(cpu[i]);
        const std::string output = read_all((dir / fmt::format("out{}", i)).string());
        std::string note = fmt::format("{:>11} bytes out", output.size());
        // `cat` and the first program have nothing to be compared with, so the ratio starts at the
        // second program.
        if (i > 1) {
            note += fmt::format(", {:5.2f}x the first's CPU, output {}", seconds / first_cpu,
                                output == first ? "the same" : "DIFFERS");
        }
        fmt::print("  {:<34} {:<46} {:8.3f} s cpu {:8.1f} MB peak  {}\n", i == 0 ? c.name() : "",
                   i == 0 ? std::string("cat alone (floor)") : argvs[i][0], seconds, peak[i], note);
    }
}

} // namespace

// Takes an input path, an output path and a command with its arguments, and prints the one line
// that `run` reads. The command's stdout goes to the output file and its stderr to /dev/null, so
// neither can mix with that line.
int run_measured(const std::vector<std::string>& args) {
    if (args.size() < 3) return 2;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(args[0].c_str(), O_RDONLY);
        const int out = ::open(args[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || null < 0) ::_exit(127);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (std::size_t i = 2; i < args.size(); ++i)
            argv.push_back(const_cast<char*>(args[i].c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this child together with the descendants it has waited for itself.
    // The CPU times are added up, but the resident size is that of the largest single process, not
    // a sum.
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        fmt::print("-1 0\n");
        return 1;
    }
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    // Linux gives `ru_maxrss` in kilobytes, hence the division by 1024.
    fmt::print("{} {}\n", seconds(usage.ru_utime) + seconds(usage.ru_stime),
               static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}

std::string object_body(bool escaped, std::size_t members, std::size_t bytes) {
    std::string out = R"({"jsonrpc":"2.0","method":"test/keys","params":{)";
    // A `members` above 0 decides the length and `bytes` is ignored. Otherwise members are added
    // until the text reaches `bytes`, so the body ends slightly above that size.
    for (std::size_t i = 0; members > 0 ? i < members : out.size() < bytes; ++i) {
        if (i > 0) out += ',';
        out += '"';
        for (const char c : base36(i))
            out += escaped ? fmt::format("\\u{:04x}", c) : std::string(1, c);
        out += "\":0";
    }
    return out + "}}";
}

void objects(std::size_t mb, const std::vector<std::string>& programs) {
    std::vector<Case> cases;
    for (const bool escaped : {true, false}) {
        for (const std::size_t n : COUNTS)
            cases.push_back({escaped, n, 0, REPEAT});
        // The case sized by bytes runs once: with `mb` at 50 it is a body of at least 50,000,000
        // bytes, and the median of one run is that run.
        cases.push_back({escaped, 0, mb * 1000 * 1000, 1});
    }
    fmt::print("objects of many members, rewritten once (CPU s, median of {} below {} MB; peak "
               "with the body)\n",
               REPEAT, mb);
    for (const Case& c : cases) {
        const Figures bytes = rewrite(c, false);
        const Figures value = rewrite(c, true);
        fmt::print("  {:<34} as bytes {:8.3f} s {:8.1f} MB   by value (floor) {:8.3f} s {:8.1f} "
                   "MB\n",
                   c.name(), bytes.cpu, bytes.peak_mb, value.cpu, value.peak_mb);
    }
    if (programs.empty()) return;
    char temp[] = "/tmp/proxy-objects-XXXXXX";
    if (::mkdtemp(temp) == nullptr) return;
    const fs::path dir = temp;
    // The two directories are passed to each program as its project and mirror arguments.
    fs::create_directory(dir / "r");
    fs::create_directory(dir / "m");
    fmt::print("through `PROGRAM luals-proxy R M -- cat`, each way once (CPU s of the proxy and "
               "cat, median of {} below {} MB; peak)\n",
               REPEAT, mb);
    for (const Case& c : cases)
        through(c, programs, dir);
    // With an error code given, a failed removal is not thrown, and the figures are already
    // printed by then.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace proxy_bench
