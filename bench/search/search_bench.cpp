// kiv.search against ripgrep over the same tree, in the same run, on the same cores.
//
//   search-bench --tree DIR [--literal TEXT] [--regex PATTERN] [--common TEXT] [--read REL]
//                [--cpus "0;0-3"] [--repeat N]
//   search-bench --generate DIR [--mb N]   writes the model benchmark's game project (GBK server
//                                          scripts; 100 MB gives the large one)
//   search-bench                           the large game project, generated once into the
//                                          build directory
//   search-bench ... --long DIR            also the long-line case on DIR (by default a tree of
//                                          long-line files generated once into the build
//                                          directory); --only long runs that case alone,
//                                          --only family its files of one long line alone
//   search-bench --generate-long DIR       writes the long-line tree
//   search-bench --overrun                 how long past the 30-second limit a call ends whose
//                                          line of 2 MiB a pattern makes costly at every place,
//                                          and how soon after a cancellation (a project written
//                                          into the build directory)
//
// First the match sets: for every ASCII query, the lines of all our pages against those of
// `rg` and `rg -E gbk` (with --max-filesize 2M --no-ignore --hidden and our skipped directories).
// Then, for each core set (taskset; ripgrep runs as our child, so on the same cores, with -j the
// number of cores), runs alternate between us and each floor and the medians are printed, each
// with its ratio (ours / floor): an absent literal against `rg -F` and `rg -E gbk -F`, an absent
// regular expression against `rg` and `rg -E gbk`, a caseless absent literal against `rg -F -i`
// and `rg -E gbk -F -i`, the first page of a common literal against `rg -F … | head -n 50`
// (times only: ripgrep's order differs). Last, how much faster the largest core set scans than
// the smallest. The machine's load goes with every figure.
//
// The long-line case: files with lines of 20 KB and 160 KB (hex blobs, runs of CJK text, minified
// Lua) beside short lines, and patterns a long line makes the engine try at every place; and
// files of short lines where the byte a match needs is rare (random letters, every thousandth
// line ending in X) or base64 lines, with patterns that try every place of a line at length. Each
// file's text is matched as kiv.search matches it and, as the floor, one line at a time, with
// the goal that the first takes at most twice the floor or the floor and 5 ms; then kiv.search
// over the tree against `rg` and `rg -E gbk`. Last, files of one long line (`a=1;` repeated, and
// minified Lua of 0.5 and 2 MB) with patterns a developer types ("lines that end in `;`"), each
// against one engine call per line with the engine's own match limit, as a search without a
// line budget makes it: the same answer, in at most twice its time and 5 ms; and `(a+)+b` on
// lines whose later starts are costly or whose cheap and costly stretches alternate, each of which
// gives up within 1.5 s.

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include "generate.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-mcp/file_read.hpp"
#include "ide-mcp/loading.hpp"
#include "ide-mcp/runtime.hpp"
#include "ide-mcp/search.hpp"
#include "ide-mcp/search_match.hpp"
#include "ide-vfs/encoding.hpp"
#include "measure.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Project = std::shared_ptr<const ide_kiv_project::KivProject>;

const fs::path BUILD_DIR = KIV_SEARCH_BENCH_DIR;
constexpr std::size_t LARGE_MB = 100;

struct Options {
    fs::path tree;
    std::string literal = "zq_absent_literal_needle";
    std::string regex = "zq_absent_\\d+_needle";
    std::string common = "local";
    std::optional<std::string> read;
    std::string cpus = "0;0-3";
    int repeat = 5;
    bool pinned = false;
    fs::path long_tree;
    std::string only; // "long" or "large": that case alone
};

// The patterns of the long-line case: each has a part that runs along a long line of word
// characters, and needs a byte such a line lacks.
// Then those of files of short lines, each of which lacks that byte but a few.
const std::vector<std::string> LONG_PATTERNS = {"(\\w+\\.)+\\w+\\(", "(?:\\w|\\.)+:\\w+\\(",
                                                "(?:[\\w.])*ZS",     "[a-z]*[a-z]*[a-z]*[a-z]*\\bX",
                                                "\\w+.*X",           "\\w+.*==",
                                                "\\w{2,}\\b-"};

std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

double ms_since(kiv_bench::Clock::time_point start) {
    return kiv_bench::seconds_since(start) * 1000;
}

std::string out_file() {
    return (fs::temp_directory_path() / fmt::format("kiv-search-bench-{}.out", ::getpid()))
        .string();
}

// ripgrep over the tree as we walk it: the same size limit and skipped directories, nothing
// ignored for being hidden or listed in an ignore file.
std::string rg_command(const Options& o, std::string_view flags, std::string_view query,
                       std::optional<int> threads) {
    std::string threads_flag = threads ? fmt::format(" -j{}", *threads) : "";
    return fmt::format("rg --no-config --no-messages --max-filesize 2M --no-ignore --hidden "
                       "-g '!.git/' -g '!target/' -g '!node_modules/' -n --no-heading{} {} -- "
                       "{} {}",
                       threads_flag, flags, shell_quoted(query), shell_quoted(o.tree.string()));
}

// ---- match sets ----

std::set<std::string> our_lines(const Project& project, json args) {
    std::set<std::string> out;
    args["max_results"] = 500;
    for (;;) {
        auto result = ide_mcp::search(ide_mcp::ToolContext{}, args, project);
        if (!result) {
            fmt::print("  our search failed: {}\n", result.error().message);
            return out;
        }
        const json& page = *result->structured;
        for (const auto& m : page["matches"])
            out.insert(fmt::format("{}:{}", m["path"].get<std::string>(), m["line"].get<int>()));
        if (page["complete"] == true) return out;
        args["cursor"] = page["nextCursor"];
    }
}

std::set<std::string> rg_lines(const Options& o, const std::string& command) {
    std::set<std::string> out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return out;
    const std::string prefix = o.tree.string() + "/";
    std::string line;
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        line += buffer;
        if (line.empty() || line.back() != '\n') continue;
        // path:line:text
        std::string_view row = line;
        if (row.starts_with(prefix)) row.remove_prefix(prefix.size());
        const auto first = row.find(':');
        const auto second = first == std::string_view::npos ? first : row.find(':', first + 1);
        if (second != std::string_view::npos) out.insert(std::string(row.substr(0, second)));
        line.clear();
    }
    return out;
}

void compare_sets(const Options& o, const Project& project, std::string_view name, const json& args,
                  std::string_view rg_flags) {
    const std::set<std::string> ours = our_lines(project, args);
    for (std::string_view gbk : {"", "-E gbk "}) {
        const std::string flags = fmt::format("{}{}", gbk, rg_flags);
        const std::set<std::string> theirs =
            rg_lines(o, rg_command(o, flags, args["query"].get<std::string>(), std::nullopt));
        std::vector<std::string> only_ours;
        std::vector<std::string> only_theirs;
        std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                            std::back_inserter(only_ours));
        std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(),
                            std::back_inserter(only_theirs));
        if (only_ours.empty() && only_theirs.empty()) {
            fmt::print("  {:<28} rg {:<12} identical, {} lines\n", name, flags, ours.size());
            continue;
        }
        fmt::print("  {:<28} rg {:<12} DIFFER: {} lines ours only, {} rg's only (of {} / {})\n",
                   name, flags, only_ours.size(), only_theirs.size(), ours.size(), theirs.size());
        for (std::size_t i = 0; i < std::min<std::size_t>(3, only_ours.size()); ++i)
            fmt::print("      ours only: {}\n", only_ours[i]);
        for (std::size_t i = 0; i < std::min<std::size_t>(3, only_theirs.size()); ++i)
            fmt::print("      rg's only: {}\n", only_theirs[i]);
    }
}

// ---- timing, on the cores this process is pinned to ----

int pinned_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One of ours against its floors: all pages (or the first only), the floors as shell commands.
struct Row {
    std::string name;
    json args;
    bool first_page_only = false;
    std::vector<std::pair<std::string, std::string>> floors; // label, command
};

double time_ours(const Project& project, const Row& row, std::size_t& hits, double& cpu) {
    json args = row.args;
    if (!row.first_page_only) args["max_results"] = 500;
    hits = 0;
    const double cpu_before = kiv_bench::cpu_seconds();
    const auto start = kiv_bench::Clock::now();
    for (;;) {
        auto result = ide_mcp::search(ide_mcp::ToolContext{}, args, project);
        if (!result) {
            fmt::print("  {} failed: {}\n", row.name, result.error().message);
            std::exit(1);
        }
        const json& page = *result->structured;
        hits += page["matches"].size();
        if (row.first_page_only || page["complete"] == true) break;
        args["cursor"] = page["nextCursor"];
    }
    const double ms = ms_since(start);
    cpu = kiv_bench::cpu_seconds() - cpu_before;
    return ms;
}

// CPU seconds (user and system) of the children waited for so far.
double children_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double time_shell(const std::string& command, double& cpu) {
    const double cpu_before = children_cpu_seconds();
    const auto start = kiv_bench::Clock::now();
    if (std::system(command.c_str()) == -1) return -1;
    const double ms = ms_since(start);
    cpu = children_cpu_seconds() - cpu_before;
    return ms;
}

// ---- the long-line case ----

void put(const fs::path& path, const std::string& utf8, bool gbk) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    if (gbk) {
        out << ide_vfs::encoding::encode(utf8, ide_vfs::encoding::GBK()).value_or(utf8);
    } else {
        out << utf8;
    }
}

std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes)
        out += piece;
    return out;
}

// Short lines of ordinary code, as around a long line in a real script.
std::string short_lines(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += fmt::format("local v{} = ZS.mirror.get(actor, \"m{}\") or {}\n", i, i, i);
        out += fmt::format("if v{} > 3 then kiv.util.call(v{}) end\n", i, i);
        out += "-- 说明：玩家等级\n";
    }
    return out;
}

// Files of one line, kept under target/, which kiv.search and the ripgrep runs pass over, so that
// the rows of the tree stay those of the files above.
const fs::path ONE_LINE_DIR = "target/one-line";

// Minified Lua of exactly `bytes` bytes on one line, ending in blanks and an `x`.
std::string minified_lua(std::size_t bytes) {
    std::string out;
    for (std::size_t i = 1;; ++i) {
        std::string statement;
        switch (i % 3) {
        case 0:
            statement = fmt::format(
                "local v{0}=ZS.mirror.get(b,\"k{0}\");if v{0} then kiv.util.call(v{0},c.d) end;",
                i);
            break;
        case 1:
            statement = fmt::format("for i=1,#t{0} do s=s+t{0}[i] end;", i);
            break;
        default:
            statement = fmt::format("print(\"值{}\");", i);
        }
        if (out.size() + statement.size() + 1 > bytes) break;
        out += statement;
    }
    out.append(bytes - 1 - out.size(), ' ');
    return out + "x";
}

// At least `bytes` bytes of statements on one line, the `i`-th (from 1) formatted from
// `statements[i % statements.size()]` with `i`.
std::string cycled(std::size_t bytes, std::span<const std::string_view> statements) {
    std::string out;
    for (std::size_t i = 1; out.size() < bytes; ++i)
        out += fmt::format(fmt::runtime(statements[i % statements.size()]), i);
    return out;
}

// Minified Lua of about `bytes` bytes on one line that holds `~=` and no `==`.
std::string minified_unequal(std::size_t bytes) {
    constexpr std::string_view STATEMENTS[] = {
        "local v{0}=ZS.mirror.get(b,\"k{0}\");if v{0}~=nil then kiv.util.call(v{0},c.d) end;",
        "for i=1,#t{0} do s=s+t{0}[i] end;", "print(\"v{0}\");",
        "function f{0}(a,b) return a~=b end;"};
    std::string out = cycled(bytes, STATEMENTS);
    out.resize(bytes);
    return out;
}

// About `bytes` bytes of base64 of random bytes, on one line without `zzz`.
std::string base64_line(std::size_t bytes) {
    constexpr std::string_view BASE64 =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t seed = 4242;
    while (out.size() < bytes) {
        seed = seed * 1103515245 + 12345;
        const char c = BASE64[(seed >> 16) % 64];
        out += c == 'z' && out.ends_with("zz") ? 'y' : c;
    }
    return out;
}

// The patterns of a family whose starts may be anywhere on a line, each on files of one long line
// of minified code, `a=1;` repeats and base64 (a first line holds every pattern's literals, so
// that the file is searched; the long line holds none of them); then a few patterns, each on
// its own file.
const std::vector<std::string> FAMILY_PATTERNS = {
    "\\w+.*==", "[a-z]+.*==", "\\w+\\s*.*==",   "\\d+.*==",    "\\w+.*?==", "\\w+.+==",
    "\\S+.*==", "(\\w+).*==", "\\b\\w+\\b.*==", "\\w+[^;]*==", "local.*==", "[a-z_]+\\(.*=="};
const std::string FAMILY_FIRST_LINE = "local zzz = a==b and f(x);\n";

std::vector<std::pair<std::string, std::string>> family_files() {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t kb : {20, 200, 700, 2000}) {
        out.emplace_back(fmt::format("family_min_{}k.lua", kb), minified_unequal(kb * 1000));
        out.emplace_back(fmt::format("family_semi_{}k.lua", kb), repeated("a=1;", kb * 1000));
        out.emplace_back(fmt::format("family_base64_{}k.lua", kb), base64_line(kb * 1000));
    }
    // Long lines that hold the text every match needs, so that the engine runs over them.
    for (std::size_t kb : {700, 2000})
        out.emplace_back(fmt::format("family_min_eq_first_{}k.lua", kb),
                         "== " + minified_unequal(kb * 1000));
    out.emplace_back("family_semi_x_10k.lua", repeated("a=1;", 2499 * 4) + "x");
    out.emplace_back("family_a19.lua", std::string(19, 'a') + "=x");
    return out;
}

const std::vector<std::pair<std::string, std::string>> FAMILY_OWN_FILES = {
    {"\\w+.*\\w+zzz", "family_base64_2000k.lua"},
    {"\\S+=\\S+;$", "family_semi_x_10k.lua"},
    {"(?:a+)+x", "family_a19.lua"}};

void write_family_files(const fs::path& dir) {
    for (const auto& [name, line] : family_files())
        put(dir / name, FAMILY_FIRST_LINE + line, false);
}

// Minified Lua of exactly `bytes` bytes on one line with `local`, `Local`, `LOCAL` and `nil`
// all along, without a capital S and not ending in `nil`.
std::string minified_words(std::size_t bytes) {
    constexpr std::string_view STATEMENTS[] = {
        "local v{0}=zs.mirror.get(b,\"k{0}\");if v{0}~=nil then kiv.util.call(v{0},c.d) end;",
        "for i=1,#t{0} do s=s+t{0}[i] end;", "print(\"Local {0}\");", "LOCAL_CACHE[{0}]=nil;",
        "function f{0}(a,b) return a~=b end;"};
    std::string out = cycled(bytes, STATEMENTS);
    out.resize(bytes - 4);
    return out + " end";
}

// Patterns of words and dots whose first start runs to the line's end and back (through a
// lookahead, `$` or a long backtrack), so that any call costs about what the engine's own call
// over the whole line does; each with ignore-case or not, on minified lines of 3-100 KB.
const std::vector<std::pair<std::string, bool>> WORDS_PATTERNS = {
    {"local\\b.*\\w(?=.*nil)$", false},
    {"(?-i)LOCAL.*[a-z](?=.*nil)\\Z", true},
    {"local .*=.*nil$", false},
    {"LOCAL .*=.*nil$", true},
    {"Local.{0,}(?=\\d)[^x]*(?=.*S)", false}};

std::vector<std::pair<std::string, std::string>> words_files() {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t kb : {3, 40, 60, 100})
        out.emplace_back(fmt::format("words_min_{}k.lua", kb), minified_words(kb * 1000));
    return out;
}

// Minified Lua of exactly `bytes` bytes on one line, with calls, `==`, `if`, `then` and `end;` all
// along, ending in neither `;` nor `then` nor `==`: patterns of leading repeats, dots and a tail
// at the line's end try every start on it.
std::string minified_calls(std::size_t bytes) {
    constexpr std::string_view STATEMENTS[] = {
        "local v{0}=zs.mirror.get(b,\"k{0}\");if v{0}==1 then kiv.util.call(v{0},c.d) end;",
        "for i=1,#t{0} do s=s+t{0}[i] end;", "print(\"值{0}\");",
        "function f{0}(a,b) return a==b or nil end;"};
    std::string out = cycled(bytes, STATEMENTS);
    out.resize(bytes - 3);
    // No character cut in two.
    while (static_cast<unsigned char>(out.back()) >= 0x80)
        out.pop_back();
    out.resize(bytes - 3, ' ');
    return out + "--x";
}

// Patterns of leading repeats the JIT fails early, dots and a tail, on minified lines of 2, 10, 40
// and 100 KB (and 2 MB where marked): the engine's own call answers each in milliseconds.
const std::vector<std::pair<std::string, bool>> LEADING_PATTERNS = {
    {"[\\w.]+.*\\d;$", false},     {"\\w{1,}.*\\d;$", false},      {"\\p{L}+.*\\d;$", false},
    {"(?i)\\w+.*\\d;$", false},    {"\\w+.*\\d;$", false},         {"(\\w+).*\\d;$", false},
    {"\\w+\\.\\w+.*end;$", false}, {"[a-z]+\\..*\\bthen$", false}, {"\\d+.*==$", true},
    {"if\\s+.*==\\s*nil", true}};

std::vector<std::pair<std::string, std::string>> leading_files() {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t kb : {2, 10, 40, 100, 2000})
        out.emplace_back(fmt::format("calls_min_{}k.lua", kb), minified_calls(kb * 1000));
    return out;
}

void write_one_line_files(const fs::path& dir) {
    put(dir / "semi_100k.lua", repeated("a=1;", 100'000) + "x", false);
    put(dir / "semi_200k.lua", repeated("a=1;", 200'000) + "x", false);
    put(dir / "min_505531.lua", minified_lua(505'531), false);
    put(dir / "min_2022023.lua", minified_lua(2'022'023), false);
    write_family_files(dir);
    for (const auto& [name, line] : words_files())
        put(dir / name, line, false);
    for (const auto& [name, line] : leading_files())
        put(dir / name, line, false);
}

// The long-line tree: for 20 KB and 160 KB lines, a hex blob, a run of CJK text (UTF-8 on the
// client, GBK on the server), a call after a long hex argument, and minified Lua, each among
// short lines.
int generate_long(const fs::path& root) {
    put(root / ".kiv/project.toml",
        "[roles]\nserver_envir = \"Mir200/Envir\"\nserver_kiv = \"Mir200/Envir/kiv\"\n"
        "client_dev = \"client\"\n\n[[encoding]]\npath = \"Mir200/**\"\nencoding = \"gbk\"\n",
        false);
    std::string hex;
    for (std::size_t i = 0; hex.size() < 160 * 1024; ++i)
        hex += "0123456789abcdef"[(i * 7 + i / 16) % 16];
    const fs::path server = "Mir200/Envir/kiv/dev/公共";
    for (std::size_t kb : {20, 160}) {
        const std::string blob = hex.substr(0, kb * 1024);
        const std::string cjk = repeated("玩家等级装备背包任务奖励", kb * 1024);
        const std::string minified = repeated(
            "local a=ZS.mirror.get(b,\"k\");if a then kiv.util.call(a,c.d) end;", kb * 1024);
        const std::string around = short_lines(40);
        put(root / fmt::format("client/scripts/blob_{}k.lua", kb),
            around + "local blob = \"" + blob + "\"\n" + around + "kiv.util.call(1)\n", false);
        put(root / fmt::format("client/scripts/cjk_{}k.lua", kb),
            around + "local text = \"" + cjk + "\"\n" + around, false);
        put(root / server / fmt::format("cjk_{}k.lua", kb),
            around + "local text = \"" + cjk + "\"\n" + around, true);
        put(root / fmt::format("client/scripts/tail_{}k.lua", kb),
            around + "kiv.util.load(\"" + blob + "\")\n" + around, false);
        put(root / fmt::format("client/scripts/min_{}k.lua", kb), minified + "\n" + around, false);
    }
    // 30,000 lines of 64 random letters without x, every thousandth ending in X.
    std::uint32_t seed = 12345;
    const auto random_below = [&](std::uint32_t n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % n;
    };
    std::string letters;
    for (int line = 1; line <= 30'000; ++line) {
        for (int k = 0; k < 63; ++k)
            letters += "abcdefghijklmnopqrstuvwyz"[random_below(25)];
        letters += line % 1000 == 0 ? 'X' : "abcdefghijklmnopqrstuvwyz"[random_below(25)];
        letters += '\n';
    }
    put(root / "client/scripts/rare_x.lua", letters, false);
    // A 2 MB PEM-style file: 64-character base64 lines, the last one padded.
    constexpr std::string_view BASE64 =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    while (pem.size() < 2'000'000) {
        for (int k = 0; k < 64; ++k)
            pem += BASE64[random_below(64)];
        pem += '\n';
    }
    pem += "QUJDRA==\n-----END CERTIFICATE-----\n";
    put(root / "client/scripts/pem.lua", pem, false);
    write_one_line_files(root / ONE_LINE_DIR);
    fmt::print("wrote the long-line tree into {}\n", root.string());
    return 0;
}

void run_one_line(const Options& o, const ide_kiv_project::KivProject& project);

void run_long(const Options& o, int cores) {
    auto opened = ide_kiv_project::KivProject::open(o.long_tree);
    if (!opened) {
        fmt::print("{} is no project\n", o.long_tree.string());
        return;
    }
    const Project project = std::move(opened);
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(o.long_tree)) {
        if (e.is_regular_file() && e.path().extension() == ".lua" &&
            !e.path().lexically_relative(o.long_tree).string().starts_with("target/"))
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    fmt::print("long lines, {}: each file's text as kiv.search matches it, against one line at a "
               "time (goal: at most 2 x that or that + 5 ms), load {}\n",
               o.long_tree.string(), kiv_bench::load_average());
    if (!fs::exists(o.long_tree / "client/scripts/rare_x.lua"))
        fmt::print("  (a tree written before the files of short lines: write it again with "
                   "--generate-long)\n");
    int missed = 0;
    for (const std::string& pattern : LONG_PATTERNS) {
        auto matcher = ide_mcp::LineMatcher::compile({pattern, true, false}, 1 << 20, 1 << 20);
        if (!matcher) {
            fmt::print("  {} does not compile: {}\n", pattern, matcher.error());
            continue;
        }
        fmt::print("  {}\n", pattern);
        for (const fs::path& path : files) {
            auto loaded = ide_mcp::load(*project->classifier, path);
            if (!loaded) continue;
            const std::string& text = loaded->text;
            using Method = ide_mcp::LineMatcher::Method;
            std::vector<double> ours;
            std::vector<double> floor;
            std::size_t hits = 0;
            std::size_t floor_hits = 0;
            bool gave_up = false;
            for (int i = 0; i < o.repeat; ++i) {
                auto start = kiv_bench::Clock::now();
                const ide_mcp::FileHits found = matcher->search(text, 0, Method::best);
                ours.push_back(ms_since(start));
                hits = found.hits.size();
                start = kiv_bench::Clock::now();
                const ide_mcp::FileHits alone = matcher->search(text, 0, Method::lines);
                floor.push_back(ms_since(start));
                floor_hits = alone.hits.size();
                gave_up = found.gave_up.has_value() || alone.gave_up.has_value();
            }
            const double mine = median(ours);
            const double alone = median(floor);
            const bool met =
                mine <= std::max(2 * alone, alone + 5) && hits == floor_hits && !gave_up;
            if (!met) ++missed;
            fmt::print("    {:<44} {:8.3f} ms  line at a time {:8.3f} ms  ratio {:6.2f}  "
                       "{} hit(s){}\n",
                       fs::relative(path, o.long_tree).string(), mine, alone, mine / alone, hits,
                       gave_up ? "  GAVE UP"
                       : met   ? ""
                               : "  GOAL MISSED");
        }
    }
    fmt::print("  {} goal(s) missed\n", missed);
    fmt::print("  kiv.search over the tree, all pages, against ripgrep on {} core(s):\n", cores);
    Options tree = o;
    tree.tree = o.long_tree;
    for (const std::string& pattern : LONG_PATTERNS)
        compare_sets(tree, project, pattern, {{"query", pattern}, {"regex", true}}, "");
    const std::string out = out_file();
    for (const std::string& pattern : LONG_PATTERNS) {
        const Row row{pattern,
                      {{"query", pattern}, {"regex", true}},
                      false,
                      {{"rg", rg_command(tree, "", pattern, cores) + " > " + out},
                       {"rg -E gbk", rg_command(tree, "-E gbk", pattern, cores) + " > " + out}}};
        std::size_t hits = 0;
        double cpu = 0;
        std::vector<double> ours;
        std::map<std::string, std::vector<double>> floors;
        for (int i = 0; i < o.repeat; ++i) {
            ours.push_back(time_ours(project, row, hits, cpu));
            for (const auto& [label, command] : row.floors)
                floors[label].push_back(time_shell(command, cpu));
        }
        fmt::print("    {:<28} ours {:8.1f} ms ({} hits)", pattern, median(ours), hits);
        for (const auto& [label, command] : row.floors)
            fmt::print("  {} {:8.1f} ms", label, median(floors[label]));
        fmt::print("\n");
    }
    std::error_code ec;
    fs::remove(out, ec);
    run_one_line(o, *project);
}

// The answer of one line: whether it holds a match, or the engine gave up on it.
enum class LineAnswer : std::uint8_t { none, hit, gave_up };

// How long the engine's own calls over one file may take before the bench stops waiting for them.
constexpr int REFERENCE_SECONDS = 20;

// Each line as a search without a line budget matches it: one engine call with the engine's own
// match limit; with its time, call by call. None where the calls took over REFERENCE_SECONDS:
// they run in a child process, since one call cannot be stopped.
std::optional<std::vector<LineAnswer>> reference_answers(const ide_core::regex::Regex& re,
                                                         std::string_view text, double& ms) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        close(fds[0]);
        std::vector<LineAnswer> out;
        ide_core::regex::Regex::Scanner scanner(re);
        double took = 0;
        for (std::size_t pos = 0; pos < text.size();) {
            std::size_t nl = text.find('\n', pos);
            const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
            std::string_view line = text.substr(pos, end - pos);
            if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            const auto start = kiv_bench::Clock::now();
            const auto found = scanner.find(line, 0);
            took += ms_since(start);
            out.push_back(!found   ? LineAnswer::gave_up
                          : *found ? LineAnswer::hit
                                   : LineAnswer::none);
            if (!found) break;
            pos = nl == std::string_view::npos ? text.size() : nl + 1;
        }
        std::string message(reinterpret_cast<const char*>(&took), sizeof took);
        message.append(reinterpret_cast<const char*>(out.data()), out.size());
        for (std::size_t done = 0; done < message.size();) {
            const ssize_t put = write(fds[1], message.data() + done, message.size() - done);
            if (put <= 0) _exit(1);
            done += static_cast<std::size_t>(put);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string message;
    const auto deadline = kiv_bench::Clock::now() + std::chrono::seconds(REFERENCE_SECONDS);
    bool over = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - kiv_bench::Clock::now());
        if (left.count() <= 0) {
            over = true;
            break;
        }
        pollfd ready{fds[0], POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[65536];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        message.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (over) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (over || message.size() < sizeof ms) return std::nullopt;
    std::memcpy(&ms, message.data(), sizeof ms);
    std::vector<LineAnswer> out(message.size() - sizeof ms);
    std::memcpy(out.data(), message.data() + sizeof ms, out.size());
    return out;
}

// The same from kiv.search's matching: the lines before the one given up on, then that one.
std::vector<LineAnswer> our_answers(const ide_mcp::FileHits& found, std::size_t lines) {
    std::vector<LineAnswer> out(lines, LineAnswer::none);
    for (const auto& hit : found.hits)
        out[hit.index] = LineAnswer::hit;
    if (found.gave_up) {
        out.resize(found.gave_up->second);
        out.back() = LineAnswer::gave_up;
    }
    return out;
}

// Both answers for a file and their medians over `repeat` runs: kiv.search's matching and one
// engine call per line. Where the engine's calls took over REFERENCE_SECONDS, `over` is set,
// `theirs` is empty and their time is that bound.
struct Timed {
    std::vector<LineAnswer> mine, theirs;
    double ours_ms, floor_ms;
    bool over = false;
};
Timed time_both(const ide_mcp::LineMatcher& matcher, const ide_core::regex::Regex& reference,
                std::string_view text, int repeat) {
    Timed out;
    std::vector<double> ours, floor;
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
                       (text.empty() || text.ends_with('\n') ? 0 : 1);
    for (int i = 0; i < repeat; ++i) {
        if (!out.over) {
            double ms = 0;
            auto theirs = reference_answers(reference, text, ms);
            if (theirs) {
                out.theirs = *std::move(theirs);
                floor.push_back(ms);
            } else {
                out.over = true;
                out.theirs.clear();
                floor.assign(1, REFERENCE_SECONDS * 1000.0);
            }
        }
        const auto start = kiv_bench::Clock::now();
        const ide_mcp::FileHits found = matcher.search(text, 0);
        ours.push_back(ms_since(start));
        out.mine = our_answers(found, out.over ? lines : out.theirs.size());
    }
    out.ours_ms = median(ours);
    out.floor_ms = median(floor);
    return out;
}

// Patterns, each with ignore-case or not, on files of `dir`.
struct PatternRun {
    std::string pattern;
    bool ignore_case = false;
    std::vector<std::string> files;
};

// Each pattern on its files against one engine call per line with the engine's own match limit;
// the goals missed.
int run_against_one_call(const Options& o, const ide_kiv_project::KivProject& project,
                         const fs::path& dir, const std::vector<PatternRun>& runs) {
    int missed = 0;
    for (const auto& [pattern, caseless, names] : runs) {
        auto matcher = ide_mcp::LineMatcher::compile({pattern, true, caseless}, 1 << 20, 1 << 20);
        auto reference = ide_core::regex::Regex::try_compile(
            pattern, {.case_insensitive = caseless, .offset_limit = true});
        if (!matcher || !reference) continue;
        fmt::print("    {}{}\n", pattern, caseless ? "  (ignore case)" : "");
        for (const std::string& name : names) {
            auto loaded = ide_mcp::load(*project.classifier, dir / name);
            if (!loaded) continue;
            const std::string& text = loaded->text;
            const auto [mine, theirs, a, b, over] = time_both(*matcher, *reference, text, o.repeat);
            const auto gave_up = [](const std::vector<LineAnswer>& v) {
                return !v.empty() && v.back() == LineAnswer::gave_up;
            };
            // A line turned down for lacking what every match needs, where the engine gave up
            // on it, is answered, not missed.
            const bool screened = gave_up(theirs) && !gave_up(mine) &&
                                  mine.size() >= theirs.size() &&
                                  std::equal(theirs.begin(), theirs.end() - 1, mine.begin());
            // Where the engine's own calls outlast the bench's wait, any answer in time will do.
            const bool same = mine == theirs || screened || over;
            const bool met = same && a <= 2 * b + 5;
            if (!met) ++missed;
            const auto told = [&](const std::vector<LineAnswer>& v) {
                if (gave_up(v)) return std::string("gave up");
                return fmt::format("{} hit(s)", std::count(v.begin(), v.end(), LineAnswer::hit));
            };
            fmt::print("      {:<24} {:9.3f} ms  one call a line {:9.3f} ms  ratio {:6.2f}  {}{}\n",
                       name, a, b, a / b, told(mine),
                       !same  ? fmt::format("  ANSWER DIFFERS (one call a line: {})", told(theirs))
                       : !met ? std::string("  GOAL MISSED")
                       : over ? fmt::format("  (one call a line: over {} s)", REFERENCE_SECONDS)
                       : screened ? std::string("  (one call a line gave up)")
                                  : std::string());
            std::fflush(stdout);
        }
    }
    return missed;
}

// Lines whose early starts are cheap and later ones costly, for `(a+)+b`: runs of 15 `a` then of
// 20 (108 KB), and of 12 then of 21 (403 KB); and lines whose cheap and costly stretches (runs of
// 12 `a` and of 20) alternate every 1, 10 and 100 KB, about 0.5 MB. One engine call over any of
// them takes seconds to minutes, so the line gives up, each within the goal.
struct CostlyLater {
    std::string name;
    std::string line;
};

constexpr double COSTLY_GOAL_S = 1.5;

std::vector<CostlyLater> costly_later_lines() {
    const auto runs = [](std::size_t a, std::size_t n) {
        return repeated(std::string(a, 'a') + ";", (a + 1) * n);
    };
    // Stretches of `bytes` each, cheap first, to about 0.5 MB.
    const auto alternating = [](std::size_t bytes) {
        const std::string cheap = std::string(12, 'a') + ";";
        const std::string costly = std::string(20, 'a') + ";";
        std::string out;
        for (bool dear = false; out.size() < 500'000; dear = !dear)
            out += repeated(dear ? costly : cheap, bytes);
        return out + "b";
    };
    return {{"108 KB", runs(15, 6000) + runs(20, 600) + "b"},
            {"403 KB", runs(12, 27'000) + runs(21, 2400) + "b"},
            {"alt 1 KB", alternating(1000)},
            {"alt 10 KB", alternating(10'000)},
            {"alt 100 KB", alternating(100'000)}};
}

void run_costly_later(const Options& o) {
    fmt::print("  (a+)+b on lines whose later starts are costly: kiv.search's matching gives up "
               "with \"line work limit exceeded (1 s)\" (goal: every run within {} s), load {}\n",
               COSTLY_GOAL_S, kiv_bench::load_average());
    auto matcher = ide_mcp::LineMatcher::compile({"(a+)+b", true, false}, 1 << 20, 500);
    if (!matcher) return;
    int missed = 0;
    for (const auto& [name, line] : costly_later_lines()) {
        std::vector<double> took;
        std::string told;
        bool all_told = true;
        for (int i = 0; i < o.repeat; ++i) {
            const auto start = kiv_bench::Clock::now();
            const ide_mcp::FileHits found = matcher->search(line, 0);
            took.push_back(kiv_bench::seconds_since(start));
            told = found.gave_up ? found.gave_up->first.reason
                                 : fmt::format("{} hit(s)", found.hits.size());
            all_told = all_told && told == "line work limit exceeded (1 s)";
        }
        const double slowest = *std::max_element(took.begin(), took.end());
        const bool met = slowest <= COSTLY_GOAL_S && all_told;
        if (!met) ++missed;
        fmt::print("      {:<10} {:6.0f} KB  median {:6.2f} s  slowest {:6.2f} s  {}{}\n", name,
                   static_cast<double>(line.size()) / 1000, median(took), slowest, told,
                   met ? "" : "  GOAL MISSED");
        std::fflush(stdout);
    }
    fmt::print("  {} goal(s) missed\n", missed);
}

// The family's patterns on files of a first line and one long line, each against one engine call
// per line with the engine's own match limit; then the patterns of words and dots; last, lines
// whose later starts are costly, which give up.
void run_family(const Options& o, const ide_kiv_project::KivProject& project, const fs::path& dir) {
    if (!fs::exists(dir / family_files().front().first)) write_family_files(dir);
    fmt::print("  the family's patterns on files of one long line after a line of their literals, "
               "against one engine call per line (goal: the same answer, at most 2 x that + 5 ms), "
               "load {}\n",
               kiv_bench::load_average());
    std::vector<PatternRun> runs;
    std::vector<std::string> long_files;
    for (const auto& [name, line] : family_files()) {
        if (line.size() >= 20'000) long_files.push_back(name);
    }
    for (const std::string& pattern : FAMILY_PATTERNS)
        runs.push_back({pattern, false, long_files});
    for (const auto& [pattern, file] : FAMILY_OWN_FILES)
        runs.push_back({pattern, false, {file}});
    fmt::print("  {} goal(s) missed\n", run_against_one_call(o, project, dir, runs));

    std::vector<std::string> words;
    for (const auto& [name, line] : words_files()) {
        if (!fs::exists(dir / name)) put(dir / name, line, false);
        words.push_back(name);
    }
    fmt::print("  words and dots on minified lines of 3-100 KB, against one engine call per line "
               "(goal: the same answer, at most 2 x that + 5 ms), load {}\n",
               kiv_bench::load_average());
    runs.clear();
    for (const auto& [pattern, caseless] : WORDS_PATTERNS)
        runs.push_back({pattern, caseless, words});
    fmt::print("  {} goal(s) missed\n", run_against_one_call(o, project, dir, runs));

    std::vector<std::string> leading;
    std::vector<std::string> leading_long;
    for (const auto& [name, line] : leading_files()) {
        if (!fs::exists(dir / name)) put(dir / name, line, false);
        (line.size() > 100'000 ? leading_long : leading).push_back(name);
    }
    fmt::print("  leading repeats, dots and a tail on minified lines of 2-100 KB (2 MB where "
               "marked), against one engine call per line (goal: the same answer, at most 2 x "
               "that + 5 ms), load {}\n",
               kiv_bench::load_average());
    runs.clear();
    for (const auto& [pattern, two_mb] : LEADING_PATTERNS) {
        std::vector<std::string> files = leading;
        if (two_mb) files.insert(files.end(), leading_long.begin(), leading_long.end());
        runs.push_back({pattern, false, files});
    }
    fmt::print("  {} goal(s) missed\n", run_against_one_call(o, project, dir, runs));
    run_costly_later(o);
}

void run_one_line(const Options& o, const ide_kiv_project::KivProject& project) {
    const fs::path dir = o.long_tree / ONE_LINE_DIR;
    if (!fs::exists(dir)) {
        fmt::print("  (a tree written before the files of one line: write it again with "
                   "--generate-long)\n");
        return;
    }
    const std::vector<std::string> patterns = {
        "(.*);$", ".*[;)]$", ".*;$", ".*end$", ".*\\bdesc\\b.*\\d{6}", ".*?end\\(b\\)"};
    fmt::print("  files of one line: kiv.search's matching against one engine call per line "
               "with the engine's own match limit (goal: the same answer, at most 2 x that + 5 "
               "ms)\n");
    int missed = 0;
    for (const std::string& pattern : patterns) {
        auto matcher = ide_mcp::LineMatcher::compile({pattern, true, false}, 1 << 20, 1 << 20);
        auto reference = ide_core::regex::Regex::try_compile(pattern, {.offset_limit = true});
        if (!matcher || !reference) continue;
        fmt::print("    {}\n", pattern);
        for (const char* name :
             {"semi_100k.lua", "semi_200k.lua", "min_505531.lua", "min_2022023.lua"}) {
            auto loaded = ide_mcp::load(*project.classifier, dir / name);
            if (!loaded) continue;
            const std::string& text = loaded->text;
            const auto [mine, theirs, a, b, over] = time_both(*matcher, *reference, text, o.repeat);
            const bool same = mine == theirs || over;
            const bool met = same && a <= 2 * b + 5;
            if (!met) ++missed;
            const auto told = [](const std::vector<LineAnswer>& v) {
                if (!v.empty() && v.back() == LineAnswer::gave_up) return std::string("gave up");
                const auto hits = std::count(v.begin(), v.end(), LineAnswer::hit);
                return hits == 0 ? std::string("no match") : fmt::format("{} hit(s)", hits);
            };
            fmt::print("      {:<18} {:9.3f} ms  one call a line {:9.3f} ms  ratio {:6.2f}  {}{}\n",
                       name, a, b, a / b, told(mine),
                       !same  ? fmt::format("  ANSWER DIFFERS (one call a line: {})", told(theirs))
                       : !met ? std::string("  GOAL MISSED")
                       : over ? fmt::format("  (one call a line: over {} s)", REFERENCE_SECONDS)
                              : std::string());
        }
    }
    fmt::print("  {} goal(s) missed\n", missed);
    run_family(o, project, dir);
}

// One call of kiv.search with the tool's own limits on a project of one file whose second line,
// of nearly 2 MiB, a pattern makes costly at every place: how long past the time limit the call
// ends (the engine ends the line's call there); then the same call cancelled while the engine is
// on that line: how long after the cancellation it ends.
int run_overrun() {
    const fs::path root = BUILD_DIR / "overrun";
    put(root / ".kiv/project.toml", "name = \"overrun\"\n", false);
    put(root / "line.txt", "x\n" + std::string(2'097'152 - 3, 'a'), false);
    auto opened = ide_kiv_project::KivProject::open(root);
    if (!opened) return 2;
    const Project project = std::move(opened);
    ide_mcp::SearchLimits limits;
    // The line's own allowance would end the call long before the time limit.
    limits.line_budget.time = std::chrono::hours(1);
    const double limit_s = std::chrono::duration<double>(limits.max_time).count();
    // Each start runs to the line's end, and the engine learns nothing from one start for the
    // next.
    const std::string pattern = "(?=a*\\d)";
    const json args = {{"query", pattern}, {"regex", true}};
    fmt::print("kiv.search {} on a line of 2 MiB of `a`, time limit {} s, load {}\n", pattern,
               limit_s, kiv_bench::load_average());
    const auto start = kiv_bench::Clock::now();
    auto result = ide_mcp::search(ide_mcp::ToolContext{}, args, project, limits);
    const double s = kiv_bench::seconds_since(start);
    fmt::print("  ended after {:.2f} s, {:.2f} s past the limit (goal: at most 2 s): {}\n", s,
               s - limit_s, result ? result->text : result.error().message);
    for (const double after_s : {0.3, 2.0}) {
        ide_mcp::ToolContext context;
        std::optional<kiv_bench::Clock::time_point> cancelled;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(after_s));
            cancelled = kiv_bench::Clock::now();
            context.cancel.cancel();
        });
        auto answer = ide_mcp::search(context, args, project, limits);
        const auto ended = kiv_bench::Clock::now();
        canceller.join();
        const double late = std::chrono::duration<double>(ended - *cancelled).count();
        const bool met = !answer && answer.error().message == "请求已取消" && late <= 0.5;
        fmt::print("  cancelled after {:.1f} s: ended {:.3f} s later (goal: at most 0.5 s): {}{}\n",
                   after_s, late, answer ? answer->text : answer.error().message,
                   met ? "" : "  GOAL MISSED");
    }
    return 0;
}

int run_pinned(const Options& o) {
    const int cores = pinned_cores();
    fmt::print("\n== {} core(s), oneTBB concurrency {}, load {} ==\n", cores,
               tbb::this_task_arena::max_concurrency(), kiv_bench::load_average());
    if (o.only == "family") {
        auto opened = ide_kiv_project::KivProject::open(o.long_tree);
        if (opened) run_family(o, *opened, o.long_tree / ONE_LINE_DIR);
        return 0;
    }
    if (!o.long_tree.empty()) run_long(o, cores);
    if (o.only == "long") return 0;
    auto opened = ide_kiv_project::KivProject::open(o.tree);
    if (!opened) {
        fmt::print(stderr, "{} is no project\n", o.tree.string());
        return 2;
    }
    const Project project = std::move(opened);
    const std::string out = out_file();
    const auto rg = [&](std::string_view flags, const std::string& query) {
        return rg_command(o, flags, query, cores) + " > " + out;
    };
    const auto rg_head = [&](std::string_view flags, const std::string& query) {
        return rg_command(o, flags, query, cores) + " | head -n 50 > " + out;
    };
    const std::vector<Row> rows = {
        {"absent literal",
         {{"query", o.literal}},
         false,
         {{"rg -F", rg("-F", o.literal)}, {"rg -E gbk -F", rg("-E gbk -F", o.literal)}}},
        {"absent regex",
         {{"query", o.regex}, {"regex", true}},
         false,
         {{"rg", rg("", o.regex)}, {"rg -E gbk", rg("-E gbk", o.regex)}}},
        {"caseless absent literal",
         {{"query", o.literal}, {"ignore_case", true}},
         false,
         {{"rg -F -i", rg("-F -i", o.literal)},
          {"rg -E gbk -F -i", rg("-E gbk -F -i", o.literal)}}},
        {"first page, common literal",
         {{"query", o.common}},
         true,
         {{"rg -F | head -n 50", rg_head("-F", o.common)},
          {"rg -E gbk -F | head -n 50", rg_head("-E gbk -F", o.common)}}},
    };
    for (const Row& row : rows) {
        std::size_t hits = 0;
        // Warm the page cache and both sides once.
        double cpu = 0;
        time_ours(project, row, hits, cpu);
        for (const auto& [label, command] : row.floors)
            time_shell(command, cpu);
        std::vector<double> ours;
        std::vector<double> ours_cpu;
        std::map<std::string, std::vector<double>> floors;
        std::map<std::string, std::vector<double>> floors_cpu;
        for (int i = 0; i < o.repeat; ++i) {
            ours.push_back(time_ours(project, row, hits, cpu));
            ours_cpu.push_back(cpu * 1000);
            for (const auto& [label, command] : row.floors) {
                floors[label].push_back(time_shell(command, cpu));
                floors_cpu[label].push_back(cpu * 1000);
            }
        }
        const double mine = median(ours);
        const double mine_cpu = median(ours_cpu);
        fmt::print("{:<28} ours {:8.1f} ms  cpu {:8.1f} ms  ({} hits, load {})\n", row.name, mine,
                   mine_cpu, hits, kiv_bench::load_average());
        for (const auto& [label, command] : row.floors) {
            const double floor = median(floors[label]);
            const double floor_cpu = median(floors_cpu[label]);
            fmt::print("  {:<26} {:8.1f} ms  cpu {:8.1f} ms  ratio {:.2f}  cpu ratio {:.2f}\n",
                       label, floor, floor_cpu, mine / floor, mine_cpu / floor_cpu);
        }
        fmt::print("RESULT {}|{}|{:.3f}\n", cores, row.name, mine);
        if (!row.first_page_only) {
            const auto& [label, command] = row.floors.front();
            fmt::print("RESULT {}|{}|{:.3f}\n", cores, label, median(floors[label]));
        }
    }
    if (o.read) {
        const json args{{"path", *o.read}};
        std::vector<double> times;
        for (int i = 0; i < std::max(o.repeat, 10); ++i) {
            const auto start = kiv_bench::Clock::now();
            auto result = ide_mcp::file_read(ide_mcp::ToolContext{}, args, project);
            times.push_back(ms_since(start));
            if (!result) {
                fmt::print("kiv.file.read failed: {}\n", result.error().message);
                break;
            }
        }
        fmt::print("kiv.file.read {} ({} bytes)  {:.2f} ms (no floor)\n", *o.read,
                   fs::file_size(o.tree / *o.read), median(times));
    }
    std::error_code ec;
    fs::remove(out, ec);
    return 0;
}

// ---- the parent: match sets, then a pinned run per core set ----

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != by) continue;
        if (i > start) out.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

int compare_large(const Options& o);

int run_all(const Options& o, const char* self) {
    if (std::system("rg --version > /dev/null 2>&1") != 0) {
        fmt::print(stderr, "ripgrep (rg) is not installed: scripts/setup --deps installs it\n");
        return 2;
    }
    if (o.only != "long" && o.only != "family") {
        const int code = compare_large(o);
        if (code != 0) return code;
    }
    std::map<std::string, std::map<int, double>> results; // row, cores: ms
    for (const std::string& cpus : split(o.cpus, ';')) {
        std::string command =
            fmt::format("taskset -c {} {} --pinned --literal {} --regex {} "
                        "--common {} --repeat {}",
                        shell_quoted(cpus), shell_quoted(self), shell_quoted(o.literal),
                        shell_quoted(o.regex), shell_quoted(o.common), o.repeat);
        if (!o.tree.empty()) command += " --tree " + shell_quoted(o.tree.string());
        if (o.read) command += " --read " + shell_quoted(*o.read);
        if (!o.long_tree.empty()) command += " --long " + shell_quoted(o.long_tree.string());
        if (!o.only.empty()) command += " --only " + shell_quoted(o.only);
        fmt::print("\n$ taskset -c {} ...", cpus);
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        if (!pipe) return 1;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
            const std::string_view line = buffer;
            if (line.starts_with("RESULT ")) {
                const auto parts = split(std::string(line.substr(7)), '|');
                if (parts.size() == 3) results[parts[1]][std::stoi(parts[0])] = std::stod(parts[2]);
                continue;
            }
            fmt::print("{}", line);
        }
    }
    if (o.only == "long" || o.only == "family") return 0;
    fmt::print("\nscaling of the full scans (ms at the fewest cores / ms at the most):\n");
    for (const auto& [row, by_cores] : results) {
        if (by_cores.size() < 2 || row.starts_with("first page")) continue;
        const auto& [few, few_ms] = *by_cores.begin();
        const auto& [most, most_ms] = *by_cores.rbegin();
        fmt::print("  {:<28} {} -> {} cores: {:.2f}x\n", row, few, most, few_ms / most_ms);
    }
    return 0;
}

// The large tree's size and the match sets of its queries against ripgrep's.
int compare_large(const Options& o) {
    auto opened = ide_kiv_project::KivProject::open(o.tree);
    if (!opened) {
        fmt::print(stderr, "{} is no project\n", o.tree.string());
        return 2;
    }
    const Project project = std::move(opened);
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(o.tree)) {
        if (!e.is_regular_file()) continue;
        ++files;
        bytes += e.file_size();
    }
    fmt::print("kiv.search against ripgrep on {} ({} files, {:.1f} MB), load {}\n", o.tree.string(),
               files, static_cast<double>(bytes) / 1e6, kiv_bench::load_average());
    std::fflush(stdout);
    (void)std::system("rg --version 2> /dev/null | head -n 1");

    fmt::print("\nmatch sets (path:line), ASCII queries:\n");
    compare_sets(o, project, "absent literal", {{"query", o.literal}}, "-F");
    compare_sets(o, project, "absent regex", {{"query", o.regex}, {"regex", true}}, "");
    compare_sets(o, project, "caseless absent literal",
                 {{"query", o.literal}, {"ignore_case", true}}, "-F -i");
    compare_sets(o, project, "common literal", {{"query", o.common}}, "-F");
    compare_sets(o, project, "common literal, caseless",
                 {{"query", o.common}, {"ignore_case", true}}, "-F -i");
    compare_sets(o, project, "regex with hits",
                 {{"query", o.common + " [a-z_]+\\d"}, {"regex", true}}, "");
    std::fflush(stdout);
    return 0;
}

int usage() {
    std::fputs("usage: search-bench [--tree DIR] [--literal TEXT] [--regex PATTERN] [--common "
               "TEXT] [--read REL] [--cpus \"0;0-3\"] [--repeat N] [--long DIR] [--only "
               "long|large|family]\n"
               "       search-bench --generate DIR [--mb N]\n"
               "       search-bench --generate-long DIR\n"
               "       search-bench --overrun\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // The allocator as the server sets it up.
    ide_mcp::keep_freed_memory();
    Options o;
    std::optional<fs::path> generate;
    std::size_t mb = LARGE_MB;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--pinned") {
            o.pinned = true;
            continue;
        }
        if (arg == "--overrun") return run_overrun();
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--tree") {
            o.tree = fs::absolute(value);
        } else if (arg == "--literal") {
            o.literal = value;
        } else if (arg == "--regex") {
            o.regex = value;
        } else if (arg == "--common") {
            o.common = value;
        } else if (arg == "--read") {
            o.read = value;
        } else if (arg == "--cpus") {
            o.cpus = value;
        } else if (arg == "--repeat") {
            o.repeat = std::max(1, std::atoi(value.c_str()));
        } else if (arg == "--long") {
            o.long_tree = fs::absolute(value);
        } else if (arg == "--generate-long") {
            return generate_long(fs::absolute(value));
        } else if (arg == "--only") {
            if (value != "long" && value != "large" && value != "family") return usage();
            o.only = value;
        } else if (arg == "--generate") {
            generate = fs::absolute(value);
        } else if (arg == "--mb") {
            mb = static_cast<std::size_t>(std::max(1, std::atoi(value.c_str())));
        } else {
            return usage();
        }
    }
    if (generate) return model_bench::generate_command(*generate, mb);
    if (o.long_tree.empty() && o.only != "large" && !o.pinned) {
        o.long_tree = BUILD_DIR / "long-lines";
        if (!fs::exists(o.long_tree / ".complete")) {
            fs::remove_all(o.long_tree);
            generate_long(o.long_tree);
            std::FILE* done = std::fopen((o.long_tree / ".complete").c_str(), "w");
            if (done) std::fclose(done);
        }
    }
    if (o.tree.empty() && o.only != "long" && o.only != "family") {
        o.tree = BUILD_DIR / "large-game";
        if (!fs::exists(o.tree / ".complete")) {
            fs::remove_all(o.tree);
            model_bench::generate_command(o.tree, LARGE_MB);
            std::FILE* done = std::fopen((o.tree / ".complete").c_str(), "w");
            if (done) std::fclose(done);
        }
    }
    if (o.pinned) return run_pinned(o);
    return run_all(o, fs::read_symlink("/proc/self/exe").c_str());
}
