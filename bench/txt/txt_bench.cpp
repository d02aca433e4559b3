// TXT index build on an Envir tree: a raw read of the same script bytes (the floor), the
// index scan (read, decode, parse, summarise, insert, usage tables) on one thread and on all
// cores, the same steps timed one by one on one thread, and the parse and check of one 1 MB
// script; then the TXT service of the built kiv-ls on the same tree (service.hpp).
//
//   txt-bench --envir DIR [--repeat N] [--kiv-ls PATH] [--rounds N]
//   txt-bench --generate DIR [--mb N] [--files N]   writes a synthetic Envir tree

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include "generate.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-txt/check.hpp"
#include "ide-kiv-txt/index.hpp"
#include "ide-kiv-txt/parse.hpp"
#include "ide-kiv-txt/script_paths.hpp"
#include "ide-kiv-txt/text.hpp"
#include "ide-vfs/path.hpp"
#include "measure.hpp"
#include "service.hpp"

namespace {

using kiv_bench::Clock;
using kiv_bench::cpu_seconds;
using kiv_bench::load_average;
using kiv_bench::seconds_since;
namespace fs = std::filesystem;
namespace txt = ide_kiv_txt;

// Either writes a synthetic tree and stops, or measures an existing one. The list from
// script_files sets the total size that the MB/s figures divide by, and the raw reads, the scans
// and time_phases then go over the same tree. Timings inside the repeat loops keep the fastest
// round, while time_phases runs once. The report is printed after the in-process measurements, and
// the all-cores scan time is then handed to service_figures.
int usage() {
    std::fputs("usage: txt-bench --envir DIR [--repeat N] [--kiv-ls PATH] [--rounds N] | "
               "--generate DIR [--mb N] [--files N]\n",
               stderr);
    return 2;
}

// The files a scan reads: the scripts and Lua lists below the script directories.
std::vector<fs::path> script_files(const fs::path& envir) {
    std::vector<fs::path> out;
    // With an error_code, a root that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(envir, ec)) {
        if (!txt::index::is_script_dir(
                ide_core::unicode::lower_full(entry.path().filename().string())))
            continue;
        txt::index::collect_files(entry.path(), out);
    }
    // The predicates get the path relative to the tree with forward slashes, in the form
    // QuestDiary/big.txt. A file stays when either one accepts it.
    std::erase_if(out, [&](const fs::path& p) {
        const std::string rel = p.lexically_relative(envir).generic_string();
        return !txt::index::is_txt_script(rel) && !txt::index::is_lua_func_list(rel);
    });
    return out;
}

// The scan's steps one after another on one thread, each timed on its own: where the time
// of a scan goes.
struct Phases {
    // Seconds. read, decode and parse add up over the files; walk, insert and usage are one
    // stretch each.
    double walk = 0, read = 0, decode = 0, parse = 0, insert = 0, usage = 0;
    std::size_t lines = 0;
};

// Adds up the per-file steps in one loop and keeps the entries, so that inserting them and
// building the usage tables can each be timed as a single pass afterwards.
Phases time_phases(const fs::path& envir) {
    Phases ph;
    auto t = Clock::now();
    const std::vector<fs::path> paths = script_files(envir);
    ph.walk = seconds_since(t);
    std::vector<txt::index::FileEntry> entries;
    std::string bytes;
    for (const fs::path& p : paths) {
        const std::string rel = p.lexically_relative(envir).generic_string();
        // Lua lists are passed over before the clock starts, so read, decode and parse cover
        // scripts only.
        if (!txt::index::is_txt_script(rel)) continue;
        // Shadows the outer t, which is set again before the insert step.
        auto t = Clock::now();
        // One buffer for all, as the scan keeps one per thread.
        const bool read =
            ide_vfs::path::read_file_into(p.native(), bytes, ide_kiv_project::MAX_LUA_FILE_BYTES)
                .has_value();
        ph.read += seconds_since(t);
        // A failed read still counts in the read time, but the file adds nothing to the later
        // steps.
        if (!read) continue;
        t = Clock::now();
        const std::string text = txt::text::decode_gbk(bytes).text;
        ph.decode += seconds_since(t);
        t = Clock::now();
        auto entry = txt::index::FileEntry::from_text(rel, text);
        ph.parse += seconds_since(t);
        if (!entry) continue;
        // Has to come before the move below, which gives the entry away.
        ph.lines += entry->lines;
        entries.push_back(std::move(*entry));
    }
    txt::index::TxtIndex index;
    t = Clock::now();
    for (auto& e : entries)
        index.insert(std::move(e));
    ph.insert = seconds_since(t);
    t = Clock::now();
    index.rebuild_usage();
    ph.usage = seconds_since(t);
    return ph;
}

} // namespace

int main(int argc, char** argv) {
    std::string envir;
    std::string generate_dir;
    // Only --generate uses these two.
    std::size_t mb = 50;
    std::size_t files = 10000;
    int repeat = 3;
    int rounds = 200;
#ifdef KIV_LS_BINARY
    // A path set by the build is the default and --kiv-ls replaces it. With neither, the string
    // stays empty and the service figures are skipped.
    std::string kiv_ls = KIV_LS_BINARY;
#else
    std::string kiv_ls;
#endif
    // Options are read as name and value pairs. A last name without a value is not looked at:
    // `--envir D --repeat` makes argc 4, so i = 1 is read and i = 3 ends the loop.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view a = argv[i];
        if (a == "--envir")
            envir = argv[i + 1];
        else if (a == "--generate")
            generate_dir = argv[i + 1];
        else if (a == "--mb")
            mb = std::stoul(argv[i + 1]);
        else if (a == "--files")
            files = std::stoul(argv[i + 1]);
        else if (a == "--repeat")
            repeat = std::max(1, std::stoi(argv[i + 1]));
        else if (a == "--kiv-ls")
            kiv_ls = argv[i + 1];
        else if (a == "--rounds")
            rounds = std::max(1, std::stoi(argv[i + 1]));
        else
            return usage();
    }
    // Takes precedence over --envir. The default of 50 MB is passed on as 52,428,800 bytes.
    if (!generate_dir.empty()) {
        auto bytes = txt_bench::generate(generate_dir, mb * 1024 * 1024, files);
        fmt::print("generated {} bytes of scripts (UTF-8 measure) in {}\n", bytes, generate_dir);
        return 0;
    }
    if (envir.empty()) return usage();

    const std::vector<fs::path> paths = script_files(envir);
    // An untimed pass before the rounds, giving the total that each round's one-thread read is
    // compared with. A file that cannot be read adds nothing.
    std::size_t bytes = 0;
    for (const fs::path& p : paths)
        if (auto b = ide_vfs::path::read_file(p.native(), ide_kiv_project::MAX_LUA_FILE_BYTES))
            bytes += b->size();
    const double mbytes = static_cast<double>(bytes) / 1048576.0;

    // Start values far above any real timing, so the first round replaces them. That needs at
    // least one round, which the lower limit on --repeat ensures.
    double read_one = 1e9, read_all = 1e9, scan_one = 1e9, scan_all = 1e9, cpu_one = 1e9,
           cpu_all = 1e9;
    std::size_t indexed = 0;
    for (int r = 0; r < repeat; ++r) {
        auto t = Clock::now();
        std::size_t sum = 0;
        for (const fs::path& p : paths)
            if (auto b = ide_vfs::path::read_file(p.native(), ide_kiv_project::MAX_LUA_FILE_BYTES))
                sum += b->size();
        read_one = std::min(read_one, seconds_since(t));
        t = Clock::now();
        // One slot per file lets the parallel bodies write without a lock or a shared counter.
        std::vector<std::size_t> sizes(paths.size());
        tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
            if (auto b = ide_vfs::path::read_file(paths[i].native(),
                                                  ide_kiv_project::MAX_LUA_FILE_BYTES))
                sizes[i] = b->size();
        });
        read_all = std::min(read_all, seconds_since(t));
        // The run goes on after this notice, and the MB/s figures keep the total of the first
        // pass.
        if (sum != bytes) fmt::print("(tree changed while reading)\n");

        t = Clock::now();
        // CPU time is taken beside the wall clock because spreading work over cores shortens the
        // elapsed time without lowering what the work costs in all.
        double c = cpu_seconds();
        auto one = txt::index::TxtIndex::scan(envir, 1);
        scan_one = std::min(scan_one, seconds_since(t));
        // The wall and CPU minima are kept separately, so they may come from different rounds.
        cpu_one = std::min(cpu_one, cpu_seconds() - c);
        t = Clock::now();
        c = cpu_seconds();
        auto all = txt::index::TxtIndex::scan(envir, 0);
        scan_all = std::min(scan_all, seconds_since(t));
        cpu_all = std::min(cpu_all, cpu_seconds() - c);
        indexed = all.files.size();
    }

    const Phases ph = time_phases(envir);

    const txt::commands::CommandDb& db = txt::commands::CommandDb::builtin();
    // The indexes of the rounds are gone by now, and the check below needs one to run against.
    const auto index = txt::index::TxtIndex::scan(envir, 0);
    // Generated in memory, so the parse and check times include no disk reads.
    const std::string big = txt_bench::script(1024 * 1024, 7);
    double parse_big = 1e9, check_big = 1e9;
    std::size_t findings = 0;
    for (int r = 0; r < repeat; ++r) {
        auto t = Clock::now();
        auto doc = txt::parse::parse(big);
        parse_big = std::min(parse_big, seconds_since(t));
        t = Clock::now();
        findings = txt::check::check_with("QuestDiary/big.txt", doc, db, index).size();
        check_big = std::min(check_big, seconds_since(t));
    }

    const unsigned cores = static_cast<unsigned>(tbb::info::default_concurrency());
    fmt::print("envir               {}\n", envir);
    fmt::print("files read          {} ({} indexed scripts)\n", paths.size(), indexed);
    fmt::print("script bytes        {} ({:.1f} MB)\n", bytes, mbytes);
    fmt::print("raw read, 1 thread  {:.3f} s  {:7.1f} MB/s   (floor)\n", read_one,
               mbytes / read_one);
    fmt::print("raw read, {} cores   {:.3f} s  {:7.1f} MB/s   (floor)\n", cores, read_all,
               mbytes / read_all);
    // Each scan is set against the read with the same parallelism: one thread against one thread
    // here, all cores against all cores below.
    fmt::print("index, 1 thread     {:.3f} s  {:7.1f} MB/s   ({:.1f} x floor)\n", scan_one,
               mbytes / scan_one, scan_one / read_one);
    // 50 MB in 0.4 s is 125 MB/s and meets the goal; exactly 100 MB/s still counts as met.
    fmt::print(
        "index, {} cores      {:.3f} s  {:7.1f} MB/s   ({:.1f} x floor; goal >= 100 MB/s: {})\n",
        cores, scan_all, mbytes / scan_all, scan_all / read_all,
        mbytes / scan_all >= 100.0 ? "met" : "NOT met");
    fmt::print(
        "                    cpu {:.3f} s on 1 thread, {:.3f} s on all cores; machine load {}\n",
        cpu_one, cpu_all, load_average());
    // 1.5 s of CPU time for 50 MB prints as 30.0 ms per MB.
    fmt::print("                    cpu {:.1f} ms per MB on 1 thread, {:.1f} ms per MB on all "
               "cores\n",
               cpu_one * 1e3 / mbytes, cpu_all * 1e3 / mbytes);
    const double steps = ph.walk + ph.read + ph.decode + ph.parse + ph.insert + ph.usage;
    // The time per line covers parsing and summarising only: 0.2 s for 1,000,000 lines is 200 ns.
    fmt::print("steps, 1 thread     walk {:.3f} s, read {:.3f} s, decode {:.3f} s, parse and "
               "summarise {:.3f} s "
               "({:.0f} ns per line),\n",
               ph.walk, ph.read, ph.decode, ph.parse,
               ph.parse * 1e9 / static_cast<double>(ph.lines));
    fmt::print(
        "                    insert {:.3f} s, usage {:.3f} s; {:.3f} s in all, {:.1f} MB/s\n",
        ph.insert, ph.usage, steps, mbytes / steps);
    fmt::print("1 MB script         parse {:.1f} ms, check {:.1f} ms ({} findings)\n",
               parse_big * 1e3, check_big * 1e3, findings);
    if (kiv_ls.empty()) {
        fmt::print("service figures     skipped: no kiv-ls (--kiv-ls PATH)\n");
    } else {
        fs::path tree = fs::absolute(envir).lexically_normal();
        // A trailing slash survives normalising and leaves the file name empty. For /data/Envir/
        // the parent path is /data/Envir, which ends in the directory's name again.
        if (tree.filename().empty()) tree = tree.parent_path();
        txt_bench::service_figures(kiv_ls, tree, scan_all, rounds);
    }
    return 0;
}
