#include "ide-kiv-rules/check.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "fixture_tree.hpp"
#include "ide-kiv-model/diagnose/diagnose.hpp"
#include "ide-kiv-model/model_testing.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-kiv-rules/config.hpp"
#include "ide-workbook/testkit/sheet_writer.hpp"

namespace ide_kiv_rules {
namespace {

using corpus::Corpus;
using corpus::SourceFile;
using registry::Pairs;
using registry::RuleDef;
using registry::RuleKind;

constexpr const char* PROJECT_TOML = "[roles]\nserver_kiv = \"srv\"\nclient_dev = \"cli\"\n";

Hit at(std::string message, std::uint32_t line, std::uint32_t col = 1) {
    Hit h = Hit::file(message, "");
    h.line = line;
    h.col = col;
    return h;
}

bool any_file(const Corpus&, const SourceFile&) {
    return true;
}

std::vector<RuleDef> test_rules() {
    std::vector<RuleDef> rows;
    auto file_row = [&](std::string_view id, Level level, registry::RunFile run) {
        RuleDef r;
        r.kind = RuleKind::File;
        r.id = id;
        r.level = level;
        r.applies = any_file;
        r.run = std::move(run);
        rows.push_back(std::move(r));
    };
    file_row("t.one", Level::Warning, [](const Corpus&, const SourceFile&, std::vector<Hit>& out) {
        out.push_back(at("m1", 1, 1));
        out.push_back(at("m1", 1, 7)); // same rule, file, line and message: dropped
        Hit own = at("m2", 2);
        own.level = Level::Error;
        out.push_back(own);
        // Sorted, the error comes first; the warning is first in the row and stays.
        out.push_back(at("m3", 3, 1));
        Hit louder = at("m3", 3, 2);
        louder.level = Level::Error;
        out.push_back(louder);
    });
    file_row("t.throw", Level::Error,
             [](const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
                 if (f.rel == "srv/dev/c.lua") throw std::runtime_error("boom");
                 out.push_back(at("lost", 1));
             });
    file_row("style.t", Level::Warning,
             [](const Corpus&, const SourceFile&, std::vector<Hit>& out) {
                 out.push_back(at("s1", 1));
                 out.push_back(at("s2", 2));
                 out.push_back(Hit::file("s0", ""));
                 out.push_back(Hit::file("[跳过] s-note", ""));
             });
    RuleDef proj;
    proj.kind = RuleKind::Project;
    proj.id = "t.proj";
    proj.level = Level::Info;
    proj.run_project = [](const Corpus&, Pairs& out) {
        out.emplace_back("srv/dev/a.lua", Hit::file("p", "hint"));
        out.emplace_back("elsewhere/x.lua", Hit::file("p", ""));
    };
    rows.push_back(proj);
    rows.push_back(RuleDef{RuleKind::Gate, "gate.t", "", "", false, Level::Error, {}, {}, {}});
    rows.push_back(RuleDef{RuleKind::External, "ext.t", "", "", false, Level::Error, {}, {}, {}});
    rows.push_back(RuleDef{RuleKind::Model, "model.a", "", "", false, Level::Warning, {}, {}, {}});
    rows.push_back(RuleDef{RuleKind::Model, "model.b", "", "", false, Level::Info, {}, {}, {}});
    return rows;
}

class FakeModel : public ModelPass {
public:
    bool fail = false;
    mutable std::atomic<int> calls{0};
    std::vector<ModelDiag> diagnose(const ide_kiv_project::KivProject&,
                                    const CheckOptions&) const override {
        ++calls;
        if (fail) throw std::runtime_error("model broke");
        return {{"srv/dev/b.lua", "md", "mh", "model.a", 0, 0, 0, 5},
                {"srv/dev/b.lua", "x", "", "model.unknown", 1, 1, 1, 1}};
    }
};

struct Project {
    kiv_test::FixtureTree tree{{
        {".kiv/project.toml", PROJECT_TOML},
        {"srv/dev/a.lua", "a\n"},
        {"srv/dev/b.lua", "b\n"},
        {"srv/dev/c.lua", "c\n"},
        {"srv/dev/d.lua", "d\n"},
    }};
    std::vector<RuleDef> rows = test_rules();
    FakeModel model;

    ide_core::Result<Report> check(const CheckOptions& options, bool parallel = true) {
        auto project = ide_kiv_project::KivProject::open(tree.root());
        return ide_kiv_rules::check(*project, options,
                                    Engine{rows, &model, parallel, nullptr, nullptr});
    }
};

std::vector<std::string> lines_of(const Report& r) {
    std::vector<std::string> out;
    for (const Finding& f : r.findings)
        out.push_back(f.file + "|" + f.rule + "|" + (f.line ? std::to_string(*f.line) : "-") + "|" +
                      std::string(ide_core::names::name(LEVEL_NAMES, f.level)) + "|" + f.message);
    return out;
}

TEST(Check, FullRunOrdersDeduplicatesAndCounts) {
    Project run;
    auto report = run.check({});
    ASSERT_TRUE(report) << report.error().message;
    const std::vector<std::string> expected = {
        "|t.throw|-|Info|[跳过] 规则执行出错",
    };
    auto got = lines_of(*report);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), expected.front());
    // a.lua: no-line findings first, then line 1 by level then id, then line 2.
    const std::vector<std::string> a = {
        "srv/dev/a.lua|style.t|-|Info|s0", "srv/dev/a.lua|style.t|-|Info|[跳过] s-note",
        "srv/dev/a.lua|t.proj|-|Info|p",   "srv/dev/a.lua|t.one|1|Warning|m1",
        "srv/dev/a.lua|style.t|1|Info|s1", "srv/dev/a.lua|t.one|2|Error|m2",
        "srv/dev/a.lua|style.t|2|Info|s2", "srv/dev/a.lua|t.one|3|Warning|m3",
    };
    EXPECT_EQ(got[1], "elsewhere/x.lua|t.proj|-|Info|p");
    EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.begin() + 10), a);
    // Of each pair of duplicates, the first the row gave.
    for (const Finding& f : report->findings) {
        if (f.rule == "t.one" && f.message != "m2") {
            EXPECT_EQ(f.col, 1u) << f.message;
        }
    }
    EXPECT_NE(std::find(got.begin(), got.end(), "srv/dev/b.lua|model.a|1|Warning|md"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "elsewhere/x.lua|t.proj|-|Info|p"), got.end());
    for (const std::string& l : got)
        EXPECT_EQ(l.find("lost"), std::string::npos) << l;
    // 4 files x (m1, m2, m3, s1, s2, s0, s-note) + 2 project + 1 model + 1 row note.
    EXPECT_EQ(report->findings.size(), 4u * 7 + 2 + 1 + 1);
    EXPECT_EQ(report->errors, 4u);
    EXPECT_EQ(report->warnings, 4u * 2 + 1);
    EXPECT_EQ(report->infos, 4u * 3 + 2);
    EXPECT_EQ(report->skipped, 4u + 1);
    EXPECT_FALSE(report->hidden);
    const Finding& md = *std::find_if(report->findings.begin(), report->findings.end(),
                                      [](const Finding& f) { return f.rule == "model.a"; });
    EXPECT_EQ(md.hint, "mh");
    EXPECT_EQ((std::array{*md.line, *md.col, *md.end_line, *md.end_col}),
              (std::array<std::uint32_t, 4>{1, 1, 1, 6}));
    EXPECT_EQ(run.model.calls, 1);
}

TEST(Check, ParallelEqualsSequential) {
    Project run;
    auto a = run.check({}, true);
    auto b = run.check({}, false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->findings, b->findings);
}

TEST(Check, ExplicitRuleSets) {
    Project run;
    CheckOptions none;
    none.rules.emplace();
    auto empty = run.check(none);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->findings.empty());
    EXPECT_EQ(run.model.calls, 0);

    CheckOptions gate;
    gate.rules = std::set<std::string>{"gate.t", "ext.t"};
    auto g = run.check(gate);
    ASSERT_TRUE(g);
    EXPECT_EQ(lines_of(*g),
              (std::vector<std::string>{
                  "|gate.t|-|Info|[跳过] "
                  "这条规则在生效前检查里执行（kiv.gate.check、评审页），检查整个工程时不跑它"}));
    EXPECT_EQ(g->skipped, 1u);

    CheckOptions unknown;
    unknown.rules = std::set<std::string>{"zz", "t.one", "aa"};
    auto u = run.check(unknown);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().kind, ide_core::ErrorKind::InvalidInput);
    EXPECT_EQ(u.error().message, "未知规则: aa");

    run.tree.add({".kiv/rules.toml", "schema = -1\n"});
    auto both = run.check(unknown);
    ASSERT_FALSE(both);
    EXPECT_TRUE(both.error().message.starts_with(run.tree.path(".kiv/rules.toml") + ": "));
}

TEST(Check, FailedModelPassIsOneNote) {
    Project run;
    run.model.fail = true;
    CheckOptions o;
    o.rules = std::set<std::string>{"model.a", "t.proj"};
    auto r = run.check(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(lines_of(*r),
              (std::vector<std::string>{"|model.diagnose|-|Info|[跳过] 语义模型诊断执行出错",
                                        "elsewhere/x.lua|t.proj|-|Info|p",
                                        "srv/dev/a.lua|t.proj|-|Info|p"}));
}

TEST(Check, DisabledModelRowsSkipTheModel) {
    Project run;
    run.tree.add({".kiv/rules.toml", "disable = [\"model.a\", \"model.b\"]\n"});
    ASSERT_TRUE(run.check({}));
    EXPECT_EQ(run.model.calls, 0);
}

TEST(Check, StyleRowsFollowChangedLinesAndLevelTable) {
    Project run;
    run.tree.add({".kiv/rules.toml", "[level]\n\"style.t\" = \"error\"\n"});
    CheckOptions o;
    o.rules = std::set<std::string>{"style.t"};
    o.changed_lines = std::map<std::string, std::set<std::uint32_t>>{{"srv/dev/a.lua", {2}}};
    auto r = run.check(o);
    ASSERT_TRUE(r);
    auto got = lines_of(*r);
    const std::vector<std::string> first = {
        "srv/dev/a.lua|style.t|2|Error|s2", "srv/dev/b.lua|style.t|-|Error|s0",
        "srv/dev/b.lua|style.t|-|Info|[跳过] s-note", "srv/dev/b.lua|style.t|1|Error|s1"};
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4), first);
}

TEST(Check, MinimumLevelHidesAfterCounting) {
    Project run;
    CheckOptions o;
    o.rules = std::set<std::string>{"t.one", "t.proj", "style.t"};
    o.min_level = Level::Warning;
    auto r = run.check(o);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->hidden);
    EXPECT_EQ(*r->hidden, (std::map<std::string, std::uint32_t>{{"info", 4u * 3 + 2}}));
    EXPECT_EQ(r->infos, 4u * 3 + 2);
    EXPECT_EQ(r->findings.size(), 4u * 4); // m1, m2, m3 and the rule's own skip note per file

    o.min_level = Level::Info;
    auto all = run.check(o);
    ASSERT_TRUE(all);
    EXPECT_FALSE(all->hidden);
}

TEST(Check, FileFilterKeepsEntriesAndWhatLiesUnder) {
    Project run;
    run.tree.add({"srv/devtools/a.lua", "x\n"});
    CheckOptions o;
    o.rules = std::set<std::string>{"t.proj", "model.a", "t.one"};
    o.files = {"srv/dev/a.lua/", run.tree.path("srv/dev/b.lua")};
    auto r = run.check(o);
    ASSERT_TRUE(r);
    std::set<std::string> files;
    for (const Finding& f : r->findings)
        files.insert(f.file);
    EXPECT_EQ(files, (std::set<std::string>{"srv/dev/a.lua", "srv/dev/b.lua"}));

    // A directory keeps what lies below it, not a sibling that only starts with its name.
    run.tree.add({"srv/dev.lua", "x\n"});
    o.files = {"srv/dev", "srv/dev/c.lua"};
    auto dir = run.check(o);
    ASSERT_TRUE(dir);
    files.clear();
    for (const Finding& f : dir->findings)
        files.insert(f.file);
    EXPECT_EQ(files, (std::set<std::string>{"srv/dev/a.lua", "srv/dev/b.lua", "srv/dev/c.lua",
                                            "srv/dev/d.lua"}));

    o.files = {"/elsewhere/entirely"};
    auto outside = run.check(o);
    ASSERT_TRUE(outside);
    EXPECT_TRUE(outside->findings.empty());
}

TEST(Check, UnreadableRulesTomlKeepsDefaultsWithANote) {
    Project run;
    run.tree.add({".kiv/rules.toml", "disable = [\"t.one\xC4\xE3\"]\n"});
    CheckOptions o;
    o.rules = std::set<std::string>{"t.proj"};
    auto r = run.check(o);
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->findings.empty());
    EXPECT_EQ(r->findings.front().message,
              "[跳过] .kiv/rules.toml 无法读取或不是 UTF-8，按默认规则检查");
    EXPECT_EQ(r->skipped, 1u);
}

TEST(Check, ExemptionsDropPairs) {
    Project run;
    run.tree.add({".kiv/rules.toml",
                  "[exempt]\n\"t.one\" = [\"srv/dev/*\"]\n\"t.proj\" = [\"elsewhere\"]\n"});
    CheckOptions o;
    o.rules = std::set<std::string>{"t.one", "t.proj"};
    auto r = run.check(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(lines_of(*r), (std::vector<std::string>{"srv/dev/a.lua|t.proj|-|Info|p"}));
}

} // namespace
} // namespace ide_kiv_rules

namespace ide_kiv_rules {
namespace {

// The model's own fixture project: a form whitelist and a client posting past it.
const std::vector<kiv_test::Entry> FORM_POSTS = {
    {"S/dev/表单/a.lua", "function f() end\nfunction g() end\nsetclientallowfun({\"f\"})\n"},
    {"C/kiv/dev/x.lua", "kiv:formPost(\"a/g\")\nkiv:formPost(\"b/x\")\n"},
};

TEST(CheckModel, ForwardsTheModelsDiagnosticsOneBased) {
    ide_kiv_model_test::SmallProject p(FORM_POSTS);
    auto project = ide_kiv_project::KivProject::open(p.tree->root());
    ASSERT_TRUE(project);
    const std::vector<std::string> want = {
        "C/kiv/dev/x.lua|form.post-not-allowed|1:14-1:19|Error|表单 `a` 的 setclientallowfun "
        "白名单里没有 `g`，客户端调用会被服务端拒绝",
        "C/kiv/dev/x.lua|form.post-missing-form|2:15-2:16|Error|提交到表单 `b`，但 表单/ "
        "目录里没有这个文件",
    };
    auto shown = [](const Report& r) {
        std::vector<std::string> out;
        for (const Finding& f : r.findings)
            if (f.rule.starts_with("form.post"))
                out.push_back(fmt::format("{}|{}|{}:{}-{}:{}|{}|{}", f.file, f.rule, *f.line,
                                          *f.col, *f.end_line, *f.end_col,
                                          ide_core::names::name(LEVEL_NAMES, f.level), f.message));
        return out;
    };
    CheckOptions handed;
    handed.model = std::make_shared<const ide_kiv_model::KivModel>(p.model);
    auto with_model = check(*project, handed);
    ASSERT_TRUE(with_model);
    EXPECT_EQ(shown(*with_model), want);

    // No model in the options: the run builds its own from the project.
    auto built = check(*project, {});
    ASSERT_TRUE(built);
    EXPECT_EQ(shown(*built), want);

    // The pass forwards only what the files filter keeps.
    const struct {
        std::string filter;
        std::vector<std::string> codes;
    } filtered[] = {{"C/kiv/dev/x.lua", {"form.post-not-allowed", "form.post-missing-form"}},
                    {"C/kiv/dev/y.lua", {}},
                    {"S", {}}};
    for (const auto& c : filtered) {
        CheckOptions o = handed;
        o.files = {c.filter};
        std::vector<std::string> codes;
        for (const ModelDiag& d : source_model_pass().diagnose(*project, o))
            if (d.code.starts_with("form.post")) codes.push_back(d.code);
        EXPECT_EQ(codes, c.codes) << c.filter;
    }

    // The whole run over some files finds what a full run finds on them.
    for (std::string filter :
         {"C/kiv/dev/x.lua", "C/kiv/dev", "C", "S/dev/表单/a.lua", "S", "C/kiv/dev/y.lua"}) {
        CheckOptions o = handed;
        o.files = {filter};
        auto part = check(*project, o);
        ASSERT_TRUE(part);
        Report want;
        for (const Finding& f : with_model->findings)
            if (config::is_under_or_equal(f.file, filter)) want.findings.push_back(f);
        EXPECT_EQ(lines_of(*part), lines_of(want)) << filter;
    }
}

TEST(CheckModel, DiagnosticRangeBecomesOneBased) {
    ide_kiv_model::Diag d{"a.lua", {{0, 0}, {2, 5}}, "ui.open-missing", "m", "h"};
    const ModelDiag m = model_diag(d);
    EXPECT_EQ((std::array{m.start_line, m.start_col, m.end_line, m.end_col}),
              (std::array<std::uint32_t, 4>{0, 0, 2, 5}));
    EXPECT_EQ(m.code, "ui.open-missing");
    EXPECT_EQ(model_options().max_line_len, 20000u);
}

// The run keeps a model diagnostic only through its code's row: a code without one would be
// dropped without a word.
TEST(CheckModel, EveryCodeTheModelEmitsHasItsRow) {
    std::set<std::string_view> rows;
    for (const RuleDef& row : registry::rules())
        if (row.kind == RuleKind::Model) rows.insert(row.id);
    for (std::string_view code : ide_kiv_model::diagnose::CODES)
        EXPECT_TRUE(rows.contains(code)) << code;
}

} // namespace
} // namespace ide_kiv_rules

namespace ide_kiv_rules {
namespace {

// The real registry: the style pack switched on in rules.toml, changed lines for one file.
TEST(CheckStyle, PackRulesFollowChangedLines) {
    kiv_test::FixtureTree tree;
    tree.add({".kiv/project.toml", PROJECT_TOML});
    tree.add({".kiv/rules.toml", "packs = [\"style\"]\n"});
    tree.add({"srv/dev/a.lua", "refund(1)\nrefund(2)\n"});
    tree.add({"srv/dev/b.lua", "refund(3)\n"});
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    CheckOptions o;
    o.model = std::make_shared<const ide_kiv_model::KivModel>();
    auto style_lines = [](const Report& r) {
        auto all = lines_of(r);
        std::erase_if(all, [](const std::string& l) { return l.find("|style.") == l.npos; });
        return all;
    };
    auto plain = check(*project, o);
    ASSERT_TRUE(plain);
    EXPECT_EQ(style_lines(*plain),
              (std::vector<std::string>{"srv/dev/a.lua|style.rollback|1|Info|出现「refund」",
                                        "srv/dev/a.lua|style.rollback|2|Info|出现「refund」",
                                        "srv/dev/b.lua|style.rollback|1|Info|出现「refund」"}));
    o.changed_lines = std::map<std::string, std::set<std::uint32_t>>{{"srv/dev/a.lua", {2}}};
    auto changed = check(*project, o);
    ASSERT_TRUE(changed);
    EXPECT_EQ(style_lines(*changed),
              (std::vector<std::string>{"srv/dev/a.lua|style.rollback|2|Warning|出现「refund」",
                                        "srv/dev/b.lua|style.rollback|1|Info|出现「refund」"}));
}

// Writes to a tree, each with a finding it takes away and one it brings (either may be
// empty).
struct RerunStep {
    std::vector<kiv_test::Entry> write;
    std::vector<std::string> remove;
    std::string_view gone, come;
};

// Reruns over a corpus built on the previous run's, one after each step: the written files are
// read afresh, the others keep their views, and the findings (project-wide indexes included)
// are a fresh run's, with the step's own change among them. `others_unread`: no rule reads
// the bytes of a file the step left alone.
void expect_reruns_fresh(kiv_test::FixtureTree& tree, std::span<const RerunStep> steps,
                         bool others_unread) {
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    CheckOptions o;
    o.model = std::make_shared<const ide_kiv_model::KivModel>();
    auto over = [&](std::shared_ptr<const Corpus> c) {
        Engine e;
        e.corpus = std::move(c);
        auto r = check(*project, o, e);
        return r ? lines_of(*r) : std::vector<std::string>{r.error().message};
    };
    auto fresh = [&] { return lines_of(*check(*project, o)); };
    auto holds = [](const std::vector<std::string>& lines, std::string_view part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != l.npos; });
    };

    auto before = Corpus::build(*project);
    auto lines = over(before);
    EXPECT_EQ(lines, fresh());
    for (const auto& step : steps) {
        SCOPED_TRACE(fmt::format("{} {}", step.gone, step.come));
        EXPECT_TRUE(step.gone.empty() || holds(lines, step.gone));
        EXPECT_TRUE(step.come.empty() || !holds(lines, step.come));
        // Stamps past the racy window: the files the step leaves alone go unread.
        corpus::Previous left(*before);
        left.read_at += 10 * corpus::Previous::RACY;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const auto& e : step.write)
            tree.add(e);
        for (const std::string& rel : step.remove)
            std::filesystem::remove(tree.path(rel));
        auto after = Corpus::build(*project, true, left);
        for (const SourceFile& f : after->files) {
            const bool written = std::any_of(step.write.begin(), step.write.end(),
                                             [&](const auto& e) { return e.path == f.rel; });
            if (written || others_unread) {
                EXPECT_EQ(f.read(), written) << f.rel;
            }
        }
        lines = over(after);
        EXPECT_EQ(lines, fresh());
        EXPECT_TRUE(step.gone.empty() || !holds(lines, step.gone));
        EXPECT_TRUE(holds(lines, step.come));
        for (const SourceFile& f : after->files) {
            const SourceFile* old = before->get(f.rel);
            const bool kept = old && old->bytes() == f.bytes();
            EXPECT_EQ(old && &old->calls() == &f.calls(), kept) << f.rel;
        }
        before = after;
    }
}

// Bytes of the size of `now` among `variants` (as a rewrite that keeps the file's size does).
std::string same_size(const std::string& now, const std::vector<std::string>& variants) {
    for (const std::string& v : variants)
        if (v.size() == now.size() && v != now) return v;
    ADD_FAILURE() << "no variant of " << now.size() << " bytes";
    return now;
}

// `rel` rewritten with `bytes` and its modification time put back, as a tool that keeps it.
void rewrite_keeping_time(kiv_test::FixtureTree& tree, const std::string& rel,
                          const std::string& bytes) {
    const std::string path = tree.path(rel);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    tree.add({rel, bytes});
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// What the workbook rules make of each workbook is kept across runs while its stamp proves it
// unchanged: only a changed, added or removed workbook is read again, a check of a few files
// reads none its findings do not need, and every run gives a fresh run's findings.
TEST(CheckReuse, WorkbooksProvenUnchangedAreNotReadAgain) {
    namespace testkit = ide_workbook::testkit;
    using testkit::Rows;
    kiv_test::FixtureTree tree;
    tree.add({".kiv/project.toml",
              "[roles]\nserver_kiv = \"srv\"\nclient_dev = \"cli\"\nconfig_src = \"src\"\n"
              "convert_tool = \"tool\"\nserver_envir = \"env\"\n"});
    auto table = [](const std::string& key, const std::string& extra) {
        return testkit::xlsx({{"道具", Rows{{"///key", key},
                                            {"///Filter", "C"},
                                            {"///id", "id"},
                                            {"//说明", "编号"},
                                            {"1", "2", extra}}},
                              {"说明", Rows{{"说明"}}}});
    };
    auto keys = [](const std::string& key_name) {
        return testkit::xls(
            Rows{{"id", "名字", "keyName"}, {}, {}, {"1", "n", "功能"}, {"2", "n", key_name}});
    };
    tree.add({"src/道具.xlsx", table("id", "")});
    tree.add({"src/坏.xlsx", table("1d", "x")});
    tree.add({"src/旧.xls", testkit::xls(Rows{{"///key", "id"}})});
    tree.add({"tool/lua/Envir/Extension/ZT/tables/_list.lua", "return { \"道具\", \"坏\" }\n"});
    tree.add({"srv/dev/配置/道具.lua", "---kiv工作台\nreturn {}\n"});
    tree.add({"srv/dev/配置/说明.lua", "---kiv工作台\nreturn {}\n"});
    const std::string item =
        testkit::xls(Rows{{"名字", "*id"}, {}, {}, {"a", "1"}, {}, {"b", "2"}});
    tree.add({"env/Data/cfg_item.xls", item});
    tree.add({"cli/scripts/game_config/cfg_item.lua", "return {\n  [1] = {},\n}\n"});
    tree.add({"env/Data/cfg_npclist.xls", keys("没有")});
    tree.add({"srv/dev/NPC/功能.lua", "-- npc\n"});
    tree.add({"srv/dev/NPC/孤儿.lua", "-- npc\n"});
    tree.add({"cli/kiv/dev/ui/界面/main.lua", "x = 1\n"});
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    CheckOptions o;
    o.model = std::make_shared<const ide_kiv_model::KivModel>();
    o.rules = std::set<std::string>{
        "cfg.header",     "cfg.zt-unmanaged",   "cfg.product-no-source", "mirror.stale",
        "xls.blank-rows", "npc.keyname-orphan", "npc.script-orphan",     "pkg.ui-no-server"};
    auto over = [&](std::shared_ptr<const Corpus> c, const CheckOptions& options) {
        Engine e;
        e.corpus = std::move(c);
        auto r = check(*project, options, e);
        return r ? lines_of(*r) : std::vector<std::string>{r.error().message};
    };
    auto fresh = [&] { return lines_of(*check(*project, o)); };
    // The workbooks whose values a corpus holds before any rule asks: those taken over.
    auto made = [](const Corpus& c) {
        std::set<std::string> out;
        for (const auto* list : {&c.books, &c.officials}) {
            for (const corpus::BookFile& b : *list)
                if (b.made()) out.insert(b.rel);
        }
        return out;
    };

    auto before = Corpus::build(*project);
    EXPECT_EQ(made(*before), std::set<std::string>{});
    auto lines = over(before, o);
    EXPECT_EQ(lines, fresh());
    for (const std::string_view part :
         {"src/坏.xlsx|cfg.header|1|", "cfg_item.lua|mirror.stale|", "cfg_item.xls|xls.blank-rows|",
          "npc.keyname-orphan|5|", "孤儿.lua|npc.script-orphan|",
          "界面/main.lua|pkg.ui-no-server|"})
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(part) != l.npos;
        })) << part;
    const std::set<std::string> all = {"env/Data/cfg_item.xls", "env/Data/cfg_npclist.xls",
                                       "src/坏.xlsx", "src/旧.xls", "src/道具.xlsx"};
    // ".xls" configuration workbooks are only listed: no rule reads one.
    std::set<std::string> read = all;
    read.erase("src/旧.xls");
    const std::string bad = table("1d", "x");
    const struct {
        const char* name;
        std::vector<kiv_test::Entry> write; // each at the size it had, its time put back
        std::vector<kiv_test::Entry> add;
        std::vector<std::string> remove;
        std::set<std::string> read_again;
    } steps[] = {
        {"nothing changed", {}, {}, {}, {}},
        {"a configuration workbook",
         {{"src/坏.xlsx", same_size(bad, {table("2d", "x"), table("3d", "x"), table("4d", "x"),
                                          table("5d", "x"), table("6d", "y"), table("a-", "x")})}},
         {},
         {},
         {"src/坏.xlsx"}},
        {"the NPC list",
         {{"env/Data/cfg_npclist.xls", same_size(keys("没有"), {keys("孤儿")})}},
         {},
         {},
         {"env/Data/cfg_npclist.xls"}},
        {"an official spreadsheet",
         {{"env/Data/cfg_item.xls",
           same_size(item,
                     {testkit::xls(Rows{{"名字", "*id"}, {}, {}, {"a", "1"}, {}, {"b", "3"}})})}},
         {},
         {},
         {"env/Data/cfg_item.xls"}},
        {"added and removed",
         {},
         {{"src/说明.xlsx", table("id", "")}},
         {"src/道具.xlsx"},
         {"src/说明.xlsx"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Stamps past the racy window: a workbook the step leaves alone is proven unchanged.
        corpus::Previous left(*before);
        left.read_at += 10 * corpus::Previous::RACY;
        // Past the file clock's tick: the rewrites below get other ctimes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const auto& e : step.write)
            rewrite_keeping_time(tree, e.path, e.bytes);
        for (const auto& e : step.add)
            tree.add(e);
        for (const std::string& rel : step.remove)
            std::filesystem::remove(tree.path(rel));
        for (const auto& e : step.add)
            read.insert(e.path);
        for (const std::string& rel : step.remove)
            read.erase(rel);
        const std::vector<std::string> now = fresh();
        EXPECT_TRUE(step.write.empty() && step.add.empty() ? now == lines : now != lines);
        auto after = Corpus::build(*project, true, left);
        std::set<std::string> kept = read;
        for (const std::string& rel : step.read_again)
            kept.erase(rel);
        EXPECT_EQ(made(*after), kept);
        // A check of one UI package's script gives it a fresh run's findings and reads no
        // workbook but the NPC list that its rule asks for.
        const std::string ui = "cli/kiv/dev/ui/界面/main.lua";
        CheckOptions one = o;
        one.files = {ui};
        auto of_ui = [&](std::vector<std::string> all) {
            std::erase_if(all, [&](const std::string& l) { return !l.starts_with(ui + "|"); });
            return all;
        };
        EXPECT_EQ(over(after, one), of_ui(now));
        kept.insert("env/Data/cfg_npclist.xls");
        EXPECT_EQ(made(*after), kept);
        lines = over(after, o);
        EXPECT_EQ(lines, now);
        EXPECT_EQ(made(*after), read);
        before = after;
    }
}

// What the encoding rows find in the rules' data files (json, csv, ini and txt, the UI export's
// json among them) is kept across runs while a file's stamp proves it unchanged: a check of
// everything reads only a file written since (a rewrite that keeps its size and time
// included), and every run gives a fresh run's findings. The findings are kept under the file
// and the row and folders they come of: a new row and changed roles give a fresh run's
// findings too.
TEST(CheckReuse, DataFilesProvenUnchangedAreNotReadAgain) {
    const std::string json = "srv/dev/表/道具.json", csv = "srv/dev/表/道具.csv",
                      ini = "srv/dev/设置.ini", txt = "srv/dev/说明.txt",
                      ui_json = "cli/GUIExport/界面.json", ui_txt = "cli/kiv/dev/ui/说明.txt";
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", PROJECT_TOML},
        {json, "{\"a\":\"\xEF\xBF\xBD\"}\n"},
        {csv, "1,名字\n"},
        {ini, "k=名\n"},
        {txt, "\xC3\xFB\xD7\xD6\r\n\n"},
        {ui_json, "{\"n\":\"\xC3\xFB\xD7\xD6\"}"},
        {ui_txt, "\xEF\xBB\xBFok\n"},
        {"srv/dev/a.lua", "f()\n"},
    });
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    CheckOptions o;
    o.model = std::make_shared<const ide_kiv_model::KivModel>();
    o.rules = std::set<std::string>{"enc.bom", "enc.fffd", "enc.server-not-gbk",
                                    "enc.server-unencodable", "enc.client-not-utf8"};
    auto over = [&](std::shared_ptr<const Corpus> c) {
        Engine e;
        e.corpus = std::move(c);
        auto r = check(*project, o, e);
        return r ? lines_of(*r) : std::vector<std::string>{r.error().message};
    };
    auto fresh = [&] { return lines_of(*check(*project, o)); };
    auto holds = [](const std::vector<std::string>& lines, const std::string& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != l.npos; });
    };
    // The data files a run read: those the corpus read or a row did.
    auto read = [](const Corpus& c) {
        std::set<std::string> out;
        for (const SourceFile& f : c.files)
            if (f.ext != "lua" && f.read()) out.insert(f.rel);
        return out;
    };
    const std::set<std::string> all = {json, csv, ini, txt, ui_json, ui_txt};

    const auto unchecked = corpus::Previous(*Corpus::build(*project)).held().data;
    auto before = Corpus::build(*project);
    auto lines = over(before);
    EXPECT_EQ(lines, fresh());
    for (const std::string& part :
         {json + "|enc.fffd|", csv + "|enc.server-not-gbk|", ini + "|enc.server-not-gbk|",
          ui_json + "|enc.client-not-utf8|", ui_txt + "|enc.bom|"})
        EXPECT_TRUE(holds(lines, part)) << part;
    // What the rows found is counted with what is kept of the files.
    EXPECT_GT(corpus::Previous(*before).held().data, unchecked);
    const struct {
        const char* name;
        std::vector<kiv_test::Entry> write; // each at the size it had, its time put back
        std::string project_toml;           // when not empty, the roles change to these
        std::string add_rule;               // when not empty, a row not run before
        std::set<std::string> read_again;
        std::string gone, come;
    } steps[] = {
        {"nothing changed", {}, "", "", {}, "", ""},
        {"a row not run before",
         {},
         "",
         "enc.mixed-eol",
         {txt, ui_txt},
         "",
         txt + "|enc.mixed-eol|"},
        {"json", {{json, "{\"a\":\"abc\"}\n"}}, "", "", {json}, json + "|enc.fffd|", ""},
        {"csv", {{csv, "1,abcdef\n"}}, "", "", {csv}, csv + "|enc.server-not-gbk|", ""},
        {"ini", {{ini, "k=abc\n"}}, "", "", {ini}, ini + "|enc.server-not-gbk|", ""},
        {"txt", {{txt, "\xC3\xFB\xD7\xD6\n\n\n"}}, "", "", {txt}, txt + "|enc.mixed-eol|", ""},
        {"the UI export's json",
         {{ui_json, "{\"n\":\"abcd\"}"}},
         "",
         "",
         {ui_json},
         ui_json + "|enc.client-not-utf8|",
         ""},
        {"a client txt", {{ui_txt, "ok ok\n"}}, "", "", {ui_txt}, ui_txt + "|enc.bom|", ""},
        {"the roles",
         {{json, "{\"a\":\"\xEF\xBF\xBD\"}\n"}},
         std::string(PROJECT_TOML) + "server_envir = \"env\"\n",
         "",
         all,
         "",
         json + "|enc.fffd|"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Stamps past the racy window: a file the step leaves alone is proven unchanged.
        corpus::Previous left(*before);
        left.read_at += 10 * corpus::Previous::RACY;
        // Past the file clock's tick: the rewrites below get other ctimes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const auto& e : step.write)
            rewrite_keeping_time(tree, e.path, e.bytes);
        if (!step.project_toml.empty()) {
            tree.add({".kiv/project.toml", step.project_toml});
            project = ide_kiv_project::KivProject::open(tree.root());
            ASSERT_TRUE(project);
        }
        if (!step.add_rule.empty()) o.rules->insert(step.add_rule);
        EXPECT_TRUE(step.gone.empty() || holds(lines, step.gone));
        EXPECT_TRUE(step.come.empty() || !holds(lines, step.come));
        auto after = Corpus::build(*project, true, left);
        lines = over(after);
        EXPECT_EQ(lines, fresh());
        EXPECT_EQ(read(*after), step.read_again);
        EXPECT_TRUE(step.gone.empty() || !holds(lines, step.gone));
        EXPECT_TRUE(step.come.empty() || holds(lines, step.come));
        before = after;
    }
}

TEST(CheckReuse, CorpusOnThePreviousGivesTheFreshFindings) {
    kiv_test::FixtureTree tree;
    tree.add({".kiv/project.toml", PROJECT_TOML});
    tree.add({"srv/dev/业务/a.lua", "helper()\nlater()\n"});
    tree.add({"srv/dev/业务/b.lua", "function helper() end\n"});
    tree.add({"srv/dev/业务/x/同名.lua", "local t = {\n"});
    const RerunStep steps[] = {
        {{{"srv/dev/业务/b.lua", "function helper() end\nfunction later() end\n"}},
         {},
         "a.lua|api.unknown-engine|2|",
         ""},
        {{{"srv/dev/业务/y/同名.lua", "return 1\n"}, {"srv/dev/业务/x/同名.lua", "return {}\n"}},
         {},
         "同名.lua|lua.syntax|",
         "layout.dup-basename"},
        {{}, {"srv/dev/业务/b.lua"}, "", "a.lua|api.unknown-engine|1|"},
    };
    expect_reruns_fresh(tree, steps, true);
}

// Each value a file keeps for later runs (`SourceFile::derived`) follows the bytes it is made
// of: a write to the file that feeds one changes a finding, as a fresh run shows it.
TEST(CheckReuse, EachDerivedValueFollowsTheBytesItIsMadeOf) {
    const std::string list = "tool/lua/Envir/Extension/ZT/tables/_list.lua";
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nserver_kiv = \"srv\"\nclient_dev = \"cli\"\n"
                              "config_src = \"src\"\nconvert_tool = \"tool\"\n"},
        {"srv/dev/业务/a.lua", "later()\n"},
        {"srv/dev/业务/b.lua", "registergfun(\"later\")\n"},
        {"cli/kiv/dev/ui/甲/main.lua", "node = \"n1\"\n"},
        {"cli/kiv/dev/ui/乙/main.lua", "node = \"n2\"\n"},
        {"srv/main/tguide.lua", "return {\n [\"登录\"] = {},\n}\n"},
        {"srv/dev/触发/其他.lua", "trigger = \"x\"\n"},
        {list, "return {\n  { name = '怪物', file = 'monster', optional = true },\n}\n"},
        {"tool/lua/Envir/Extension/ZT/tables/monster.lua", "return {}\n"},
        {"srv/dev/表单/商城.lua", "\n"},
        {"cli/kiv/dev/ui/商店/main.lua", "kiv:formPost(\"商城/购买\", 1)\n"},
        {"srv/dev/业务/测试.lua", "-- Created by 沐远舟\n"},
    });
    const RerunStep steps[] = {
        // The server's registered names.
        {{{"srv/dev/业务/b.lua", "registergfun(\"sooner\")\n"}},
         {},
         "",
         "a.lua|api.unknown-engine|1|"},
        // A UI package's node literal.
        {{{"cli/kiv/dev/ui/乙/main.lua", "node = \"n1\"\n"}}, {}, "", "乙/main.lua|ui.node-dup|"},
        // A trigger file's top-level trigger line.
        {{{"srv/dev/触发/其他.lua", "-- trigger = \"x\"\n"}},
         {},
         "",
         "其他.lua|trigger.dead-template|"},
        // The ZT list's entries.
        {{{list, "return {\n  { name = '怪物', file = 'monster' },\n}\n"}},
         {},
         "",
         "_list.lua|cfg.zt-unmanaged|"},
        // The forms a UI package posts to.
        {{{"cli/kiv/dev/ui/商店/main.lua", "kiv:formPost(\"别处/购买\", 1)\n"}},
         {},
         "商店/main.lua|pkg.name-mismatch|",
         "商店/main.lua|pkg.ui-no-server|"},
        // The framework's signature.
        {{{"srv/dev/业务/测试.lua", "-- Created by someone\n"}},
         {},
         "测试.lua|demo.live-testfile|",
         ""},
    };
    // The UI rows read every package's main file.
    expect_reruns_fresh(tree, steps, false);
}

// A project with a file for each value the rules keep of a Lua file for project-wide indexes.
const std::vector<kiv_test::Entry> KEPT_VALUES_TREE = {
    {".kiv/project.toml", PROJECT_TOML},
    {"srv/main/z.lua", "function zaz996:base() end\n"},
    {"srv/main/fw.lua", "function fw_helper() end\n"},
    {"srv/dev/公共/def.lua", "function zaz996:have() end\nregistergfun(\"later\")\n"},
    {"srv/dev/业务/use.lua", "zaz996:have()\nzaz996:base()\nlater()\nfw_helper()\n"},
    {"srv/dev/业务/big.lua", "do\n  zaz996:have()\n  function helper() end\nend\n"},
    {"cli/kiv/dev/ui/甲/main.lua", "node = \"n1\"\n"},
    {"cli/kiv/dev/ui/乙/main.lua", "node = \"n2\"\n"},
    {"srv/main/tguide.lua", "return {\n [\"登录\"] = {},\n}\n"},
    {"srv/dev/触发/其他.lua", "trigger = \"x\"\n"},
    {"srv/dev/触发/KIV/表单提交前触发.lua", "trigger = \"kiv_form_submit_before\"\n"},
    {"srv/dev/表单/商城.lua", "\n"},
    {"cli/kiv/dev/ui/商店/main.lua", "kiv:formPost(\"商城/购买\", 1)\n"},
    {"srv/dev/业务/测试.lua", "-- Created by 沐远舟\n"},
};

// That tree, its project and the options of a check with an empty model.
struct KeptValuesProject {
    kiv_test::FixtureTree tree;
    std::shared_ptr<const ide_kiv_project::KivProject> project;
    CheckOptions o;
    KeptValuesProject() {
        for (const auto& e : KEPT_VALUES_TREE)
            tree.add(e);
        project = ide_kiv_project::KivProject::open(tree.root());
        o.model = std::make_shared<const ide_kiv_model::KivModel>();
    }
};

// The Lua files a run read.
std::set<std::string> lua_read(const Corpus& c) {
    std::set<std::string> out;
    for (const SourceFile& f : c.files)
        if (f.ext == "lua" && f.read()) out.insert(f.rel);
    return out;
}

// A corpus built on `before`'s with stamps past the racy window, after `write` ran.
template <typename Write>
std::shared_ptr<const Corpus> rebuilt(const ide_kiv_project::KivProject& project,
                                      const Corpus& before, Write&& write) {
    corpus::Previous left(before);
    left.read_at += 10 * corpus::Previous::RACY;
    // Past the file clock's tick: the writes get other ctimes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write();
    return Corpus::build(project, true, left);
}

// A save's check over the corpus built on the last run's reads the saved file alone: what the
// rules keep of each other Lua file for their project-wide indexes is taken over, and the
// findings are a fresh run's.
TEST(CheckReuse, ASavesCheckReadsTheSavedFileAlone) {
    KeptValuesProject p;
    const auto& project = p.project;
    ASSERT_TRUE(project);
    const CheckOptions& o = p.o;
    auto before = Corpus::build(*project);
    ASSERT_TRUE(check(*project, o, Engine{.corpus = before}));
    for (const SourceFile& saved : before->files) {
        if (saved.ext != "lua") continue;
        SCOPED_TRACE(saved.rel);
        auto after = rebuilt(*project, *before, [] {});
        CheckOptions save = o;
        save.files = {saved.rel};
        auto r = check(*project, save, Engine{.corpus = after});
        ASSERT_TRUE(r);
        EXPECT_EQ(lines_of(*r), lines_of(*check(*project, save)));
        std::set<std::string> read = lua_read(*after);
        read.erase(saved.rel);
        EXPECT_EQ(read, std::set<std::string>{});
    }
}

// What the rules keep of a Lua file is taken over while its stamp proves it unchanged, and made
// again once the stamp changes: a rewrite that keeps the file's size and time, a time alone. So
// is what they keep of the framework's files. A save's check and the full check after it read
// the files that changed and give a fresh run's findings.
TEST(CheckReuse, KeptLuaValuesFollowTheirStamps) {
    const std::string def = "srv/dev/公共/def.lua", use = "srv/dev/业务/use.lua",
                      fw = "srv/main/fw.lua";
    const std::string have = "function zaz996:have() end\nregistergfun(\"later\")\n",
                      not_have = "function zaz996:hav2() end\nregistergfun(\"later\")\n",
                      helper = "function fw_helper() end\n",
                      not_helper = "function fw_helpex() end\n";
    const std::string zaz_missing = use + "|api.zaz996-missing|1|",
                      unknown = use + "|api.unknown-engine|4|";
    KeptValuesProject p;
    kiv_test::FixtureTree& tree = p.tree;
    const auto& project = p.project;
    ASSERT_TRUE(project);
    const CheckOptions& o = p.o;
    CheckOptions save = o;
    save.files = {use};
    auto lines_over = [&](const CheckOptions& opts, std::shared_ptr<const Corpus> c) {
        auto r = check(*project, opts, Engine{.corpus = std::move(c)});
        return r ? lines_of(*r) : std::vector<std::string>{r.error().message};
    };
    // The markers the lines hold, of those two.
    auto shown = [&](const std::vector<std::string>& lines) {
        std::set<std::string> out;
        for (const std::string& l : lines)
            for (const std::string& m : {zaz_missing, unknown})
                if (l.starts_with(m)) out.insert(m);
        return out;
    };
    auto touch = [&](const std::string& rel) {
        const std::string path = tree.path(rel);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        times[1].tv_sec -= 60;
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const struct {
        const char* name;
        std::function<void()> write;
        std::set<std::string> read; // of the corpus's files, beside the saved one
        std::set<std::string> shown;
    } steps[] = {
        {"nothing changed", [] {}, {}, {}},
        {"a rewrite of the same size and time",
         [&] { rewrite_keeping_time(tree, def, not_have); },
         {def},
         {zaz_missing}},
        {"the time alone", [&] { touch(def); }, {def}, {zaz_missing}},
        {"back, of the same size and time",
         [&] { rewrite_keeping_time(tree, def, have); },
         {def},
         {}},
        {"a framework file of the same size and time",
         [&] { rewrite_keeping_time(tree, fw, not_helper); },
         {},
         {unknown}},
        {"a framework file's time alone", [&] { touch(fw); }, {}, {unknown}},
        {"the framework file back", [&] { rewrite_keeping_time(tree, fw, helper); }, {}, {}},
    };
    auto before = Corpus::build(*project);
    EXPECT_EQ(lines_over(o, before), lines_of(*check(*project, o)));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto saved = rebuilt(*project, *before, step.write);
        const auto lines = lines_over(save, saved);
        EXPECT_EQ(lines, lines_of(*check(*project, save)));
        EXPECT_EQ(shown(lines), step.shown);
        std::set<std::string> read = step.read;
        read.insert(use);
        EXPECT_EQ(lua_read(*saved), read);
        // The full check after the save, on what the save left.
        auto full = rebuilt(*project, *saved, [] {});
        const auto all = lines_over(o, full);
        EXPECT_EQ(all, lines_of(*check(*project, o)));
        EXPECT_EQ(shown(all), step.shown);
        before = full;
    }
}

// The model's parses reach a corpus passed in as they reach the run's own.
TEST(CheckReuse, CorpusPassedInTakesTheParses) {
    kiv_test::FixtureTree tree;
    tree.add({".kiv/project.toml", PROJECT_TOML});
    tree.add({"srv/dev/a.lua", "f(\n"});
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    // The parse of a clean text filed under the file's broken one: a run that takes it shows
    // no syntax error.
    const auto clean = ide_kiv_model::lua::parse("ok()\n");
    ASSERT_TRUE(clean);
    corpus::Parses parses;
    parses.add("srv/dev/a.lua", "f(\n", *clean);
    CheckOptions o;
    o.rules = std::set<std::string>{"lua.syntax"};
    for (bool given : {false, true}) {
        SCOPED_TRACE(given);
        Engine e;
        e.corpus = Corpus::build(*project);
        if (given) e.parses = &parses;
        auto r = check(*project, o, e);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->findings.size(), given ? 0u : 1u);
    }
}

} // namespace
} // namespace ide_kiv_rules
