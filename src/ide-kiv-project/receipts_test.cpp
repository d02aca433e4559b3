/*
 * Checks which receipts a window of days takes in and in what order they come out. The tests put
 * day files into the receipts folder, by hand or through real writes, and read them back with
 * receipts(), which picks files by name, keeps the last line read for an id and sorts by time. The
 * clock is the fixture's now_, so a test sets it before asking.
 */
#include <unistd.h>

#include <set>

#include "ide-kiv-project/bounds.hpp"

#include "kernel_test_fixture.hpp"

namespace ide_kiv_project_test {
namespace {

using ide_kiv_project::kernel::receipt_line;

// Listing never opens the file a receipt names, so a.txt need not exist.
Receipt record(std::string id, double ms, ReceiptStatus status = ReceiptStatus::written) {
    Receipt r = make_receipt(std::move(id), ms, "a.txt", status);
    r.after = std::string(64, 'a');
    return r;
}

class ListingTest : public KernelTest {
protected:
    void day_file(const std::string& name, const std::string& text) {
        write_file(".kiv/local/receipts/" + name, text);
    }
    // The file is named for ms alone, not for the receipts' own times, so a record can sit in a
    // day its time does not belong to.
    void day_file(double ms, const std::vector<Receipt>& receipts) {
        std::string text;
        for (const auto& r : receipts)
            text += receipt_line(r) + "\n";
        day_file(day(ms) + ".jsonl", text);
    }
    // receipts() turns a read error into an empty list, so an empty result does not tell the two
    // apart.
    std::vector<std::string> ids(std::uint64_t days) const {
        std::vector<std::string> out;
        for (const auto& r : kernel_->receipts(days))
            out.push_back(r.id);
        return out;
    }
};

TEST_F(ListingTest, NoReceiptsDirectoryGivesNothing) {
    EXPECT_TRUE(kernel_->receipts(3).empty());
}

TEST_F(ListingTest, WindowByBeijingDay) {
    // One receipt per day file, today back to eight days ago.
    for (int back : {0, 1, 6, 7, 8}) {
        double ms = NOON_UTC - back * DAY_MS;
        day_file(ms, {record("d" + std::to_string(back), ms)});
    }
    struct Case {
        std::uint64_t days;
        std::vector<std::string> ids; // newest first
    };
    // The cut-off lies days - 1 days back and its own day counts: 7 reaches 6 days back and takes
    // d6, 8 adds d7. 0 gives the same cut-off as 1. The largest count must not wrap round to a
    // short window.
    const Case cases[] = {
        {0, {"d0"}},
        {1, {"d0"}},
        {2, {"d0", "d1"}},
        {7, {"d0", "d1", "d6"}},
        {8, {"d0", "d1", "d6", "d7"}},
        {9, {"d0", "d1", "d6", "d7", "d8"}},
        {60, {"d0", "d1", "d6", "d7", "d8"}},
        {~std::uint64_t{0}, {"d0", "d1", "d6", "d7", "d8"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(c.days), c.ids) << c.days;
}

TEST_F(ListingTest, DayFilePastItsBoundIsSkippedWhole) {
    const double yesterday = NOON_UTC - DAY_MS;
    day_file(yesterday, {record("y", yesterday)});
    day_file(NOON_UTC, {record("t", NOON_UTC)});
    const auto size = static_cast<off_t>(ide_kiv_project::MAX_RECORD_FILE_BYTES + 1);
    // The first line stays a valid record, so y would be listed if the file were read just up to
    // the bound.
    ASSERT_EQ(::truncate(receipts_file(yesterday).c_str(), size), 0);
    EXPECT_EQ(ids(2), std::vector<std::string>{"t"});
}

TEST_F(ListingTest, TheDayBoundaryIsBeijingMidnight) {
    // 00:30 Beijing on 2024-01-01: yesterday's file is 20231231, even though UTC is still
    // on the 31st.
    now_ = 1704040200000.0;
    day_file("20231231.jsonl", receipt_line(record("old", now_ - 3600000.0)) + "\n");
    day_file("20240101.jsonl", receipt_line(record("new", now_)) + "\n");
    // The cut-off is 20240101 and names are compared as text, so 20231231 falls below it although
    // its record is only an hour old.
    EXPECT_EQ(ids(1), std::vector<std::string>{"new"});
    EXPECT_EQ(ids(2), (std::vector<std::string>{"new", "old"}));
}

TEST_F(ListingTest, LastRecordOfAnIdWinsAcrossDaysAndLines) {
    // Both w1 records have the same time, so only the reading order, files by name and then line
    // by line, decides between them.
    Receipt early = record("w1", NOON_UTC - DAY_MS, ReceiptStatus::unknown);
    Receipt later = record("w1", NOON_UTC - DAY_MS, ReceiptStatus::written);
    day_file(NOON_UTC - DAY_MS, {early});
    // 99999 ms before noon is still newer than w1, a day back, so w2 leads.
    day_file(NOON_UTC, {later, record("w2", NOON_UTC + 5, ReceiptStatus::unknown),
                        record("w2", NOON_UTC - 99999, ReceiptStatus::failed)});
    auto got = kernel_->receipts(2);
    ASSERT_EQ(got.size(), 2u);
    // The later line wins whatever its time (and its time then places it).
    EXPECT_EQ(got[0].id, "w2");
    EXPECT_EQ(got[0].status, ReceiptStatus::failed);
    EXPECT_EQ(got[0].time_ms, NOON_UTC - 99999);
    EXPECT_EQ(got[1].id, "w1");
    EXPECT_EQ(got[1].status, ReceiptStatus::written);
    // Today only: w1's unknown record from yesterday is out of sight, its final one is not.
    EXPECT_EQ(kernel_->receipts(1).size(), 2u);
}

TEST_F(ListingTest, SortedNewestFirst) {
    // The times must differ: the list is built from an unordered_map, so equal times come out in
    // no fixed order.
    day_file(NOON_UTC, {record("b", NOON_UTC - 2), record("c", NOON_UTC - 1),
                        record("a", NOON_UTC - 3), record("z", NOON_UTC)});
    EXPECT_EQ(ids(1), (std::vector<std::string>{"z", "c", "b", "a"}));
}

TEST_F(ListingTest, BadLinesAreSkippedAndTheRestIsRead) {
    const std::string good1 = receipt_line(record("g1", NOON_UTC - 1));
    const std::string good2 = receipt_line(record("g2", NOON_UTC - 2));
    const std::string good3 = receipt_line(record("g3", NOON_UTC - 3));
    const std::string good4 = receipt_line(record("g4", NOON_UTC - 4));
    std::string text;
    // The complete but invalid records below have ids of their own, so one accepted by mistake
    // would show up in the result.
    text += good1 + "\r\n";
    text += good1.substr(0, 40) + "\n"; // torn line
    text += "garbage\n";                // not JSON
    text += "\n";                       // empty
    text +=
        R"({"id":"dup","id":"dup","timeMs":1,"writer":"human","path":"p","zone":"other","status":"written"})"
        "\n"; // duplicate key
    text += R"({"id":"m","timeMs":1,"writer":"human","path":"p","zone":"other"})"
            "\n"; // no status
    text += R"({"id":"w","timeMs":1,"writer":"robot","path":"p","zone":"other","status":"written"})"
            "\n";
    text += R"({"id":"z","timeMs":1,"writer":"human","path":"p","zone":"moon","status":"written"})"
            "\n";
    text +=
        R"({"id":"t","timeMs":"1","writer":"human","path":"p","zone":"other","status":"written"})"
        "\n";
    text += "{\"id\":\"\xE4\xBB\n"; // torn mid-character
    // The length is given because a plain literal would end at the NUL.
    text += receipt_line(record("nul", NOON_UTC - 5)) +
            std::string("\0 trailing garbage {\n", 21); // a NUL byte, then more after the object
    text += good2 + " \t\n";
    // 1702468799997 is NOON_UTC - 3, which puts g3 between g2 and g4.
    text +=
        R"({"id":"g3","timeMs":1702468799997,"writer":"human","path":"a.txt","zone":"other","status":"written","extra":{"k":[1]}})"
        "\n";      // extra key, integer time
    text += good4; // no final line feed
    day_file(day(NOON_UTC) + ".jsonl", text);
    EXPECT_EQ(ids(1), (std::vector<std::string>{"g1", "g2", "g3", "g4"}));
}

TEST_F(ListingTest, OnlyJsonlFilesFromTheCutOffDayOn) {
    auto with_id = [&](const std::string& id, double ms) {
        return receipt_line(record(id, ms)) + "\n";
    };
    day_file(day(NOON_UTC) + ".txt", with_id("txt", NOON_UTC));
    day_file(day(NOON_UTC) + ".json", with_id("json", NOON_UTC));
    day_file(day(NOON_UTC) + ".JSONL", with_id("upper", NOON_UTC));
    day_file(".jsonl", with_id("hidden", NOON_UTC));
    // Stems are compared as text with 20231213: 99999999 and zz sort after it, 2023, a mere
    // prefix, before it.
    day_file("99999999.jsonl", with_id("nines", NOON_UTC - 10));
    day_file("zz.jsonl", with_id("letters", NOON_UTC - 20));
    day_file("2023.jsonl", with_id("short", NOON_UTC - 30));
    day_file(std::string("\xff\xfe.jsonl"), with_id("badname", NOON_UTC - 40));
    // This name passes the filter; reading a directory as a file then fails, which skips the
    // entry.
    fs::create_directories(abs(".kiv/local/receipts/" + day(NOON_UTC) + "x.jsonl")); // a directory
    EXPECT_EQ(ids(1), (std::vector<std::string>{"nines", "letters"}));
}

TEST_F(ListingTest, GuardedWritesListOncePerWrite) {
    for (int i = 0; i < 3; ++i) {
        // One millisecond apart, so that the order is fixed: f2, f1, f0.
        now_ = NOON_UTC + i;
        ASSERT_TRUE(
            kernel_->write(abs("f" + std::to_string(i)), "x", Writer::human, {}).has_value());
    }
    auto got = kernel_->receipts(1);
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].status, ReceiptStatus::written);
        EXPECT_EQ(got[i].path, "f" + std::to_string(2 - i));
    }
}

} // namespace
} // namespace ide_kiv_project_test
