// kiv-ls as an editor drives it, over standard input and output on a game project:
// "initialized" to the first diagnostics and to the diagnostics of every file, a save to its
// diagnostics, the server's peak and post-load resident memory and CPU time, and in the same
// run the one-thread parse-only time of the project's Lua bytes (the floor). The server runs
// with `KIV_LS_TIMING` set; from the lines of its standard error the report adds
//   memory breakdown  its "kiv-ls: memory" estimates after load and after the first full
//                     check (model files, index, kept corpus, findings, allocator, VmRSS), each
//                     in MB and in bytes per byte of Lua
//   server load       its "kiv-ls: meta" and "read ahead of the model" lines as written
//   server phases     the phase times of the first full check and the median of the saves'
//                     (with the corpus a save's check read while it waited for its deadline)
// and it judges the goals: save to diagnostics median <= 300 ms, resident after load <= 5 and
// peak RSS <= 8 bytes per byte of Lua, first diagnostics <= 0.5 x the floor.
//
//   ls-bench --project DIR [--saves N] [--server PATH] [--features]
//                                      --features adds completion, code lenses, hover and
//                                      workspace symbols on a 5,000-line file
//   ls-bench --project DIR --minified-mb N
//                                      the project as it is and with a one-line minified
//                                      Lua file of N MB: see minified.hpp
//   ls-bench --project DIR --big-files N --big-mb M [--sparse-gb G] [--open-big]
//                                      the project as it is and a copy of it with N many-line
//                                      Lua files of M MB under the server's dev/业务/: see
//                                      big_files.hpp
//   ls-bench --generate DIR --mb N [--books N]
//                                      writes a synthetic project (the model benchmark's),
//                                      with N configuration workbooks (500 unless told)

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/info.h>

#include "big_files.hpp"
#include "driver.hpp"
#include "features.hpp"
#include "generate.hpp"
#include "ide-kiv-model/model.hpp"
#include "ide-vfs/path.hpp"
#include "measure.hpp"
#include "minified.hpp"
#include "sources.hpp"

namespace {

using namespace ls_bench;

// One figure of a server line, "label 1.5 MB" or "label 2ms"; none for "label n/a".
struct Figure {
    std::string label;
    std::optional<double> value; // MB, or ms
};

// The ", "-separated figures after the "kiv-ls: <what>: " that opens `line`, up to a "; ".
std::vector<std::string_view> figure_texts(std::string_view line) {
    std::vector<std::string_view> out;
    const auto colon = line.find(": ", std::string_view("kiv-ls: ").size());
    if (colon == std::string_view::npos) return out;
    line.remove_prefix(colon + 2);
    line = line.substr(0, line.rfind("; "));
    for (std::size_t comma; !line.empty(); line.remove_prefix(comma + 2)) {
        comma = line.find(", ");
        out.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) break;
    }
    return out;
}

// "model files 12.3 MB, corpus views n/a, ..."
std::vector<Figure> memory_figures(std::string_view line) {
    std::vector<Figure> out;
    for (std::string_view text : figure_texts(line)) {
        if (text.ends_with(" n/a")) {
            out.push_back({std::string(text.substr(0, text.size() - 4)), std::nullopt});
            continue;
        }
        if (!text.ends_with(" MB")) continue;
        text.remove_suffix(3);
        const auto space = text.rfind(' ');
        if (space == std::string_view::npos) continue;
        out.push_back({std::string(text.substr(0, space)),
                       std::strtod(std::string(text.substr(space + 1)).c_str(), nullptr)});
    }
    return out;
}

// "model 2ms, corpus 1.5s, ..., total 2s; 3 published", in ms.
std::vector<Figure> phase_figures(std::string_view line) {
    std::vector<Figure> out;
    for (std::string_view text : figure_texts(line)) {
        const auto space = text.rfind(' ');
        if (space == std::string_view::npos) continue;
        const std::string took(text.substr(space + 1));
        char* unit = nullptr;
        const double n = std::strtod(took.c_str(), &unit);
        const std::string_view u(unit);
        const double scale = u == "s" ? 1e3 : u == "ms" ? 1 : u == "µs" ? 1e-3 : 1e-6;
        out.push_back({std::string(text.substr(0, space)), n * scale});
    }
    return out;
}

// The labels of both lists, each list's in its order: the second's new ones go before the
// next label the lists share.
std::vector<std::string> merged_labels(const std::vector<Figure>& a, const std::vector<Figure>& b) {
    std::vector<std::string> out;
    for (const auto& f : a)
        out.push_back(f.label);
    std::vector<std::string> pending;
    for (const auto& f : b) {
        auto found = std::find(out.begin(), out.end(), f.label);
        if (found == out.end()) {
            pending.push_back(f.label);
            continue;
        }
        out.insert(found, pending.begin(), pending.end());
        pending.clear();
    }
    out.insert(out.end(), pending.begin(), pending.end());
    return out;
}

const Figure* figure(const std::vector<Figure>& figures, const std::string& label) {
    for (const auto& f : figures)
        if (f.label == label) return &f;
    return nullptr;
}

// The server's memory lines after load and after the first full check, in MB and bytes per
// byte of Lua.
void print_memory(const std::vector<std::string>& lines, double lua_bytes) {
    std::optional<std::string> load, full;
    for (const auto& line : lines) {
        if (line.starts_with("kiv-ls: memory after load: ")) load = line;
        if (!full && line.starts_with("kiv-ls: memory after the check of everything: "))
            full = line;
    }
    fmt::print("memory breakdown     the server's estimates, MB and bytes per byte of Lua\n");
    if (!load && !full) {
        fmt::print("  not reported (no \"kiv-ls: memory\" line on the server's standard error)\n");
        return;
    }
    const auto a = load ? memory_figures(*load) : std::vector<Figure>{};
    const auto b = full ? memory_figures(*full) : std::vector<Figure>{};
    auto cell = [&](const Figure* f) {
        if (!f) return std::string("-");
        if (!f->value) return std::string("n/a");
        return fmt::format("{:.1f} MB {:5.2f} B/B", *f->value, *f->value * 1048576.0 / lua_bytes);
    };
    fmt::print("  {:<26} {:>20}   {:>20}\n", "", "after load", "after 1st full check");
    for (const auto& label : merged_labels(a, b))
        fmt::print("  {:<26} {:>20}   {:>20}\n", label, cell(figure(a, label)),
                   cell(figure(b, label)));
}

// The median of each figure over several lines' figures, in their labels' order.
std::vector<Figure> medians(const std::vector<std::vector<Figure>>& lines) {
    std::vector<Figure> out;
    for (const auto& line : lines)
        for (const auto& f : line)
            if (!figure(out, f.label)) out.push_back({f.label, std::nullopt});
    for (auto& f : out) {
        std::vector<double> times;
        for (const auto& line : lines)
            if (const Figure* g = figure(line, f.label)) times.push_back(*g->value);
        f.value = median(std::move(times));
    }
    return out;
}

// The phases of the first full check beside the median of each over the saves' checks and
// over the full checks that followed them.
void print_phases(const std::vector<std::string>& lines) {
    std::optional<std::string> full;
    std::vector<std::vector<Figure>> saves, fulls;
    // A save's corpus is read while its batch waits for the deadline, in a line of its own
    // before the check's.
    std::vector<Figure> waited;
    for (const auto& line : lines) {
        if (line.starts_with("kiv-ls: check of everything: ")) {
            if (full)
                fulls.push_back(phase_figures(line));
            else
                full = line;
        } else if (line.starts_with("kiv-ls: read for the batch: ")) {
            waited.clear();
            for (auto& f : phase_figures(line))
                if (f.label != "total")
                    waited.push_back({"(read while it waited) " + f.label, f.value});
        } else if (line.starts_with("kiv-ls: check of ")) {
            auto figures = phase_figures(line);
            figures.insert(figures.begin(), waited.begin(), waited.end());
            waited.clear();
            saves.push_back(std::move(figures));
        }
    }
    // The first full check reads its corpus while the model is built: its times stand here.
    for (const auto& line : lines) {
        if (line.starts_with("kiv-ls: meta "))
            fmt::print("server load          {}\n", line.substr(8));
        if (line.starts_with("kiv-ls: read ahead of the model: "))
            fmt::print("server read ahead    {}\n", line.substr(33));
    }
    if (!full && saves.empty()) {
        fmt::print("server phases        not reported (no \"kiv-ls: check\" line)\n");
        return;
    }
    const auto a = full ? phase_figures(*full) : std::vector<Figure>{};
    const std::vector<Figure> b = medians(saves), c = medians(fulls);
    auto cell = [](const Figure* f) {
        return f && f->value ? fmt::format("{:.1f} ms", *f->value) : std::string("-");
    };
    fmt::print("server phases        {:<37} {:>14}   {:>16}   {:>16}\n", "", "1st full check",
               fmt::format("saves (median/{})", saves.size()),
               fmt::format("later full (/{})", fulls.size()));
    std::vector<Figure> ab;
    for (const auto& label : merged_labels(a, b))
        ab.push_back({label, std::nullopt});
    for (const auto& label : merged_labels(ab, c))
        fmt::print("  {:<56} {:>14}   {:>16}   {:>16}\n", label, cell(figure(a, label)),
                   cell(figure(b, label)), cell(figure(c, label)));
    // What each check published and how many files it had to decode.
    auto tail = [](const std::string& line) {
        const auto at = line.rfind("; ");
        return at == std::string::npos ? std::string("-") : line.substr(at + 2);
    };
    std::optional<std::string> last_save;
    for (const auto& line : lines)
        if (line.starts_with("kiv-ls: check of ") &&
            !line.starts_with("kiv-ls: check of everything: "))
            last_save = line;
    fmt::print("  1st full check: {}; last save: {}\n", full ? tail(*full) : "-",
               last_save ? tail(*last_save) : "-");
}

int usage() {
    std::fputs("usage: ls-bench --project DIR [--saves N] [--server PATH] [--features | "
               "--minified-mb N | --big-files N --big-mb M [--sparse-gb G] [--open-big]] | "
               "--generate DIR --mb N [--books N]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::string project_dir, generate_dir, server = KIV_LS;
    std::size_t mb = 20, minified_mb = 0, books = model_bench::DEFAULT_BOOKS;
    int saves = 3;
    bool features = false;
    ls_bench::BigFiles big;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view a = argv[i];
        if (a == "--features" || a == "--open-big") {
            (a == "--features" ? features : big.open) = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (a == "--project")
            project_dir = argv[i + 1];
        else if (a == "--generate")
            generate_dir = argv[i + 1];
        else if (a == "--mb")
            mb = std::stoul(argv[i + 1]);
        else if (a == "--minified-mb")
            minified_mb = std::stoul(argv[i + 1]);
        else if (a == "--books")
            books = std::stoul(argv[i + 1]);
        else if (a == "--big-files")
            big.files = std::stoul(argv[i + 1]);
        else if (a == "--big-mb")
            big.mb = std::stoul(argv[i + 1]);
        else if (a == "--sparse-gb")
            big.sparse_gb = std::stoul(argv[i + 1]);
        else if (a == "--saves")
            saves = std::max(1, std::stoi(argv[i + 1]));
        else if (a == "--server")
            server = argv[i + 1];
        else
            return usage();
    }
    if (!generate_dir.empty()) return model_bench::generate_command(generate_dir, mb, books);
    if (project_dir.empty()) return usage();
    std::string root = std::filesystem::absolute(project_dir).lexically_normal().string();
    if (minified_mb) return run_minified(root, minified_mb, server);
    if (big.files || big.sparse_gb) return run_big_files(root, big, server);
    // The feature file is chosen, or written into a copy of the project, before the server loads.
    std::optional<FeatureFile> feature_target;
    if (features) {
        feature_target = feature_file(root);
        if (!feature_target) {
            fmt::print(stderr, "no 5,000-line Lua file and no server scripts to write one from\n");
            return 1;
        }
        root = feature_target->root.string();
    }

    Server ls(server);
    ls.initialize(root);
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
    // The features run after the figures above are taken, so that they do not change them.
    std::optional<std::string> feature_lines;
    if (feature_target) feature_lines = run_features(ls, *feature_target);
    ls.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}});
    ls.await_response(2);
    ls.notify("exit", nlohmann::json::object());
    const int code = ls.wait();
    const auto server_lines = ls.stderr_lines();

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
    const double lua = static_cast<double>(std::max<std::size_t>(sources.bytes, 1));
    auto per_lua = [&](double mb) { return mb * 1048576.0 / lua; };
    fmt::print("first diagnostics    {:.3f} s   ({:.2f} x floor; goal <= 0.5 x floor: {})\n",
               first_s, first_s / floor.wall, verdict(first_s <= 0.5 * floor.wall));
    fmt::print("every file's         {:.3f} s   ({} files published, {} diagnostics)\n", all_s,
               files.size(), diagnostics);
    if (save_times.empty()) {
        fmt::print("save -> diagnostics  not measured (no Lua file was published)\n");
    } else {
        const double median = save_times[save_times.size() / 2];
        fmt::print("save -> diagnostics  {:.0f} ms median, {:.0f} ms best of {} ({} ms debounce "
                   "included; goal <= 300 ms: {})\n",
                   median * 1000, save_times.front() * 1000, save_times.size(),
                   std::chrono::milliseconds(150).count(), verdict(median <= 0.3));
    }
    fmt::print("resident after load  {:.1f} MB   ({:.2f} bytes per byte of Lua; goal <= 5: {})\n",
               rss_loaded, per_lua(rss_loaded), verdict(per_lua(rss_loaded) <= 5));
    fmt::print("peak RSS             {:.1f} MB   ({:.2f} bytes per byte of Lua; goal <= 8: {})\n",
               peak, per_lua(peak), verdict(per_lua(peak) <= 8));
    fmt::print("server cpu           {:.2f} s to load and check, {:.2f} s in all\n", cpu_loaded,
               cpu_all);
    fmt::print("server exit code     {}\n", code);
    print_memory(server_lines, lua);
    print_phases(server_lines);
    if (!feature_target) return 0;
    if (!feature_lines) {
        fmt::print("features             not measured (the server stopped answering)\n");
        return 1;
    }
    fmt::print("{}", *feature_lines);
    return 0;
}
