#include "minified.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "driver.hpp"
#include "generate.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-model/text.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-vfs/path.hpp"
#include "kiv-ls/lsp/uri.hpp"
#include "measure.hpp"
#include "sources.hpp"

namespace ls_bench {
namespace fs = std::filesystem;

namespace {

constexpr int EDITS = 3;

struct Figures {
    double first = 0;       // s, "initialized" to the first diagnostics
    double peak = 0;        // MB
    double after_close = 0; // MB resident after didClose and the next full check
    double hover = 0;       // ms median, didChange to the hover's answer
    double completion = 0;  // ms median, didChange to the completion's answer
    bool answered = true;
    // The server's last "kiv-ls: memory after the check of everything" line, if any.
    std::string memory;
};

std::optional<std::string> decoded(const fs::path& root, const fs::path& file) {
    auto project = ide_kiv_project::KivProject::open(root);
    auto bytes = ide_vfs::path::read_file(file.string(), ide_kiv_project::MAX_LUA_FILE_BYTES);
    if (!project || !bytes) return std::nullopt;
    std::optional<std::string> label;
    if (project->classifier) label = project->classifier->classify(file).encoding;
    return ide_kiv_model::text::decode(*bytes, label ? std::optional<std::string_view>(*label)
                                                     : std::nullopt);
}

// A save of `uri` and the full check 2 s after it, waited for.
void full_check(Server& ls, const std::string& uri) {
    const std::size_t from = ls.published();
    ls.notify("textDocument/didSave", {{"textDocument", {{"uri", uri}}}});
    // The save's own publication, then the full check's burst.
    if (!ls.await(from, [&](const Publication& p) { return p.uri == uri; })) return;
    const std::size_t after = ls.published();
    if (ls.await(after, [](const Publication&) { return true; })) ls.await_quiet();
}

// One server over `root`; with `file`, its buffer is opened, edited and closed before the
// full check that ends the run.
std::optional<Figures> measure(const std::string& server, const fs::path& root,
                               const std::optional<fs::path>& file) {
    Server ls(server);
    ls.initialize(root.string());
    const auto t0 = Clock::now();
    ls.notify("initialized", nlohmann::json::object());
    auto first = ls.await(0, [](const Publication&) { return true; });
    if (!first) return std::nullopt;
    ls.await_quiet();
    Figures out;
    out.first = seconds(first->at - t0);
    std::string saved;
    for (const auto& p : ls.publications())
        if (p.uri.ends_with(".lua")) {
            saved = p.uri;
            break;
        }

    if (file) {
        auto text = decoded(root, *file);
        if (!text) return std::nullopt;
        const std::string uri = kiv_ls::uri::lsp_uri(file->string());
        const nlohmann::json doc = {{"uri", uri}};
        ls.notify("textDocument/didOpen",
                  {{"textDocument",
                    {{"uri", uri}, {"languageId", "lua"}, {"version", 1}, {"text", *text}}}});
        // Cursor spots in the middle of the line: on a call's name, and after "config.".
        const std::size_t call = text->find("giveitem(", text->size() / 2) + 2;
        const std::size_t dot = text->find("config.", text->size() / 2) + 7;
        auto at = [&](std::size_t offset) {
            return nlohmann::json{
                {"textDocument", doc},
                {"position",
                 {{"line", 0}, {"character", ide_core::unicode::utf16_col(*text, offset)}}}};
        };
        std::vector<double> hovers, completions;
        for (int i = 0; i < 2 * EDITS; ++i) {
            // An edit at the end of the line keeps the spots in their places.
            *text += ' ';
            ls.notify("textDocument/didChange",
                      {{"textDocument", {{"uri", uri}, {"version", 2 + i}}},
                       {"contentChanges", {{{"text", *text}}}}});
            const auto t = Clock::now();
            const bool hover = i % 2 == 0;
            auto r = hover ? ls.request("textDocument/hover", at(call))
                           : ls.request("textDocument/completion", at(dot));
            if (!r) return std::nullopt;
            if (r->result.is_null()) out.answered = false;
            (hover ? hovers : completions).push_back(seconds(r->at - t) * 1000);
        }
        out.hover = median(hovers);
        out.completion = median(completions);
        ls.notify("textDocument/didClose", {{"textDocument", doc}});
    }
    if (!saved.empty()) full_check(ls, saved);
    out.after_close = status_mb(ls.pid(), "VmRSS");
    out.peak = status_mb(ls.pid(), "VmHWM");
    for (const auto& line : ls.stderr_lines())
        if (line.starts_with("kiv-ls: memory after the check of everything: ")) out.memory = line;
    ls.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}});
    ls.await_response(2);
    ls.notify("exit", nlohmann::json::object());
    ls.wait();
    return out;
}

} // namespace

int run_minified(const fs::path& root, std::size_t mb, const std::string& server) {
    const fs::path copy =
        fs::temp_directory_path() / fmt::format("ls-bench-minified-{}", ::getpid());
    fs::remove_all(copy);
    fs::copy(root, copy, fs::copy_options::recursive);
    const fs::path file = model_bench::write_minified(copy, mb * 1024 * 1024);

    const auto without = measure(server, root, std::nullopt);
    const auto with = measure(server, copy, file);
    // The floor, after the servers are gone so that nothing competes with it.
    const auto text = decoded(copy, file);
    fs::remove_all(copy);
    if (!without || !with || !text) {
        fmt::print(stderr, "the server stopped answering\n");
        return 1;
    }
    // The first parse of a process takes every page of its tree from the system; later ones
    // reuse the heap the first one freed. The server's parse is a first one.
    const model_bench::Timing cold = model_bench::parse_only({*text}, 1);
    const model_bench::Timing warm = model_bench::parse_only({*text}, 2);

    fmt::print("project              {}\n", root.string());
    fmt::print("minified file        {:.1f} MB on one line ({})\n",
               static_cast<double>(text->size()) / 1048576.0,
               file.lexically_relative(copy).string());
    fmt::print("machine              load {}\n", kiv_bench::load_average());
    fmt::print("floor (parse, 1 thr) {:.3f} s first parse in this process, {:.3f} s best of 2 "
               "after it (the minified file alone)\n",
               cold.wall, warm.wall);
    fmt::print("                     without    with\n");
    fmt::print("first diagnostics    {:7.3f} s {:7.3f} s  (goal with <= 2 x floor: first parse "
               "{:.3f} s, {}; best {:.3f} s, {})\n",
               without->first, with->first, 2 * cold.wall, verdict(with->first <= 2 * cold.wall),
               2 * warm.wall, verdict(with->first <= 2 * warm.wall));
    fmt::print("peak RSS             {:7.1f} MB {:6.1f} MB (goal <= 1024 MB above: {:.1f}, {})\n",
               without->peak, with->peak, with->peak - without->peak,
               verdict(with->peak - without->peak <= 1024));
    fmt::print("RSS after full check {:7.1f} MB {:6.1f} MB (after didClose; goal <= 100 MB above: "
               "{:.1f}, {})\n",
               without->after_close, with->after_close, with->after_close - without->after_close,
               verdict(with->after_close - without->after_close <= 100));
    fmt::print("edit -> hover        {:.0f} ms median of {}{}\n", with->hover, EDITS,
               with->answered ? "" : " (some answers empty)");
    fmt::print("edit -> completion   {:.0f} ms median of {}\n", with->completion, EDITS);
    // What the server says it holds after the last full check, without and with the file.
    fmt::print("server without       {}\nserver with          {}\n", without->memory, with->memory);
    return 0;
}

} // namespace ls_bench
