/*
 * Checks the audit log from its helpers up to whole lines on disk. The first tests call the
 * digest, summary, detail and status functions directly with tables of cases. The others build a
 * Core over a fixture tree, call record and read the day file back, mostly with the clock fixed,
 * since the clock decides both the file's name and the time in the line. Several of them put
 * links, pipes, missing rights or a lowered descriptor limit in the way and check that the call
 * still returns and that no line lands where it should not.
 */
#include "ide-mcp/audit.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "as_user.hpp"
#include "fixture_tree.hpp"
#include "ide-kiv-project/time.hpp"
#include "ide-mcp/audit_impl.hpp"
#include "ide-mcp/core.hpp"

namespace ide_mcp {
namespace {

using nlohmann::json;
namespace t = ide_kiv_project::time;

// The unit may take several bytes: 201 times "中" is 201 characters in 603 bytes, which the fill
// constructor of std::string could not build.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += unit;
    return out;
}

TEST(AuditTest, DigestCountsCharactersAndHashesBytes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The 201 Chinese characters tell the two measures apart: the count in the digest is 201, not
    // the 603 bytes that are hashed.
    const Case cases[] = {
        {"abc", "<3 chars sha256:ba7816bf8f01>"},
        {"", "<0 chars sha256:e3b0c44298fc>"},
        {"x", "<1 chars sha256:2d711642b726>"},
        {repeat("中", 201), "<201 chars sha256:b168d674ba43>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(digest(c.text), c.expected);
}

TEST(AuditTest, SummaryMasksDigestsAndCuts) {
    struct Case {
        std::string name;
        json args;
        // Compared as dumped text, in which nlohmann::json sorts the members by the bytes of their
        // names: capitals come first, so `Authorization` stands before `apiKey`.
        std::string expected;
    };
    json twenty_five = json::array();
    for (int i = 1; i <= 25; ++i)
        twenty_five.push_back(i);
    // Exactly the limit of 20 elements, so no "<... more>" entry may follow; the 25 above give 20
    // elements and "<5 more>".
    json twenty(twenty_five.begin(), twenty_five.begin() + 20);
    // A secret name matches by any part of it in any case, so `keyboard` is masked for its "key",
    // and the value's type does not matter. A bulky name must match as a whole and hold a string:
    // `content` with 5 stays, and an object under `data` is walked so that its own `text` is
    // digested. The retry key escapes the mask but not the length rule. The 150 Chinese characters
    // take 450 bytes, past the cheap byte bound, and are kept only because the characters are then
    // counted.
    const Case cases[] = {
        {"write call", json{{"path", "a.lua"}, {"content", "x"}},
         R"({"content":"<1 chars sha256:2d711642b726>","path":"a.lua"})"},
        {"secret names",
         json{{"apiKey", "k"},
              {"Authorization", "Bearer abc"},
              {"my_token", 5},
              {"keyboard", json{{"a", 1}}},
              {"PassWord", nullptr},
              {"passwd", "p"},
              {"client_secret", "s"},
              {"Credentials", json::array({"c"})}},
         R"({"Authorization":"<masked>","Credentials":"<masked>","PassWord":"<masked>","apiKey":"<masked>",)"
         R"("client_secret":"<masked>","keyboard":"<masked>","my_token":"<masked>","passwd":"<masked>"})"},
        {"retry key", json{{"idempotency_key", "abc"}, {"Idempotency_Key", repeat("a", 201)}},
         R"({"Idempotency_Key":"<201 chars sha256:a92efd821093>","idempotency_key":"abc"})"},
        {"bulky names digest any string",
         json{{"old", "y"}, {"new", ""}, {"Text", "abc"}, {"DATA", "x"}, {"content", "old text"}},
         R"({"DATA":"<1 chars sha256:2d711642b726>","Text":"<3 chars sha256:ba7816bf8f01>",)"
         R"("content":"<8 chars sha256:c9fbd865f5b1>","new":"<0 chars sha256:e3b0c44298fc>",)"
         R"("old":"<1 chars sha256:a1fce4363854>"})"},
        {"bulky names with other values",
         json{{"content", 5},
              {"data", json{{"text", "y"}, {"n", 1}}},
              {"text", json::array({"abc"})}},
         R"({"content":5,"data":{"n":1,"text":"<1 chars sha256:a1fce4363854>"},"text":["abc"]})"},
        {"200 characters kept", json{{"q", repeat("a", 200)}},
         R"({"q":")" + repeat("a", 200) + R"("})"},
        {"201 characters digested", json{{"q", repeat("a", 201)}},
         R"({"q":"<201 chars sha256:a92efd821093>"})"},
        {"201 Chinese characters digested", json{{"q", repeat("中", 201)}},
         R"({"q":"<201 chars sha256:b168d674ba43>"})"},
        {"150 Chinese characters kept", json{{"q", repeat("中", 150)}},
         R"({"q":")" + repeat("中", 150) + R"("})"},
        {"long list cut", json{{"lines", twenty_five}},
         R"({"lines":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,"<5 more>"]})"},
        {"list of twenty whole", twenty, "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]"},
        {"nested",
         json::array({json{{"token", 1}}, repeat("a", 201), json::array({json{{"text", "x"}}})}),
         R"([{"token":"<masked>"},"<201 chars sha256:a92efd821093>",[{"text":"<1 chars sha256:2d711642b726>"}]])"},
        {"scalars kept", json::array({nullptr, true, 1.5, -3}), "[null,true,1.5,-3]"},
        {"a bare string", "abc", R"("abc")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summarize_args(c.args).dump(), c.expected) << c.name;
}

TEST(AuditTest, DetailIsCutAfter400Characters) {
    struct Case {
        std::string detail;
        std::string expected;
    };
    // The mark comes on top of the 400 kept characters, so a cut detail is 401 characters long.
    // The limit counts characters: 400 times "错" is 1200 bytes and stays whole.
    const Case cases[] = {
        {repeat("a", 400), repeat("a", 400)},
        {repeat("a", 401), repeat("a", 400) + "…"},
        {repeat("错", 400), repeat("错", 400)},
        {repeat("错", 401), repeat("错", 400) + "…"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit::cut_detail(c.detail), c.expected);
}

TEST(AuditTest, StatusNames) {
    // Each value of AuditStatus has a row; a new one needs its name in the table behind
    // status_name and a row here.
    const std::pair<AuditStatus, std::string_view> cases[] = {
        {AuditStatus::ok, "ok"},
        {AuditStatus::error, "error"},
        {AuditStatus::denied, "denied"},
        {AuditStatus::disabled, "disabled"},
        {AuditStatus::cancelled, "cancelled"},
        {AuditStatus::rejected, "rejected"},
    };
    for (const auto& [status, name] : cases)
        EXPECT_EQ(status_name(status), name);
}

// Gives the log tests a Core that writes to a folder of their choice, and puts the clock back
// after each test.
class AuditLogTest : public ::testing::Test {
protected:
    // The clock is set through a free function and not on the Core, so without this a later test
    // would still run at this one's time.
    void TearDown() override { t::reset_clock_for_tests(); }

    std::shared_ptr<Core> core_at(const std::filesystem::path& audit_dir) {
        Core::Options options;
        options.audit_dir = audit_dir;
        // An empty registry is enough, because the tests call record directly and it takes the
        // tool's name as plain text.
        options.registry = std::make_shared<ToolRegistry>();
        return std::make_shared<Core>(std::move(options));
    }

    static constexpr std::string_view SESSION = "0123456789abcdef0123456789abcdef";
    // 2023-12-13 12:00:00.123 UTC, 20:00:00 in Beijing.
    static constexpr double NOON_UTC = 1702468800123.0;
};

// Compares the whole file, so the order of the members, the spelling of numbers and the closing
// line feed are all fixed by it.
TEST_F(AuditLogTest, LinesAreByteExact) {
    struct Case {
        std::string name;
        std::string tool;
        std::string level;
        json args;
        AuditStatus status;
        // Without a value the member is left out of the line altogether; it is not written as
        // null.
        std::optional<std::string> detail;
        std::optional<std::string> code;
        std::string expected;
    };
    // `time` drops the milliseconds and `timeMs` keeps them; being a double, it is printed with a
    // closing ".0".
    const std::string head =
        R"({"time":"2023-12-13 20:00:00","timeMs":1702468800123.0,"client":"claude-code 1.2",)"
        R"("session":"0123456789abcdef0123456789abcdef","transport":"stdio-headless",)";
    // The cases differ in which optional members appear, and `code` stands before `detail`
    // although record takes them the other way round. Null arguments are logged as null. A byte
    // that is not valid UTF-8 becomes U+FFFD, so the line can still be written.
    const Case cases[] = {
        {"successful write", "kiv.file.write", "write", json{{"path", "a.lua"}, {"content", "x"}},
         AuditStatus::ok, std::nullopt, std::nullopt,
         head +
             R"("tool":"kiv.file.write","level":"write","args":{"content":"<1 chars sha256:2d711642b726>",)"
             R"("path":"a.lua"},"status":"ok","durationMs":0})"
             "\n"},
        {"unknown tool", "kiv.nope", "?", json::object(), AuditStatus::rejected,
         "未知工具 kiv.nope", "NOT_FOUND",
         head + R"("tool":"kiv.nope","level":"?","args":{},"status":"rejected","code":"NOT_FOUND",)"
                R"("detail":"未知工具 kiv.nope","durationMs":0})"
                "\n"},
        {"long detail", "kiv.search", "read", json{{"query", "q"}}, AuditStatus::error,
         repeat("b", 401), "FAILED",
         head +
             R"("tool":"kiv.search","level":"read","args":{"query":"q"},"status":"error","code":"FAILED",)"
             R"("detail":")" +
             repeat("b", 400) +
             R"(…","durationMs":0})"
             "\n"},
        {"code without detail", "kiv.file.read", "read", nullptr, AuditStatus::cancelled,
         std::nullopt, "CANCELLED",
         head +
             R"("tool":"kiv.file.read","level":"read","args":null,"status":"cancelled","code":"CANCELLED",)"
             R"("durationMs":0})"
             "\n"},
        {"invalid UTF-8 in the detail", "kiv.file.read", "read", json::object(),
         AuditStatus::denied, std::string("bad \xff byte"), std::nullopt,
         head + R"("tool":"kiv.file.read","level":"read","args":{},"status":"denied",)"
                R"("detail":"bad )"
                "\xef\xbf\xbd"
                R"( byte","durationMs":0})"
                "\n"},
    };
    for (const auto& c : cases) {
        // A fresh tree for each case, because they share one day and a second line would be
        // appended to the first one's file.
        kiv_test::FixtureTree tree;
        auto dir = tree.root() / ".kiv/local/audit";
        auto core = core_at(dir);
        t::set_clock_for_tests([] { return NOON_UTC; });
        // A start in the future gives a duration of 0, which keeps the line fixed.
        auto start = std::chrono::steady_clock::now() + std::chrono::hours(1);
        // These views point into the case, which outlives the call; record copies what it keeps.
        std::optional<std::string_view> detail, code;
        if (c.detail) detail = *c.detail;
        if (c.code) code = *c.code;
        core->record("claude-code 1.2", SESSION, "stdio-headless", c.tool, c.level, c.args,
                     c.status, detail, code, start);
        EXPECT_EQ(tree.read(".kiv/local/audit/20231213.jsonl"), c.expected) << c.name;
    }
}

TEST_F(AuditLogTest, DurationCountsFromTheStart) {
    kiv_test::FixtureTree tree;
    // project_root climbs three folders from the audit folder, so here the root that is held lies
    // above the fixture tree. The line still reaches `audit`, as its path is taken relative to
    // that root.
    auto core = core_at(tree.root() / "audit");
    t::set_clock_for_tests([] { return NOON_UTC; });
    // Taken from the real steady clock, which the fixed wall clock does not touch.
    auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
    core->record("c", SESSION, "stdio-headless", "kiv.search", "read", json::object(),
                 AuditStatus::ok, std::nullopt, std::nullopt, start);
    auto line = json::parse(tree.read("audit/20231213.jsonl"));
    // Unlike `timeMs`, the duration has to stay a whole number in the JSON.
    EXPECT_TRUE(line["durationMs"].is_number_unsigned());
    // Only a lower bound, since real time passes between taking the start and writing the line.
    EXPECT_GE(line["durationMs"].get<std::uint64_t>(), 1500u);
    // Parts of a millisecond are cut, not rounded: 2999 microseconds give 2.
    EXPECT_EQ(audit::elapsed_ms(start, start + std::chrono::microseconds(2999)), 2u);
    // A start after the end gives 0; converted to unsigned, the negative difference would become a
    // huge number.
    EXPECT_EQ(audit::elapsed_ms(start, start - std::chrono::seconds(1)), 0u);
}

TEST_F(AuditLogTest, LinesAppendAndFollowTheBeijingDay) {
    kiv_test::FixtureTree tree;
    // Three folders deep, so the root is the fixture tree itself. None of the folders exists yet,
    // and the first line has to make them.
    auto core = core_at(tree.root() / "deep/er/audit");
    auto start = std::chrono::steady_clock::now() + std::chrono::hours(1);
    // 23:59:59.999 and then 00:00:00.000 on the next Beijing day; the call started before midnight.
    const double times[] = {1704038399999.0, 1704038399999.0, 1704038400000.0};
    for (double ms : times) {
        // Captured by value, because the clock stays set after this round of the loop has ended.
        t::set_clock_for_tests([ms] { return ms; });
        core->record("c", SESSION, "stdio-headless", "kiv.search", "read", json::object(),
                     AuditStatus::ok, std::nullopt, std::nullopt, start);
    }
    auto before = tree.read("deep/er/audit/20231231.jsonl");
    auto after = tree.read("deep/er/audit/20240101.jsonl");
    // The second line is appended through the file held since the first. The third finds another
    // day's name, so the held file is let go and a new one opened.
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 2);
    EXPECT_NE(before.find(R"("time":"2023-12-31 23:59:59","timeMs":1704038399999.0)"),
              std::string::npos);
    // A search from the back that may only match at position 0 tests for a prefix, so nothing may
    // stand before this line.
    EXPECT_EQ(after.rfind(R"({"time":"2024-01-01 00:00:00","timeMs":1704038400000.0,)", 0), 0u);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1);
}

TEST_F(AuditLogTest, UnwritableDirectoryLosesTheLineQuietly) {
    kiv_test::FixtureTree tree({{"blocker", "a file where a directory should be"}});
    // `blocker` is a regular file, so no folder can be made below it.
    auto core = core_at(tree.root() / "blocker/audit");
    core->record("c", SESSION, "stdio-headless", "kiv.search", "read", json::object(),
                 AuditStatus::ok, std::nullopt, std::nullopt, std::chrono::steady_clock::now());
    EXPECT_EQ(tree.read("blocker"), "a file where a directory should be");

    // A directory that exists and cannot be written to: the call still returns normally.
    kiv_test::FixtureTree ro({{"audit/", ""}});
    ::chmod((ro.root() / "audit").c_str(), 0755);
    t::set_clock_for_tests([] { return NOON_UTC; });
    auto locked = core_at(ro.root() / "audit");
    // The folder has mode 0755, so this other user may enter it but not create a file there.
    int status = kiv_test::run_as_nobody([&] {
        locked->record("c", SESSION, "stdio-headless", "kiv.search", "read", json::object(),
                       AuditStatus::ok, std::nullopt, std::nullopt,
                       std::chrono::steady_clock::now());
        // Returned after record, so the 7 compared below shows that the call came back.
        return 7;
    });
    EXPECT_EQ(status, 7);
    EXPECT_FALSE(ro.exists("audit/20231213.jsonl"));
}

// The day file is written only as a regular file in a folder that really lies inside the
// project: through a link, or into a FIFO nobody reads, the line is lost and the call goes on.
TEST_F(AuditLogTest, DayFileOutsideOrIrregularLosesTheLine) {
    const std::string file = ".kiv/local/audit/20231213.jsonl";
    struct Case {
        const char* name;
        // Receives the project tree first and then a second tree that stands for everything
        // outside it.
        std::function<void(kiv_test::FixtureTree&, kiv_test::FixtureTree&)> setup;
        const char* written; // where the line lands, if anywhere
    };
    // What counts is where the folder really lies, not whether a link is on the way: the first two
    // cases lead out and lose the line, while the last one leads to `keep` in the same project and
    // gets it.
    const Case cases[] = {
        {"day file a link out",
         [&](kiv_test::FixtureTree& tree, kiv_test::FixtureTree& outside) {
             tree.add({".kiv/local/audit/", ""});
             // The link's target exists, so a log that followed the link would append to it and
             // the check on its content would fail.
             tree.symlink(file, outside.path("shell-rc"));
         },
         nullptr},
        {"audit folder a link out",
         [&](kiv_test::FixtureTree& tree, kiv_test::FixtureTree& outside) {
             tree.add({".kiv/local/", ""});
             tree.symlink(".kiv/local/audit", outside.root().native());
         },
         nullptr},
        {"day file a FIFO",
         [&](kiv_test::FixtureTree& tree, kiv_test::FixtureTree&) {
             tree.add({".kiv/local/audit/", ""});
             // Opening a FIFO for writing waits for a reader unless told not to, so a plain open
             // would hang the test here.
             ASSERT_EQ(::mkfifo(tree.path(file).c_str(), 0644), 0);
         },
         nullptr},
        {"local folder a link inside",
         [&](kiv_test::FixtureTree& tree, kiv_test::FixtureTree&) {
             tree.add({"keep/", ""});
             tree.add({".kiv/", ""});
             // A relative target is resolved from the folder that holds the link, so from `.kiv`
             // this is the project's own `keep`.
             tree.symlink(".kiv/local", "../keep");
         },
         "keep/audit/20231213.jsonl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kiv_test::FixtureTree tree;
        kiv_test::FixtureTree outside({{"shell-rc", "echo hi\n"}});
        c.setup(tree, outside);
        auto core = core_at(tree.root() / ".kiv/local/audit");
        t::set_clock_for_tests([] { return NOON_UTC; });
        // The query is short and its name is neither secret nor bulky, so it appears in the line
        // as given and can be searched for.
        core->record("c", SESSION, "stdio-headless", "kiv.search", "read",
                     json{{"query", "echo pwned"}}, AuditStatus::ok, std::nullopt, std::nullopt,
                     std::chrono::steady_clock::now());
        // Equal content rules out both a line added and a file emptied on opening.
        EXPECT_EQ(outside.read("shell-rc"), "echo hi\n");
        EXPECT_FALSE(outside.exists("20231213.jsonl"));
        if (c.written) {
            EXPECT_NE(tree.read(c.written).find("echo pwned"), std::string::npos);
        }
    }
}

// While it lives the process can open no descriptor: the soft limit sits at the lowest free one.
class NoDescriptorLeft {
public:
    NoDescriptorLeft() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // Duplicating with a minimum of 0 yields the lowest free number, which is free again once
        // closed.
        const int lowest = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        ::close(lowest);
        struct rlimit none = saved_;
        // The limit is one above the highest number allowed. If 7 is the lowest free one, a limit
        // of 7 allows 0 to 6, which are all taken. Descriptors already open keep working, and the
        // hard limit is left alone so that the old value can be set again.
        none.rlim_cur = static_cast<rlim_t>(lowest);
        ::setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoDescriptorLeft() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    // A copy would restore the limit when it dies, while the original still relies on it being
    // low.
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

private:
    struct rlimit saved_ {};
};

// A line is written while the process has no descriptor left: the day's first line in
// the descriptors kept in reserve from the start (its folders made on the way), the lines after
// it through the file held since.
TEST_F(AuditLogTest, LinesAreWrittenWithNoDescriptorLeft) {
    kiv_test::FixtureTree tree;
    // The Core has to be built before the limit drops, as its spare descriptors must be taken
    // while there still are free ones.
    auto core = core_at(tree.root() / ".kiv/local/audit");
    t::set_clock_for_tests([] { return NOON_UTC; });
    auto line = [&](const char* tool) {
        core->record("c", SESSION, "stdio-headless", tool, "read", json::object(), AuditStatus::ok,
                     std::nullopt, std::nullopt, std::chrono::steady_clock::now());
    };
    // The sanitizer build checks an object's type by reading the process's files the first
    // time it meets it: a line of another log meets them all first.
    kiv_test::FixtureTree other;
    core_at(other.root() / "audit")
        ->record("c", SESSION, "stdio-headless", "kiv.search", "read", json::object(),
                 AuditStatus::ok, std::nullopt, std::nullopt, std::chrono::steady_clock::now());
    {
        // The inner scope ends before the file is read back, since reading it takes a descriptor
        // again.
        NoDescriptorLeft none;
        // Proves that the limit holds; without this the test could pass with descriptors to spare.
        ASSERT_LT(::dup(STDERR_FILENO), 0);
        // The first line uses up the spares to open the day file; the two after it write through
        // the descriptor that is then held.
        line("kiv.file.read");
        line("kiv.receipt.list");
        line("kiv.search");
    }
    auto text = tree.read(".kiv/local/audit/20231213.jsonl");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_NE(text.find(R"("tool":"kiv.receipt.list")"), std::string::npos);
}

// The day's file held from a line before is written again only while its name still shows it:
// removed, it is made anew; put back as a link out or a FIFO, the line is lost, as for a first
// line.
TEST_F(AuditLogTest, AHeldDayFileIsWrittenOnlyWhileItsNameShowsIt) {
    const std::string file = ".kiv/local/audit/20231213.jsonl";
    struct Case {
        const char* name;
        // Runs between the two lines, while the Core holds the day file, and alters what the
        // file's name leads to.
        std::function<void(kiv_test::FixtureTree&, kiv_test::FixtureTree&)> change;
        std::size_t lines; // in the day file afterwards
    };
    // In the first three cases the held descriptor points at a file without a name, and writing to
    // it would succeed and lose the line unseen. Where the folder was moved the file still exists
    // under `old` with the same device and inode, so only looking the name up again shows the
    // change.
    const Case cases[] = {
        {"removed",
         [&](kiv_test::FixtureTree& tree, kiv_test::FixtureTree&) {
             // The new file holds just the second line, which is why 1 is expected and not 2.
             ASSERT_EQ(::unlink(tree.path(file).c_str()), 0);
         },
         1},
        {"a link out",
         [&](kiv_test::FixtureTree& tree, kiv_test::FixtureTree& outside) {
             ASSERT_EQ(::unlink(tree.path(file).c_str()), 0);
             tree.symlink(file, outside.path("shell-rc"));
         },
         0},
        {"a FIFO",
         [&](kiv_test::FixtureTree& tree, kiv_test::FixtureTree&) {
             ASSERT_EQ(::unlink(tree.path(file).c_str()), 0);
             ASSERT_EQ(::mkfifo(tree.path(file).c_str(), 0644), 0);
         },
         0},
        {"its folder moved away for a link out",
         [&](kiv_test::FixtureTree& tree, kiv_test::FixtureTree& outside) {
             ASSERT_EQ(::rename(tree.path(".kiv/local/audit").c_str(),
                                tree.path(".kiv/local/old").c_str()),
                       0);
             tree.symlink(".kiv/local/audit", outside.root().native());
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kiv_test::FixtureTree tree;
        kiv_test::FixtureTree outside({{"shell-rc", "echo hi\n"}});
        auto core = core_at(tree.root() / ".kiv/local/audit");
        t::set_clock_for_tests([] { return NOON_UTC; });
        auto line = [&](const char* query) {
            core->record("c", SESSION, "stdio-headless", "kiv.search", "read",
                         json{{"query", query}}, AuditStatus::ok, std::nullopt, std::nullopt,
                         std::chrono::steady_clock::now());
        };
        // Makes the Core open the day file and keep it.
        line("first");
        c.change(tree, outside);
        line("echo pwned");
        EXPECT_EQ(outside.read("shell-rc"), "echo hi\n");
        EXPECT_FALSE(outside.exists("20231213.jsonl"));
        // Where no line is expected the name is a link or a FIFO or leads outside, and reading a
        // FIFO without a writer would block.
        if (c.lines > 0) {
            auto text = tree.read(file);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.lines);
            EXPECT_NE(text.find("echo pwned"), std::string::npos);
        }
        // Only the case that moves the folder leaves this file; the second line must not have
        // followed the descriptor into it.
        if (tree.exists(".kiv/local/old/20231213.jsonl")) {
            EXPECT_EQ(tree.read(".kiv/local/old/20231213.jsonl").find("echo pwned"),
                      std::string::npos);
        }
    }
}

// Threads share one Core, so they share its held file and its lock; the file must end up with
// whole lines only and with none lost.
TEST_F(AuditLogTest, ConcurrentCallsNeverInterleave) {
    kiv_test::FixtureTree tree;
    auto core = core_at(tree.root() / "audit");
    t::set_clock_for_tests([] { return NOON_UTC; });
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 50;
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        // `i` is captured by value because the loop changes it while the thread runs.
        threads.emplace_back([&, i] {
            for (int k = 0; k < PER_THREAD; ++k) {
                // The 5000 characters of content are digested before writing, whereas the detail
                // of 300 is below its limit and goes into the line in full.
                core->record("c", SESSION, "stdio-headless", "kiv.file.write", "write",
                             json{{"path", std::to_string(i)}, {"content", std::string(5000, 'z')}},
                             AuditStatus::ok, std::string(300, 'd'), std::nullopt,
                             std::chrono::steady_clock::now());
            }
        });
    }
    // All threads must be done before the file is read, or lines could still be missing.
    for (auto& thread : threads)
        thread.join();
    auto text = tree.read("audit/20231213.jsonl");
    std::size_t lines = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        // A rest without a line feed would be a line that was cut short.
        ASSERT_NE(end, std::string::npos);
        // With exceptions switched off, bad JSON gives a discarded value, so a mixed-up line fails
        // the next check and does not throw.
        auto line = json::parse(text.substr(pos, end - pos), nullptr, false);
        ASSERT_FALSE(line.is_discarded());
        EXPECT_EQ(line["args"]["content"], digest(std::string(5000, 'z')));
        EXPECT_EQ(line["detail"], std::string(300, 'd'));
        ++lines;
        pos = end + 1;
    }
    // 8 threads with 50 calls each make 400 lines.
    EXPECT_EQ(lines, std::size_t{THREADS * PER_THREAD});
}

} // namespace
} // namespace ide_mcp
