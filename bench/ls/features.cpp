/*
 * Times a running server's answers to code lens, hover, symbol and completion requests on one
 * large Lua file, and returns the figures as text. `feature_file` picks that file from the
 * project, or writes one into a copy when none is large enough. `run_features` decodes it, derives
 * cursor spots from its text and opens it in the server. The requests that need an unchanged
 * document come first, then one edit, then the completions, so the order of the steps is part of
 * what is measured. Samples are collected and sorted by `measure`, and `print` judges them against
 * the goals.
 */
#include "features.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-model/text.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-vfs/path.hpp"
#include "kiv-ls/lsp/uri.hpp"
#include "measure.hpp"

namespace ls_bench {
namespace fs = std::filesystem;

namespace {

// The least size of the file under test: a smaller one is not chosen, and a written one is cut at
// exactly this many lines.
constexpr std::size_t LINES = 5000;
constexpr std::size_t POSITIONS = 100;
// With 20 samples the p99 is the slowest of them, as ceil(0.99 * 20) is 20; with 100 samples it is
// the second slowest.
constexpr int REPEATS = 20;

std::size_t line_count(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

std::vector<fs::path> lua_files(const fs::path& root) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".lua") out.push_back(e.path());
    // Directory order is unspecified; sorting makes the choice of a file and the order of the
    // written text repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// A /tmp copy of `root` with a file of LINES lines made of the server scripts of the
// directory that holds most of them, so that it is classified (and encoded) like them.
std::optional<FeatureFile> written_file(const fs::path& root, const std::vector<fs::path>& lua) {
    std::map<fs::path, std::vector<fs::path>> by_dir;
    for (const auto& p : lua)
        if (p.lexically_relative(root).string().starts_with("Mir200"))
            by_dir[p.parent_path()].push_back(p);
    if (by_dir.empty()) return std::nullopt;
    // The map is ordered by path and max_element keeps the first of equals, so a tie goes to the
    // first directory in path order.
    const auto& [dir, files] =
        *std::max_element(by_dir.begin(), by_dir.end(), [](const auto& a, const auto& b) {
            return a.second.size() < b.second.size();
        });
    const fs::path copy = fs::temp_directory_path() / fmt::format("ls-bench-{}", ::getpid());
    fs::remove_all(copy);
    fs::copy(root, copy, fs::copy_options::recursive);
    const fs::path file = copy / dir.lexically_relative(root) / "ls_bench_5000.lua";
    std::string text;
    std::size_t lines = 0;
    // The scripts are taken in turn, again and again, up to LINES: two of 1200 and 900 lines give
    // 4200 in two rounds, then the first 800 lines of the first one. Bytes are copied undecoded,
    // and text after a file's last newline is left out, so each append is a whole line.
    for (std::size_t i = 0; lines < LINES; i = (i + 1) % files.size()) {
        auto bytes = ide_vfs::path::read_file(files[i], ide_kiv_project::MAX_LUA_FILE_BYTES);
        if (!bytes) return std::nullopt;
        std::size_t start = 0;
        for (std::size_t nl; lines < LINES && (nl = bytes->find('\n', start)) != std::string::npos;
             start = nl + 1, ++lines)
            text.append(*bytes, start, nl + 1 - start);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return FeatureFile{copy, file, lines,
                       fmt::format("written: {} lines of {}'s scripts, in a copy of the project",
                                   lines, dir.lexically_relative(root).string())};
}

struct Spot {
    std::uint32_t line = 0, character = 0;
};

// Cursor spots by context, each kind spread over the whole file: just inside a call's string
// argument, just after "config.", and two characters into a statement's leading identifier.
std::vector<Spot> spots(const std::string& text) {
    std::vector<Spot> strings, configs, identifiers;
    std::size_t start = 0;
    for (std::uint32_t n = 0; start < text.size(); ++n) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        // Protocol columns count UTF-16 units while `offset` counts bytes; the two part after the
        // first non-ASCII character.
        auto at = [&](std::size_t offset) {
            return Spot{n, static_cast<std::uint32_t>(ide_core::unicode::utf16_col(line, offset))};
        };
        // A line gives at most one string spot, and `("` goes before `, "`. In `say(1, "x")` only
        // the second is found, at 5, which gives column 8, just after the quote.
        if (auto q = line.find("(\""); q != std::string_view::npos)
            strings.push_back(at(q + 2));
        else if (auto c = line.find(", \""); c != std::string_view::npos)
            strings.push_back(at(c + 3));
        if (auto c = line.find("config."); c != std::string_view::npos)
            configs.push_back(at(c + 7));
        const std::size_t b = line.find_first_not_of(" \t");
        if (b != std::string_view::npos) {
            std::size_t e = b;
            while (e < line.size() &&
                   (std::isalnum(static_cast<unsigned char>(line[e])) || line[e] == '_'))
                ++e;
            static const std::vector<std::string_view> keywords = {
                "local", "function", "return", "if",    "end",
                "else",  "elseif",   "for",    "while", "then"};
            const std::string_view word = line.substr(b, e - b);
            // Shorter words are left out, so at least two characters follow the cursor: in `
            // print(x)` the word starts at 2 and the spot is 4, after `pr`.
            if (word.size() >= 4 && std::isalpha(static_cast<unsigned char>(word[0])) &&
                std::find(keywords.begin(), keywords.end(), word) == keywords.end())
                identifiers.push_back(at(b + 2));
        }
        start = end + 1;
    }
    std::vector<Spot> out;
    const std::vector<std::vector<Spot>*> kinds = {&strings, &configs, &identifiers};
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const auto& kind = *kinds[k];
        // POSITIONS splits into 34, 33 and 33. The index i * size / want spreads them over the
        // file: 340 string spots give 0, 10, 20 up to 330, while 10 spots are each used several
        // times. An empty kind gives nothing, and the others do not fill its share.
        const std::size_t want = POSITIONS / kinds.size() + (k < POSITIONS % kinds.size() ? 1 : 0);
        for (std::size_t i = 0; i < want && !kind.empty(); ++i)
            out.push_back(kind[i * kind.size() / want]);
    }
    return out;
}

// `median` and `p99` index `ms` directly, so it must be in ascending order; `measure` sorts it
// before returning.
struct Figure {
    std::vector<double> ms;
    std::size_t answered = 0; // answers with something in them
    double median() const { return ms.empty() ? 0 : ms[ms.size() / 2]; }
    double p99() const {
        if (ms.empty()) return 0;
        const auto i = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(ms.size())));
        return ms[std::min(ms.size() - 1, i == 0 ? 0 : i - 1)];
    }
};

// A list counts its entries, an object with `items` counts those, and another value, such as a
// hover, counts as one. An error has a null result and counts as nothing, yet its time still
// enters the figures.
std::size_t items_of(const nlohmann::json& result) {
    if (result.is_array()) return result.size();
    if (result.is_object() && result.contains("items")) return result["items"].size();
    return result.is_null() ? 0 : 1;
}

// Times `request` once per call; nothing when the server stopped answering.
template <typename F> std::optional<Figure> measure(std::size_t times, F request) {
    Figure f;
    for (std::size_t i = 0; i < times; ++i) {
        // The clock starts before the message is written and stops when the reader thread has the
        // answer's frame, so sending is included and parsing the answer is not.
        const auto t = Clock::now();
        auto r = request(i);
        if (!r) return std::nullopt;
        f.ms.push_back(seconds(r->at - t) * 1000);
        if (items_of(r->result) > 0) ++f.answered;
    }
    std::sort(f.ms.begin(), f.ms.end());
    return f;
}

void print(std::back_insert_iterator<std::string> to, const char* name, const Figure& f,
           const char* what, double median_goal, double p99_goal) {
    // A median goal of 0 means there is none; the p99 goal applies either way.
    const bool met = (median_goal <= 0 || f.median() <= median_goal) && f.p99() <= p99_goal;
    std::string goal = median_goal > 0 ? fmt::format("median <= {:.0f} ms, p99 <= {:.0f} ms",
                                                     median_goal, p99_goal)
                                       : fmt::format("p99 <= {:.0f} ms", p99_goal);
    fmt::format_to(to, "{:<22}{:.1f} ms median, {:.1f} ms p99 of {}; {} {} (goal {}: {})\n", name,
                   f.median(), f.p99(), f.ms.size(), f.answered, what, goal, verdict(met));
}

} // namespace

std::optional<FeatureFile> feature_file(const fs::path& root) {
    const auto lua = lua_files(root);
    std::optional<FeatureFile> best;
    for (const auto& p : lua) {
        const std::size_t n = line_count(p);
        // The smallest file that is large enough wins, and `<` keeps the first in path order among
        // equals.
        if (n >= LINES && (!best || n < best->lines))
            best = FeatureFile{root, p, n, fmt::format("the project's own, {} lines", n)};
    }
    return best ? best : written_file(root, lua);
}

// Expects a server already initialized, as it sends no `initialize` itself. Nothing is returned
// when the target cannot be read or the server stops answering during the measurements.
std::optional<std::string> run_features(Server& ls, const FeatureFile& target) {
    auto project = ide_kiv_project::KivProject::open(target.root);
    auto bytes = ide_vfs::path::read_file(target.file, ide_kiv_project::MAX_LUA_FILE_BYTES);
    if (!project || !bytes) {
        fmt::print(stderr, "cannot read {}\n", target.file.string());
        return std::nullopt;
    }
    std::optional<std::string> label;
    // The messages and the spots' columns need decoded text, so the file is read with the encoding
    // the project's classifier gives it, if there is a classifier.
    if (project->classifier) label = project->classifier->classify(target.file).encoding;
    const std::string text = ide_kiv_model::text::decode(
        *bytes, label ? std::optional<std::string_view>(*label) : std::nullopt);
    const std::string uri = kiv_ls::uri::lsp_uri(target.file.string());
    const auto points = spots(text);
    const nlohmann::json doc = {{"uri", uri}};
    auto at = [&](std::size_t i) {
        return nlohmann::json{
            {"textDocument", doc},
            {"position", {{"line", points[i].line}, {"character", points[i].character}}}};
    };
    const double cpu0 = cpu_of(ls.pid());

    ls.notify(
        "textDocument/didOpen",
        {{"textDocument", {{"uri", uri}, {"languageId", "lua"}, {"version", 1}, {"text", text}}}});
    const auto t_open = Clock::now();
    // The first request after the open, so its time holds whatever work the open left to do; the
    // lens figures below are taken without it.
    auto opened = ls.request("textDocument/codeLens", {{"textDocument", doc}});
    if (!opened) return std::nullopt;
    const double open_ms = seconds(opened->at - t_open) * 1000;

    // No edit between these requests.
    auto lenses = measure(REPEATS, [&](std::size_t) {
        return ls.request("textDocument/codeLens", {{"textDocument", doc}});
    });
    auto hovers = measure(points.size(),
                          [&](std::size_t i) { return ls.request("textDocument/hover", at(i)); });
    auto all = measure(REPEATS, [&](std::size_t) {
        return ls.request("workspace/symbol", {{"query", ""}});
    });
    const char* two_words = "cfg item";
    auto some = measure(REPEATS, [&](std::size_t) {
        return ls.request("workspace/symbol", {{"query", two_words}});
    });
    if (!lenses || !hovers || !all || !some) return std::nullopt;
    // `measure` keeps only the times and how many answers had content, so the sizes are asked for
    // again, outside the timing.
    const std::size_t lens_count =
        items_of(ls.request("textDocument/codeLens", {{"textDocument", doc}})->result);
    const std::size_t all_count = items_of(ls.request("workspace/symbol", {{"query", ""}})->result);
    const std::size_t some_count =
        items_of(ls.request("workspace/symbol", {{"query", two_words}})->result);

    // One edit at the end, so that every spot keeps its place; the first completion folds it in.
    ls.notify("textDocument/didChange",
              {{"textDocument", {{"uri", uri}, {"version", 2}}},
               {"contentChanges", {{{"text", text + "\nlocal ls_bench_edit = 1\n"}}}}});
    const auto t_change = Clock::now();
    auto first = ls.request("textDocument/completion", at(0));
    if (!first) return std::nullopt;
    const double flush_ms = seconds(first->at - t_change) * 1000;
    auto completions = measure(
        points.size(), [&](std::size_t i) { return ls.request("textDocument/completion", at(i)); });
    if (!completions) return std::nullopt;
    // Read before the close, so the difference covers the open, the edit and the untimed requests
    // as well as the timed ones.
    const double cpu1 = cpu_of(ls.pid());
    ls.notify("textDocument/didClose", {{"textDocument", doc}});

    std::string out;
    auto to = std::back_inserter(out);
    fmt::format_to(to, "\nfeatures on          {} ({})\n", target.file.string(), target.note);
    fmt::format_to(to, "machine load         {}\n", kiv_bench::load_average());
    fmt::format_to(
        to, "positions            {} (call string arguments, config accesses, identifiers)\n",
        points.size());
    fmt::format_to(to, "open -> first answer {:.1f} ms (code lenses, the open folded in)\n",
                   open_ms);
    print(to, "code lenses", *lenses,
          fmt::format("answers with lenses ({} lenses)", lens_count).c_str(), 0, 50);
    print(to, "hover", *hovers, "answers with a hover", 0, 50);
    print(to, "symbols \"\"", *all,
          fmt::format("answers with symbols ({} symbols)", all_count).c_str(), 0, 50);
    print(to, "symbols \"cfg item\"", *some,
          fmt::format("answers with symbols ({} symbols)", some_count).c_str(), 0, 50);
    fmt::format_to(to, "didChange -> first   {:.1f} ms (completion with the one flush, apart)\n",
                   flush_ms);
    print(to, "completion", *completions, "answers with items", 20, 50);
    fmt::format_to(to, "server cpu           {:.2f} s for the feature requests\n", cpu1 - cpu0);
    return out;
}

} // namespace ls_bench
