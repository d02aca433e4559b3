/*
 * Drives the journal's record parser, reader, compaction and display through small tables of
 * cases, mostly against real files in fixture trees. Lines are built as text, not through the
 * writer, so malformed input can be fed in and the writer's spelling told apart from the input's.
 * Parsing and writing are pinned first, then reading and showing records, then compaction, whose
 * result is read back with the same readers. The streaming reader is checked last against a plain
 * whole-file model. Shared logs live as long as the process and compact once per root, so
 * compaction cases use a fresh tree or call compact_file directly.
 */
#include "ide-mcp/operations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixture_tree.hpp"
#include "ide-core/unicode.hpp"

namespace ide_mcp {
namespace {

using kiv_test::FixtureTree;
using nlohmann::json;

// Relative to a project root. OneLogPerRoot checks that a shared log derives this same path from
// its root, so a fixture written here is the file that log opens.
constexpr const char* OPS_FILE = ".kiv/local/operations.jsonl";
// Spliced as it stands into the expected dumps. That works because it holds no quote or backslash
// and nlohmann's dump() by default leaves non-ASCII characters unescaped.
const std::string OPS_HINT =
    "不确定改动有没有写入：用 kiv.receipt.list 看这段时间的回执，再决定要不要重做（换新 key）。";

// One journal line; `extra` is spliced in before the closing brace.
std::string op_line(const std::string& id, const std::string& state,
                    const std::string& extra = "") {
    // Doubled braces are fmt's escape for single ones. The arguments go in unescaped, so a case
    // can inject a bad state, a repeated key or raw bytes; a non-empty `extra` must bring its own
    // leading comma. In args, "b" stands before "a" so that sorted output differs from the input.
    return fmt::format(
        R"({{"id":"{}","tool":"table.apply","argsHash":"h","args":{{"b":1,"a":[2]}},"client":"c",)"
        R"("state":"{}","attempt":1,"owner":"o","startedMs":1718000000000,"updatedMs":1718000000500{}}})",
        id, state, extra);
}

// Pins which lines count as records. Tolerance is narrow: unknown keys and null for some optional
// members pass, while a wrong type or a repeated key at either depth rejects the whole line
// instead of yielding a partly filled record.
TEST(OperationRecord, ParsesStrictly) {
    struct Case {
        const char* name;
        std::string line;
        bool readable;
    };
    // Cases that alter a number copy this first, as replace() changes the string in place. The
    // lengths passed are those of the text cut out: 11 characters for "attempt":1 with its quotes,
    // and 13 for the digits of startedMs.
    const std::string base = op_line("op-1", "running");
    // The close pairs mark the borders. A null args is a value but a missing args is an error; a
    // null key is accepted but a null resultDropped is not; attempt 4294967295 is the largest
    // 32-bit value, and 4294967296 must be refused, not wrapped to 0.
    const Case cases[] = {
        {"minimal line", base, true},
        {"white space around the object", " \t" + base + " ", true},
        {"key and text null",
         op_line("op-1", "failed", R"(,"key":null,"text":null,"structured":null,"error":null)"),
         true},
        {"args null is a value",
         R"({"id":"a","tool":"t","argsHash":"h","args":null,"client":"c","state":"partial",)"
         R"("attempt":0,"owner":"o","startedMs":1.5,"updatedMs":-2})",
         true},
        {"unknown keys are ignored", op_line("op-1", "succeeded", R"(,"later":{"x":1})"), true},
        {"attempt at the top of 32 bits",
         std::string(base).replace(base.find("\"attempt\":1"), 11, "\"attempt\":4294967295"), true},
        {"resultDropped null", op_line("op-1", "running", R"(,"resultDropped":null)"), false},
        {"resultDropped as text", op_line("op-1", "running", R"(,"resultDropped":"true")"), false},
        {"error without retry",
         op_line("op-1", "failed", R"(,"error":{"code":"FAILED","message":"m"})"), false},
        {"error that is no object", op_line("op-1", "failed", R"(,"error":"FAILED")"), false},
        {"state with a capital letter", op_line("op-1", "Running"), false},
        {"state outside the five", op_line("op-1", "cancelled"), false},
        {"a key twice", op_line("op-1", "running", R"(,"id":"op-2")"), false},
        {"a key twice inside args",
         R"({"id":"a","tool":"t","argsHash":"h","args":{"x":1,"x":2},"client":"c",)"
         R"("state":"partial","attempt":0,"owner":"o","startedMs":1,"updatedMs":2})",
         false},
        {"trailing text", base + "x", false},
        {"two objects", base + base, false},
        {"not an object", "[1]", false},
        {"not JSON", "op-1 running", false},
        {"missing args",
         R"({"id":"a","tool":"t","argsHash":"h","client":"c","state":"partial",)"
         R"("attempt":0,"owner":"o","startedMs":1,"updatedMs":2})",
         false},
        {"id as a number",
         R"({"id":1,"tool":"t","argsHash":"h","args":1,"client":"c","state":"partial",)"
         R"("attempt":0,"owner":"o","startedMs":1,"updatedMs":2})",
         false},
        {"key as a number", op_line("op-1", "running", R"(,"key":5)"), false},
        {"negative attempt",
         std::string(base).replace(base.find("\"attempt\":1"), 11, "\"attempt\":-1"), false},
        {"fractional attempt",
         std::string(base).replace(base.find("\"attempt\":1"), 11, "\"attempt\":1.5"), false},
        {"attempt beyond 32 bits",
         std::string(base).replace(base.find("\"attempt\":1"), 11, "\"attempt\":4294967296"),
         false},
        {"startedMs as text", std::string(base).replace(base.find("1718000000000"), 13, "\"1\""),
         false},
    };
    // EXPECT, not ASSERT, lets the remaining cases run after a mismatch, and the case name tells
    // which line was misjudged.
    for (const auto& c : cases)
        EXPECT_EQ(OperationRecord::parse(c.line).has_value(), c.readable) << c.name;
}

TEST(OperationRecord, KeepsEveryField) {
    // Values differ from field to field, so two swapped fields would show. The error's members
    // come in another order than OpError declares and include an extra "more", which must be
    // ignored.
    auto r = OperationRecord::parse(
        R"({"id":"op-9","key":"k","tool":"pack","argsHash":"h","args":{"p":"包"},"client":"cl","state":"failed",)"
        R"("attempt":3,"owner":"own","startedMs":12.25,"updatedMs":13,"text":"t","structured":{"n":1},)"
        R"("resultDropped":true,"error":{"message":"坏了","code":"FAILED","retry":"never","more":1}})");
    // The checks below dereference the optional, so the test has to stop here if the line was
    // refused.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, "op-9");
    EXPECT_EQ(r->key, "k");
    EXPECT_EQ(r->tool, "pack");
    EXPECT_EQ(r->args_hash, "h");
    // nlohmann reads a braced list of pairs that start with a string as an object, so this is
    // {"p":"包"} and not a nested array.
    EXPECT_EQ(r->args, json({{"p", "包"}}));
    EXPECT_EQ(r->client, "cl");
    EXPECT_EQ(r->state, OpState::failed);
    EXPECT_EQ(r->attempt, 3u);
    EXPECT_EQ(r->owner, "own");
    EXPECT_EQ(r->started_ms, 12.25);
    EXPECT_EQ(r->updated_ms, 13.0);
    EXPECT_EQ(r->text, "t");
    EXPECT_EQ(r->structured, json({{"n", 1}}));
    EXPECT_TRUE(r->result_dropped);
    // OpError is filled by position, in the order code, retry, message, which is not the order of
    // the input line.
    EXPECT_EQ(r->error, (OpError{"FAILED", "never", "坏了"}));
}

TEST(OperationRecord, WritesDeclaredOrderAndOnlyPresentMembers) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Both inputs list their members out of order. In the first, a false resultDropped and a null
    // key vanish, a null args stays because it is required, and the time 1 comes back as 1.0. In
    // the second, members inside args and structured come out sorted by name, the control
    // character stays escaped and the Chinese character stays raw.
    const Case cases[] = {
        {"required members only, times as doubles",
         R"({"updatedMs":2,"startedMs":1,"owner":"o","attempt":0,"state":"running","client":"c","args":null,)"
         R"("argsHash":"h","tool":"t","id":"a","resultDropped":false,"key":null})",
         R"({"id":"a","tool":"t","argsHash":"h","args":null,"client":"c","state":"running","attempt":0,"owner":"o",)"
         R"("startedMs":1.0,"updatedMs":2.0})"},
        {"every member",
         R"({"error":{"retry":"never","message":"m","code":"FAILED"},"resultDropped":true,"structured":{"z":1,"a":2},)"
         R"("text":"t","updatedMs":1718000000000.5,"startedMs":0.1,"owner":"o","attempt":7,"state":"partial",)"
         R"("client":"c","args":{"b":"包","a":"\u0001"},"argsHash":"h","tool":"t","key":"k","id":"a"})",
         R"({"id":"a","key":"k","tool":"t","argsHash":"h","args":{"a":"\u0001","b":"包"},"client":"c",)"
         R"("state":"partial","attempt":7,"owner":"o","startedMs":0.1,"updatedMs":1718000000000.5,"text":"t",)"
         R"("structured":{"a":2,"z":1},"resultDropped":true,"error":{"code":"FAILED","retry":"never","message":"m"}})"},
    };
    for (const auto& c : cases) {
        auto r = OperationRecord::parse(c.in);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->to_line(), c.out) << c.name;
        // Reading the written line must give an equal record, although its text may differ from
        // the input. Compaction depends on this, since it replaces lines with the writer's form.
        EXPECT_EQ(OperationRecord::parse(r->to_line()), r) << c.name;
    }
}

TEST(OperationLog, ReadAllKeepsFirstAppearanceOrderAndLatestState) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::pair<std::string, OpState>> expected;
    };
    // In "A, B, A" the later line changes A's state but not its place. The line for B with state
    // "Running" is unreadable, so B does not appear at all, and a last line without a line break
    // still counts. Two bytes of a three-byte character cost the whole file, including the sound
    // record A before them.
    const Case cases[] = {
        {"A, B, A",
         op_line("A", "running") + "\n" + op_line("B", "running") + "\n" +
             op_line("A", "succeeded") + "\n",
         {{"A", OpState::succeeded}, {"B", OpState::running}}},
        {"CRLF, blank lines, a bad line between good ones, no final line break",
         "\r\n" + op_line("A", "running") + "\r\n  \t\n" + op_line("B", "Running") + "\n" +
             op_line("C", "partial") + "\r\n\n" + op_line("A", "failed"),
         {{"A", OpState::failed}, {"C", OpState::partial}}},
        {"a line cut by an append in progress",
         op_line("A", "running") + "\n" + op_line("B", "running").substr(0, 40),
         {{"A", OpState::running}}},
        {"bytes that are no UTF-8 make the whole file unreadable",
         op_line("A", "running") + "\n" + op_line("B", "running", ",\"text\":\"\xE4\xB8\"") + "\n",
         {}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        FixtureTree tree{{OPS_FILE, c.content}};
        // value() is taken even for the non-UTF-8 file, because an undecodable journal is an empty
        // list here and not an error.
        auto records = OperationLog::read_all(tree.root() / OPS_FILE).value();
        std::vector<std::pair<std::string, OpState>> got;
        for (const auto& r : records)
            got.emplace_back(r.id, r.state);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // A missing journal is the normal state of a project without operations, so it must read as
    // empty and not as a failure.
    EXPECT_TRUE(OperationLog::read_all("/nonexistent/operations.jsonl").value().empty());
    // The trailing slash puts a folder where the journal should be, a path that exists but cannot
    // be read as a file.
    FixtureTree dir{{std::string(OPS_FILE) + "/", ""}};
    EXPECT_TRUE(OperationLog::read_all(dir.root() / OPS_FILE).value().empty());
}

TEST(OperationLog, ShowsRecordsToAgents) {
    // The path is never opened, since this constructor does not compact and to_json works on a
    // record already parsed. The id "me" differs from the owner "o" that op_line writes, so
    // running lines count as another instance's unless the owner is replaced.
    OperationLog log("/x/operations.jsonl", "me");
    struct Case {
        const char* name;
        std::string line;
        bool include_result;
        std::string expected;
    };
    // nlohmann's default object sorts its keys, so the expected text is put together
    // alphabetically: args, attempt and client here, then error, hint, id, interrupted, key,
    // result, the times, state and tool.
    const std::string head = R"({"args":{"a":[2],"b":1},"attempt":1,"client":"c",)";
    // 1718000000000 ms is 06:13:20 UTC on that day, so the expected clock is eight hours ahead of
    // UTC. The update lies 500 ms later and shows the same second: the fraction is dropped.
    const std::string times = R"("startedAt":"2024-06-10 14:13:20",)";
    const std::string updated = R"("updatedAt":"2024-06-10 14:13:20"})";
    // With the owner changed to the log's own id, the same running line must stay "running" and
    // carry neither hint nor interrupted flag.
    std::string own_running = op_line("op-1", "running");
    own_running.replace(own_running.find(R"("owner":"o")"), 11, R"("owner":"me")");
    // The interrupted flag marks a state changed for display: a foreign running record gets flag
    // and hint, while one stored as unknown gets the hint alone. Partial also gets the hint, since
    // part of the write may have happened; failed does not. When a result is asked for, the result
    // object is there even if nothing was kept, with both members null.
    const Case cases[] = {
        {"running of another instance is interrupted", op_line("op-1", "running"), false,
         head + R"("error":null,"hint":")" + OPS_HINT +
             R"(","id":"op-1","interrupted":true,"key":null,)" + times +
             R"("state":"unknown","tool":"table.apply",)" + updated},
        {"running of this instance", own_running, false,
         head + R"("error":null,"id":"op-1","key":null,)" + times +
             R"("state":"running","tool":"table.apply",)" + updated},
        {"partial gets the hint only", op_line("op-1", "partial", R"(,"key":"k")"), false,
         head + R"("error":null,"hint":")" + OPS_HINT + R"(","id":"op-1","key":"k",)" + times +
             R"("state":"partial","tool":"table.apply",)" + updated},
        {"unknown as written gets the hint only", op_line("op-1", "unknown"), false,
         head + R"("error":null,"hint":")" + OPS_HINT + R"(","id":"op-1","key":null,)" + times +
             R"("state":"unknown","tool":"table.apply",)" + updated},
        {"failed gets neither, and its error",
         op_line("op-1", "failed", R"(,"error":{"code":"C","retry":"never","message":"m"})"), false,
         head + R"("error":{"code":"C","message":"m","retry":"never"},"id":"op-1","key":null,)" +
             times + R"("state":"failed","tool":"table.apply",)" + updated},
        {"result asked for and not kept", op_line("op-1", "succeeded", R"(,"resultDropped":true)"),
         true,
         head +
             R"("error":null,"id":"op-1","key":null,"result":{"structured":null,"text":null},"resultDropped":true,)" +
             times + R"("state":"succeeded","tool":"table.apply",)" + updated},
        {"result asked for and kept",
         op_line("op-1", "succeeded", R"(,"text":"ok","structured":{"n":1})"), true,
         head +
             R"("error":null,"id":"op-1","key":null,"result":{"structured":{"n":1},"text":"ok"},)" +
             times + R"("state":"succeeded","tool":"table.apply",)" + updated},
        {"result not asked for", op_line("op-1", "succeeded", R"(,"text":"ok")"), false,
         head + R"("error":null,"id":"op-1","key":null,)" + times +
             R"("state":"succeeded","tool":"table.apply",)" + updated},
    };
    for (const auto& c : cases) {
        auto r = OperationRecord::parse(c.line);
        ASSERT_TRUE(r) << c.name;
        // Comparing the whole dump also catches a member that should be absent, such as a result
        // that was not asked for.
        EXPECT_EQ(log.to_json(*r, c.include_result).dump(), c.expected) << c.name;
    }
}

TEST(OperationLog, OneLogPerRoot) {
    FixtureTree a, b;
    auto first = OperationLog::shared(a.root());
    // Appending an empty component adds a trailing separator. std::filesystem counts the two paths
    // as unequal, yet they name one root and must share one log; two logs would have different
    // instance ids and take each other's running records for interrupted ones.
    auto again = OperationLog::shared(a.root() / "");
    auto other = OperationLog::shared(b.root());
    // Compares the pointers, so it asks for the very same object and not merely an equal one.
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->instance_id(), again->instance_id());
    EXPECT_NE(first, other);
    EXPECT_NE(first->instance_id(), other->instance_id());
    EXPECT_EQ(first->path(), a.root() / ".kiv" / "local" / "operations.jsonl");
    for (const auto& id : {first->instance_id(), other->instance_id()}) {
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        // In a UUID written without dashes the thirteenth digit is the version, 4 for random ones.
        EXPECT_EQ(id[12], '4') << id;
    }
}

// A journal of `ids` operations (each line padded with `pad` bytes of text), then updates of
// two of them, then blanks so that the file is exactly `size` bytes.
std::string journal(int ids, std::size_t pad, std::size_t size) {
    // With 800 bytes of padding a record line is 993 bytes with its line break, so 1000 of them
    // take 993,000 bytes. That leaves room below 1 MiB (1,048,576) for the two updates and the
    // blanks.
    std::string out;
    auto text = fmt::format(R"(,"text":"{}")", std::string(pad, 'x'));
    for (int i = 0; i < ids; ++i)
        out += op_line(fmt::format("op-{:04}", i), "running", text) + "\n";
    out += op_line("op-0100", "succeeded") + "\n";
    out += op_line("op-0800", "failed",
                   R"(,"error":{"code":"FAILED","retry":"never","message":"m"})") +
           "\n";
    // The subtraction below is unsigned: if the records and one line break did not fit in `size`,
    // it would wrap to a huge count.
    EXPECT_LE(out.size() + 1, size);
    // The blanks form one line that is no record, so the size can be set to the byte without
    // adding an id.
    out += std::string(size - out.size() - 1, ' ') + "\n";
    return out;
}

TEST(OperationLog, CompactsLargeJournalsAtFirstOpen) {
    const std::size_t MiB = 1024 * 1024;
    struct Case {
        const char* name;
        std::string content;
        bool rewritten;
    };
    const std::string cut = journal(1000, 800, MiB + 1);
    std::string unreadable;
    // Runs until the size is past 1 MiB, so that the lack of readable records, and not the size,
    // is what spares this file.
    while (unreadable.size() <= MiB)
        unreadable += "{\"newerWriter\":\"a line no record reads\"}\n";
    // The first two cases differ by a single blank, which pins the threshold: 1 MiB exactly stays,
    // one byte more is cut. The third swaps the last two bytes for two others, so its size remains
    // 1 MiB and a byte.
    const Case cases[] = {
        {"exactly 1 MiB stays", journal(1000, 800, MiB), false},
        {"1 MiB and a byte is cut to the last 300 ids", journal(1000, 800, MiB + 1), true},
        // An append cut inside a character: the line is passed over, the others kept.
        {"over 1 MiB, a character cut at the end", cut.substr(0, cut.size() - 2) + "\xE4\xB8",
         true},
        // Lines of a newer writer that none of our records read: emptying them would lose them.
        {"over 1 MiB but no readable record", unreadable, false},
    };
    for (const auto& c : cases) {
        FixtureTree tree{{OPS_FILE, c.content}};
        // Opening the log is what triggers compaction, so the file is read back after this call.
        auto log = OperationLog::shared(tree.root());
        std::string after = tree.read(OPS_FILE);
        if (!c.rewritten) {
            EXPECT_EQ(after, c.content) << c.name;
            continue;
        }
        auto records = OperationLog::read_all(log->path()).value();
        ASSERT_EQ(records.size(), 300u) << c.name;
        // Ids rank by first appearance. op-0100 is updated near the end of the file but first
        // appeared early, so it is dropped, and the window is op-0700 to op-0999.
        for (int i = 0; i < 300; ++i)
            EXPECT_EQ(records[i].id, fmt::format("op-{:04}", 700 + i)) << c.name;
        // Index 100 is op-0800, whose update lies far behind its first line: the place comes from
        // the first line and the state from the last. Its neighbour had no update and is still
        // running.
        EXPECT_EQ(records[100].state, OpState::failed);
        EXPECT_EQ(records[101].state, OpState::running);
        // One line per kept operation, each as the writer puts it.
        EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 300) << c.name;
        EXPECT_TRUE(after.starts_with(records[0].to_line() + "\n")) << c.name;
        // op_line writes the times without a fraction, so the ".0" shows that the lines went
        // through the writer and were not copied.
        EXPECT_NE(after.find(R"("startedMs":1718000000000.0,"updatedMs":1718000000500.0)"),
                  std::string::npos);
        // Compaction runs once per root and process.
        tree.add({OPS_FILE, c.content});
        // The large journal is put back first. The second call must return the existing log
        // without touching the file, as a new compaction would shrink it again.
        EXPECT_EQ(OperationLog::shared(tree.root()), log);
        EXPECT_EQ(tree.read(OPS_FILE), c.content);
    }
}

// The journal is replaced only where it really lies inside the project and never through a
// link of its own name: a journal reached through a link out is left as it is.
TEST(OperationLog, CompactionNeverReplacesThroughALinkOut) {
    const std::size_t MiB = 1024 * 1024;
    const std::string content = journal(1000, 800, MiB + 1);
    struct Case {
        const char* name;
        const char* link; // made in the project, leading to the outside folder or its journal
        bool to_folder;
    };
    const Case cases[] = {
        {"journal a link out", OPS_FILE, false},
        {"local folder a link out", ".kiv/local", true},
    };
    for (const auto& c : cases) {
        FixtureTree outside{{"operations.jsonl", content}};
        FixtureTree tree{{".kiv/", ""}};
        // The link needs a real folder to stand in when it is the journal itself. In the other
        // case the link is that folder, so creating it beforehand would occupy its name.
        if (std::string_view(c.link) == OPS_FILE) tree.add({".kiv/local/", ""});
        tree.symlink(c.link,
                     c.to_folder ? outside.root().native() : outside.path("operations.jsonl"));
        // Called directly so that the link check is exercised in compact_file itself, with a
        // journal large enough to be worth cutting and full of readable records.
        OperationLog::compact_file(tree.root() / OPS_FILE);
        EXPECT_EQ(outside.read("operations.jsonl"), content) << c.name;
        // One entry means that no temporary or replacement file was left beside the outside
        // journal either.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.root()),
                                std::filesystem::directory_iterator()),
                  1)
            << c.name;
    }
}

// A journal that is no UTF-8 as a whole reads as no records, each read paying its size: its
// readable lines are what compaction keeps, so that later reads are of a small, sound file.
TEST(OperationLog, CompactionPassesOverLinesThatAreNoUtf8) {
    const std::size_t MiB = 1024 * 1024;
    std::string content = journal(1000, 800, MiB + 1);
    // Puts the bytes inside the run of x in the id's first line. The JSON around them stays well
    // formed, so the encoding is the sole reason to pass over that line.
    const auto spoil = [&](const std::string& id, std::string_view bytes) {
        const std::size_t at = content.find(fmt::format(R"("id":"{}")", id));
        content.insert(content.find("xxx", at) + 1, bytes);
    };
    spoil("op-0050", "\xff");     // long before the kept window
    spoil("op-0850", "\xE4\xB8"); // a character cut short, inside the window
    spoil("op-0900", "\xC0\xAF"); // an overlong form
    content += op_line("op-0900", "running", R"(,"text":"\xED\xA0\x80")") + "\n"; // a surrogate
    content += op_line("op-0901", "partial") + "\n";
    content += op_line("op-0902", "succeeded", R"(,"text":"\xF8")") + "\n";
    FixtureTree tree{{OPS_FILE, content}};
    // Confirms the starting point: before compaction, the bad bytes hide every record from a
    // whole-file read.
    ASSERT_TRUE(OperationLog::read_all(tree.root() / OPS_FILE).value().empty());

    auto log = OperationLog::shared(tree.root());
    const std::string after = tree.read(OPS_FILE);
    ASSERT_TRUE(ide_core::unicode::is_valid_utf8(after));
    auto records = OperationLog::read_all(log->path()).value();
    // The last 300 ids with a readable line; op-0850 and op-0900 have none.
    std::vector<std::string> ids;
    for (const auto& r : records)
        ids.push_back(r.id);
    std::vector<std::string> expected;
    // An id whose lines are unreadable never counts as having appeared, so the window reaches
    // further back to fill up. From 698 to 999 there are 302 ids, and without 850 and 900 exactly
    // 300 remain.
    for (int i = 698; i < 1000; ++i) {
        if (i != 850 && i != 900) expected.push_back(fmt::format("op-{:04}", i));
    }
    EXPECT_EQ(ids, expected);
    ASSERT_EQ(records.size(), 300u);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 300);
    // The id asked for must be among the records, since the iterator found is dereferenced
    // directly.
    const auto state_of = [&](const std::string& id) {
        return std::find_if(records.begin(), records.end(),
                            [&](const auto& r) { return r.id == id; })
            ->state;
    };
    EXPECT_EQ(state_of("op-0901"), OpState::partial);
    // The update that could not be read leaves the state before it.
    EXPECT_EQ(state_of("op-0902"), OpState::running);
    EXPECT_EQ(state_of("op-0800"), OpState::failed);
}

// A record is never written back longer than a read takes: where the writer's line would pass
// the longest line, the record keeps the line it was read from.
TEST(OperationLog, CompactionKeepsALineTheWriterWouldMakeTooLong) {
    const std::size_t MAX_LINE = 600;
    // A line of exactly `size` bytes whose times are integral: the writer adds ".0" to both.
    const auto sized = [](const std::string& id, const std::string& state, std::size_t size) {
        std::string line = op_line(id, state, R"(,"text":"")");
        line.insert(line.size() - 2, std::string(size - line.size(), 'z'));
        return line;
    };
    // The writer adds 4 bytes to such a line. From 600 it would reach 604 and from 597 it would
    // reach 601, both over the limit, so those two keep their own line; 596 becomes exactly 600
    // and is rewritten.
    const std::string at_edge = sized("op-edge", "running", MAX_LINE);
    const std::string near_edge = sized("op-near", "running", MAX_LINE - 4);
    const std::string short_of_edge = sized("op-short", "failed", MAX_LINE - 3);
    // Numbers the writer spells longer: "1E5" comes back as "100000.0".
    std::string numbers = op_line("op-num", "running", ",\"structured\":[1E5");
    // Inserting before the closing brace brings the list to 60 numbers; the bracket is closed
    // afterwards. The line is 436 bytes, well within 600, but each number grows by 5 bytes and the
    // times by 4, which makes 740 when written.
    for (int i = 0; i < 59; ++i)
        numbers.insert(numbers.size() - 1, ",1E5");
    numbers.insert(numbers.size() - 1, "]");
    // Over a whole piece of the reader, so that it is passed over piece by piece.
    const std::string over(OperationLog::READ_PIECE * 3, 'o');
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> own; // the lines kept as they were
    };
    // In the first case the record line ends in CRLF, and the carriage return must count neither
    // towards the 600 bytes nor in the kept line. In the second, op-edge keeps its later line of
    // 599 bytes and not the earlier one of 600.
    const Case cases[] = {
        {"at the edge, after a line passed over",
         over + "\n" + near_edge + "\n" + at_edge + "\r\n" + short_of_edge + "\n",
         {at_edge, short_of_edge}},
        {"the latest state's line is the one kept",
         at_edge + "\n" + near_edge + "\n" + sized("op-edge", "succeeded", MAX_LINE - 1) + "\n" +
             over,
         {sized("op-edge", "succeeded", MAX_LINE - 1)}},
        {"numbers spelled longer", near_edge + "\n" + numbers + "\n" + over, {numbers}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureTree tree{{OPS_FILE, c.content}};
        const auto path = tree.root() / OPS_FILE;
        auto before = OperationLog::read_latest(path, 300, OperationLog::READ_PIECE, MAX_LINE);
        ASSERT_TRUE(before && !before->empty());
        // The second round shows that the result is stable: a line kept as it was must again be
        // read and again be kept, or a record would be lost one compaction later.
        for (int round = 0; round < 2; ++round) {
            OperationLog::compact_file(path, 300, MAX_LINE);
            const std::string after = tree.read(OPS_FILE);
            EXPECT_EQ(OperationLog::read_latest(path, 300, OperationLog::READ_PIECE, MAX_LINE),
                      before);
            std::size_t own = 0;
            for (std::string_view line :
                 ide_core::unicode::split_lines_dropping_final_empty(after)) {
                auto record = OperationRecord::parse(line);
                ASSERT_TRUE(record);
                // A line equal to the writer's form was rewritten, or needed no change. The others
                // must be the expected own lines, in order, and the count after the loop shows
                // that none is missing.
                if (record->to_line() == line) continue;
                EXPECT_LE(line.size(), MAX_LINE);
                ASSERT_LT(own, c.own.size());
                EXPECT_EQ(line, c.own[own++]);
            }
            EXPECT_EQ(own, c.own.size());
        }
    }
}

// At the real bound: a record of one byte short of the longest line a read takes outlives two
// compactions (two processes' first opens), and is listed after them.
TEST(OperationLog, TheLongestReadableRecordOutlivesCompaction) {
    const std::string small = op_line("op-1", "failed");
    const std::string empty_text = op_line("op-big", "succeeded", R"(,"text":"")");
    std::string line = empty_text;
    // One byte below the limit, this line would be 3 bytes over it with the writer's 4 extra
    // bytes. Written back that way, the next read would pass over it and the operation would be
    // gone.
    line.insert(line.size() - 2, std::string(OperationLog::MAX_LINE_BYTES - 1 - line.size(), 'z'));
    FixtureTree first{{OPS_FILE, small + "\n" + line + "\n"}}, second;

    OperationLog::shared(first.root());
    const std::string once = first.read(OPS_FILE);
    // The small record as the writer puts it, the large one as it was.
    EXPECT_TRUE(once == OperationRecord::parse(small)->to_line() + "\n" + line + "\n");

    // A root is compacted once per process, so the second process is played by copying the result
    // to another root.
    second.add({OPS_FILE, once});
    OperationLog::shared(second.root());
    EXPECT_TRUE(second.read(OPS_FILE) == once);
    auto records = OperationLog::read_all(second.root() / OPS_FILE).value();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].id, "op-big");
    EXPECT_EQ(records[1].text->size(), line.size() - empty_text.size());
}

// What reading the whole journal at once gives: the latest record of each id in the order
// the ids first appear, the last `keep` of them; none when the text is not UTF-8.
std::optional<std::vector<OperationRecord>> read_whole(const std::string& content, std::size_t keep,
                                                       std::size_t max_line) {
    // Checked over the whole text before lines are looked at, so bad bytes count even in a line
    // too long to be read. The streaming reader has to match that.
    if (!ide_core::unicode::is_valid_utf8(content)) return std::nullopt;
    std::vector<std::string> order;
    std::map<std::string, OperationRecord> latest;
    for (std::string_view line : ide_core::unicode::split_lines_dropping_final_empty(content)) {
        // A line of exactly max_line bytes is still read.
        if (line.size() > max_line) continue;
        auto record = OperationRecord::parse(line);
        if (!record) continue;
        // Has to come before the insertion below, or the id would already be known and its place
        // never recorded.
        if (!latest.contains(record->id)) order.push_back(record->id);
        latest.insert_or_assign(record->id, *record);
    }
    std::vector<OperationRecord> out;
    // Compares before subtracting, so a `keep` above the count starts at 0 and does not wrap. A
    // `keep` of 0 gives an empty list, which differs from the none given for invalid text.
    for (std::size_t i = order.size() > keep ? order.size() - keep : 0; i < order.size(); ++i)
        out.push_back(latest.at(order[i]));
    return out;
}

TEST(OperationLog, ReadsTheJournalALineAtATimeAsWhole) {
    // Lines of many lengths, with text that spans reads inside its characters; ids that come
    // back, some after newer ones have pushed them out of a small window; blank, CRLF and
    // bad lines; and one line longer than the longest read.
    std::string journal;
    // Every fifth line uses i / 5 as its number and so can return to an old id: i = 34 writes
    // op-006 again. The x runs vary from 0 to 210 bytes, which shifts the three- and four-byte
    // characters against the read borders.
    for (int i = 0; i < 120; ++i) {
        auto text = fmt::format(R"(,"text":"{}{}")", std::string(i * 37 % 211, 'x'),
                                i % 3 == 0 ? "中文𝄞" : "");
        journal += op_line(fmt::format("op-{:03}", i % 5 == 4 ? i / 5 : i), "running", text);
        journal += i % 7 == 0 ? "\r\n" : "\n";
        if (i % 11 == 0) journal += "  \n{\"id\":\"op-bad\"}\n";
        if (i == 60)
            journal +=
                op_line("op-long", "failed", R"(,"text":")" + std::string(900, 'y') + "\"") + "\n";
    }
    // op-001 returns almost at the end, while op-119 is new here, because i = 119 wrote op-023.
    // The missing final line break makes the reader finish a line at the end of the file.
    journal += op_line("op-001", "succeeded") + "\n" + op_line("op-119", "partial");

    const std::size_t at = journal.size() * 9 / 10;
    const std::string far_invalid = journal.substr(0, at) + "\xff" + journal.substr(at);
    const std::string cut_at_end =
        journal + "\n" + op_line("op-200", "running", R"(,"text":"中)").substr(0, 160) + "\xE4\xB8";
    std::string long_invalid = journal;
    // At 700 bytes into the y run the line is already past the 600-byte limit, so the encoding
    // must still be checked while the rest of a passed-over line is skipped.
    long_invalid.insert(long_invalid.find(std::string(900, 'y')) + 700, "\xC0\xAF");

    const std::size_t ALL = std::numeric_limits<std::size_t>::max();
    struct Case {
        const char* name;
        const std::string& content;
    };
    const Case cases[] = {
        {"ids that reappear", journal},
        {"an invalid byte far into the file", far_invalid},
        {"a character cut at the end", cut_at_end},
        {"an invalid byte in a line passed over", long_invalid},
    };
    for (const auto& c : cases) {
        FixtureTree tree{{OPS_FILE, c.content}};
        // op-long is passed over at 600 bytes and kept at the real limit, so both paths run over
        // the same text.
        for (std::size_t max_line : {std::size_t{600}, OperationLog::MAX_LINE_BYTES}) {
            for (std::size_t keep :
                 {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{300}, ALL}) {
                auto expected = read_whole(c.content, keep, max_line);
                // The piece size must not affect the result. One byte per read splits every
                // multi-byte character and CRLF pair, and the largest piece takes the file in one
                // go.
                for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{100},
                                          std::size_t{4096}, OperationLog::READ_PIECE}) {
                    SCOPED_TRACE(fmt::format("{}, keep {}, piece {}, line {}", c.name, keep, piece,
                                             max_line));
                    EXPECT_EQ(
                        OperationLog::read_latest(tree.root() / OPS_FILE, keep, piece, max_line),
                        expected);
                }
            }
        }
        // The model gives none for invalid text where read_all gives an empty list, hence
        // value_or.
        auto all = read_whole(c.content, ALL, OperationLog::MAX_LINE_BYTES);
        EXPECT_EQ(OperationLog::read_all(tree.root() / OPS_FILE).value(),
                  all.value_or(std::vector<OperationRecord>{}))
            << c.name;
    }
    // The window is what the whole read keeps: an id that came back late is not in it.
    auto kept = read_whole(journal, 10, 600);
    ASSERT_TRUE(kept && kept->size() == 10);
    EXPECT_EQ(kept->front().id, "op-108");
    EXPECT_EQ(std::count_if(kept->begin(), kept->end(),
                            [](const OperationRecord& r) { return r.id == "op-001"; }),
              0);
    EXPECT_FALSE(read_whole(far_invalid, 10, 600));
    EXPECT_FALSE(read_whole(long_invalid, 10, 600));
}

} // namespace
} // namespace ide_mcp
