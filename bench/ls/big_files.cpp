#include "big_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "driver.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-vfs/path.hpp"
#include "kiv-ls/lsp/uri.hpp"
#include "measure.hpp"
#include "phases.hpp"
#include "sources.hpp"

namespace ls_bench {
namespace fs = std::filesystem;

namespace {

constexpr int SAVES = 3;
constexpr std::string_view FULL_CHECK = "kiv-ls: check of everything: ";

struct Figures {
    double first = 0; // s, "initialized" to the first diagnostics
    double all = 0;   // s, to the end of the first burst
    double peak = 0;  // MB
    double save = 0;  // ms median, didSave to the file's diagnostics
    // The same, of the first save after loading (after the first burst and its quiet), of the
    // saves sent right after a full check's last publication (median), and of a save after a
    // full check and a second of quiet.
    double first_save = 0, after_check = 0, idle_save = 0;
    double hover_busy = 0; // ms, the slowest hover sent while a full check ran
    double hover_open = 0; // ms, a hover on the opened large file
    bool opened = false;
    std::size_t large_diagnostics = 0; // published on the large files at the end
    // The server's first "check of everything" and "memory after the check" lines.
    std::string check, memory;
    // Each file's last diagnostics, by project-relative path.
    std::map<std::string, std::string> last;
    // Every line of the server's standard error.
    std::vector<std::string> lines;
};

// An exported table, one row a line, ASCII, to `bytes` or just past it.
void write_table(const fs::path& file, std::size_t bytes, std::size_t k) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::string chunk = fmt::format("local big_{} = {{}}\n", k);
    std::size_t written = 0;
    for (std::size_t row = 1; written + chunk.size() < bytes; ++row) {
        chunk +=
            fmt::format("big_{}[{}] = {{ id = {}, name = \"item_{}\", lv = {}, price = {} }}\n", k,
                        row, row, row, row % 100, row * 7 % 1000);
        if (chunk.size() > (1 << 20)) {
            out << chunk;
            written += chunk.size();
            chunk.clear();
        }
    }
    chunk += fmt::format("return big_{}\n", k);
    out << chunk;
}

// The project's own server code, each file wrapped in `do` ... `end` as one block, in path
// order, until about 2 MB: ordinary code, as a project's large scripts hold it.
std::string code_chunk(const fs::path& dev) {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dev, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == ".lua")
            paths.push_back(it->path());
    std::sort(paths.begin(), paths.end());
    std::string chunk;
    for (const fs::path& p : paths) {
        if (chunk.size() >= (2u << 20)) break;
        auto text = ide_vfs::path::read_file(p.string(), ide_kiv_project::MAX_LUA_FILE_BYTES);
        if (!text) continue;
        chunk += "do\n" + *text + "\nend\n";
    }
    return chunk;
}

// `chunk` again and again, to `bytes` or just below it (once at least).
void write_code(const fs::path& file, std::size_t bytes, const std::string& chunk) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::size_t written = 0;
    do {
        out << chunk;
        written += chunk.size();
    } while (written + chunk.size() <= bytes);
}

nlohmann::json at(const std::string& uri, int line, int character) {
    return {{"textDocument", {{"uri", uri}}},
            {"position", {{"line", line}, {"character", character}}}};
}

std::optional<Figures> measure(const std::string& server, const fs::path& root,
                               const std::optional<fs::path>& open) {
    Server ls(server);
    ls.initialize(root.string());
    const auto t0 = Clock::now();
    ls.notify("initialized", nlohmann::json::object());
    auto first = ls.await(0, [](const Publication&) { return true; });
    if (!first) return std::nullopt;
    const Publication quiet = ls.await_quiet();
    auto checks = [](Server& server) {
        const auto lines = server.stderr_lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with(FULL_CHECK); }));
    };
    // Under load a burst of large files' lists can pause for longer than the quiet while its
    // check still publishes: the first save goes a second after the check's timing line then.
    if (checks(ls) == 0) {
        ls.await_stderr(FULL_CHECK, 1, 2s + 3 * (quiet.at - t0));
        std::this_thread::sleep_for(1s);
    }
    Figures out;
    out.first = seconds(first->at - t0);
    out.all = seconds(quiet.at - t0);
    std::string target;
    for (const auto& p : ls.publications())
        if (p.uri.ends_with(".lua") && p.uri.find("/big_") == std::string::npos) {
            target = p.uri;
            break;
        }
    if (target.empty()) return std::nullopt;

    if (open) {
        auto text = ide_vfs::path::read_file(open->string(), ide_kiv_project::MAX_LUA_FILE_BYTES);
        if (!text) return std::nullopt;
        const std::string uri = kiv_ls::uri::lsp_uri(open->string());
        ls.notify("textDocument/didOpen",
                  {{"textDocument",
                    {{"uri", uri}, {"languageId", "lua"}, {"version", 1}, {"text", *text}}}});
        text->clear();
        text->shrink_to_fit();
        const auto t = Clock::now();
        auto r = ls.request("textDocument/hover", at(uri, 100, 4));
        if (!r) return std::nullopt;
        out.hover_open = seconds(r->at - t) * 1000;
        out.opened = true;
    }

    // Sends a save; its diagnostics' time in ms.
    auto save = [&]() -> std::optional<double> {
        const std::size_t from = ls.published();
        const auto t = Clock::now();
        ls.notify("textDocument/didSave", {{"textDocument", {{"uri", target}}}});
        auto got = ls.await(from, [&](const Publication& p) { return p.uri == target; });
        if (!got) return std::nullopt;
        return seconds(got->at - t) * 1000;
    };
    std::vector<double> saves;
    for (int i = 0; i < SAVES; ++i) {
        const auto t = Clock::now();
        const auto took = save();
        if (!took) return std::nullopt;
        saves.push_back(*took);
        // Inside the full check that follows 2 s after the save.
        std::this_thread::sleep_until(t + 2300ms);
        const auto h = Clock::now();
        auto r = ls.request("textDocument/hover", at(target, 0, 0));
        if (!r) return std::nullopt;
        out.hover_busy = std::max(out.hover_busy, seconds(r->at - h) * 1000);
        // The full check's timing line comes once it has published all: a pause in its
        // publications under load is not its end, and a save sent then waits for the rest.
        ls.await_stderr(FULL_CHECK, checks(ls) + 1, 2s + 3 * (quiet.at - t0));
    }
    out.save = median(saves);
    out.first_save = saves.front();
    out.after_check = median(std::vector<double>(saves.begin() + 1, saves.end()));
    // A save after a second of quiet, and the full check after it.
    std::this_thread::sleep_for(1s);
    const auto idle = save();
    if (!idle) return std::nullopt;
    out.idle_save = *idle;
    ls.await_stderr(FULL_CHECK, checks(ls) + 1, 2s + 3 * (quiet.at - t0));
    out.peak = status_mb(ls.pid(), "VmHWM");
    const std::string lead = kiv_ls::uri::lsp_uri(root.string()) + "/";
    std::map<std::string, std::size_t> large;
    for (const auto& p : ls.publications()) {
        if (p.uri.starts_with(lead)) out.last[p.uri.substr(lead.size())] = p.diagnostics;
        if (p.uri.find("/big_") != std::string::npos) large[p.uri] = p.count;
    }
    for (const auto& [uri, count] : large)
        out.large_diagnostics += count;
    out.lines = ls.stderr_lines();
    for (const auto& line : out.lines) {
        if (out.check.empty() && line.starts_with(FULL_CHECK)) out.check = line;
        if (out.memory.empty() &&
            line.starts_with("kiv-ls: memory after the check of everything: "))
            out.memory = line;
    }
    ls.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}});
    ls.await_response(2);
    ls.notify("exit", nlohmann::json::object());
    ls.wait();
    return out;
}

} // namespace

namespace {

// A copy of the project under the temporary directory with the large files of one kind in
// `dir`, written ten minutes back; their paths.
std::vector<fs::path> write_copy(const fs::path& root, const fs::path& copy, const std::string& dir,
                                 const BigFiles& big, const std::string* chunk) {
    fs::remove_all(copy);
    fs::copy(root, copy, fs::copy_options::recursive);
    std::vector<fs::path> files;
    // Written well before the server starts, as a project's files are: a stamp taken soon
    // after a file's last write proves nothing, and the file would be read on every pass.
    const auto written = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    for (std::size_t k = 0; k < big.files; ++k) {
        files.push_back(copy / dir / fmt::format("big_{}.lua", k));
        if (chunk)
            write_code(files.back(), big.mb << 20, *chunk);
        else
            write_table(files.back(), big.mb << 20, k);
        fs::last_write_time(files.back(), written);
    }
    if (big.sparse_gb) {
        const fs::path sparse = copy / dir / "big_sparse.lua";
        { std::ofstream touch(sparse); }
        fs::resize_file(sparse, big.sparse_gb << 30);
    }
    return files;
}

// One kind of large files measured against the project without them.
struct Kind {
    const char* name;
    std::vector<fs::path> files;
    std::optional<Figures> with;
    double floor = 0, mb = 0;
    std::size_t parsed = 0, differ = 0, others = 0;
};

} // namespace

int run_big_files(const fs::path& root, const BigFiles& big, const std::string& server) {
    auto project = ide_kiv_project::KivProject::open(root);
    if (!project || !project->config.roles.server_kiv) {
        fmt::print(stderr, "not a project with a server framework role: {}\n", root.string());
        return 1;
    }
    const std::string dir = *project->config.roles.server_kiv + "/dev/业务";
    const std::string chunk = code_chunk(root / (*project->config.roles.server_kiv + "/dev"));
    // Table rows, and the project's own code when it has any.
    std::vector<Kind> kinds(chunk.empty() ? 1 : 2);
    kinds[0].name = "rows";
    if (kinds.size() > 1) kinds[1].name = "code";

    const auto without = measure(server, root, std::nullopt);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        Kind& kind = kinds[i];
        const fs::path copy =
            fs::temp_directory_path() / fmt::format("ls-bench-big-{}-{}", ::getpid(), kind.name);
        kind.files = write_copy(root, copy, dir, big, i == 0 ? nullptr : &chunk);
        std::optional<fs::path> open;
        if (big.open && !kind.files.empty()) open = kind.files.front();
        kind.with = measure(server, copy, open);
        // The floor, after the server is gone: one thread's parse of the large files the
        // server parses (those within the bound).
        std::vector<std::string> texts;
        double bytes = 0;
        for (const auto& f : kind.files) {
            auto text = ide_vfs::path::read_file(f.string(), ide_kiv_project::MAX_LUA_FILE_BYTES);
            bytes += static_cast<double>(fs::file_size(f));
            if (text) texts.push_back(std::move(*text));
        }
        kind.floor = model_bench::parse_only(texts, 1).wall;
        kind.parsed = texts.size();
        kind.mb = bytes / 1048576.0;
        texts.clear();
        fs::remove_all(copy);
        if (!without || !kind.with) {
            fmt::print(stderr, "the server stopped answering\n");
            return 1;
        }
        for (const auto& [rel, list] : without->last) {
            ++kind.others;
            auto it = kind.with->last.find(rel);
            if (it == kind.with->last.end() || it->second != list) ++kind.differ;
        }
        for (const auto& [rel, list] : kind.with->last)
            if (!without->last.contains(rel) && rel.find("/big_") == std::string::npos)
                ++kind.differ;
    }

    fmt::print("project              {}\n", root.string());
    for (const Kind& kind : kinds)
        fmt::print("large files, {}     {} of {} MB ({:.1f} MB in all) under {}{}{}\n", kind.name,
                   big.files, big.mb, kind.mb, dir,
                   big.sparse_gb ? fmt::format(", and a sparse file of {} GB", big.sparse_gb) : "",
                   big.open ? ", the first opened in the editor" : "");
    fmt::print(
        "                     rows: table rows, one a line; code: the project's server code, "
        "each file in do ... end, again and again\n");
    fmt::print("machine              load {}\n", kiv_bench::load_average());
    for (const Kind& kind : kinds)
        fmt::print("floor, {}           {:.3f} s  one thread's parse of the large files within the "
                   "bound, in this process\n",
                   kind.name, kind.floor);
    std::string head = "                     without  ";
    for (const Kind& kind : kinds)
        head += fmt::format("  {:>7}  ", kind.name);
    fmt::print("{}\n", head);
    auto row = [&](const char* label, auto value, int digits, const char* unit) {
        std::string line = fmt::format("{:<21}{:7.{}f} {}", label, value(*without), digits, unit);
        for (const Kind& kind : kinds)
            line += fmt::format(" {:7.{}f} {}", value(*kind.with), digits, unit);
        fmt::print("{}\n", line);
    };
    row(
        "first diagnostics", [](const Figures& f) { return f.first; }, 3, "s ");
    row(
        "every file's", [](const Figures& f) { return f.all; }, 3, "s ");
    row(
        "peak RSS", [](const Figures& f) { return f.peak; }, 1, "MB");
    row(
        "save -> diagnostics", [](const Figures& f) { return f.save; }, 0, "ms");
    row(
        "  first after load", [](const Figures& f) { return f.first_save; }, 0, "ms");
    row(
        "  right after check", [](const Figures& f) { return f.after_check; }, 0, "ms");
    row(
        "  after quiet", [](const Figures& f) { return f.idle_save; }, 0, "ms");
    row(
        "hover in full check", [](const Figures& f) { return f.hover_busy; }, 0, "ms");
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const Kind& kind = kinds[i];
        const Figures& with = *kind.with;
        const double first_goal = without->first + 2 * kind.floor;
        const double above = with.peak - without->peak;
        fmt::print("{}:\n", kind.name);
        // Files past the bound are not parsed: no floor, and no goal.
        fmt::print("  first diagnostics  {}\n",
                   kind.parsed == 0 ? std::string("(no large file within the bound)")
                                    : fmt::format("goal <= without + 2 x floor = {:.3f} s: {}",
                                                  first_goal, verdict(with.first <= first_goal)));
        fmt::print("  peak RSS           {:.1f} MB above, {:.2f} x the large files\n", above,
                   above / std::max(kind.mb, 1e-9));
        fmt::print("  save               median of {}; goal <= 300 ms and <= 1.5 x without "
                   "({:.0f} ms): {}\n",
                   SAVES, 1.5 * without->save,
                   verdict(with.save <= 300 && with.save <= 1.5 * without->save));
        const struct {
            const char* name;
            double Figures::*ms;
        } kinds_of_save[] = {{"first after load", &Figures::first_save},
                             {"right after check", &Figures::after_check},
                             {"after quiet", &Figures::idle_save}};
        for (const auto& k : kinds_of_save)
            fmt::print("    {:<17}  goal <= 300 ms and <= 1.5 x without ({:.0f} ms): {}\n", k.name,
                       1.5 * (*without).*k.ms,
                       verdict(with.*k.ms <= 300 && with.*k.ms <= 1.5 * (*without).*k.ms));
        fmt::print("  hover in full check  goal <= 1000 ms: {}\n",
                   verdict(with.hover_busy <= 1000));
        if (with.opened)
            fmt::print("  hover on large file  {:.0f} ms (goal <= 1000 ms: {})\n", with.hover_open,
                       verdict(with.hover_open <= 1000));
        // Code repeated from the project defines its names again: other files' findings
        // that count definitions change with it.
        fmt::print(
            "  other files' diags {} of {} files differ from the project without them ({})\n",
            kind.differ, kind.others,
            i == 0 ? std::string(verdict(kind.differ == 0))
                   : std::string("not judged: the large files define the project's names again"));
        fmt::print("  large files' diags {} published on them\n", with.large_diagnostics);
    }
    fmt::print("server without       {}\n                     {}\n", without->check,
               without->memory);
    for (const Kind& kind : kinds)
        fmt::print("server with {}       {}\n                     {}\n", kind.name,
                   kind.with->check, kind.with->memory);
    fmt::print("without the large files:\n");
    print_phases(without->lines);
    for (const Kind& kind : kinds) {
        fmt::print("with the {}:\n", kind.name);
        print_phases(kind.with->lines);
    }
    return 0;
}

} // namespace ls_bench
