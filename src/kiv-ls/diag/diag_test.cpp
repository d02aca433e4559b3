#include "kiv-ls/diag/diag.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "as_user.hpp"
#include "fixture_tree.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-vfs/encoding.hpp"
#include "ide-vfs/stamp.hpp"
#include "ide-vfs/stamp_testing.hpp"
#include "ide-workbook/testkit/sheet_writer.hpp"
#include "kiv-ls/load.hpp"
#include "kiv-ls/lsp/left_out.hpp"
#include "kiv-ls/lsp/uri.hpp"
#include "time_scale.hpp"

namespace kiv_ls::diag {
namespace {

using namespace std::chrono_literals;
using ide_kiv_rules::Finding;
using ide_kiv_rules::Hit;
using ide_kiv_rules::Level;
using ide_kiv_rules::registry::RuleDef;
using ide_kiv_rules::registry::RuleKind;

class Recorder final : public Notifier {
public:
    void notify(std::string_view method, const nlohmann::json& params) override {
        std::lock_guard lock(mutex_);
        sent_.push_back({std::string(method), params});
    }
    std::vector<std::pair<std::string, nlohmann::json>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(sent_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> sent_;
};

TEST(ToDiagnostic, RangesMessagesAndLevels) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> line, col, end_line, end_col;
        Level level;
        const char* hint;
        nlohmann::json range;
        int severity;
        const char* message;
    } cases[] = {
        {"no position", {}, {}, {}, {}, Level::Error, "", {{0, 0}, {1, 0}}, 1, "m"},
        {"line and column only", 5, 3, {}, {}, Level::Warning, "", {{4, 2}, {4, 3}}, 2, "m"},
        {"line only", 2, {}, {}, {}, Level::Info, "", {{1, 0}, {1, 1}}, 3, "m"},
        {"full range with hint",
         1,
         1,
         2,
         4,
         Level::Info,
         "改成 x",
         {{0, 0}, {1, 3}},
         3,
         "m\n→ 改成 x"},
        {"zero stays zero", 0, 0, 0, 0, Level::Error, "", {{0, 0}, {0, 1}}, 1, "m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Finding f;
        f.file = "a.lua";
        f.rule = "r.x";
        f.message = "m";
        f.hint = c.hint;
        f.line = c.line;
        f.col = c.col;
        f.end_line = c.end_line;
        f.end_col = c.end_col;
        f.level = c.level;
        const nlohmann::json range = {
            {"end", {{"character", c.range[1][1]}, {"line", c.range[1][0]}}},
            {"start", {{"character", c.range[0][1]}, {"line", c.range[0][0]}}}};
        EXPECT_EQ(to_diagnostic(f), (nlohmann::json{{"code", "r.x"},
                                                    {"message", c.message},
                                                    {"range", range},
                                                    {"severity", c.severity},
                                                    {"source", "kiv"}}));
    }
}

TEST(Debounce, Timing) {
    // Each step happens at `at` ms: a save of a path ("path@ms": made at that instant, taken
    // now), a disk change of a path ("~path"), a request of everything ("*"), or a look at what
    // is due ("?"): the batch (`no_batch`: none), its paths that were never saved, and the full
    // flag.
    struct Step {
        int at;
        const char* what;
        std::vector<std::string> batch = {};
        bool no_batch = false;
        bool full = false;
        std::set<std::string> unsaved = {};
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"ten saves 100 ms apart: one batch, one full",
         {{0, "a"},
          {100, "a"},
          {200, "a"},
          {300, "a"},
          {400, "a"},
          {500, "a"},
          {600, "a"},
          {700, "a"},
          {800, "a"},
          {900, "a"},
          {1049, "?", {}, true},
          {1050, "?", {"a"}},
          {1200, "?", {}, true},
          {2899, "?", {}, true},
          {2900, "?", {}, true, true},
          {9000, "?", {}, true}}},
        {"two files within the batch delay: one batch in path order",
         {{0, "z.lua"}, {100, "a.lua"}, {250, "?", {"a.lua", "z.lua"}}}},
        {"everything while a batch waits: full at once, the batch at its time",
         {{0, "a"},
          {50, "*"},
          {50, "?", {}, true, true},
          {150, "?", {"a"}},
          {2000, "?", {}, true, false}}},
        {"due together: the batch, then the full pass",
         {{0, "a"}, {100, "*"}, {200, "?", {"a"}, false, true}}},
        {"disk changes batch like saves; a save of the same path counts as a save",
         {{0, "~b"},
          {10, "~a"},
          {20, "a"},
          {30, "~a"},
          {180, "?", {"a", "b"}, false, false, {"b"}},
          {2030, "?", {}, true, true}}},
        {"a save pushes back a requested full pass",
         {{0, "*"},
          {0, "a"},
          {150, "?", {"a"}},
          {1000, "?", {}, true},
          {2000, "?", {}, true, true}}},
        {"a save taken late is due after its own instant",
         {{120, "a@0"}, {149, "?", {}, true}, {150, "?", {"a"}}, {2000, "?", {}, true, true}}},
        {"a save taken after its batch delay is due at once, everything 2 s after it",
         {{0, "a"},
          {300, "b@100"},
          {300, "?", {"a", "b"}},
          {2099, "?", {}, true},
          {2100, "?", {}, true, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Debounce d;
        const ide_core::Clock::time_point t0{};
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.at);
            const auto now = t0 + std::chrono::milliseconds(s.at);
            const std::string what = s.what;
            if (what == "*") {
                d.on_job(job::All{}, now);
            } else if (what.starts_with('~')) {
                d.on_job(job::Changed{what.substr(1)}, now);
            } else if (const auto made = what.find('@'); made != std::string::npos) {
                d.on_job(job::Saved{what.substr(0, made), t0 + std::chrono::milliseconds(std::stoi(
                                                                   what.substr(made + 1)))},
                         now);
            } else if (what != "?") {
                d.on_job(job::Saved{what}, now);
            } else {
                Debounce::Due due = d.take_due(now);
                EXPECT_EQ(due.batch.has_value(), !s.no_batch);
                if (due.batch) {
                    EXPECT_EQ(*due.batch, s.batch);
                }
                EXPECT_EQ(due.full, s.full);
                EXPECT_EQ(due.unsaved, s.unsaved);
            }
        }
    }
}

// What the serve loop called, in order, recorded from the worker and awaited by the test.
struct Calls {
    std::mutex mutex;
    std::vector<std::string> calls;
    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // The calls once there are `n`. Generous: the machine may be loaded; only a hang fails.
    std::vector<std::string> after(std::size_t n) {
        for (const auto until = std::chrono::steady_clock::now() + kiv_test::scaled(60s);
             std::chrono::steady_clock::now() < until;) {
            {
                std::lock_guard lock(mutex);
                if (calls.size() >= n) return calls;
            }
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "no call " << n;
        std::lock_guard lock(mutex);
        return calls;
    }
};

// The loop reads for a waiting batch once no job is queued, calls a read out of date when a
// job comes after it, and reads again once the burst is taken; a pass takes what was read.
TEST(Serve, ReadsForAWaitingBatchOnceNoJobIsQueued) {
    ide_core::ManualClock clock;
    ide_core::Channel<Job> jobs;
    std::atomic<bool> ended{false};
    Calls calls;
    auto record = [&](std::string call) { calls.record(std::move(call)); };
    auto after = [&](std::size_t n) { return calls.after(n); };
    // The first read holds the loop until a burst of two jobs is queued behind it.
    std::promise<void> burst_queued;
    auto burst = burst_queued.get_future();
    std::thread worker([&] {
        serve(
            jobs, ended, clock,
            [&](const Files& files, const std::set<std::string>&) {
                record(files ? fmt::format("batch {}", fmt::join(*files, " ")) : "full");
            },
            Ahead{[&] {
                      record("read");
                      if (burst.valid()) burst.get();
                  },
                  [&] { record("outdated"); }});
    });
    jobs.send(job::Saved{"a"});
    EXPECT_EQ(after(1), (std::vector<std::string>{"read"}));
    jobs.send(job::Saved{"b"});
    jobs.send(job::Changed{"c"});
    burst_queued.set_value();
    EXPECT_EQ(after(3), (std::vector<std::string>{"read", "outdated", "read"}));
    clock.advance(BATCH_DELAY);
    EXPECT_EQ(after(4), (std::vector<std::string>{"read", "outdated", "read", "batch a b c"}));
    clock.advance(FULL_DELAY);
    EXPECT_EQ(after(5),
              (std::vector<std::string>{"read", "outdated", "read", "batch a b c", "full"}));
    ended = true;
    jobs.send(job::All{});
    worker.join();
}

// What a pass leaves for later goes one slice at a time while nothing else waits: a save that
// comes during a slice has its batch after that slice, 150 ms after the save itself, and the
// slices go on after it.
TEST(Serve, SlicesLeftByAPassNeverHoldUpASave) {
    ide_core::ManualClock clock;
    ide_core::Channel<Job> jobs;
    std::atomic<bool> ended{false};
    Calls calls;
    auto record = [&](std::string call) { calls.record(std::move(call)); };
    auto after = [&](std::size_t n) { return calls.after(n); };
    // The first slice holds the loop until the save is sent and its delay has passed.
    std::promise<void> saved;
    auto save_sent = saved.get_future();
    int slices = 0;
    std::thread worker([&] {
        serve(
            jobs, ended, clock,
            [&](const Files& files, const std::set<std::string>&) {
                record(files ? fmt::format("batch {}", fmt::join(*files, " ")) : "full");
                if (!files) slices = 3;
            },
            Ahead{[&] { record("read"); }, [&] { record("outdated"); }},
            [&] {
                if (slices == 0) return false;
                record(fmt::format("slice {}", slices));
                if (save_sent.valid()) save_sent.get();
                return --slices > 0;
            });
    });
    jobs.send(job::All{});
    EXPECT_EQ(after(2), (std::vector<std::string>{"full", "slice 3"}));
    jobs.send(job::Saved{"a", clock.now()});
    clock.advance(BATCH_DELAY);
    saved.set_value();
    // Due at once: its 150 ms passed while the slice ran.
    EXPECT_EQ(after(5),
              (std::vector<std::string>{"full", "slice 3", "batch a", "slice 2", "slice 1"}));
    // The next save waits for its deadline with nothing left to slice.
    jobs.send(job::Saved{"b", clock.now()});
    EXPECT_EQ(after(6).back(), "read");
    clock.advance(BATCH_DELAY);
    EXPECT_EQ(after(7).back(), "batch b");
    clock.advance(FULL_DELAY);
    EXPECT_EQ(after(11),
              (std::vector<std::string>{"full", "slice 3", "batch a", "slice 2", "slice 1", "read",
                                        "batch b", "full", "slice 3", "slice 2", "slice 1"}));
    ended = true;
    jobs.send(job::All{});
    worker.join();
}

// A project whose server development tree is GBK, with one rule of its own that reports
// every line holding "bad" (and throws on a line holding "boom").
struct Fixture {
    kiv_test::FixtureTree tree;
    std::vector<RuleDef> rows;
    std::shared_ptr<Recorder> out = std::make_shared<Recorder>();
    Setup setup;
    Kept kept;

    Fixture()
        : tree({{".kiv/project.toml",
                 "[roles]\nserver_envir = \"Mir200/Envir\"\nserver_kiv = "
                 "\"Mir200/Envir/kiv\"\nclient_dev = \"client\"\n\n[[encoding]]\n"
                 "path = \"Mir200/**\"\nencoding = \"gbk\"\n"},
                {"Mir200/Envir/kiv/main/.keep", ""},
                {"client/kiv/dev/.keep", ""}}) {
        RuleDef row;
        row.kind = RuleKind::File;
        row.id = "t.bad";
        row.level = Level::Warning;
        row.applies = [](const auto&, const auto&) { return true; };
        row.run = [](const auto&, const ide_kiv_rules::corpus::SourceFile& f,
                     std::vector<Hit>& hits) {
            if (f.text().find("boom") != std::string::npos) throw std::runtime_error("boom");
            std::uint32_t line = 1;
            for (std::size_t at = 0; at < f.text().size(); ++at) {
                if (f.text().compare(at, 3, "bad") == 0) {
                    hits.push_back(Hit{"坏", "", {}, line, 1, {}, {}, {}});
                }
                if (f.text()[at] == '\n') ++line;
            }
        };
        rows.push_back(row);
        setup.out = out;
        setup.findings = std::make_shared<SharedFindings>();
        setup.engine.rules = rows;
        setup.engine.parallel = false;
    }
    void write_gbk(const std::string& rel, const std::string& utf8) {
        namespace enc = ide_vfs::encoding;
        tree.add({rel, enc::encode(utf8, enc::GBK()).value()});
    }
    void open() { setup.project = ide_kiv_project::KivProject::open(tree.root()); }
    // Published diagnostics as "code@line" lists by project-relative path.
    std::map<std::string, std::vector<std::string>> published() {
        std::map<std::string, std::vector<std::string>> got;
        for (auto& [method, params] : out->take()) {
            EXPECT_EQ(method, "textDocument/publishDiagnostics");
            const std::string prefix = uri::lsp_uri(tree.root().string()) + "/";
            std::string uri = params["uri"];
            EXPECT_TRUE(uri.starts_with(prefix)) << uri;
            auto& list = got[uri.substr(prefix.size())];
            for (const auto& d : params["diagnostics"])
                list.push_back(fmt::format("{}@{}", d["code"].get<std::string>(),
                                           d["range"]["start"]["line"].get<int>()));
        }
        return got;
    }
    std::set<std::string> stored() {
        std::set<std::string> keys;
        for (const auto& [k, _] : setup.findings->by_file)
            keys.insert(k);
        return keys;
    }
};

const std::string A = "Mir200/Envir/kiv/dev/a.lua";
const std::string B = "Mir200/Envir/kiv/dev/b.lua";

TEST(DiagRun, FullAndBatchPassesPublishAndForget) {
    Fixture f;
    f.write_gbk(A, "-- 中文\nlocal x <const> = 'bad'\n");
    f.write_gbk(B, "bad()\n");
    f.tree.add({"Mir200/Envir/notes.toml", "x = 1\n"});
    f.open();
    ASSERT_TRUE(f.setup.project);

    run(f.setup, std::nullopt, f.kept);
    using L = std::vector<std::string>;
    EXPECT_EQ(f.published(),
              (std::map<std::string, L>{{A, {"t.bad@1", "dialect.lua53@1"}}, {B, {"t.bad@0"}}}));
    EXPECT_EQ(f.stored(), (std::set<std::string>{A, B}));
    ASSERT_TRUE(f.kept.model);
    EXPECT_EQ(f.kept.dialect_published, (std::set<std::string>{A}));

    // B fixed and saved, with a file that has nothing to say.
    f.write_gbk(B, "ok()\n");
    run(f.setup, std::vector{f.tree.path(B), f.tree.path("Mir200/Envir/notes.toml")}, f.kept);
    EXPECT_EQ(f.published(), (std::map<std::string, L>{{B, {}}, {"Mir200/Envir/notes.toml", {}}}));
    EXPECT_EQ(f.stored(), (std::set<std::string>{A}));

    // Changed on disk, not saved: a clean file that had nothing is not published (another
    // service may own its diagnostics), one that had diagnostics is.
    f.write_gbk(B, "ok(2)\n");
    run(f.setup, std::vector{f.tree.path(B)}, f.kept, {f.tree.path(B)});
    EXPECT_TRUE(f.published().empty());
    // A fixed: clean now, but its dialect diagnostic is forgotten only by the next full pass.
    f.write_gbk(A, "local x = 1\n");
    run(f.setup, std::vector{f.tree.path(A)}, f.kept, {f.tree.path(A)});
    EXPECT_EQ(f.published(), (std::map<std::string, L>{{A, {}}}));
    EXPECT_TRUE(f.stored().empty());
    run(f.setup, std::nullopt, f.kept);
    EXPECT_EQ(f.published(), (std::map<std::string, L>{{A, {}}}));
    run(f.setup, std::nullopt, f.kept);
    EXPECT_TRUE(f.published().empty());
}

// The model's diagnostics of the fixture, whatever the files say: an error on B's first line
// and on A's second and third.
class FixedModelPass final : public ide_kiv_rules::ModelPass {
public:
    std::vector<ide_kiv_rules::ModelDiag>
    diagnose(const ide_kiv_project::KivProject&,
             const ide_kiv_rules::CheckOptions&) const override {
        auto at = [](const std::string& file, std::uint32_t line) {
            return ide_kiv_rules::ModelDiag{file, "模型", "", "t.model", line, 0, line, 1};
        };
        return {at(A, 1), at(A, 2), at(B, 0)};
    }
};

struct WithModelRow : Fixture {
    FixedModelPass pass;
    // `syntax`: one more row, which reports each file's first syntax error (at line 9, out of
    // the others' way), so that the parse the rules use shows.
    explicit WithModelRow(bool syntax = false) {
        RuleDef row;
        row.kind = RuleKind::Model;
        row.id = "t.model";
        row.level = Level::Error;
        rows.push_back(row);
        if (syntax) {
            RuleDef check;
            check.kind = RuleKind::File;
            check.id = "t.syntax";
            check.level = Level::Error;
            check.applies = [](const auto&, const auto&) { return true; };
            check.run = [](const auto&, const ide_kiv_rules::corpus::SourceFile& f,
                           std::vector<Hit>& hits) {
                if (f.syntax_error()) hits.push_back(Hit{"语法", "", {}, 10, 1, {}, {}, {}});
            };
            rows.push_back(check);
        }
        setup.engine.rules = rows;
        setup.engine.model = &pass;
    }
    // The parses a model build hands the worker, made as the loader makes them.
    std::shared_ptr<const ide_kiv_rules::corpus::Parses> parses() const {
        auto made = std::make_shared<ide_kiv_rules::corpus::Parses>();
        const ide_kiv_model::KivModel::TreeVisitor visit =
            [&](std::string_view rel, std::string_view text, const ide_kiv_model::lua::Tree& tree) {
                made->add(rel, text, tree);
            };
        (void)load::build(*setup.project, std::nullopt, &visit);
        return made;
    }
    // What a worker's first full pass publishes, with or without the reading ahead of the
    // model and the parses of its build, on fresh findings.
    std::vector<std::pair<std::string, nlohmann::json>> first_pass(bool ahead, bool parsed) {
        Setup fresh = setup;
        fresh.findings = std::make_shared<SharedFindings>();
        Kept kept;
        if (ahead) read_ahead(fresh, kept);
        if (parsed) kept.parses = parses();
        run(fresh, std::nullopt, kept);
        EXPECT_FALSE(kept.corpus_ahead);
        EXPECT_FALSE(kept.dialect_ahead);
        EXPECT_FALSE(kept.parses);
        return out->take();
    }
};

TEST(DiagRun, ReadingAheadAndTheModelsParsesPublishWhatOnePassDoes) {
    WithModelRow f(true);
    f.write_gbk(A, "bad\nbad()\nok\n");
    f.write_gbk(B, "bad()\n");
    f.tree.add({"client/kiv/dev/c.lua", "local x <const> = 1\n"});
    f.open();
    const auto plain = f.first_pass(false, false);
    for (bool ahead : {false, true})
        for (bool parsed : {false, true}) {
            SCOPED_TRACE(fmt::format("ahead {} parsed {}", ahead, parsed));
            EXPECT_EQ(f.first_pass(ahead, parsed), plain);
        }
    // The model's rows fall between the others by line, and first on a line as errors.
    using L = std::vector<std::string>;
    for (const auto& [method, params] : plain)
        f.out->notify(method, params);
    EXPECT_EQ(f.published(),
              (std::map<std::string, L>{
                  {A, {"t.bad@0", "t.model@1", "t.bad@1", "t.model@2", "t.syntax@9"}},
                  {B, {"t.model@0", "t.bad@0"}},
                  {"client/kiv/dev/c.lua", {"dialect.luajit@0"}}}));
}

class FailingModelPass final : public ide_kiv_rules::ModelPass {
public:
    std::vector<ide_kiv_rules::ModelDiag>
    diagnose(const ide_kiv_project::KivProject&,
             const ide_kiv_rules::CheckOptions&) const override {
        throw std::runtime_error("model");
    }
};

// On many threads a save's pass updates the model beside its corpus build: it publishes and
// logs what the pass on one thread does, a model pass that fails included.
TEST(DiagRun, SavesPassOnManyThreadsDoesWhatOneThreadDoes) {
    FailingModelPass failing;
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        std::vector<std::string> sent; // the messages, the project's root left out
        for (const bool parallel : {false, true}) {
            WithModelRow f(false);
            if (fails) f.setup.engine.model = &failing;
            f.setup.engine.parallel = parallel;
            f.write_gbk(A, "bad\nok\n");
            f.write_gbk(B, "ok\n");
            f.open();
            run(f.setup, std::nullopt, f.kept);
            f.write_gbk(B, "ok\nbad\n");
            run(f.setup, std::vector{f.tree.path(B)}, f.kept, {});
            std::string all = nlohmann::json(f.out->take()).dump();
            const std::string root = f.tree.root().string();
            for (std::size_t at; (at = all.find(root)) != std::string::npos;)
                all.erase(at, root.size());
            sent.push_back(all);
        }
        EXPECT_EQ(sent[0], sent[1]);
        const std::string& all = sent[1];
        EXPECT_EQ(all.find("t.model") == std::string::npos, fails) << all;
        EXPECT_NE(all.find("t.bad"), std::string::npos) << all;
    }
}

// A minified file: its one line is too long for the model, which makes no parse of it; the
// reading ahead parses it instead, and the pass finds in it what a pass alone finds.
TEST(DiagRun, ReadingAheadParsesAFileTooLongForTheModel) {
    WithModelRow f(true);
    std::string line;
    while (line.size() <= 20000)
        line += "local t={a=f(1,'x'),b={2,{c=3}}};";
    f.write_gbk(B, line + "g(\n");
    f.open();
    const auto plain = f.first_pass(false, false);
    EXPECT_EQ(f.first_pass(true, true), plain);
    for (const auto& [method, params] : plain)
        f.out->notify(method, params);
    using L = std::vector<std::string>;
    EXPECT_EQ(f.published().at(B), (L{"t.model@0", "t.syntax@9"}));
}

TEST(DiagRun, BatchFirstPassReadsAgainWhatWasReadAhead) {
    WithModelRow f;
    f.write_gbk(B, "bad()\n");
    f.open();
    Kept kept;
    read_ahead(f.setup, kept);
    // Saved after the reading ahead.
    f.write_gbk(B, "ok()\n");
    run(f.setup, std::vector{f.tree.path(B)}, kept);
    EXPECT_FALSE(kept.corpus_ahead);
    EXPECT_FALSE(kept.dialect_ahead);
    using L = std::vector<std::string>;
    EXPECT_EQ(f.published(), (std::map<std::string, L>{{B, {"t.model@0"}}}));
    run(f.setup, std::nullopt, kept);
    EXPECT_EQ(f.published(),
              (std::map<std::string, L>{{A, {"t.model@1", "t.model@2"}}, {B, {"t.model@0"}}}));
}

// The realtime clock that stamps are judged by, standing at a time the test sets until it ends.
class HeldRealtime {
public:
    explicit HeldRealtime(std::int64_t at) {
        set(at);
        ide_vfs::set_realtime_for_tests([] { return NOW.load(); });
    }
    ~HeldRealtime() { ide_vfs::set_realtime_for_tests(nullptr); }
    HeldRealtime(const HeldRealtime&) = delete;
    HeldRealtime& operator=(const HeldRealtime&) = delete;
    void set(std::int64_t at) { NOW.store(at); }

private:
    static inline std::atomic<std::int64_t> NOW{0};
};

// A file written just before the worker read it is not proven unchanged by its stamp then.
// Read again after the full check, once past its last write's window, the first save's walk
// takes it over unread: that walk reads the saved file and what changed alone. Without the
// reads again, it reads every such file.
TEST(DiagRun, FirstSaveAfterTheFullCheckReadsWhatChangedAlone) {
    WithModelRow f;
    const std::string C = "Mir200/Envir/kiv/dev/c.lua";
    f.write_gbk(A, "bad\n");
    f.write_gbk(B, "ok!\n");
    f.write_gbk(C, "ok()\n");
    f.open();
    std::int64_t first_write = INT64_MAX, last_write = 0;
    for (const std::string& rel : {A, B, C}) {
        struct stat st {};
        ASSERT_EQ(::stat(f.tree.path(rel).c_str(), &st), 0);
        const ide_vfs::Stamp stamp = ide_vfs::stamp_of(st);
        first_write = std::min({first_write, stamp.mtime_ns, stamp.ctime_ns});
        last_write = std::max({last_write, stamp.mtime_ns, stamp.ctime_ns});
    }
    // Both full checks read within the writes' window, however long each takes.
    HeldRealtime clock(first_write);
    struct Case {
        bool read_again;
        std::set<std::string> read;
    } cases[] = {{true, {B, C}}, {false, {A, B, C}}};
    std::vector<Kept> workers(std::size(cases));
    for (Kept& kept : workers) {
        read_ahead(f.setup, kept);
        run(f.setup, std::nullopt, kept);
    }
    (void)f.out->take();
    // As a save comes seconds after loading.
    clock.set(last_write + ide_vfs::RACY + std::chrono::nanoseconds(50ms).count());
    // Rewritten after the full check, of the same size and time: its read again finds another
    // stamp, and leaves it to the walk.
    const auto then = std::filesystem::last_write_time(f.tree.path(C));
    f.write_gbk(C, "no()\n");
    std::filesystem::last_write_time(f.tree.path(C), then);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].read_again);
        Kept& kept = workers[i];
        if (cases[i].read_again)
            while (kept.previous.recheck_next()) {
            }
        if (i == 0) f.write_gbk(B, "bad\n"); // the save
        read_for_batch(f.setup, kept);
        ASSERT_TRUE(kept.corpus);
        std::set<std::string> read;
        for (const auto& file : kept.corpus->files)
            if (file.read()) read.insert(file.rel);
        EXPECT_EQ(read, cases[i].read);
        run(f.setup, std::vector{f.tree.path(B)}, kept);
        using L = std::vector<std::string>;
        EXPECT_EQ(f.published(), (std::map<std::string, L>{{B, {"t.model@0", "t.bad@0"}}}));
    }
}

TEST(DiagRun, FileChangedOnDiskIsCheckedAsAFreshWorkerChecksIt) {
    for (bool saved : {true, false}) {
        SCOPED_TRACE(saved);
        WithModelRow f;
        f.write_gbk(A, "bad\n");
        f.write_gbk(B, "ok!\n");
        f.open();
        Kept kept;
        read_ahead(f.setup, kept);
        run(f.setup, std::nullopt, kept);
        (void)f.out->take();
        // Same size, other bytes: nothing but the text tells the change.
        f.write_gbk(B, "bad\n");
        const std::string path = f.tree.path(B);
        run(f.setup, std::vector{path}, kept,
            saved ? std::set<std::string>{} : std::set<std::string>{path});
        const auto batch = f.published();
        const auto fresh = f.first_pass(false, false);
        for (const auto& [method, params] : fresh)
            f.out->notify(method, params);
        EXPECT_EQ(batch.at(B), f.published().at(B));
        EXPECT_EQ(batch.at(B), (std::vector<std::string>{"t.model@0", "t.bad@0"}));
    }
}

// The diagnostics a client shows after `sent`, by URI: an empty list shows none.
using Shown = std::map<std::string, nlohmann::json>;
void show(Shown& shown, const std::vector<std::pair<std::string, nlohmann::json>>& sent) {
    for (const auto& [method, params] : sent) {
        if (method != "textDocument/publishDiagnostics") continue;
        if (params["diagnostics"].empty())
            shown.erase(params["uri"]);
        else
            shown[params["uri"]] = params["diagnostics"];
    }
}

// When a batch's corpus is read: in its pass, while it waited after the job that told of the
// change, or before the change and so out of date once that job came.
enum class ReadForBatch { InPass, AfterChange, BeforeChange };

// The rule engine's own registry and the source model: rows that read every file's call index
// and masked copies, and a workbook. After each change on disk a worker's batch pass and then
// its full pass, on what its earlier passes left, publish what a fresh worker does.
void each_pass_after_a_change(ReadForBatch read) {
    namespace testkit = ide_workbook::testkit;
    Fixture f;
    f.setup.engine = {};
    f.tree.add({".kiv/project.toml",
                "[roles]\nserver_envir = \"Mir200/Envir\"\nserver_kiv = \"Mir200/Envir/kiv\"\n"
                "client_dev = \"client\"\nconfig_src = \"src\"\n\n[[encoding]]\n"
                "path = \"Mir200/**\"\nencoding = \"gbk\"\n"});
    const std::string dev = "Mir200/Envir/kiv/dev/";
    const std::string a = dev + "业务/a.lua", b = dev + "业务/b.lua", d = dev + "业务/d.lua";
    const std::string product = dev + "配置/手写.lua";
    f.write_gbk(a, "-- 调用\nhelper()\nlater()\nx = config['道具']\n");
    f.write_gbk(b, "function helper() end\n");
    f.write_gbk(product, "return {}\n");
    f.tree.add({"src/道具.xlsx", testkit::xlsx({{"道具", {}}})});
    f.tree.add({"client/kiv/dev/c.lua", "local x <const> = 1\nSL:Nope()\n"});
    f.open();
    ASSERT_TRUE(f.setup.project);

    // `named`: a path no walk finds, which the fresh worker saves too after its first pass,
    // as the editor saved it to the other, and then checks in full.
    auto fresh = [&](const std::string& named = {}) {
        auto setup = f.setup;
        setup.findings = std::make_shared<SharedFindings>();
        Kept kept;
        run(setup, std::nullopt, kept);
        if (!named.empty()) {
            run(setup, std::vector{f.tree.path(named)}, kept);
            run(setup, std::nullopt, kept);
        }
        Shown shown;
        show(shown, f.out->take());
        return shown;
    };
    Kept kept;
    read_ahead(f.setup, kept);
    {
        auto parses = std::make_shared<ide_kiv_rules::corpus::Parses>();
        const ide_kiv_model::KivModel::TreeVisitor visit =
            [&](std::string_view rel, std::string_view text, const ide_kiv_model::lua::Tree& tree) {
                parses->add(rel, text, tree);
            };
        kept.model = std::make_shared<ide_kiv_model::KivModel>(
            load::build(*f.setup.project, std::nullopt, &visit).model);
        kept.parses = std::move(parses);
    }
    run(f.setup, std::nullopt, kept);
    Shown shown;
    show(shown, f.out->take());
    Shown before = fresh();
    EXPECT_EQ(shown, before);

    const std::string h3 = dev + "业务/h3_nosuch.lua", a2 = dev + "业务/a2.lua";
    const std::string used = dev + "业务/uses.lua", h4 = dev + "业务/h4_nosuch.lua";
    const std::string linked = dev + "业务/linked", h5 = linked + "/h5_nosuch.lua";
    const std::string unlisted = dev + "业务/unlisted", h6 = unlisted + "/h6_nosuch.lua";
    const std::string link = dev + "业务/h7.lua", hidden = dev + "业务/.h9.lua";
    // The workbook with its second sheet renamed, at the size it has: a rewrite that keeps it.
    const std::string renamed = [] {
        const std::string now = testkit::xlsx({{"道具", {}}, {"手写", {}}});
        for (const char* name : {"手改", "手工", "手动", "写手", "手机", "手下", "下手", "手套"}) {
            std::string bytes = testkit::xlsx({{"道具", {}}, {name, {}}});
            if (bytes.size() == now.size()) return bytes;
        }
        ADD_FAILURE() << "no sheet name gives the workbook its size";
        return now;
    }();
    const struct {
        const char* name;
        std::vector<kiv_test::Entry> write; // Server sources are written as GBK.
        std::vector<std::string> remove;
        std::string batch; // none: no job tells of the change
        bool saved;
        std::vector<std::pair<std::string, std::string>> rename = {};
        std::vector<std::string> lock = {}; // made unreadable
        bool time_put_back = false;         // the writes keep the files' modification times
        std::function<void()> also = {};    // what else changes on disk
        std::string named = {};             // a path no walk finds, which the editor saved
    } steps[] = {
        {"saved with new content",
         {{b, "function helper() end\nfunction later() end\n"}},
         {},
         b,
         true},
        {"changed outside the editor, same size",
         {{b, "function helpex() end\nfunction later() end\n"}},
         {},
         b,
         false},
        {"added", {{d, "function helper() end\nhelpex()\n"}}, {}, d, true},
        {"removed", {}, {d}, d, false},
        {"a rule switched off",
         {{".kiv/rules.toml", "disable = [\"api.unknown-engine\"]\n"}},
         {},
         ".kiv/rules.toml",
         false},
        {"a workbook changed",
         {{"src/道具.xlsx", testkit::xlsx({{"道具", {}}, {"手写", {}}})}},
         {},
         "src/道具.xlsx",
         false},
        {"a workbook changed, same size, time put back",
         {{"src/道具.xlsx", renamed}},
         {},
         "src/道具.xlsx",
         false,
         {},
         {},
         true},
        {"a workbook added",
         {{"src/手写.xlsx", testkit::xlsx({{"手写", {}}})}},
         {},
         "src/手写.xlsx",
         false},
        {"a workbook removed", {}, {"src/手写.xlsx"}, "src/手写.xlsx", false},
        {"a workbook changed at the same size with the time put back, untold",
         {{"src/道具.xlsx", testkit::xlsx({{"道具", {}}, {"手写", {}}})}},
         {},
         "",
         false,
         {},
         {},
         true},
        // Changes no job tells of (a checkout, a generator, an editor that watches no files):
        // the next full pass shows them.
        {"a line appended, untold",
         {{a, "-- 调用\nhelper()\nlater()\nx = config['道具']\nmode.h3_nosuch.go(actor)\n"}},
         {},
         "",
         false},
        {"added, untold", {{h3, "function go(actor) end\n"}}, {}, "", false},
        {"made unreadable, untold", {}, {}, "", false, {}, {h3}},
        // A path the walks reach no more goes, though its bytes can still be read.
        {"modules added, untold",
         {{used, "mode.h4_nosuch.go(actor)\nmode.h5_nosuch.go(actor)\nmode.h6_nosuch.go(actor)\n"},
          {h4, "function go(actor) end\n"},
          {h5, "function go(actor) end\n"},
          {h6, "function go(actor) end\n"},
          {"elsewhere/h4_nosuch.lua", "function go(actor) end\n"}},
         {},
         "",
         false},
        {"replaced by a link, untold",
         {},
         {},
         "",
         false,
         {},
         {},
         false,
         [&] {
             std::filesystem::remove(f.tree.path(h4));
             f.tree.symlink(h4, f.tree.path("elsewhere/h4_nosuch.lua"));
         }},
        {"a folder replaced by a link, untold",
         {},
         {},
         "",
         false,
         {},
         {},
         false,
         [&] {
             std::filesystem::rename(f.tree.path(linked), f.tree.path("elsewhere/linked"));
             f.tree.symlink(linked, f.tree.path("elsewhere/linked"));
         }},
        {"a folder made unlistable, untold",
         {},
         {},
         "",
         false,
         {},
         {},
         false,
         [&] {
             using std::filesystem::perms;
             std::filesystem::permissions(
                 f.tree.path(unlisted), perms::owner_exec | perms::group_exec | perms::others_exec);
         }},
        {"changed at the same size with the time put back, untold",
         {{a, "-- 调用\nhelper()\nlater()\nx = config['道具']\nmode.h3_nosucx.go(actor)\n"}},
         {},
         "",
         false,
         {},
         {},
         true},
        {"renamed, untold", {}, {}, "", false, {{a, a2}}},
        {"removed, untold", {}, {a2}, "", false},
        // What the editor saved where no walk finds it, changed since where it leads: the
        // next full pass shows it as it is there.
        {"saved through a link",
         {{"elsewhere/h7.lua", "-- 1\n-- 2\n-- 3\nmode.h7_nosuch.go(actor)\n"}},
         {},
         link,
         true,
         {},
         {},
         false,
         [&] { f.tree.symlink(link, f.tree.path("elsewhere/h7.lua")); },
         link},
        {"the link's target edited, untold",
         {{"elsewhere/h7.lua", "-- 1\nmode.h7_nosucx.go(actor)\n"}},
         {},
         "",
         false,
         {},
         {},
         false,
         {},
         link},
        {"the link retargeted, untold",
         {{"elsewhere/h8.lua", "mode.h8_nosuch.go(actor)\n"}},
         {},
         "",
         false,
         {},
         {},
         false,
         [&] {
             std::filesystem::remove(f.tree.path(link));
             f.tree.symlink(link, f.tree.path("elsewhere/h8.lua"));
         },
         link},
        {"the link left dangling, untold",
         {},
         {"elsewhere/h8.lua"},
         "",
         false,
         {},
         {},
         false,
         {},
         link},
        {"a hidden file saved",
         {{hidden, "-- 1\n-- 2\n-- 3\nmode.h9_nosuch.go(actor)\n"}},
         {},
         hidden,
         true,
         {},
         {},
         false,
         {},
         hidden},
        {"the hidden file rewritten, untold",
         {{hidden, "-- 1\nmode.h9_nosucx.go(actor)\n"}},
         {},
         "",
         false,
         {},
         {},
         false,
         {},
         hidden},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The files' stamps as if taken long after their last writes: the batch pass reads
        // only what its stat shows changed. Past the file clock's tick, the writes below get
        // other ctimes.
        kept.previous.read_at += 10 * ide_kiv_rules::corpus::Previous::RACY;
        for (auto& [_, stamp] : kept.model->stamps)
            stamp.at += 10 * ide_vfs::RACY;
        const bool told = !step.batch.empty();
        if (told && read == ReadForBatch::BeforeChange) read_for_batch(f.setup, kept);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const auto& e : step.write) {
            const auto path = f.tree.path(e.path);
            std::filesystem::file_time_type then{};
            if (step.time_put_back) then = std::filesystem::last_write_time(path);
            if (e.path.starts_with("Mir200/"))
                f.write_gbk(e.path, e.bytes);
            else
                f.tree.add(e);
            if (step.time_put_back) std::filesystem::last_write_time(path, then);
        }
        for (const std::string& rel : step.remove)
            std::filesystem::remove(f.tree.path(rel));
        for (const auto& [from, to] : step.rename)
            std::filesystem::rename(f.tree.path(from), f.tree.path(to));
        for (const std::string& rel : step.lock)
            std::filesystem::permissions(f.tree.path(rel), std::filesystem::perms::none);
        if (step.also) step.also();
        const Shown now = fresh(step.named);
        EXPECT_NE(now, before) << "the step shows in no diagnostic";
        if (told) {
            if (read == ReadForBatch::BeforeChange) kept.batch_ahead = false; // the job came
            if (read == ReadForBatch::AfterChange) read_for_batch(f.setup, kept);
            const std::string path = f.tree.path(step.batch);
            run(f.setup, std::vector{path}, kept,
                step.saved ? std::set<std::string>{} : std::set<std::string>{path});
            const auto batch = f.out->take();
            for (const auto& [method, params] : batch) {
                if (method != "textDocument/publishDiagnostics") continue;
                const std::string uri = params["uri"];
                SCOPED_TRACE(uri);
                EXPECT_EQ(params["diagnostics"],
                          now.contains(uri) ? now.at(uri) : nlohmann::json::array());
            }
            show(shown, batch);
        }
        run(f.setup, std::nullopt, kept);
        show(shown, f.out->take());
        EXPECT_EQ(shown, now);
        before = now;
    }
}

TEST(DiagRun, EachPassAfterAChangePublishesWhatAFreshWorkerDoes) {
    // Not as root, whom no file's mode keeps from reading it.
    const int status = kiv_test::run_as_nobody([] {
        for (ReadForBatch read :
             {ReadForBatch::InPass, ReadForBatch::AfterChange, ReadForBatch::BeforeChange}) {
            SCOPED_TRACE(static_cast<int>(read));
            each_pass_after_a_change(read);
        }
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "failures above, in the child";
}

// A file its stamp proved unchanged, written again before a rule read it: the pass runs
// again on what it left and publishes what a fresh worker does, and no rule broke.
TEST(DiagRun, FileWrittenWhileItsPassRunsIsCheckedAgain) {
    Fixture fx;
    // A rule is a plain function: what it touches stands where it can reach it.
    static int rewrites;
    static Fixture* target;
    rewrites = 1;
    target = &fx;
    RuleDef touch;
    touch.kind = RuleKind::File;
    touch.id = "t.touch";
    touch.level = Level::Info;
    touch.applies = [](const auto&, const auto&) { return true; };
    // Before the row that reads it, as an editor saving in the middle of the pass.
    touch.run = [](const auto&, const ide_kiv_rules::corpus::SourceFile& f, std::vector<Hit>&) {
        if (rewrites == 0 || f.read()) return;
        --rewrites;
        // Past the file clock's tick: the write gets another ctime.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        target->write_gbk(f.rel, "bad\n");
    };
    fx.rows.insert(fx.rows.begin(), touch);
    fx.setup.engine.rules = fx.rows;
    fx.write_gbk(A, "ok!\n");
    fx.write_gbk(B, "ok!\n");
    fx.open();
    run(fx.setup, std::nullopt, fx.kept);
    EXPECT_EQ(fx.published(), (std::map<std::string, std::vector<std::string>>{}));
    // Stamps as if taken long after the files were written: the next pass reads neither.
    fx.kept.previous.read_at += 10 * ide_kiv_rules::corpus::Previous::RACY;
    run(fx.setup, std::nullopt, fx.kept);
    EXPECT_EQ(rewrites, 0);
    EXPECT_EQ(fx.published(), (std::map<std::string, std::vector<std::string>>{{A, {"t.bad@0"}}}));
}

TEST(DiagRun, RejectedRulesFileIsLoggedAndChangesNothing) {
    Fixture f;
    f.write_gbk(B, "bad()\n");
    f.open();
    run(f.setup, std::nullopt, f.kept);
    EXPECT_EQ(f.published().size(), 1u);
    f.tree.add({".kiv/rules.toml", "schema = -1\n"});
    run(f.setup, std::nullopt, f.kept);
    auto sent = f.out->take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "window/logMessage");
    EXPECT_EQ(sent[0].second["type"], 2);
    EXPECT_TRUE(sent[0].second["message"].get<std::string>().starts_with(
        "kiv check: InvalidInput: " + f.tree.path(".kiv/rules.toml")))
        << sent[0].second;
    EXPECT_EQ(f.stored(), (std::set<std::string>{B}));
}

// A file past its size bound (a Lua file past 16 MiB, a json, csv, ini or txt data file of the
// rules past 64 MiB): neither the model nor the rules read it, and the worker says so itself,
// as it gives the dialect diagnostics: on every full pass and on a batch that names it, until a
// pass finds it back under the bound. A public library's file, which the model's build also
// scans for its names, is besides said once in the log. Sparse: nothing reads it.
TEST(DiagRun, FilePastTheSizeBoundGetsTheWorkersNotice) {
    const struct {
        std::string rel;
        std::uint64_t size;
        std::string message;
        std::string logged_mb = {}; // when said once in the log too: the size it shows
    } cases[] = {
        {"Mir200/Envir/kiv/dev/big.lua", ide_kiv_project::MAX_LUA_FILE_BYTES + 1,
         "[跳过] 文件太大（16.1 MB，超过 16 MB），未检查"},
        {"Mir200/Envir/kiv/dev/导出/big.json", ide_kiv_project::MAX_DATA_FILE_BYTES + 1,
         "[跳过] 文件太大（64.1 MB，超过 64 MB），未检查"},
        {"client/kiv/dev/big.csv", std::uint64_t{3} << 30,
         "[跳过] 文件太大（3072.0 MB，超过 64 MB），未检查"},
        {"Mir200/Envir/kiv/dev/公共/big.lua", ide_kiv_project::MAX_LUA_FILE_BYTES + 1,
         "[跳过] 文件太大（16.1 MB，超过 16 MB），未检查", "16.1"},
        {"client/kiv/dev/public/big.lua", std::uint64_t{3} << 30,
         "[跳过] 文件太大（3072.0 MB，超过 16 MB），未检查", "3072.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        auto said = std::make_shared<Recorder>();
        left_out::report_to(said);
        Fixture f;
        const std::string& BIG = c.rel;
        f.write_gbk(B, "bad()\n");
        f.tree.add({BIG, ""});
        ASSERT_EQ(::truncate(f.tree.path(BIG).c_str(), static_cast<off_t>(c.size)), 0);
        f.open();
        const nlohmann::json notice = {{"message", c.message},
                                       {"range",
                                        {{"end", {{"character", 0}, {"line", 1}}},
                                         {"start", {{"character", 0}, {"line", 0}}}}},
                                       {"severity", 3},
                                       {"source", "kiv"}};
        const std::string big_uri = uri::lsp_uri(f.tree.path(BIG));
        // The diagnostics published for BIG, if it was published; and the other paths published.
        auto pass = [&](const Files& files) {
            run(f.setup, files, f.kept);
            std::optional<nlohmann::json> big;
            std::set<std::string> others;
            for (auto& [method, params] : f.out->take()) {
                EXPECT_EQ(method, "textDocument/publishDiagnostics");
                if (params["uri"] == big_uri)
                    big = params["diagnostics"];
                else
                    others.insert(params["uri"].get<std::string>());
            }
            return std::pair{big, others};
        };
        const std::string b_uri = uri::lsp_uri(f.tree.path(B));
        using Uris = std::set<std::string>;
        EXPECT_EQ(pass(std::nullopt),
                  std::pair(std::optional(nlohmann::json::array({notice})), Uris{b_uri}));
        EXPECT_EQ(f.stored(), (std::set<std::string>{B}));
        EXPECT_TRUE(f.kept.dialect_published.contains(BIG));
        EXPECT_EQ(pass(std::vector{f.tree.path(B)}).first, std::nullopt);
        EXPECT_EQ(pass(std::vector{f.tree.path(BIG)}).first, nlohmann::json::array({notice}));
        EXPECT_EQ(pass(std::nullopt).first, nlohmann::json::array({notice}));
        // Back under the bound: published without it, by the save and by the next full pass.
        f.write_gbk(BIG, "ok()\n");
        EXPECT_EQ(pass(std::vector{f.tree.path(BIG)}).first, nlohmann::json::array());
        EXPECT_EQ(pass(std::nullopt).first, nlohmann::json::array());
        EXPECT_EQ(pass(std::nullopt).first, std::nullopt);
        ide_kiv_api::whole_file::set_left_out_reporter({});
        std::vector<std::pair<std::string, nlohmann::json>> logged;
        if (!c.logged_mb.empty()) {
            logged.emplace_back(
                "window/logMessage",
                nlohmann::json{
                    {"message", fmt::format("kiv-ls: {} 太大（{} MB，超过 16 MB），未读取",
                                            f.tree.path(BIG), c.logged_mb)},
                    {"type", 2}});
        }
        EXPECT_EQ(said->take(), logged);
    }
}

// A pass that throws, as an allocation that fails does, is a failed check: logged, nothing
// published, the findings map and the dialect-published set as they were; a model copy it
// was updating goes, and the next pass builds one and publishes.
TEST(DiagRun, PassThatThrowsIsAFailedCheck) {
    for (const std::string step : {"model", "rules"}) {
        SCOPED_TRACE(step);
        Fixture f;
        f.write_gbk(A, "local x <const> = 'bad'\n");
        f.write_gbk(B, "bad()\n");
        f.open();
        run(f.setup, std::nullopt, f.kept);
        EXPECT_EQ(f.published().size(), 2u);
        bool fail = true;
        f.setup.inject = [&](std::string_view at) {
            if (fail && at == step) throw std::bad_alloc();
        };
        f.write_gbk(A, "local x = 1\n");
        f.write_gbk(B, "ok()\n");
        run(f.setup, std::vector{f.tree.path(A), f.tree.path(B)}, f.kept);
        auto sent = f.out->take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].first, "window/logMessage");
        EXPECT_EQ(sent[0].second,
                  (nlohmann::json{{"message", "kiv check: std::bad_alloc"}, {"type", 2}}));
        EXPECT_EQ(f.stored(), (std::set<std::string>{A, B}));
        EXPECT_EQ(f.kept.dialect_published, (std::set<std::string>{A}));
        EXPECT_EQ(f.kept.model == nullptr, step == "model");
        fail = false;
        run(f.setup, std::vector{f.tree.path(B)}, f.kept);
        EXPECT_EQ(f.published(), (std::map<std::string, std::vector<std::string>>{{B, {}}}));
        EXPECT_TRUE(f.kept.model);
        run(f.setup, std::nullopt, f.kept);
        EXPECT_EQ(f.published(), (std::map<std::string, std::vector<std::string>>{{A, {}}}));
        EXPECT_TRUE(f.stored().empty());
    }
}

TEST(DiagRun, RunLevelNotesAreLoggedOncePerWorker) {
    Fixture f;
    f.write_gbk(A, "boom()\n");
    f.write_gbk(B, "bad()\n");
    f.open();
    for (int pass = 0; pass < 2; ++pass) {
        run(f.setup, std::nullopt, f.kept);
        std::vector<std::string> logs;
        std::size_t published = 0;
        for (auto& [method, params] : f.out->take()) {
            if (method == "window/logMessage") {
                EXPECT_EQ(params["type"], 2);
                logs.push_back(params["message"]);
            } else {
                ++published;
            }
        }
        EXPECT_EQ(published, 0u); // a row that broke off reports nothing, not even for B
        if (pass == 0)
            EXPECT_EQ(logs, std::vector<std::string>{"kiv check: [跳过] 规则执行出错"});
        else
            EXPECT_TRUE(logs.empty());
    }
}

TEST(DiagWorker, SpawnedWorkerChecksOnRequestAndAfterSaves) {
    enum class Model { None, Promised, Broken };
    for (Model given : {Model::None, Model::Promised, Model::Broken}) {
        SCOPED_TRACE(static_cast<int>(given));
        Fixture f;
        f.write_gbk(B, "bad()\n");
        f.open();
        auto wait_for = [&](const std::string& rel) {
            // Generous: the machine may be loaded; only a hang fails.
            for (const auto until = std::chrono::steady_clock::now() + kiv_test::scaled(60s);
                 std::chrono::steady_clock::now() < until;) {
                auto got = f.published();
                if (got.contains(rel)) return got[rel];
                std::this_thread::sleep_for(100ms);
            }
            ADD_FAILURE() << "no diagnostics for " << rel;
            return std::vector<std::string>{};
        };
        std::shared_future<void> finished;
        {
            std::optional<std::promise<DiagWorker::Handed>> model;
            std::optional<DiagWorker> worker;
            if (given == Model::None) {
                worker = DiagWorker::spawn(f.setup);
            } else {
                model.emplace();
                worker = DiagWorker::spawn(f.setup, model->get_future().share());
            }
            finished = worker->finished();
            worker->send(job::All{});
            // The worker reads ahead of the model, which comes (or fails to) later.
            if (given == Model::Promised)
                model->set_value({std::make_shared<ide_kiv_model::KivModel>(
                                      load::build(*f.setup.project, std::nullopt).model),
                                  nullptr});
            model.reset();
            EXPECT_EQ(wait_for(B), std::vector<std::string>{"t.bad@0"});
            f.write_gbk(B, "ok()\n");
            worker->file_saved(f.tree.path(B));
            EXPECT_EQ(wait_for(B), std::vector<std::string>{});
        }
        EXPECT_EQ(finished.wait_for(kiv_test::scaled(std::chrono::minutes(2))),
                  std::future_status::ready);
    }
}

} // namespace
} // namespace kiv_ls::diag
