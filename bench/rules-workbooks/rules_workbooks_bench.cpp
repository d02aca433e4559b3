// The project-wide workbook rules (configuration-table headers and registration, official
// spreadsheets against their mirrors, blank rows, the NPC list, feature packages, layout
// names) in one check run, against the floor: opening every workbook of the project and
// reading all its sheets once, on one thread, in the same run.
//
//   rules-workbooks-bench --project DIR [--repeat N]   DIR is read, never written: a game
//                                                      project (its .kiv/project.toml or a
//                                                      detected layout), else refused
//   rules-workbooks-bench --generate DIR               writes the benchmark's own project
//   rules-workbooks-bench --generate-crafted DIR       writes DIR/one, DIR/four, DIR/twenty,
//                                                      DIR/unordered and the projects below:
//                                                      small crafted workbooks of huge sheets
//       DIR/official-NAME    one official spreadsheet (server_envir and client_dev roles, with
//                            its mirror) of the workbook testkit's crafted books, whose shared
//                            strings or repeated cells expand it; DIR/officials-four the four
//                            costliest side by side
//       DIR/header-*         a configuration table whose header rows name one long shared
//                            string 65,536 times (30,000 or 300,000 characters; in order or
//                            with a row-10 cell first)
//       DIR/spelled-20, DIR/spelled-many   sheets naming their parts in other letter cases
//                            (one 400 MB part under 20 spellings; 8,000 small parts beside
//                            50,000 other entries), and each -one-spelling as its equal
//       DIR/budget-NAME-table, DIR/budget-NAME-official   each workbook of budget_books.hpp
//                            as a configuration table (配置表/cfg_h.xlsx) and as an official
//                            spreadsheet (Mir200/Envir/Data/cfg_item.XLS), the binary and
//                            OpenDocument ones as official only; DIR/budget-four-* four copies
//                            of the costliest side by side as tables (and of each file whose
//                            shared strings inflate to 524 MB)
//   rules-workbooks-bench --project DIR --crafted      the same rules once on such a project,
//                                                      with the peak resident bytes, against
//                                                      a one-thread read of each workbook's
//                                                      first sheet
//   rules-workbooks-bench --crafted-all DIR [--match TEXT] [--with BENCH]   each project under
//                                                      DIR (whose name holds TEXT) so run in a
//                                                      process of its own (of this benchmark,
//                                                      or another build's BENCH), one line of
//                                                      a table each

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/task_arena.h>

#include "budget_books.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-kiv-rules/check.hpp"
#include "ide-vfs/write_atomic.hpp"
#include "ide-workbook/testkit/crafted.hpp"
#include "ide-workbook/testkit/sheet_writer.hpp"
#include "ide-workbook/workbook.hpp"
#include "measure.hpp"

namespace {

namespace fs = std::filesystem;
using ide_workbook::testkit::Rows;
using kiv_bench::Clock;
using kiv_bench::cpu_seconds;
using kiv_bench::seconds_since;

constexpr int WORKBOOKS = 200, ROWS = 500, COLS = 30, OFFICIAL = 50, OFFICIAL_ROWS = 300;
constexpr double GOAL_SECONDS = 1.0;

void put(const fs::path& root, const std::string& rel, const std::string& bytes) {
    const fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    if (!ide_vfs::path::write_atomic(p.string(), bytes))
        fmt::print(stderr, "cannot write {}\n", p.string());
}

void generate(const fs::path& root) {
    put(root, ".kiv/project.toml",
        "[roles]\nserver_kiv = \"srv\"\nclient_dev = \"cli\"\nconfig_src = \"src\"\n"
        "convert_tool = \"tool\"\nserver_envir = \"env\"\n");
    std::string list = "return {\n";
    for (int w = 0; w < WORKBOOKS; ++w) {
        const std::string name = fmt::format("table{:03}", w);
        Rows rows(4 + ROWS);
        rows[0] = {"///key", "id"};
        rows[1] = {"///Filter"};
        rows[2] = {"///id"};
        rows[3] = {"//说明"};
        for (int c = 1; c < COLS; ++c) {
            rows[1].push_back(c % 3 == 0 ? "S" : c % 3 == 1 ? "C" : "");
            rows[2].push_back(c == 1 ? "id" : fmt::format("field{}", c));
            rows[3].push_back(fmt::format("字段{}", c));
        }
        for (int r = 0; r < ROWS; ++r) {
            auto& row = rows[4 + r];
            row.push_back(r % 50 == 0 ? "//注释" : "");
            for (int c = 1; c < COLS; ++c)
                row.push_back(c % 2 ? std::to_string(w * 100000 + r * COLS + c)
                                    : fmt::format("物品{}_{}", r, c));
        }
        put(root, fmt::format("src/{}/{}.xlsx", w % 10, name),
            ide_workbook::testkit::xlsx({{name, rows}, {"说明", {{"说明"}}}}));
        if (w % 20 != 0) {
            list += fmt::format("  {{ name = \"{}\", file = \"{}\" }},\n", name, name);
            put(root, fmt::format("tool/lua/Envir/Extension/ZT/tables/{}.lua", name),
                "return ZT.define{}\n");
        }
        put(root, fmt::format("srv/dev/配置/{}.lua", name), "---kiv工作台\nreturn {}\n");
    }
    put(root, "tool/lua/Envir/Extension/ZT/tables/_list.lua", list + "}\n");
    for (int o = 0; o < OFFICIAL; ++o) {
        Rows rows = {{"名字", "*id", "a", "b", "c", "d", "e", "f"}, {"name", "id"}, {"s", "i"}};
        std::string mirror = "return {\n";
        for (int r = 0; r < OFFICIAL_ROWS; ++r) {
            if (o % 5 == 0 && r == 100) {
                rows.emplace_back(); // a blank row inside the data
                continue;
            }
            const int id = o * 10000 + r;
            rows.push_back(
                {fmt::format("名{}", r), std::to_string(id), "1", "2", "3", "x", "y", "z"});
            if (o % 7 != 0 || r < OFFICIAL_ROWS - 3)
                mirror += fmt::format("  [{}] = {{ name = \"名{}\" }},\n", id, r);
        }
        const std::string name = fmt::format("cfg_t{:02}", o);
        put(root, fmt::format("env/Data/{}.xls", name), ide_workbook::testkit::xls(rows));
        put(root, fmt::format("cli/scripts/game_config/{}.lua", name), mirror + "}\n");
    }
    Rows npcs = {{"id", "name", "keyName"}, {}, {}};
    for (int n = 0; n < 100; ++n) {
        npcs.push_back({std::to_string(1000 + n), "npc", fmt::format("功能{}", n)});
        if (n % 2)
            put(root, fmt::format("srv/dev/NPC/功能{}.lua", n), "-- npc\n");
        else
            put(root, fmt::format("cli/kiv/dev/ui/功能{}/main.lua", n),
                fmt::format("node = \"initial_{}\"\n", n));
    }
    put(root, "env/Data/cfg_npclist.xls", ide_workbook::testkit::xls(npcs));
    for (int b = 0; b < 50; ++b)
        put(root, fmt::format("srv/dev/业务/模块{}/入口.lua", b), "local M = {}\nreturn M\n");
}

// A crafted workbook: a 2 MB file whose one sheet part inflates to 290 MB, 18.7 million small
// numeric cells under a valid header (so that the rule walks all of them), compressed about
// 150:1, under the reader's cap of 200:1. `sheets` sheets all name that one part; `header_last`
// writes the header rows after the data, out of row order.
std::string crafted_workbook(int sheets, bool header_last = false) {
    constexpr int ROWS = 18'700;
    const std::string& header = ide_workbook::testkit::table_header();
    // Mostly one value, a random one in forty: what keeps the ratio near 150:1.
    std::string data = header_last ? std::string() : header;
    data += ide_workbook::testkit::number_rows(ROWS, 1, 0, 100);
    if (header_last) data += header;
    std::vector<ide_workbook::testkit::PartSheet> named;
    for (int i = 0; i < sheets; ++i)
        named.push_back({fmt::format("页{}", i + 1), 0});
    return ide_workbook::testkit::xlsx_parts(named, {data});
}

// A sheet whose first `rows` rows each hold `cols` cells naming one shared string of `chars`
// characters, each cell with its reference (which keeps the package under the reader's
// compression ratio); `row10_first` stores one row-10 cell before them, out of row order.
std::string shared_string_sheet(int rows, int cols, std::size_t chars, bool row10_first) {
    std::vector<std::string> names;
    for (int col = 0; col < cols; ++col) {
        std::string name;
        for (int c = col + 1; c > 0; c = (c - 1) / 26)
            name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
        names.push_back(std::move(name));
    }
    std::string data = row10_first ? "<row r=\"10\"><c r=\"A10\"><v>1</v></c></row>" : "";
    for (int r = 1; r <= rows; ++r) {
        data += fmt::format("<row r=\"{}\">", r);
        for (int c = 0; c < cols; ++c)
            data += fmt::format("<c r=\"{}{}\" t=\"s\"><v>0</v></c>", names[c], r);
        data += "</row>";
    }
    return ide_workbook::testkit::xlsx_parts({{"Sheet1", 0}}, {data},
                                             std::vector<std::string>{std::string(chars, 'x')});
}

// Official spreadsheets: `books` as (file name, bytes) in one project, with the roles they
// need and a mirror of each, so that every official rule reads them.
void put_officials(const fs::path& dir,
                   const std::vector<std::pair<std::string, std::string>>& books) {
    put(dir, ".kiv/project.toml",
        "[roles]\nserver_envir = \"Mir200/Envir\"\nclient_dev = \"client\"\n");
    for (const auto& [name, bytes] : books) {
        put(dir, "Mir200/Envir/Data/" + name, bytes);
        put(dir, fmt::format("client/scripts/game_config/{}.lua", fs::path(name).stem().string()),
            "return {\n  [1] = {},\n}\n");
    }
}

void generate_crafted(const fs::path& root, const std::string& match) {
    namespace testkit = ide_workbook::testkit;
    // Workbooks whose reading once handed on or held thousands of times their bytes, and the
    // honest wide table, each as a table and as an official spreadsheet.
    const auto table = [&](const std::string& dir, const std::vector<std::string>& copies) {
        put(root / dir, ".kiv/project.toml", "[roles]\nconfig_src = \"配置表\"\n");
        for (std::size_t i = 0; i < copies.size(); ++i)
            put(root / dir, i ? fmt::format("配置表/cfg_h{}.xlsx", i + 1) : "配置表/cfg_h.xlsx",
                copies[i]);
    };
    for (const rules_workbooks_bench::BudgetBook& book : rules_workbooks_bench::budget_books()) {
        if (book.name.find(match) == std::string::npos) continue;
        const std::string bytes = book.make();
        fmt::print("budget-{}: {} bytes ({})\n", book.name, bytes.size(), book.ext);
        if (book.ext == "xlsx") table(fmt::format("budget-{}-table", book.name), {bytes});
        put_officials(root / fmt::format("budget-{}-official", book.name),
                      {{"cfg_item.XLS", bytes}});
        if (book.name == "si-50mb" || book.name == "unordered-20m-cells" ||
            book.name.starts_with("strings-524mb"))
            table(fmt::format("budget-four-{}-table", book.name),
                  std::vector<std::string>(4, bytes));
    }
    if (!match.empty()) return;

    const std::string toml = "[roles]\nconfig_src = \"src\"\n";
    const std::string one = crafted_workbook(1);
    fmt::print("crafted workbook: {} bytes\n", one.size());
    put(root / "one", ".kiv/project.toml", toml);
    put(root / "one", "src/crafted.xlsx", one);
    put(root / "four", ".kiv/project.toml", toml);
    for (int i = 1; i <= 4; ++i)
        put(root / "four", fmt::format("src/crafted{}.xlsx", i), one);
    put(root / "twenty", ".kiv/project.toml", toml);
    put(root / "twenty", "src/shared.xlsx", crafted_workbook(20));
    put(root / "unordered", ".kiv/project.toml", toml);
    put(root / "unordered", "src/unordered.xlsx", crafted_workbook(1, true));

    // Official spreadsheets that expand a small file into a huge sheet, one a project, each
    // named "cfg_*.XLS" whatever its bytes hold (so that each format is tried in turn), but
    // the BIFF8 one; and the four costliest side by side.
    static const std::set<std::string_view> COSTLIEST = {"xls-shared-30000", "ods-repeated-30000",
                                                         "ods-tables-100", "xlsb-shared-30000"};
    std::vector<std::pair<std::string, std::string>> largest;
    for (const testkit::CraftedBook& book : testkit::crafted_books()) {
        const std::string name =
            book.ext == "xls" ? "cfg_item.xls" : fmt::format("cfg_{}.XLS", book.name);
        const std::string bytes = book.make();
        fmt::print("official {}: {} ({} bytes)\n", book.name, name, bytes.size());
        put_officials(root / fmt::format("official-{}", book.name), {{name, bytes}});
        if (COSTLIEST.contains(book.name)) largest.emplace_back(name, bytes);
    }
    put_officials(root / "officials-four", largest);

    // Configuration tables whose header rows name one long shared string 65,536 times, in
    // order or with a row-10 cell first.
    const struct {
        const char* dir;
        std::size_t chars;
        bool row10_first;
    } headers[] = {{"header-30000", 30'000, false},
                   {"header-30000-unordered", 30'000, true},
                   {"header-300000", 300'000, false}};
    for (const auto& h : headers) {
        const std::string bytes = shared_string_sheet(4, 16'384, h.chars, h.row10_first);
        fmt::print("{}: {} bytes\n", h.dir, bytes.size());
        put(root / h.dir, ".kiv/project.toml", "[roles]\nconfig_src = \"配置表\"\n");
        put(root / h.dir, "配置表/表头.xlsx", bytes);
    }

    // Sheets naming their parts in other letter cases, and the same with one spelling.
    for (const bool one_spelling : {false, true}) {
        const std::string suffix = one_spelling ? "-one-spelling" : "";
        put(root / ("spelled-20" + suffix), ".kiv/project.toml", toml);
        put(root / ("spelled-20" + suffix), "src/spelled.xlsx",
            testkit::spelled_one_part(20, one_spelling));
        put(root / ("spelled-many" + suffix), ".kiv/project.toml", toml);
        put(root / ("spelled-many" + suffix), "src/spelled.xlsx",
            testkit::spelled_many_parts(8'000, 50'000, one_spelling));
    }
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(std::string_view field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024;
    return 0;
}

// Starts the peak resident size (VmHWM) again from the resident size now.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The floor: every workbook the rules look at (the configuration tables and the official
// spreadsheets) opened and all its sheets read, one after the other.
std::size_t read_all(const ide_kiv_rules::corpus::Corpus& corpus, std::size_t& cells) {
    std::size_t books = 0;
    for (const auto* list : {&corpus.books, &corpus.officials})
        for (const auto& book : *list) {
            auto wb = ide_workbook::Workbook::open(book.path);
            if (!wb) continue;
            ++books;
            for (std::size_t i = 0; i < wb->sheet_names().size(); ++i)
                if (auto r = wb->range(i)) cells += r->cells().size();
        }
    return books;
}

// The rules once on a crafted project, with the peak resident size above what the process
// held before; then the floor: each workbook's first sheet (which the header rule examines
// whatever it holds, as the official rules read the official spreadsheets') streamed cell by
// cell, one after the other, with its own peak.
int run_crafted(const ide_kiv_project::KivProject& project, const std::set<std::string>& rules) {
    const auto listed = ide_kiv_rules::corpus::Corpus::build(project);
    fmt::print("threads: {}, load {}\n", oneapi::tbb::this_task_arena::max_concurrency(),
               kiv_bench::load_average());
    ide_kiv_rules::CheckOptions options;
    options.rules = rules;
    kiv_bench::heap_in_use();
    const double before = status_mib("VmRSS");
    reset_peak();
    const double cpu = cpu_seconds();
    auto t = Clock::now();
    const auto report = ide_kiv_rules::check(project, options);
    const double wall = seconds_since(t);
    if (!report) {
        fmt::print(stderr, "check failed: {}\n", report.error().message);
        return 1;
    }
    const double peak = status_mib("VmHWM");
    // A digest of the findings, to compare runs of two builds.
    std::uint64_t digest = 14'695'981'039'346'656'037u;
    for (const auto& f : report->findings)
        for (const std::string& part :
             {f.file, f.rule, f.message, std::to_string(f.line.value_or(0))})
            for (const char c : part + '\n')
                digest = (digest ^ static_cast<unsigned char>(c)) * 1'099'511'628'211u;
    fmt::print("workbook rules, one run: {:.0f} ms wall, {:.0f} ms CPU, {} findings (digest "
               "{:016x}); peak {:.0f} MiB resident, +{:.0f} MiB over the {:.0f} MiB before\n",
               wall * 1e3, (cpu_seconds() - cpu) * 1e3, report->findings.size(), digest, peak,
               peak - before, before);

    kiv_bench::heap_in_use();
    const double floor_before = status_mib("VmRSS");
    reset_peak();
    t = Clock::now();
    std::size_t cells = 0, books = 0;
    for (const auto* list : {&listed->books, &listed->officials})
        for (const auto& book : *list) {
            ++books;
            auto wb = ide_workbook::Workbook::open(book.path);
            if (wb && !wb->sheet_names().empty())
                (void)wb->each_cell(0, [&](const ide_workbook::StoredCell&) {
                    ++cells;
                    return true;
                });
        }
    const double floor = seconds_since(t);
    fmt::print("floor: one-thread stream of {} workbooks' first sheets ({} stored cells): {:.0f} "
               "ms, +{:.0f} MiB peak\n",
               books, cells, floor * 1e3, status_mib("VmHWM") - floor_before);
    fmt::print("{:.2f} x the floor; load {}\n", wall / floor, kiv_bench::load_average());
    return 0;
}

} // namespace

// Each project under `dir` whose name holds `match`, run with --crafted in a process of its
// own (so that each peak is its own) of this benchmark or `self` (another build's), as one line
// of a table.
int run_all_crafted(const fs::path& dir, const std::string& match, std::string self) {
    std::vector<fs::path> projects;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find(match) != std::string::npos &&
            fs::exists(entry.path() / ".kiv/project.toml"))
            projects.push_back(entry.path());
    std::sort(projects.begin(), projects.end());
    if (self.empty()) self = fs::read_symlink("/proc/self/exe").string();
    fmt::print("load {}\n| project | wall ms | peak above the start, MiB | findings |\n"
               "|---|---:|---:|---:|\n",
               kiv_bench::load_average());
    for (const fs::path& project : projects) {
        const std::string command =
            fmt::format("'{}' --project '{}' --crafted 2>&1", self, project.string());
        FILE* out = ::popen(command.c_str(), "r");
        if (!out) return 1;
        std::string said;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, out))
            said += buf;
        ::pclose(out);
        // "workbook rules, one run: W ms wall, C ms CPU, N findings (...); peak P MiB
        // resident, +A MiB over ..."
        const std::size_t run = said.find("one run: ");
        if (run == std::string::npos) {
            fmt::print("| {} | failed: {} |\n", project.filename().string(), said);
            continue;
        }
        const char* at = said.c_str() + run + 9;
        const double wall = std::strtod(at, nullptr);
        const std::size_t cpu = said.find("ms CPU, ", run);
        const long findings = std::strtol(said.c_str() + cpu + 8, nullptr, 10);
        const std::size_t above = said.find(", +", run);
        const double peak = std::strtod(said.c_str() + above + 3, nullptr);
        fmt::print("| {} | {:.0f} | {:.0f} | {} |\n", project.filename().string(), wall, peak,
                   findings);
        std::fflush(stdout);
    }
    return 0;
}

int main(int argc, char** argv) {
    std::string project_dir, generate_dir, crafted_dir, all_dir, match, with;
    int repeat = 3;
    bool crafted = false;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--crafted")) {
            crafted = true;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
        }
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--generate-crafted"))
            crafted_dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--project"))
            project_dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--generate"))
            generate_dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--crafted-all"))
            all_dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--match"))
            match = argv[i + 1];
        else if (!std::strcmp(argv[i], "--with"))
            with = argv[i + 1];
    }
    if (!all_dir.empty()) return run_all_crafted(all_dir, match, with);
    if (!generate_dir.empty()) {
        generate(generate_dir);
        return 0;
    }
    if (!crafted_dir.empty()) {
        generate_crafted(crafted_dir, match);
        return 0;
    }
    if (project_dir.empty()) {
        fmt::print(stderr, "usage: rules-workbooks-bench --project DIR [--repeat N] [--crafted] | "
                           "--generate DIR | --generate-crafted DIR | --crafted-all DIR "
                           "[--match TEXT] [--with BENCH]\n");
        return 2;
    }
    const fs::path root = project_dir;
    const auto project = ide_kiv_project::KivProject::open(root);
    if (!project) {
        fmt::print(stderr, "not a project: {} (write one with --generate)\n", root.string());
        return 1;
    }

    const std::set<std::string> rules = {
        "cfg.header",         "cfg.zt-unmanaged",    "mirror.stale",      "xls.blank-rows",
        "npc.keyname-orphan", "npc.script-orphan",   "pkg.name-mismatch", "pkg.ui-no-server",
        "pkg.no-doc",         "layout.lua-substring"};
    if (crafted) return run_crafted(*project, rules);

    fmt::print("threads: {}\n", oneapi::tbb::this_task_arena::max_concurrency());
    std::size_t cells = 0;
    // Where the workbooks are, found as a check finds them (not timed).
    const auto listed = ide_kiv_rules::corpus::Corpus::build(*project);
    auto t = Clock::now();
    const std::size_t books = read_all(*listed, cells);
    const double floor = seconds_since(t);
    fmt::print("floor: one-thread read of {} workbooks ({} stored cells): {:.0f} ms\n", books,
               cells, floor * 1e3);

    ide_kiv_rules::CheckOptions options;
    options.rules = rules;
    double best = 1e9;
    for (int i = 0; i < repeat; ++i) {
        const double cpu = cpu_seconds();
        t = Clock::now();
        const auto report = ide_kiv_rules::check(*project, options);
        const double wall = seconds_since(t);
        best = std::min(best, wall);
        if (!report) {
            fmt::print(stderr, "check failed: {}\n", report.error().message);
            return 1;
        }
        fmt::print(
            "project-wide workbook rules, run {}: {:.0f} ms wall, {:.0f} ms CPU, {} findings\n",
            i + 1, wall * 1e3, (cpu_seconds() - cpu) * 1e3, report->findings.size());
    }
    // Each rule alone (the corpus is built in every run; the empty set shows its share).
    std::vector<std::string> alone = {""};
    alone.insert(alone.end(), options.rules->begin(), options.rules->end());
    for (const std::string& id : alone) {
        ide_kiv_rules::CheckOptions one;
        one.rules = id.empty() ? std::set<std::string>{} : std::set<std::string>{id};
        const double cpu = cpu_seconds();
        t = Clock::now();
        (void)ide_kiv_rules::check(*project, one);
        fmt::print("  {:<22} {:6.0f} ms wall, {:6.0f} ms CPU\n", id.empty() ? "(corpus only)" : id,
                   seconds_since(t) * 1e3, (cpu_seconds() - cpu) * 1e3);
    }
    fmt::print(
        "best {:.0f} ms; goal <= {:.0f} ms on 8 cores: {}; {:.2f} x the one-thread read floor\n",
        best * 1e3, GOAL_SECONDS * 1e3, best <= GOAL_SECONDS ? "met" : "NOT met", best / floor);
    return 0;
}
