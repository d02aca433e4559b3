#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include "fixture_tree.hpp"
#include "ide-core/clock.hpp"
#include "ide-core/regex.hpp"
#include "ide-mcp/paging.hpp"
#include "ide-mcp/search.hpp"

namespace ide_mcp {
namespace {

namespace fs = std::filesystem;
using ide_kiv_project::KivProject;
using kiv_test::Entry;
using kiv_test::FixtureTree;
using nlohmann::json;

const std::string SEARCH_PAGING_NOTE =
    "结果带 complete 与 nextCursor：complete=false "
    "表示还有结果没返回（数量上限、超时），把 nextCursor 填进 cursor "
    "继续；complete=false 而 nextCursor "
    "为空表示到了翻页深度上限，缩小范围再查。空结果不代表不存在——先看 "
    "complete，再想想范围（path / glob / sources / 排除区）对不对。";
const std::string STOPPED = "\n[搜索提前结束：{}；complete=false，用 nextCursor 继续]";
const std::string NO_MATCH = "没有匹配（搜了 {} 个文件；排除区、二进制和超过 2MB 的文件不在内）";

// A project over a fixture tree, searched by direct calls.
class Search : public ::testing::Test {
protected:
    explicit Search(std::string config = "name = \"t\"\n") {
        tree_.add({".kiv/project.toml", std::move(config)});
    }

    void add(std::initializer_list<Entry> entries) {
        for (const auto& e : entries)
            tree_.add(e);
    }

    std::shared_ptr<const KivProject> project() {
        if (!project_) project_ = KivProject::open(tree_.root());
        return project_;
    }

    ToolResult run(json args, const SearchLimits& limits = {}, ToolContext context = {}) {
        return search(context, args, project(), limits);
    }

    json ok(json args, const SearchLimits& limits = {}) {
        auto result = run(args, limits);
        EXPECT_TRUE(result) << args.dump() << " " << (result ? "" : result.error().message);
        if (!result || !result->structured) return nullptr;
        last_text_ = result->text;
        return *result->structured;
    }

    // "path:line" of every hit, in order.
    static std::vector<std::string> where(const json& page) {
        std::vector<std::string> out;
        for (const auto& m : page["matches"])
            out.push_back(fmt::format("{}:{}", m["path"].get<std::string>(), m["line"].get<int>()));
        return out;
    }

    static void expect_error(const ToolResult& result, std::string_view code,
                             std::string_view retry, const std::string& message) {
        ASSERT_FALSE(result) << (result ? result->text : "");
        EXPECT_EQ(result.error().code, code);
        EXPECT_EQ(result.error().retry, retry);
        EXPECT_EQ(result.error().message, message);
    }

    FixtureTree tree_;
    std::shared_ptr<const KivProject> project_;
    std::string last_text_;
};

TEST_F(Search, Spec) {
    auto tool = search_tool(project());
    const auto& spec = tool->spec();
    EXPECT_EQ(spec.name, "kiv.search");
    EXPECT_EQ(spec.title, "搜索文本");
    EXPECT_EQ(spec.level, ToolLevel::read);
    EXPECT_EQ(spec.description, "在工程的文本文件里搜索（按各区域编码解码），跳过排除区（美术资源、"
                                "凭证、.kiv/local 等）、二进制和超过 2MB "
                                "的文件。返回 路径:行号: 内容。" +
                                    SEARCH_PAGING_NOTE);
    EXPECT_EQ(spec.input_schema, json::parse(R"({"type":"object","required":["query"],"properties":{
        "query":{"type":"string","description":"要找的文本；regex 为 true 时是正则"},
        "regex":{"type":"boolean"},
        "ignore_case":{"type":"boolean"},
        "path":{"type":"string","description":"只搜这个子目录（相对工程根）"},
        "glob":{"type":"string","description":"路径过滤，例如 **/*.lua"},
        "max_results":{"type":"integer","description":"默认 50，最多 500"},
        "cursor":{"type":"string","description":"上一次结果的 nextCursor，用来续读；其余参数必须和上一次一样"}}})"));
    ToolRegistry registry;
    ASSERT_TRUE(register_search_tool(registry, project()));
    EXPECT_TRUE(registry.find("kiv.search"));
}

TEST_F(Search, WalkOrderFilesThenSubdirectories) {
    add({{"b.lua", "hit\n"},
         {"a.lua", "hit\n"},
         {"x/d.lua", "hit\n"},
         {"x/c.lua", "hit\n"},
         {"x/z/e.lua", "hit\n"},
         {"y/f.lua", "hit\n"},
         {"Target/g.lua", "hit\n"}});
    json page = ok({{"query", "hit"}});
    EXPECT_EQ(where(page),
              (std::vector<std::string>{"b.lua:1", "a.lua:1", "Target/g.lua:1", "x/d.lua:1",
                                        "x/c.lua:1", "x/z/e.lua:1", "y/f.lua:1"}));
    EXPECT_EQ(page["filesSearched"], 8); // the seven and .kiv/project.toml
    EXPECT_EQ(page["complete"], true);
    EXPECT_EQ(page["truncated"], false);
    EXPECT_EQ(page["nextCursor"], nullptr);
    EXPECT_EQ(page["skipped"], json::parse(R"({"tooLarge":0,"unreadable":0})"));
    EXPECT_EQ(last_text_,
              "b.lua:1: hit\na.lua:1: hit\nTarget/g.lua:1: hit\nx/d.lua:1: hit\nx/c.lua:1: hit\n"
              "x/z/e.lua:1: hit\ny/f.lua:1: hit");
}

class SearchSkips : public Search {
protected:
    SearchSkips()
        : Search("name = \"t\"\n[roles]\nserver_m2 = \"Mir200\"\n[index]\nexclude = [\"gen/**\", "
                 "\"skip.lua\"]\n") {}
};

TEST_F(SearchSkips, WhatIsNeverSearched) {
    FixtureTree outside({{"far.lua", "hit\n"}});
    const fs::path sibling = tree_.root().string() + "2";
    fs::create_directories(sibling);
    fs::copy_file(outside.root() / "far.lua", sibling / "far.lua");

    add({{"keep.lua", "hit\n"},
         {".git/x.lua", "hit\n"},
         {"target/x.lua", "hit\n"},
         {"node_modules/x.lua", "hit\n"},
         {"gen/x.lua", "hit\n"},
         {"skip.lua", "hit\n"},
         {".kiv/local/x.lua", "hit\n"},
         {".claude/x.lua", "hit\n"},
         {"sub/env.json", "hit\n"},
         {"sub/ENV.JSON", "hit\n"},
         {"Mir200/x.ini", "hit\n"},
         {"Mir200/deeper/x.ini", "hit\n"},
         {"notes.PNG", "hit\n"},
         {"archive.gz", "hit\n"},
         {".gz", "hit\n"},
         {"noext", "hit\n"},
         {"trail.", "hit\n"},
         {"a.DyLiB", "hit\n"}});
    tree_.symlink("outlink", outside.root().string());
    tree_.symlink("siblink", sibling.string());
    tree_.symlink("keep-link.lua", "keep.lua");

    json page = ok({{"query", "hit"}});
    EXPECT_EQ(where(page), (std::vector<std::string>{"trail.:1", "noext:1", "keep.lua:1", ".gz:1",
                                                     "Mir200/deeper/x.ini:1"}));
    EXPECT_EQ(page["skipped"], json::parse(R"({"tooLarge":0,"unreadable":0})"));
    fs::remove_all(sibling);
}

TEST_F(Search, SizeLimitIsInclusive) {
    std::string exact(2'097'152, 'x');
    exact.replace(0, 4, "hit\n");
    add({{"exact.txt", exact}, {"over.txt", exact + "y"}});
    json page = ok({{"query", "hit"}});
    EXPECT_EQ(where(page), std::vector<std::string>{"exact.txt:1"});
    EXPECT_EQ(page["skipped"], json::parse(R"({"tooLarge":1,"unreadable":0})"));
}

TEST_F(Search, LiteralAndRegularExpressionQueries) {
    add({{"t.txt", "a.b\naxb\nABC\nabc\nx   y\n\xC3\x84rger\nfoo\r\nfoo\r\n\n(x\n"},
         {"u.txt", "one two one\n  padded line  \n"}});
    struct Case {
        json args;
        std::vector<std::string> hits;
    };
    const std::vector<Case> cases = {
        {{{"query", "a.b"}}, {"t.txt:1"}},
        {{{"query", "a.b"}, {"regex", true}}, {"t.txt:1", "t.txt:2"}},
        {{{"query", "ABC"}}, {"t.txt:3"}},
        {{{"query", "ABC"}, {"ignore_case", true}}, {"t.txt:3", "t.txt:4"}},
        // Unicode case folding, for literal queries too.
        {{{"query", "\xC3\xA4rger"}, {"ignore_case", true}}, {"t.txt:6"}},
        {{{"query", "   "}}, {"t.txt:5"}},
        {{{"query", "(x"}}, {"t.txt:10"}},
        // Each line alone: a carriage return before the line feed is no part of it, a final line
        // feed makes no empty last line.
        {{{"query", "^foo$"}, {"regex", true}}, {"t.txt:7", "t.txt:8"}},
        {{{"query", "^$"}, {"regex", true}}, {"t.txt:9"}},
        {{{"query", "\\r"}, {"regex", true}}, {}},
        // One hit per line, however often it matches there.
        {{{"query", "one"}}, {"u.txt:1"}},
        {{{"query", "o.e"}, {"regex", true}}, {"u.txt:1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(where(ok(c.args)), c.hits);
    }
    // The hit's text is trimmed.
    json padded = ok({{"query", "padded"}});
    EXPECT_EQ(padded["matches"],
              json::parse(R"([{"line":2,"path":"u.txt","text":"padded line"}])"));
    EXPECT_EQ(last_text_, "u.txt:2: padded line");
}

TEST_F(Search, LiteralAndRegexFindTheSameLines) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += (i % 7 == 0) ? "  needle needle\r\n" : (i % 5 == 0 ? "NeEdLe\n" : "hay\n");
    }
    add({{"big.txt", text + "needle"}, {"small.txt", "needle"}});
    for (bool caseless : {false, true}) {
        for (std::uint64_t page_size : {3u, 500u}) {
            SCOPED_TRACE(fmt::format("{} {}", caseless, page_size));
            auto all = [&](bool regex) {
                std::vector<std::string> out;
                json args{{"query", "needle"},
                          {"regex", regex},
                          {"ignore_case", caseless},
                          {"max_results", page_size}};
                for (;;) {
                    json page = ok(args);
                    for (const auto& m : page["matches"])
                        out.push_back(m.dump());
                    if (page["complete"] == true) break;
                    args["cursor"] = page["nextCursor"];
                }
                return out;
            };
            auto literal = all(false);
            EXPECT_EQ(literal, all(true));
            EXPECT_EQ(literal.size(), caseless ? 29u + 34u + 2u : 29u + 2u);
        }
    }
}

TEST_F(Search, LongLinesAreCutAt300Characters) {
    std::string line = "   ";
    for (int i = 0; i < 1000; ++i)
        line += (i == 500 ? "X" : "\xE4\xB8\xAD"); // 中
    add({{"long.txt", line + "\n"}});
    json page = ok({{"query", "X"}});
    std::string expected;
    for (int i = 0; i < 300; ++i)
        expected += "\xE4\xB8\xAD";
    EXPECT_EQ(page["matches"][0]["text"], expected);
}

TEST_F(Search, RunawayPatternEndsTheCallNamingTheLimit) {
    add({{"a.txt", "fine\n"}, {"cat.txt", "ok\n" + std::string(40, 'a') + "!\n"}});
    expect_error(run({{"query", "(a+)+$"}, {"regex", true}}), "INVALID_ARGS", "never",
                 "正则无效：match limit exceeded (match limit 10000000)，在 cat.txt:2");
    // A pattern that stays within the budget is fine.
    EXPECT_EQ(where(ok({{"query", "a+!$"}, {"regex", true}})),
              std::vector<std::string>{"cat.txt:2"});
}

TEST_F(Search, PatternAndGlobRefusals) {
    add({{"a.txt", "x\n"}});
    const std::string NEVER(retry::NEVER);
    struct Case {
        json args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {json::array(), "参数错误：invalid type: sequence, expected struct SearchArgs"},
        {json::object(), "参数错误：missing field `query`"},
        {{{"regex", "yes"}}, "参数错误：invalid type: string \"yes\", expected a boolean"},
        {{{"query", 5}}, "参数错误：invalid type: integer `5`, expected a string"},
        {{{"query", nullptr}}, "参数错误：invalid type: null, expected a string"},
        {{{"query", "x"}, {"ignore_case", nullptr}},
         "参数错误：invalid type: null, expected a boolean"},
        {{{"query", "x"}, {"max_results", -2}},
         "参数错误：invalid value: integer `-2`, expected u64"},
        {{{"query", "x"}, {"glob", 1}}, "参数错误：invalid type: integer `1`, expected a string"},
        {{{"query", ""}}, "query 不能为空"},
        {{{"query", "("}, {"regex", true}}, "正则无效：missing closing parenthesis at offset 1"},
        {{{"query", "a\\Cb"}, {"regex", true}},
         "正则无效：using \\C is disabled by the application at offset 3"},
        {{{"query", "x"}, {"glob", "[a"}}, "glob 无效：an unclosed `[`"},
        // The compiler recurses per brace level; a deep pattern is refused, not run into the stack.
        {{{"query", "x"}, {"glob", std::string(44 * 1024, '{')}},
         "glob 无效：braces nested deeper than 32 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        expect_error(run(c.args), "INVALID_ARGS", NEVER, c.message);
    }

    // The compiled form has a size limit.
    SearchLimits small;
    small.max_compiled_bytes = 100;
    auto big = run({{"query", std::string(200, 'q')}}, small);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().code, "INVALID_ARGS");
    EXPECT_TRUE(big.error().message.starts_with("正则无效：compiled pattern takes "))
        << big.error().message;
    EXPECT_TRUE(big.error().message.ends_with(" bytes, more than the limit of 100 bytes"))
        << big.error().message;
}

TEST_F(Search, GlobStarCrossesSlashes) {
    add({{"Envir/QuestDiary/a.lua", "hit\n"},
         {"b.lua", "hit\n"},
         {"c.txt", "hit\n"},
         {"d/e.TXT", "hit\n"}});
    struct Case {
        std::string glob;
        std::vector<std::string> hits;
    };
    const std::vector<Case> cases = {
        {"*.lua", {"b.lua:1", "Envir/QuestDiary/a.lua:1"}},
        {"**/*.lua", {"b.lua:1", "Envir/QuestDiary/a.lua:1"}},
        {"Envir/**/*.lua", {"Envir/QuestDiary/a.lua:1"}},
        {"Envir/*", {"Envir/QuestDiary/a.lua:1"}},
        {"*.{txt,TXT}", {"c.txt:1", "d/e.TXT:1"}},
        {"*.txt", {"c.txt:1"}},
        {"?.lua", {"b.lua:1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(where(ok({{"query", "hit"}, {"glob", c.glob}})), c.hits) << c.glob;
}

TEST_F(Search, PathNarrowsTheWalk) {
    FixtureTree outside({{"far.lua", "hit\n"}});
    const fs::path sibling = tree_.root().string() + "-x";
    fs::create_directories(sibling);
    fs::copy_file(outside.root() / "far.lua", sibling / "far.lua");
    add({{"Envir/a.lua", "hit\n"}, {"Other/b.lua", "hit\n"}});
    tree_.symlink("outlink", outside.root().string());

    EXPECT_EQ(where(ok({{"query", "hit"}, {"path", "Envir"}})),
              std::vector<std::string>{"Envir/a.lua:1"});
    EXPECT_EQ(where(ok({{"query", "hit"}, {"path", tree_.path("Other")}})),
              std::vector<std::string>{"Other/b.lua:1"});
    // A file as the search root: nothing is walked.
    json file = ok({{"query", "hit"}, {"path", "Envir/a.lua"}});
    EXPECT_EQ(file["filesSearched"], 0);
    EXPECT_EQ(last_text_, fmt::format(fmt::runtime(NO_MATCH), 0));
    // Nothing outside the root: not through "..", a link, or a sibling whose name extends the
    // root's.
    const std::string ZONE = "ZONE_DENIED";
    for (std::string path :
         {std::string("outlink"), std::string("outlink/"),
          std::string("../") + outside.root().filename().string(), sibling.string(),
          "../" + sibling.filename().string(), outside.root().string()}) {
        auto result = run({{"query", "hit"}, {"path", path}});
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().code.text(), ZONE) << path;
        EXPECT_EQ(result.error().message, "路径必须在工程根内：" + path);
    }
    expect_error(run({{"query", "hit"}, {"path", " "}}), "INVALID_ARGS", "never",
                 "路径为空或含非法字符");
    fs::remove_all(sibling);
}

TEST_F(Search, PagesResumeWhereTheyStopped) {
    std::string many;
    for (int i = 1; i <= 51; ++i)
        many += fmt::format("hit {}\n", i);
    add({{"a.txt", many}, {"0.txt", "nothing\nhit b\n"}});

    json first = ok({{"query", "hit"}});
    ASSERT_EQ(first["matches"].size(), 50u);
    EXPECT_EQ(first["truncated"], true);
    EXPECT_EQ(first["complete"], false);
    EXPECT_TRUE(last_text_.ends_with("a.txt:50: hit 50" +
                                     fmt::format(fmt::runtime(STOPPED), "达到 max_results")))
        << last_text_;
    const std::string print = paging::fingerprint({"hit", "false", "false", "", ""});
    EXPECT_EQ(paging::decode("kiv.search", print, first["nextCursor"].get<std::string>()).value(),
              json::parse(R"({"file":"a.txt","line":50})"));

    // The next page goes on with the line after the 50th hit; another page size is fine.
    json second = ok({{"query", "hit"}, {"cursor", first["nextCursor"]}, {"max_results", 10}});
    EXPECT_EQ(where(second), (std::vector<std::string>{"a.txt:51", "0.txt:2"}));
    EXPECT_EQ(second["complete"], true);
    EXPECT_EQ(second["filesSearched"], 3);

    // Page sizes: 0 is one, 1000 is 500.
    EXPECT_EQ(ok({{"query", "hit"}, {"max_results", 0}})["matches"].size(), 1u);
    std::string lots;
    for (int i = 0; i < 600; ++i)
        lots += "hit\n";
    add({{"c.txt", lots}});
    EXPECT_EQ(ok({{"query", "hit"}, {"max_results", 1000}})["matches"].size(), 500u);
}

TEST_F(Search, APageEndingOnTheLastHitStillHandsOutACursor) {
    add({{"a.txt", "hit\n"}, {"b.txt", "miss\n"}});
    json first = ok({{"query", "hit"}, {"max_results", 1}});
    EXPECT_EQ(first["complete"], false);
    json second = ok({{"query", "hit"}, {"max_results", 1}, {"cursor", first["nextCursor"]}});
    EXPECT_TRUE(second["matches"].empty());
    EXPECT_EQ(second["complete"], true);
    EXPECT_EQ(second["nextCursor"], nullptr);
    // a.txt from its second line, then b.txt and the project file.
    EXPECT_EQ(second["filesSearched"], 2);
    EXPECT_EQ(last_text_, fmt::format(fmt::runtime(NO_MATCH), 2));
}

TEST_F(Search, TimeAndFileLimitsStopThePage) {
    add({{"b.txt", "hit\n"}, {"a.txt", "hit\n"}});
    // A clock that jumps past the limit after the walk began.
    auto calls = std::make_shared<std::atomic<int>>(0);
    SearchLimits slow;
    slow.now = [calls] {
        auto base = std::chrono::steady_clock::time_point{};
        return (*calls)++ == 0 ? base : base + std::chrono::seconds(31);
    };
    json timed = ok({{"query", "hit"}}, slow);
    // The first file the page reaches is searched all the same; the page ends at the next.
    EXPECT_EQ(where(timed), std::vector<std::string>{"b.txt:1"});
    EXPECT_EQ(timed["truncated"], true);
    EXPECT_EQ(timed["filesSearched"], 1);
    EXPECT_EQ(last_text_, "b.txt:1: hit" + fmt::format(fmt::runtime(STOPPED), "超时"));
    const std::string print = paging::fingerprint({"hit", "false", "false", "", ""});
    EXPECT_EQ(paging::decode("kiv.search", print, timed["nextCursor"].get<std::string>()).value(),
              json::parse(R"({"file":"a.txt","line":0})"));
    // The cursor resumes at that file.
    EXPECT_EQ(where(ok({{"query", "hit"}, {"cursor", timed["nextCursor"]}})),
              (std::vector<std::string>{"a.txt:1"}));

    SearchLimits few;
    few.max_files = 1;
    json files = ok({{"query", "hit"}}, few);
    EXPECT_EQ(where(files), std::vector<std::string>{"b.txt:1"});
    EXPECT_EQ(files["filesSearched"], 2);
    EXPECT_EQ(last_text_, "b.txt:1: hit" + fmt::format(fmt::runtime(STOPPED), "文件太多"));
    EXPECT_EQ(paging::decode("kiv.search", print, files["nextCursor"].get<std::string>()).value(),
              json::parse(R"({"file":"a.txt","line":0})"));
}

std::vector<json> all_pages(const std::shared_ptr<const KivProject>& project, json args,
                            const std::function<SearchLimits()>& limits_of_page);

// A clock past the limit from the walk's start on: the walk reaches the resume file late, yet
// each page searches a line of it, so the pages move on to the end.
TEST_F(Search, APageReachingItsResumeFileLateStillMovesOn) {
    add({{"b.txt", "hit 1\nhit 2\nhit 3\n"}, {"a.txt", "miss\nhit 4\n"}});
    const auto late = [] {
        SearchLimits slow;
        slow.now = [calls = std::make_shared<std::atomic<int>>(0)] {
            auto base = std::chrono::steady_clock::time_point{};
            return (*calls)++ == 0 ? base : base + std::chrono::seconds(31);
        };
        return slow;
    };
    const std::string print = paging::fingerprint({"hit", "false", "false", "", ""});
    json args = {{"query", "hit"},
                 {"cursor", paging::encode("kiv.search", print, {{"file", "a.txt"}, {"line", 0}})}};
    const std::vector<json> pages = all_pages(project(), args, late);
    std::vector<std::string> hits;
    std::vector<json> cursors;
    for (const json& page : pages) {
        for (const auto& hit : where(page))
            hits.push_back(hit);
        cursors.push_back(
            page["nextCursor"].is_string()
                ? paging::decode("kiv.search", print, page["nextCursor"].get<std::string>()).value()
                : json());
    }
    EXPECT_EQ(hits, (std::vector<std::string>{"a.txt:2"}));
    // A line of a.txt each, then the project file.
    EXPECT_EQ(cursors,
              (std::vector<json>{json::parse(R"({"file":"a.txt","line":1})"),
                                 json::parse(R"({"file":".kiv/project.toml","line":0})"), json()}));
    EXPECT_EQ(pages.back()["complete"], true);

    // Within the resume file the page ends between lines, its cursor on the next line.
    json first = ok({{"query", "hit"}, {"max_results", 1}});
    json timed = ok({{"query", "hit"}, {"cursor", first["nextCursor"]}}, late());
    EXPECT_EQ(where(timed), std::vector<std::string>{"b.txt:2"});
    EXPECT_EQ(paging::decode("kiv.search", print, timed["nextCursor"].get<std::string>()).value(),
              json::parse(R"({"file":"b.txt","line":2})"));
}

// A clock that runs out after a number of readings, the first as the walk begins.
SearchLimits out_of_time_after(int readings) {
    SearchLimits limits;
    limits.now = [readings, calls = std::make_shared<std::atomic<int>>(0)] {
        auto base = std::chrono::steady_clock::time_point{};
        return (*calls)++ < readings ? base : base + std::chrono::seconds(31);
    };
    return limits;
}

// Times a line's engine calls on a clock of the test's own, `each` a byte they cover, as where
// every start costs the same.
void charge_per_byte(LineBudget& budget, std::chrono::milliseconds each) {
    auto clock = std::make_shared<ide_core::ManualClock>();
    budget.now = [clock] { return clock->now(); };
    budget.calling = [clock, each](std::string_view line, std::size_t from, std::size_t last) {
        const std::size_t to = std::min(last, line.size());
        clock->advance(each * static_cast<int>(to - std::min(from, to) + 1));
    };
}

// The time runs out in the middle of a file: the page ends with the hits so far and the cursor
// at the line after them, whichever way the file is matched.
TEST_F(Search, TheTimeLimitIsReadBetweenLines) {
    std::string text;
    for (int i = 1; i <= 8; ++i)
        text += fmt::format("hit {}\n", i);
    add({{"f.txt", text}});
    for (const json& query : {json{{"query", "hit"}}, json{{"query", "HIT"}, {"ignore_case", true}},
                              json{{"query", "hit \\d"}, {"regex", true}},
                              json{{"query", "(?<!x)hit"}, {"regex", true}}}) {
        SCOPED_TRACE(query.dump());
        // Read as the walk begins, then before lines 2, 3 and 4.
        const json page = ok(query, out_of_time_after(3));
        EXPECT_EQ(where(page), (std::vector<std::string>{"f.txt:1", "f.txt:2", "f.txt:3"}));
        EXPECT_EQ(page["filesSearched"], 1);
        const std::string print = paging::fingerprint(
            {query["query"].get<std::string>(), query.contains("regex") ? "true" : "false",
             query.contains("ignore_case") ? "true" : "false", "", ""});
        EXPECT_EQ(
            paging::decode("kiv.search", print, page["nextCursor"].get<std::string>()).value(),
            json::parse(R"({"file":"f.txt","line":3})"));
        json next = query;
        next["cursor"] = page["nextCursor"];
        EXPECT_EQ(where(ok(next)).front(), "f.txt:4");
    }
}

// The largest file searched, of lines that each take the engine long: with a budget that lets
// every line finish, the page still ends at the first line boundary past the time limit.
TEST_F(Search, AFileOfCostlyLinesEndsThePageAtTheTimeLimit) {
    std::string text;
    while (text.size() + 25 <= 2'097'152)
        text += std::string(24, 'a') + "\n";
    add({{"big.txt", text}});
    SearchLimits limits = out_of_time_after(3);
    limits.line_budget.time = std::chrono::hours(1);
    const json page = ok({{"query", "(a?){19}a{19}\\d"}, {"regex", true}}, limits);
    EXPECT_TRUE(page["matches"].empty());
    EXPECT_EQ(page["filesSearched"], 1);
    const std::string print = paging::fingerprint({"(a?){19}a{19}\\d", "true", "false", "", ""});
    EXPECT_EQ(paging::decode("kiv.search", print, page["nextCursor"].get<std::string>()).value(),
              json::parse(R"({"file":"big.txt","line":3})"));
}

// The engine's work on a line is charged the time of all its calls together: each line here
// takes it seconds, no start near its match limit.
TEST_F(Search, AShortFileOfCostlyLinesGivesUpAtItsFirstLine) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += std::string(600, 'a') + "\n";
    add({{"a.txt", text}});
    // Each engine call takes 25 ms a byte it covers of a clock of the test's own, as where
    // every start costs the same: the line's one call would take 15 s.
    SearchLimits limits;
    charge_per_byte(limits.line_budget, std::chrono::milliseconds(25));
    expect_error(run({{"query", "(a?){19}a{19}\\d"}, {"regex", true}}, limits), "INVALID_ARGS",
                 "never", "正则无效：line work limit exceeded (1 s)，在 a.txt:1");
}

// A line clock that moves `each` on at every reading; the engine reads it at every start it tries.
std::function<std::chrono::steady_clock::time_point()> ticking_by(std::chrono::milliseconds each) {
    return [each, ticks = std::make_shared<std::atomic<std::int64_t>>(0)] {
        return std::chrono::steady_clock::time_point{} + each * ticks->fetch_add(1);
    };
}

// The time limit met inside a line's engine call ends the page there, as between lines: the hits
// before it stay, the cursor is at that line, and the next page searches it again. Never an error.
TEST_F(Search, ALineWhoseWorkPassesTheTimeLimitEndsTheCall) {
    add({{"big.txt", "hit 1\n" + std::string(1'048'576, 'a') + "\nhit 3\n"}});
    SearchLimits limits;
    // The line's own allowance is not what ends it here.
    limits.line_budget.time = std::chrono::hours(1);
    // 100 ms a start of the line's clock: the time limit passes some 300 starts into the line.
    limits.line_budget.now = ticking_by(std::chrono::milliseconds(100));
    // Each start runs to the line's end, and there are a million of them.
    const json query = {{"query", "(?=a*\\d)|hit"}, {"regex", true}};
    const json page = ok(query, limits);
    EXPECT_EQ(where(page), std::vector<std::string>{"big.txt:1"});
    EXPECT_EQ(last_text_, "big.txt:1: hit 1" + fmt::format(fmt::runtime(STOPPED), "超时"));
    const std::string print = paging::fingerprint({"(?=a*\\d)|hit", "true", "false", "", ""});
    EXPECT_EQ(paging::decode("kiv.search", print, page["nextCursor"].get<std::string>()).value(),
              json::parse(R"({"file":"big.txt","line":1})"));
    // The next page begins with that line, which its allowance alone ends.
    SearchLimits next;
    next.line_budget.now = ticking_by(std::chrono::milliseconds(100));
    json args = query;
    args["cursor"] = page["nextCursor"];
    expect_error(run(args, next), "INVALID_ARGS", "never",
                 "正则无效：line work limit exceeded (1 s)，在 big.txt:2");
}

// Lines that each take the engine a good part of its allowance, each followed by a hit, more of
// them than fit the time limit: the pages, each ended by the limit inside a line, give every hit
// once, and never an error.
TEST_F(Search, PagesEndedWithinCostlyLinesGiveEveryHitOnce) {
    std::string text;
    for (int i = 1; i <= 20; ++i) {
        for (int run = 0; run < 20; ++run)
            text += std::string(15, 'a') + ";";
        text += fmt::format("b\naab hit {}\n", i);
    }
    add({{"a.txt", text}});
    const json query = {{"query", "(a+)+b"}, {"regex", true}};
    const auto limits = [] {
        SearchLimits out;
        out.max_time = std::chrono::seconds(3);
        // 1 ms a start: some 0.3 s a costly line.
        out.line_budget.now = ticking_by(std::chrono::milliseconds(1));
        return out;
    };
    const std::vector<json> pages = all_pages(project(), query, limits);
    std::vector<std::string> hits;
    for (const json& page : pages) {
        ASSERT_TRUE(page.is_object()) << page;
        for (const auto& hit : where(page))
            hits.push_back(hit);
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= 20; ++i)
        expected.push_back(fmt::format("a.txt:{}", 2 * i));
    EXPECT_EQ(hits, expected);
    EXPECT_GT(pages.size(), 2u);
    EXPECT_EQ(pages.back()["complete"], true);
}

TEST_F(Search, BacktrackingVerbsFindWhatTheInterpreterFinds) {
    add({{"a.lua", "local s = 'aab'\nlocal t = 'ab'\n"}});
    for (const char* query : {"a+?(*PRUNE)b", "a+?(?:\\c[)?(*PRUNE)b]?", "a+?(?C\"[\")(*PRUNE)b]?",
                              "a+?(?:\\c\\Q)?(*PRUNE)b", "a+?[\\c\\]?(*PRUNE)b]?"}) {
        EXPECT_EQ(where(ok({{"query", query}, {"regex", true}})),
                  (std::vector<std::string>{"a.lua:1", "a.lua:2"}))
            << query;
    }
}

TEST_F(Search, CursorRefusals) {
    add({{"a.txt", "hit\nhit\n"}, {"b.txt", "hit\n"}});
    json first = ok({{"query", "hit"}, {"max_results", 1}});
    const std::string cursor = first["nextCursor"];
    const std::string AFTER_READ(retry::AFTER_READ);

    expect_error(run({{"query", "hot"}, {"cursor", cursor}}), "INVALID_ARGS", AFTER_READ,
                 "cursor 无效：查询参数和发出它时不一样。从头再查一次（不带 cursor）。");
    expect_error(run({{"query", "hit"}, {"glob", "*"}, {"cursor", cursor}}), "INVALID_ARGS",
                 AFTER_READ,
                 "cursor 无效：查询参数和发出它时不一样。从头再查一次（不带 cursor）。");
    expect_error(
        run({{"query", "hit"},
             {"cursor", paging::encode("kiv.receipt.list", "x", json::object())}}),
        "INVALID_ARGS", AFTER_READ,
        "cursor 无效：它属于另一个工具，不能用于 kiv.search。从头再查一次（不带 cursor）。");
    // A blank cursor is no cursor.
    EXPECT_EQ(where(ok({{"query", "hit"}, {"max_results", 1}, {"cursor", " \n"}})),
              std::vector<std::string>{"b.txt:1"});

    // The file the cursor names is gone: refused after the whole walk.
    fs::remove(tree_.root() / "b.txt");
    const std::string print = paging::fingerprint({"hit", "false", "false", "", ""});
    const std::string LOST =
        "cursor 指向的文件已经不在搜索范围里（文件被改动或删除）。从头再查一次（不带 cursor）。";
    for (const json& position :
         {json{{"file", "b.txt"}, {"line", 0}}, json{{"line", 1}}, json::array()}) {
        SCOPED_TRACE(position.dump());
        expect_error(
            run({{"query", "hit"}, {"cursor", paging::encode("kiv.search", print, position)}}),
            "INVALID_ARGS", AFTER_READ, LOST);
    }
    // A position with an odd line count starts the file at its first line.
    json odd =
        ok({{"query", "hit"},
            {"cursor", paging::encode("kiv.search", print, {{"file", "a.txt"}, {"line", -4}})}});
    EXPECT_EQ(where(odd), (std::vector<std::string>{"a.txt:1", "a.txt:2"}));
}

TEST_F(Search, CancellationIsSeenBeforeAFileIsLoaded) {
    add({{"a.txt", "hit\n"}});
    ToolContext context;
    context.cancel.cancel();
    expect_error(run({{"query", "hit"}}, {}, context), "CANCELLED", "safe", "请求已取消");
}

// A cancellation while the engine is inside a long line's call ends that call, and the call
// answers CANCELLED, never a regular-expression error.
TEST_F(Search, ACancellationWithinALongLineEndsTheCall) {
    add({{"big.txt", "x\n" + std::string(1'048'576, 'a') + "\n"}});
    ToolContext context;
    SearchLimits limits;
    limits.line_budget.time = std::chrono::hours(1);
    // The line's clock, read by the engine at every start, cancels the call at its 100th reading,
    // some way into the second line; each of its million starts runs to the line's end.
    limits.line_budget.now = [cancel = context.cancel,
                              readings = std::make_shared<std::atomic<int>>(0)] {
        if (++*readings == 100) cancel.cancel();
        return std::chrono::steady_clock::time_point{};
    };
    expect_error(run({{"query", "(?=a*\\d)"}, {"regex", true}}, limits, context), "CANCELLED",
                 "safe", "请求已取消");
}

TEST_F(Search, BinaryAndUnreadableFiles) {
    add({{"bin.dat", std::string("hit\0\0\0\0hit", 11)}, {"a.txt", "hit\n"}});
    ASSERT_EQ(::mkfifo((tree_.root() / "pipe.txt").c_str(), 0644), 0);
    json page = ok({{"query", "hit"}});
    EXPECT_EQ(where(page), std::vector<std::string>{"a.txt:1"});
    EXPECT_EQ(page["filesSearched"], 4); // pipe, bin, a, and the project file
    EXPECT_EQ(page["skipped"], json::parse(R"({"tooLarge":0,"unreadable":1})"));
}

// Opens as the system does, except that `name` (a path ending in it) fails with `error` the first
// `times` tries; `tries` counts the tries at it. The descriptor wait is 40 ms of a clock that
// each failed try moves 10 ms: the fourth try is the last, however slow the machine.
SearchLimits failing_open(std::string name, int error, int times,
                          std::shared_ptr<std::atomic<int>> tries) {
    SearchLimits limits;
    auto ms = std::make_shared<std::atomic<int>>(0);
    limits.descriptor_wait = std::chrono::milliseconds(40);
    limits.descriptor_now = [=] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load()));
    };
    limits.open_at = [=](int dir, const char* path, int flags) {
        if (std::string_view(path).ends_with(name) && tries->fetch_add(1) < times) {
            ms->fetch_add(10);
            errno = error;
            return -1;
        }
        return ::openat(dir, path, flags);
    };
    return limits;
}

TEST_F(Search, AnOpenWithoutDescriptorsWaitsThenEndsTheCall) {
    // Walk order: b.lua, a.lua, .kiv/project.toml, sub/c.lua, sub/deeper/d.lua.
    add({{"a.lua", "hit\n"},
         {"b.lua", "hit\n"},
         {"sub/c.lua", "hit\n"},
         {"sub/deeper/d.lua", "hit\n"}});
    const json all = ok({{"query", "hit"}});
    ASSERT_EQ(where(all), (std::vector<std::string>{"b.lua:1", "a.lua:1", "sub/c.lua:1",
                                                    "sub/deeper/d.lua:1"}));
    const std::string out_of_descriptors = "打开的文件太多，搜索没有做完，稍后再试";
    constexpr int ALWAYS = INT_MAX;
    struct Case {
        const char* what;
        std::string name;
        int error;
        int times;
        std::uint64_t max_results;
        // The page's hits and unreadable count; none: the call ends with the error.
        std::optional<std::vector<std::string>> hits;
        int unreadable = 0;
    };
    const Case cases[] = {
        {"a file, never freed", "c.lua", EMFILE, ALWAYS, 50, std::nullopt},
        {"a folder, never freed", "/deeper", ENFILE, ALWAYS, 50, std::nullopt},
        {"a file, freed after a few tries", "a.lua", EMFILE, 3, 50, where(all)},
        {"a folder, freed after a few tries", "/sub", ENFILE, 3, 50, where(all)},
        {"past the end of the page", "c.lua", EMFILE, ALWAYS, 2,
         std::vector<std::string>{"b.lua:1", "a.lua:1"}},
        {"a file that cannot be opened", "c.lua", EACCES, ALWAYS, 50,
         std::vector<std::string>{"b.lua:1", "a.lua:1", "sub/deeper/d.lua:1"}, 1},
        {"a folder that cannot be listed", "/deeper", EACCES, ALWAYS, 50,
         std::vector<std::string>{"b.lua:1", "a.lua:1", "sub/c.lua:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tries = std::make_shared<std::atomic<int>>(0);
        const SearchLimits limits = failing_open(c.name, c.error, c.times, tries);
        const json args{{"query", "hit"}, {"max_results", c.max_results}};
        if (!c.hits) {
            expect_error(run(args, limits), "UNAVAILABLE", "safe", out_of_descriptors);
            // It waited for a descriptor to be freed, trying again.
            EXPECT_GT(tries->load(), 2);
            continue;
        }
        const json page = ok(args, limits);
        EXPECT_EQ(where(page), *c.hits);
        EXPECT_EQ(page["skipped"]["unreadable"], c.unreadable);
        EXPECT_EQ(page["complete"], c.max_results == 50);
    }
}

class SearchEncodings : public Search {
protected:
    SearchEncodings()
        : Search("name = \"t\"\n[[encoding]]\npath = \"gbk/**\"\nencoding = \"gbk\"\n") {}
};

TEST_F(SearchEncodings, FilesAreDecodedInTheirZoneEncoding) {
    // "你好 世界" in GBK.
    add({{"gbk/a.txt", "\xC4\xE3\xBA\xC3 \xCA\xC0\xBD\xE7\r\n"},
         {"utf8.txt", "\xE4\xBD\xA0\xE5\xA5\xBD\n"}});
    json page = ok({{"query", "你好"}});
    EXPECT_EQ(page["matches"], json::parse(R"([{"line":1,"path":"utf8.txt","text":"你好"},
                                               {"line":1,"path":"gbk/a.txt","text":"你好 世界"}])"));
}

// Files are screened on their bytes before they are decoded; a GBK trail byte that looks like
// ASCII makes a candidate only, and UTF-16 is never screened.
TEST_F(SearchEncodings, ByteScreensKeepTheHitsOfTheDecodedText) {
    // "丄@" in GBK: its trail byte is an "A".
    add({{"gbk/a.txt", "\x81\x41@ \xC4\xE3\r\nA@ \xC4\xE3\r\n"},
         {"u16.txt", std::string("\xFF\xFE"
                                 "A\0@\0\n\0",
                                 8)},
         {"gbk/b.txt", "zq_absent_12_needle \xC4\xE3\r\n"}});
    EXPECT_EQ(where(ok({{"query", "A@"}})), (std::vector<std::string>{"u16.txt:1", "gbk/a.txt:2"}));
    EXPECT_EQ(where(ok({{"query", "a@"}, {"ignore_case", true}})),
              (std::vector<std::string>{"u16.txt:1", "gbk/a.txt:2"}));
    EXPECT_EQ(where(ok({{"query", "A@ \xE4\xBD\xA0"}})), (std::vector<std::string>{"gbk/a.txt:2"}));
    EXPECT_EQ(where(ok({{"query", "zq_absent_\\d+_needle \xE4\xBD\xA0"}, {"regex", true}})),
              (std::vector<std::string>{"gbk/b.txt:1"}));
}

// The engine may match the byte every match needs in its other case without saying so (an
// option setting naming `i`, a class of both cases, one of them perhaps a control escape: `\c/` is
// `o`; the ignore-case flag): a file, or a line, holding only that other case still gives its hits,
// those of the engine's own call on each line.
TEST_F(SearchEncodings, ALineHoldingTheOtherCaseOfARequiredByteIsAHit) {
    const std::vector<std::string> lines = {"local x = 1", "LOCAL ABC = 2", "foo abc"};
    // "#SAY 你好，勇士！KIV 物品" in GBK, in an NPC script.
    add({{"a.lua", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"},
         {"gbk/npc.txt", "[@main]\r\n#SAY \xC4\xE3\xBA\xC3\xA3\xAC\xD3\xC2\xCA\xBF\xA3\xA1KIV "
                         "\xCE\xEF\xC6\xB7\r\n#ACT\r\n"}});
    for (const auto& [query, ignore_case] : std::vector<std::pair<std::string, bool>>{
             {"(?si)abc", false},        {"(?mi)ABC", false},       {"(?xi)a b c", false},
             {"(?Ui)abc", false},        {"(?ni)ABC", false},       {"(?^i)abc", false},
             {"(?^i)\\x41\\x41", false}, {"(?si:local.*)", false},  {"(?mi:Local.*)", false},
             {"b[Cc]", false},           {"[Aa][Bb][Cc]", false},   {"[Aa]{2}", false},
             {"LOCAL (?i)abc", false},   {"(?i)abc(?-i) =", false}, {"(?s)(?i)abc", false},
             {"x|(?si)abc", false},      {"[Ss]t", false},          {"abc", true},
             {"(?si)kiv", false},        {"K[Ii]V", false},         {"kiv", true},
             {"f[O\\c/]", false},        {"A[\\c,L]", false}}) {
        SCOPED_TRACE(query);
        auto engine = ide_core::regex::Regex::compile(query, {.case_insensitive = ignore_case});
        ASSERT_TRUE(engine);
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (engine->is_match(lines[i])) expected.push_back(fmt::format("a.lua:{}", i + 1));
        }
        if (engine->is_match("#SAY 你好，勇士！KIV 物品")) expected.push_back("gbk/npc.txt:2");
        const json page = ok({{"query", query}, {"regex", true}, {"ignore_case", ignore_case}});
        EXPECT_EQ(where(page), expected);
        EXPECT_EQ(page["complete"], true);
    }
}

// Every page of a query, followed through its cursors, with its text; each page has the limits
// `limits_of_page` makes, its own clock among them.
std::vector<json> all_pages(const std::shared_ptr<const KivProject>& project, json args,
                            const std::function<SearchLimits()>& limits_of_page) {
    std::vector<json> pages;
    for (;;) {
        auto result = search(ToolContext{}, args, project, limits_of_page());
        if (!result) {
            pages.push_back(result.error().message);
            return pages;
        }
        json page = *result->structured;
        page["text"] = result->text;
        pages.push_back(page);
        if (page["complete"] == true || !page["nextCursor"].is_string()) return pages;
        // A page that hands back the cursor it was given would be followed forever.
        if (args.contains("cursor") && args["cursor"] == page["nextCursor"]) return pages;
        args["cursor"] = page["nextCursor"];
    }
}

// The limits of a page whose time runs out as soon as `file` is opened, as if loading and
// matching it took all the time there was.
SearchLimits out_of_time_once_opened(const fs::path& file) {
    struct Watch {
        int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        std::mutex lock;
        bool opened = false;
        ~Watch() { ::close(fd); }
    };
    auto watch = std::make_shared<Watch>();
    EXPECT_GE(::inotify_add_watch(watch->fd, file.c_str(), IN_OPEN), 0) << std::strerror(errno);
    SearchLimits limits;
    limits.now = [watch] {
        std::lock_guard hold(watch->lock);
        std::array<char, 4096> events{};
        if (::read(watch->fd, events.data(), events.size()) > 0) watch->opened = true;
        return std::chrono::steady_clock::time_point{} +
               (watch->opened ? std::chrono::seconds(31) : std::chrono::seconds(0));
    };
    return limits;
}

TEST_F(Search, AFileWhoseSearchPassesTheLimitEndsThePageBetweenItsLines) {
    add({{"b_long.txt", std::string(1000, 'x') + "\nabc_def in long file\nghi_jkl\n"},
         {"a_small.txt", "abc_def after long"}});
    const fs::path long_file = tree_.root() / "b_long.txt";
    const std::string pattern = "(?=.)[a-z]+_[a-z]+(?i)";
    const json query = {{"query", pattern}, {"regex", true}, {"ignore_case", true}};
    const std::string print = paging::fingerprint({pattern, "true", "true", "", ""});
    const auto next = [&](const json& page) {
        return paging::decode("kiv.search", print, page["nextCursor"].get<std::string>()).value();
    };
    const auto pages_of = [&] {
        return all_pages(project(), query, [&] { return out_of_time_once_opened(long_file); });
    };
    // One file at a time, so that the walk reaches a_small.txt only after b_long.txt is loaded.
    tbb::task_arena single(1);
    std::vector<json> pages;
    single.execute([&] { pages = pages_of(); });
    ASSERT_EQ(pages.size(), 4u);
    // b_long.txt is the first file the page reaches: its first line is searched, then the time
    // is out.
    EXPECT_TRUE(pages[0]["matches"].empty());
    EXPECT_EQ(pages[0]["filesSearched"], 1);
    EXPECT_EQ(pages[0]["text"], "这一段没有匹配" + fmt::format(fmt::runtime(STOPPED), "超时"));
    EXPECT_EQ(next(pages[0]), json::parse(R"({"file":"b_long.txt","line":1})"));
    EXPECT_EQ(where(pages[1]), std::vector<std::string>{"b_long.txt:2"});
    EXPECT_EQ(next(pages[1]), json::parse(R"({"file":"b_long.txt","line":2})"));
    // After its last line, the time is out as the walk reaches a_small.txt.
    EXPECT_EQ(where(pages[2]), std::vector<std::string>{"b_long.txt:3"});
    EXPECT_EQ(pages[2]["text"],
              "b_long.txt:3: ghi_jkl" + fmt::format(fmt::runtime(STOPPED), "超时"));
    EXPECT_EQ(next(pages[2]), json::parse(R"({"file":"a_small.txt","line":0})"));
    // The last page passes over b_long.txt without opening it.
    EXPECT_EQ(where(pages[3]), std::vector<std::string>{"a_small.txt:1"});
    EXPECT_EQ(pages[3]["complete"], true);

    // With every core, the clock is read in the same order, so the pages are the same.
    EXPECT_EQ(pages_of(), pages);
}

TEST_F(SearchEncodings, ParallelPagesAreThoseOfAWalkOneFileAtATime) {
    // Many small files over nested folders, in GBK and UTF-8, with runs of hits that cross page
    // ends, CRLF lines, binary and empty files.
    for (int d = 0; d < 4; ++d) {
        for (int f = 0; f < 25; ++f) {
            std::string text;
            for (int line = 0; line < (f * 7 + d) % 13; ++line) {
                if ((f + line + d) % 3 == 0)
                    text += fmt::format("  hit {} \xC4\xE3\xBA\xC3 in {}/{}\r\n", line, d, f);
                else
                    text += fmt::format("miss {}\n", line);
            }
            const std::string dir =
                d % 2 == 0 ? fmt::format("gbk/d{}/s{}", d, f % 3) : fmt::format("u{}", d);
            if (f % 17 == 5) text = std::string("hit\0\0\0\0hit", 11);
            tree_.add({fmt::format("{}/f{:02}.txt", dir, f), text});
        }
    }
    const std::vector<json> queries = {
        {{"query", "hit"}},
        {{"query", "HIT"}, {"ignore_case", true}},
        {{"query", "\xE4\xBD\xA0\xE5\xA5\xBD"}},
        {{"query", "^\\s*hit [0-9]+ "}, {"regex", true}},
        {{"query", "(?<=miss )1"}, {"regex", true}},
    };
    SearchLimits few_files;
    few_files.max_files = 17;
    const auto ticking = [] {
        SearchLimits limits;
        limits.max_time = std::chrono::seconds(4);
        limits.now = [ticks = std::make_shared<std::atomic<int>>(0)] {
            return std::chrono::steady_clock::time_point{} + std::chrono::seconds((*ticks)++);
        };
        return limits;
    };
    for (const json& query : queries) {
        for (std::uint64_t page_size : {3u, 50u, 500u}) {
            for (bool limited : {false, true}) {
                SCOPED_TRACE(
                    fmt::format("{} page {} limited {}", query.dump(), page_size, limited));
                json args = query;
                args["max_results"] = page_size;
                const auto limits = [&] { return limited ? few_files : SearchLimits{}; };
                std::vector<json> one_at_a_time;
                tbb::task_arena single(1);
                single.execute([&] { one_at_a_time = all_pages(project(), args, limits); });
                const std::vector<json> parallel = all_pages(project(), args, limits);
                EXPECT_EQ(parallel, one_at_a_time);
                if (page_size == 3) {
                    EXPECT_GT(one_at_a_time.size(), 10u);
                }
            }
        }
        // A clock that moves a second each time it is read: the pages end at the time limit
        // where a walk one file at a time ends them.
        SCOPED_TRACE(fmt::format("{} ticking", query.dump()));
        std::vector<json> one_at_a_time;
        tbb::task_arena single(1);
        single.execute([&] { one_at_a_time = all_pages(project(), query, ticking); });
        EXPECT_EQ(all_pages(project(), query, ticking), one_at_a_time);
        EXPECT_GT(one_at_a_time.size(), 10u);
        EXPECT_TRUE(one_at_a_time.back()["complete"] == true) << one_at_a_time.back();
    }
}

} // namespace
} // namespace ide_mcp
