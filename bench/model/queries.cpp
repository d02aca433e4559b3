/*
 * Times the model's queries and updates on the indexed Lua file whose size is nearest 200 KB and
 * prints the figures beside their goals. The file is read and decoded once, and a bare parse of
 * that text gives the floor the update is judged against. The later steps run on the caller's
 * model: updating the file, building it, refiling it in the index, then the lenses, symbol search,
 * summaries and diagnostics. Each figure is the best of the repeats. Finally the diagnostics of
 * the file alone are compared with the whole run's findings on it.
 */
#include "queries.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ide-kiv-model/lua.hpp"
#include "ide-kiv-model/text.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-vfs/path.hpp"

namespace model_bench {

namespace {

using Clock = std::chrono::steady_clock;

// Gives the shortest wall time of the runs in seconds, so a pass slowed by other load does not
// count. With `repeat` at 0 or below nothing runs and the largest double comes back.
template <typename Fn> double best_of(int repeat, Fn&& fn) {
    double best = std::numeric_limits<double>::max();
    for (int r = 0; r < repeat; ++r) {
        auto t = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t).count());
    }
    return best;
}

const char* met(bool ok) {
    return ok ? "met" : "NOT met";
}

} // namespace

void query_figures(ide_kiv_model::KivModel& model, int repeat) {
    constexpr std::uint64_t TARGET = 200 * 1024;
    std::string rel;
    std::uint64_t best_gap = std::numeric_limits<std::uint64_t>::max();
    for (const auto& [path, file] : model.files) {
        if (file->size == 0 || !path.ends_with(".lua")) continue;
        // The sizes are unsigned, so the smaller is taken from the larger: a file of 150,000 bytes
        // is 54,800 from the target of 204,800, where a plain difference would wrap round to a
        // huge number.
        auto gap = file->size > TARGET ? file->size - TARGET : TARGET - file->size;
        // The strict comparison keeps the first file met when two are equally near.
        if (gap < best_gap) {
            best_gap = gap;
            rel = path;
        }
    }
    if (rel.empty()) {
        fmt::print("queries            no Lua file indexed\n");
        return;
    }
    const auto full = model.root / rel;
    auto bytes = ide_vfs::path::read_file(full.string(), ide_kiv_project::MAX_LUA_FILE_BYTES);
    if (!bytes) return;
    auto cls = model.classifier->classify(full);
    auto text = ide_kiv_model::text::decode(
        *bytes, cls.encoding ? std::optional<std::string_view>(*cls.encoding) : std::nullopt);

    double parse = best_of(repeat, [&] { (void)ide_kiv_model::lua::parse(text); });
    std::size_t lenses = 0;
    double update = best_of(repeat, [&] {
        model.update_file(full);
        lenses = model.code_lenses(full).size();
    });
    // Where the update's time goes: making the file's model, and filing it in the index.
    double make = best_of(
        repeat, [&] { (void)model.build_file(rel, model.files.at(rel)->kind, text, text.size()); });
    // Each pass files again what it took out, so the next pass finds the file in the index and the
    // queries below see the full model. The copy made for the insert is part of the figure.
    double refile = best_of(repeat, [&] {
        auto old = model.remove_from_index(rel);
        model.insert(ide_kiv_model::FileModel(*old));
    });
    double lens_only = best_of(repeat, [&] { lenses = model.code_lenses(full).size(); });
    std::size_t symbols = 0;
    double ws = best_of(repeat, [&] { symbols = model.workspace_symbols("", 5000).size(); });
    std::size_t summaries = 0;
    double sync = best_of(repeat, [&] { summaries = model.sync_key_summaries().size(); });
    std::vector<ide_kiv_model::Diag> whole;
    double diagnose = best_of(repeat, [&] { whole = model.diagnose(); });
    // Counted before the findings on other files are erased below.
    const std::size_t diags = whole.size();
    // What a save's check asks for: the updated file's diagnostics alone.
    std::vector<ide_kiv_model::Diag> own;
    double diagnose_one = best_of(
        repeat, [&] { own = model.diagnose([&](std::string_view path) { return path == rel; }); });
    // Leaves just this file's findings, so that the comparison at the end covers the same set;
    // being one of vectors, it needs the same order too.
    std::erase_if(whole, [&](const ide_kiv_model::Diag& d) { return d.file != rel; });

    fmt::print("update file        {} ({} bytes)\n", rel, bytes->size());
    fmt::print("  parse only       {:.2f} ms   (floor)\n", parse * 1e3);
    fmt::print(
        "  update + lenses  {:.2f} ms   ({:.2f} x floor, {} lenses; goal <= 2 x floor: {})\n",
        update * 1e3, update / parse, lenses, met(update <= 2 * parse));
    fmt::print(
        "    of which       build_file {:.2f} ms, remove + insert {:.2f} ms, lenses {:.2f} ms\n",
        make * 1e3, refile * 1e3, lens_only * 1e3);
    fmt::print("workspace symbols  {:.2f} ms   (\"\", 5000 -> {}; goal <= 20 ms: {})\n", ws * 1e3,
               symbols, met(ws <= 0.020));
    fmt::print("sync key summaries {:.2f} ms   ({} summaries)\n", sync * 1e3, summaries);
    fmt::print("diagnose           {:.2f} ms   ({} findings; goal <= 100 ms: {})\n", diagnose * 1e3,
               diags, met(diagnose <= 0.100));
    fmt::print("diagnose one file  {:.2f} ms   ({:.3f} x the whole diagnose; {} findings, the "
               "whole one's on the file: {})\n",
               diagnose_one * 1e3, diagnose_one / diagnose, own.size(),
               own == whole ? "equal" : "NOT equal");
}

} // namespace model_bench
