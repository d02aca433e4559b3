// Rule engine check run on a game project, with the source model passed in as the language
// server does: a full check and a one-file check, each with the time of its phases (corpus,
// indexes, rules, model forwarding), against the one-thread tree-sitter parse-only time of
// the project's Lua (the floor), measured in the same run. Beside them the language server's
// path: a one-file check over a corpus built on what the full check's corpus left (each
// file's digest and compact views), so that unchanged files keep their views, with the heap
// that leftover holds against the whole corpus, and what such a rebuild spends on every file
// on one thread (read, digest, decode, masked copies); and both checks with the parses the
// model's build made, as the language server's first check takes them.
//
//   rules-bench --project DIR [--repeat N]
//   rules-bench --project DIR --only full|one|reused|parsed   one check alone, for a profiler
//   rules-bench --generate DIR --mb N [--books B] [--minified-mb M]
//                                         writes the model benchmark's synthetic project with
//                                         B configuration workbooks (500 unless told), and
//                                         a one-line minified Lua file of M MB in it

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for_each.h>

#include "generate.hpp"
#include "ide-kiv-model/lua.hpp"
#include "ide-kiv-model/model.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-rules/calls.hpp"
#include "ide-kiv-rules/check.hpp"
#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/lua.hpp"
#include "ide-kiv-rules/text.hpp"
#include "ide-vfs/path.hpp"
#include "measure.hpp"

namespace {

using kiv_bench::Clock;
using kiv_bench::cpu_seconds;
using kiv_bench::heap_in_use;
using kiv_bench::load_average;
using kiv_bench::seconds_since;
namespace rules = ide_kiv_rules;

const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

// Best of the repeats, wall and CPU, with the phases of the best run.
struct Timed {
    double wall = 1e9, cpu = 1e9, indexes = 0;
    rules::Phases phases;
    std::size_t findings = 0;
};

// Where a timed check's corpus comes from: the run's own; built and its file views and call
// indexes computed before the run (`split`), so that their times stand apart from the
// rules'; or built on `previous` and timed with the run, as the language server reruns.
struct Setup {
    bool split = false;
    const rules::corpus::Previous* previous = nullptr;
    // The run's own corpus takes these.
    const rules::corpus::Parses* parses = nullptr;
};

Timed run_check(const ide_kiv_project::KivProject& project, const rules::CheckOptions& options,
                int repeat, Setup setup = {}) {
    Timed best;
    for (int r = 0; r < repeat; ++r) {
        rules::Phases phases;
        rules::Engine engine;
        engine.phases = &phases;
        engine.parses = setup.parses;
        const auto t = Clock::now();
        const double c = cpu_seconds();
        double corpus_time = 0, indexes = 0;
        if (setup.previous) {
            engine.corpus = rules::corpus::Corpus::build(project, true, *setup.previous);
            corpus_time = seconds_since(t);
        } else if (setup.split) {
            auto t0 = Clock::now();
            engine.corpus = rules::corpus::Corpus::build(project);
            corpus_time = seconds_since(t0);
            t0 = Clock::now();
            tbb::parallel_for_each(engine.corpus->files.begin(), engine.corpus->files.end(),
                                   [](const rules::corpus::SourceFile& f) {
                                       if (f.ext != "lua") return;
                                       f.code();
                                       f.nocomment();
                                       f.calls();
                                   });
            indexes = seconds_since(t0);
        }
        auto report = rules::check(project, options, engine);
        const double wall = seconds_since(t);
        if (!report) {
            fmt::print(stderr, "check failed: {}\n", report.error().message);
            std::exit(1);
        }
        if (wall < best.wall) {
            best.wall = wall;
            best.phases = phases;
            if (engine.corpus) best.phases.corpus = corpus_time;
            best.indexes = indexes;
            best.findings = report->findings.size();
        }
        best.cpu = std::min(best.cpu, cpu_seconds() - c);
    }
    return best;
}

void print_phases(const char* name, const Timed& cold, const Timed& split) {
    fmt::print("{:<18} {:.3f} s   (cpu {:.3f} s; {} findings)\n", name, cold.wall, cold.cpu,
               cold.findings);
    fmt::print("  phases (cold)    corpus {:.3f} s, rules {:.3f} s, model forwarding {:.3f} s\n",
               cold.phases.corpus, cold.phases.rules, cold.phases.model);
    fmt::print("  phases (split)   corpus {:.3f} s, indexes {:.3f} s, rules {:.3f} s, model "
               "forwarding {:.3f} s\n",
               split.phases.corpus, split.indexes, split.phases.rules, split.phases.model);
}

int usage() {
    std::fputs("usage: rules-bench --project DIR [--repeat N | --only full|one|reused|parsed] | "
               "--generate DIR "
               "--mb N [--books B] [--minified-mb M]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    model_bench::Options options;
    std::shared_ptr<const ide_kiv_project::KivProject> project;
    if (auto exit = model_bench::start(argc, argv, options, usage, project)) return *exit;
    const std::string& only = options.only;
    const int repeat = options.repeat;

    // The model the language server would hand in, and the parses its build made.
    rules::corpus::Parses parses;
    const ide_kiv_model::KivModel::TreeVisitor visit =
        [&](std::string_view rel, std::string_view text, const ide_kiv_model::lua::Tree& tree) {
            parses.add(rel, text, tree);
        };
    auto t = Clock::now();
    auto model = std::make_shared<const ide_kiv_model::KivModel>(
        ide_kiv_model::KivModel::build(*project, rules::model_options(), nullptr, &visit));
    const double model_build = seconds_since(t);

    if (!only.empty()) {
        if (only != "full" && only != "one" && only != "reused" && only != "parsed") return usage();
        rules::CheckOptions options;
        options.model = model;
        const auto c = rules::corpus::Corpus::build(*project);
        if (only != "full")
            for (const auto& f : c->files)
                if (f.ext == "lua" && f.zone == rules::corpus::Zone::serverDev) {
                    options.files = {f.rel};
                    break;
                }
        Timed timed;
        if (only == "reused") {
            rules::Engine first;
            first.corpus = c;
            rules::CheckOptions full;
            full.model = model;
            if (!rules::check(*project, full, first)) return 1;
            const rules::corpus::Previous previous(*c);
            timed = run_check(*project, options, repeat, Setup{.previous = &previous});
        } else if (only == "parsed") {
            timed = run_check(*project, options, repeat, Setup{.parses = &parses});
        } else {
            timed = run_check(*project, options, repeat);
        }
        fmt::print("{:.3f} s, {} findings\n", timed.wall, timed.findings);
        return 0;
    }

    // The floor: the project's Lua as the corpus decodes it, parsed on one thread.
    const auto corpus = rules::corpus::Corpus::build(*project);
    std::size_t lua_bytes = 0, lua_files = 0, total_bytes = 0;
    const rules::corpus::SourceFile* largest = nullptr;
    for (const auto& f : corpus->files) {
        total_bytes += f.bytes().size();
        if (f.ext != "lua") continue;
        ++lua_files;
        lua_bytes += f.bytes().size();
        if (f.zone == rules::corpus::Zone::serverDev &&
            (!largest || f.bytes().size() > largest->bytes().size()))
            largest = &f;
    }
    double floor = 1e9, floor_cpu = 1e9;
    for (int r = 0; r < repeat; ++r) {
        t = Clock::now();
        const double c = cpu_seconds();
        std::size_t nodes = 0;
        for (const auto& f : corpus->files)
            if (f.ext == "lua")
                if (auto tree = ide_kiv_model::lua::parse(f.text()))
                    nodes += ts_node_child_count(tree->root());
        floor = std::min(floor, seconds_since(t));
        floor_cpu = std::min(floor_cpu, cpu_seconds() - c);
        if (nodes == 0 && lua_files) fmt::print("(no nodes?)\n");
    }

    // What the engine adds to the floor for its own syntax check and call index.
    double indexed = 1e9;
    for (int r = 0; r < repeat; ++r) {
        t = Clock::now();
        std::size_t calls = 0;
        for (const auto& f : corpus->files)
            if (f.ext == "lua") calls += rules::calls::parse(f.text()).calls.calls.size();
        indexed = std::min(indexed, seconds_since(t));
        if (calls == 0 && lua_files) fmt::print("(no calls?)\n");
    }

    // What a corpus built on the previous one spends on every file, unchanged ones included,
    // on one thread: reading, the digest that tells it unchanged, decoding with the line
    // starts, and the two masked copies a rule may ask of a Lua file again.
    double reading = 1e9, digesting = 1e9, decoding = 1e9, masking = 1e9;
    for (const auto& f : corpus->files)
        (void)f.spans();
    for (int r = 0; r < repeat; ++r) {
        std::vector<std::string> bytes(corpus->files.size());
        t = Clock::now();
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] =
                ide_vfs::path::read_file(corpus->files[i].path,
                                         ide_kiv_rules::corpus::size_bound(corpus->files[i].path))
                    .value_or("");
        reading = std::min(reading, seconds_since(t));
        t = Clock::now();
        std::size_t zeros = 0;
        for (const std::string& b : bytes)
            zeros += rules::corpus::digest(b)[0] == 0;
        digesting = std::min(digesting, seconds_since(t));
        t = Clock::now();
        std::size_t lines = 0;
        for (const std::string& b : bytes)
            lines += rules::text::line_starts(rules::text::decode(b, rules::text::detect(b)).text)
                         .size();
        decoding = std::min(decoding, seconds_since(t));
        t = Clock::now();
        std::size_t masked = 0;
        for (const auto& f : corpus->files)
            if (f.ext == "lua")
                masked += rules::lua::mask(f.text(), f.spans(), true).size() +
                          rules::lua::mask(f.text(), f.spans(), false).size();
        masking = std::min(masking, seconds_since(t));
        if (zeros > bytes.size() || lines == 0 || masked == 0) fmt::print("(nothing read?)\n");
    }

    rules::CheckOptions full;
    full.model = model;
    const Timed full_cold = run_check(*project, full, repeat);
    const Timed full_split = run_check(*project, full, repeat, Setup{.split = true});

    rules::CheckOptions one = full;
    if (largest) one.files = {largest->rel};
    const Timed one_cold = run_check(*project, one, repeat);
    const Timed one_split = run_check(*project, one, repeat, Setup{.split = true});
    // What the full check's corpus, its views built, leaves the next run; and the heap each
    // holds.
    const std::size_t heap_before = heap_in_use();
    const auto held = [&] { return std::max(heap_in_use(), heap_before) - heap_before; };
    std::size_t corpus_heap = 0;
    rules::corpus::Previous previous;
    {
        rules::Engine first;
        first.corpus = rules::corpus::Corpus::build(*project);
        if (!rules::check(*project, full, first)) return 1;
        corpus_heap = held();
        previous = rules::corpus::Previous(*first.corpus);
    }
    const std::size_t previous_heap = held();
    const Timed one_reused = run_check(*project, one, repeat, Setup{.previous = &previous});
    const Timed full_parsed = run_check(*project, full, repeat, Setup{.parses = &parses});
    const Timed one_parsed = run_check(*project, one, repeat, Setup{.parses = &parses});

    const unsigned cores = static_cast<unsigned>(tbb::info::default_concurrency());
    fmt::print("project            {}\n", options.project);
    fmt::print("corpus             {} files, {:.1f} MB; {} Lua files, {:.1f} MB\n",
               corpus->files.size(), static_cast<double>(total_bytes) / 1048576.0, lua_files,
               static_cast<double>(lua_bytes) / 1048576.0);
    fmt::print("model build        {:.3f} s (all cores, with {} parses for the rules; handed to "
               "every check, not timed in it)\n",
               model_build, parses.size());
    fmt::print("parse only, 1 thr  {:.3f} s   (floor; cpu {:.3f} s)\n", floor, floor_cpu);
    fmt::print("parse + call index {:.3f} s   (1 thread; {:.2f} x floor)\n", indexed,
               indexed / floor);
    fmt::print("rebuild, 1 thread  read {:.3f} s, digest {:.3f} s, decode and line starts {:.3f} "
               "s; masked copies again {:.3f} s\n",
               reading, digesting, decoding, masking);
    print_phases("full check", full_cold, full_split);
    fmt::print("  goal             full <= 0.5 x floor ({:.3f} s): {:.2f} x floor, {}\n",
               0.5 * floor, full_cold.wall / floor, verdict(full_cold.wall <= 0.5 * floor));
    print_phases("one-file check", one_cold, one_split);
    fmt::print("  file             {} ({:.1f} KB)\n", largest ? largest->rel : "(none)",
               largest ? static_cast<double>(largest->bytes().size()) / 1024.0 : 0.0);
    fmt::print("  goal             one file <= 250 ms, parsing every file itself: {:.0f} ms, {}\n",
               one_cold.wall * 1000, verdict(one_cold.wall <= 0.25));
    fmt::print("one file, reused   {:.3f} s   (cpu {:.3f} s; {} findings; corpus built on what "
               "the full check's left)\n",
               one_reused.wall, one_reused.cpu, one_reused.findings);
    fmt::print("  phases           corpus {:.3f} s, rules {:.3f} s, model forwarding {:.3f} s\n",
               one_reused.phases.corpus, one_reused.phases.rules, one_reused.phases.model);
    fmt::print("  goal             one file <= 250 ms: {:.0f} ms, {}\n", one_reused.wall * 1000,
               verdict(one_reused.wall <= 0.25));
    const auto per_byte = [&](std::size_t heap) {
        return total_bytes ? static_cast<double>(heap) / static_cast<double>(total_bytes) : 0.0;
    };
    fmt::print("  kept             {:.1f} MB ({:.2f} bytes a source byte) of the full check's "
               "corpus, {:.1f} MB ({:.2f}) with its indexes\n",
               static_cast<double>(previous_heap) / 1048576.0, per_byte(previous_heap),
               static_cast<double>(corpus_heap) / 1048576.0, per_byte(corpus_heap));
    fmt::print(
        "with the model's parses (its build parsed every file; the checks' corpus takes them)\n");
    fmt::print("  full check       {:.3f} s   (cpu {:.3f} s; {} findings; {:.2f} x floor)\n",
               full_parsed.wall, full_parsed.cpu, full_parsed.findings, full_parsed.wall / floor);
    fmt::print("  one-file check   {:.3f} s   (cpu {:.3f} s; {} findings)\n", one_parsed.wall,
               one_parsed.cpu, one_parsed.findings);
    fmt::print("    phases         corpus {:.3f} s, rules {:.3f} s, model forwarding {:.3f} s\n",
               one_parsed.phases.corpus, one_parsed.phases.rules, one_parsed.phases.model);
    fmt::print("    goal           one file <= 250 ms: {:.0f} ms, {}\n", one_parsed.wall * 1000,
               verdict(one_parsed.wall <= 0.25));
    fmt::print("machine            {} cores, load {}\n", cores, load_average());
    return 0;
}
