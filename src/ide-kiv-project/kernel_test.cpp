/*
 * Drives the kernel's guarded write against a project tree on disk and judges it by what is left
 * there: the target's bytes, the backup folders and the day's receipts file. The cases follow the
 * write's own order, which is policy check, path lookup and read of the old content, backup,
 * "unknown" receipt, replacement, final receipt. A case that fails one step checks that the traces
 * of earlier steps remain and that later ones are absent. The fixture's clock decides which day's
 * folder and file are used, so tests that move it look under the new day.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "as_user.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/hash.hpp"
#include "kernel_test_fixture.hpp"

namespace ide_kiv_project_test {
namespace {

using ide_core::ErrorKind;
using ide_kiv_project::kernel::parse_receipt;
using ide_kiv_project::kernel::receipt_line;
using ide_kiv_project::kernel::sha256;

// Adds readers for what a write leaves on disk, so that the tests check the stored records and
// files as well as the returned receipt.
class WriteTest : public KernelTest {
protected:
    // A line that does not parse fails the test and is skipped, so indexes count parsed records
    // only. A day without a file gives an empty vector, which the refusal tests read as "no
    // receipt was appended".
    std::vector<Receipt> parsed(double ms) const {
        std::vector<Receipt> out;
        for (const auto& line : lines(ms)) {
            auto r = parse_receipt(line);
            EXPECT_TRUE(r.has_value()) << line;
            if (r) out.push_back(*r);
        }
        return out;
    }
    // Counts the direct entries, subfolders included. The error code keeps a missing folder from
    // throwing; it counts as 0.
    std::size_t files_in(const fs::path& dir) const {
        std::error_code ec;
        std::size_t n = 0;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            ++n;
        return n;
    }
};

TEST_F(WriteTest, NewFileInNewDirectory) {
    // The two encodings differ on purpose: the receipt must carry "gbk", the argument, and not the
    // one in the options, while the round does come from the options.
    WriteOptions options{.encoding = "ignored", .round = "round-1", .confirmed = false};
    auto got = kernel_->write(abs("a/b/new.lua"), "print(1)\n", Writer::ai, options, "gbk");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(tree_.read("a/b/new.lua"), "print(1)\n");

    const Receipt& r = *got;
    // A UUID in text form has 32 hex digits and 4 hyphens.
    EXPECT_EQ(r.id.size(), 36u);
    EXPECT_EQ(r.time_ms, NOON_UTC);
    EXPECT_EQ(r.writer, Writer::ai);
    EXPECT_EQ(r.path, "a/b/new.lua");
    EXPECT_EQ(r.zone, Zone::other);
    EXPECT_EQ(r.status, ReceiptStatus::written);
    EXPECT_EQ(r.before, std::nullopt);
    EXPECT_EQ(r.after, sha256("print(1)\n"));
    EXPECT_EQ(r.backup, std::nullopt);
    EXPECT_EQ(r.encoding, "gbk");
    EXPECT_EQ(r.round, "round-1");
    EXPECT_EQ(r.error, std::nullopt);

    // Two lines, byte for byte the serialised records: "unknown" first, then "written".
    Receipt first = r;
    // With the clock standing still, both records of a successful write agree in everything but
    // the status, id and time included. The first line can therefore be rebuilt from the returned
    // receipt and compared byte for byte.
    first.status = ReceiptStatus::unknown;
    auto raw = lines(NOON_UTC);
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0], receipt_line(first));
    EXPECT_EQ(raw[1], receipt_line(r));
    const std::string text = tree_.read(".kiv/local/receipts/20231213.jsonl");
    EXPECT_EQ(text, receipt_line(first) + "\n" + receipt_line(r) + "\n");
    // A new file has no old content, so not even the backups folder is made.
    EXPECT_FALSE(tree_.exists(".kiv/local/backups"));
}

TEST_F(WriteTest, ReplacementKeepsAPrivateBackup) {
    write_file("kiv/dev/a.lua", "old content");
    auto got = kernel_->write(abs("kiv/dev/a.lua"), "new content", Writer::mcp, {}, std::nullopt);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(tree_.read("kiv/dev/a.lua"), "new content");

    const std::string hash = sha256("old content");
    // The backup is named by the first 32 of the hash's 64 hex digits, under the Beijing day. The
    // receipt's before member keeps the full hash.
    const std::string backup_rel = ".kiv/local/backups/20231213/" + hash.substr(0, 32);
    EXPECT_EQ(got->before, hash);
    EXPECT_EQ(got->after, sha256("new content"));
    EXPECT_EQ(got->backup, backup_rel);
    EXPECT_EQ(got->zone, Zone::serverDev);
    EXPECT_EQ(got->encoding, std::nullopt);
    EXPECT_EQ(got->round, std::nullopt);
    EXPECT_EQ(tree_.read(backup_rel), "old content");
    EXPECT_EQ(mode_of(abs(backup_rel)), 0600u);
    EXPECT_EQ(mode_of(abs(".kiv/local/backups/20231213")), 0700u);
    // No temporary file is left beside the backup.
    EXPECT_EQ(files_in(abs(".kiv/local/backups/20231213")), 1u);

    auto records = parsed(NOON_UTC);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].status, ReceiptStatus::unknown);
    EXPECT_EQ(records[1].status, ReceiptStatus::written);
    EXPECT_EQ(records[0].id, records[1].id);
    // The backup's path is already in the "unknown" record, so a write cut off before its final
    // receipt still leads to the old content.
    EXPECT_EQ(records[0].backup, backup_rel);
}

TEST_F(WriteTest, SameOldContentIsBackedUpOncePerDay) {
    write_file("x.txt", "shared");
    write_file("y.txt", "shared");
    ASSERT_TRUE(kernel_->write(abs("x.txt"), "1", Writer::human, {}).has_value());
    ASSERT_TRUE(kernel_->write(abs("y.txt"), "2", Writer::human, {}).has_value());
    // Two targets with equal old content share one backup, because its name comes from the content
    // and not from the path.
    EXPECT_EQ(files_in(abs(".kiv/local/backups/20231213")), 1u);

    // A backup that already exists is not rewritten, whatever its mode.
    const fs::path first = abs(".kiv/local/backups/20231213/" + sha256("shared").substr(0, 32));
    ::chmod(first.c_str(), 0640);
    // x.txt holds "1" by now, so its old content must be put back; otherwise the next write would
    // back up under another name and never meet the existing file. The mode 0640 is the marker: a
    // rewritten backup would be back at 0600.
    write_file("x.txt", "shared");
    ASSERT_TRUE(kernel_->write(abs("x.txt"), "3", Writer::human, {}).has_value());
    EXPECT_EQ(mode_of(first), 0640u);

    // One day on, the same content is stored again under 20231214, since backups are shared only
    // within a day. The last count is of day folders, not of backup files.
    now_ = NOON_UTC + DAY_MS;
    write_file("x.txt", "shared");
    auto next = kernel_->write(abs("x.txt"), "4", Writer::human, {});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->backup, ".kiv/local/backups/20231214/" + sha256("shared").substr(0, 32));
    EXPECT_EQ(tree_.read(*next->backup), "shared");
    EXPECT_EQ(files_in(abs(".kiv/local/backups")), 2u);
}

TEST_F(WriteTest, RefusedWriteLeavesNoTrace) {
    write_file("kiv/main/x.lua", "framework");
    // The confirmation is given on purpose: it lifts a Confirm verdict but not a Deny, so the
    // writer ai stays shut out of the framework zone.
    auto got = kernel_->write(abs("kiv/main/x.lua"), "hack", Writer::ai, confirmed_options());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::PermissionDenied);
    EXPECT_EQ(got.error().message, "不能写入 kiv/main/x.lua：kiv 框架区，只能通过 kiv 更新写入");
    EXPECT_EQ(tree_.read("kiv/main/x.lua"), "framework");
    EXPECT_FALSE(tree_.exists(".kiv/local"));
}

TEST_F(WriteTest, DirectoryTargetFailsBeforeBackupOrReceipt) {
    fs::create_directories(abs("somedir"));
    // The policy lets this path through; reading the old content is what fails, and that comes
    // before anything is created under .kiv/local.
    auto got = kernel_->write(abs("somedir"), "x", Writer::human, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::Io);
    EXPECT_EQ(got.error().message, "读不了原文件 somedir，没有写入：Is a directory (os error 21)");
    EXPECT_FALSE(tree_.exists(".kiv/local"));
}

TEST_F(WriteTest, WriteBytesIsAHumanWriteWithoutEncoding) {
    write_file("kiv/dev/bom.lua", "\xEF\xBB\xBFprint(1)");
    // The label "utf-8" in the options must not reach the receipt. Content is handled as raw
    // bytes: the before hash covers the three leading mark bytes, and the new content is stored
    // without them.
    auto got =
        kernel_->write_bytes(abs("kiv/dev/bom.lua"), "print(1)",
                             {.encoding = "utf-8", .round = std::nullopt, .confirmed = false});
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->writer, Writer::human);
    EXPECT_EQ(got->encoding, std::nullopt);
    EXPECT_EQ(got->status, ReceiptStatus::written);
    EXPECT_EQ(got->before, sha256("\xEF\xBB\xBFprint(1)"));
    EXPECT_TRUE(got->backup.has_value());
    EXPECT_EQ(tree_.read("kiv/dev/bom.lua"), "print(1)");
    auto records = parsed(NOON_UTC);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].status, ReceiptStatus::unknown);
    EXPECT_EQ(records[0].encoding, std::nullopt);

    // A converter product needs the user's confirmation; without it nothing is appended.
    write_file("kiv/dev/配置/t.lua", "t");
    // A Confirm verdict without confirmation is InvalidInput, unlike the PermissionDenied of a
    // Deny, so a caller can tell when asking the user would help. The log stays at the two lines
    // of the earlier write.
    auto refused = kernel_->write_bytes(abs("kiv/dev/配置/t.lua"), "u", {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(refused.error().message, "需要确认：转表产物，下次转表会覆盖；应该改源表再转表");
    EXPECT_EQ(lines(NOON_UTC).size(), 2u);
    auto confirmed = kernel_->write_bytes(abs("kiv/dev/配置/t.lua"), "u", confirmed_options());
    ASSERT_TRUE(confirmed.has_value());
    EXPECT_EQ(tree_.read("kiv/dev/配置/t.lua"), "u");

    auto created = kernel_->write_bytes(abs("fresh.txt"), "", {});
    ASSERT_TRUE(created.has_value());
    // No old file means no before and no backup, yet after is still set: an absent after stands
    // for a deletion.
    EXPECT_EQ(created->before, std::nullopt);
    EXPECT_EQ(created->backup, std::nullopt);
    EXPECT_EQ(created->after, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(tree_.exists("fresh.txt"));
}

TEST_F(WriteTest, FailedReplacementLeavesAFailedReceipt) {
    // Run as an unprivileged user in a directory it may not create files in; the local
    // directory stays open to it.
    fs::permissions(tree_.root(), static_cast<fs::perms>(0755));
    fs::create_directories(abs("ro"));
    fs::permissions(abs("ro"), static_cast<fs::perms>(0755));
    fs::create_directories(abs(".kiv/local"));
    fs::permissions(abs(".kiv"), static_cast<fs::perms>(0755));
    // The other user must be able to write receipts here while "ro" refuses it, so that the
    // failure falls on the replacement and not on the log. The modes are set explicitly because
    // the umask could narrow those of creation.
    fs::permissions(abs(".kiv/local"), static_cast<fs::perms>(0777));
    // The lambda reports through its return value: 1 to 3 name the first check that failed, 0
    // means that all held.
    int status = kiv_test::run_as_nobody([&] {
        auto got = kernel_->write(abs("ro/new.txt"), "data", Writer::human, round_options("r"));
        if (got.has_value()) return 1;
        if (got.error().kind != ErrorKind::Io) return 2;
        if (got.error().message != "PermissionDenied: Permission denied (os error 13)") return 3;
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_FALSE(tree_.exists("ro/new.txt"));
    auto records = parsed(NOON_UTC);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, records[1].id);
    EXPECT_EQ(records[0].status, ReceiptStatus::unknown);
    EXPECT_EQ(records[0].error, std::nullopt);
    // The failed record closes the "unknown" one under the same id. Its after is the hash of the
    // bytes that were meant to be written, although no file came to be.
    EXPECT_EQ(records[1].status, ReceiptStatus::failed);
    EXPECT_EQ(records[1].error, "PermissionDenied: Permission denied (os error 13)");
    EXPECT_EQ(records[1].before, std::nullopt);
    EXPECT_EQ(records[1].after, sha256("data"));
    EXPECT_EQ(records[1].round, "r");
}

TEST_F(WriteTest, UnwritableReceiptLogStopsTheWrite) {
    write_file("t.txt", "old");
    // The receipts directory's place is taken by a file.
    write_file(".kiv/local/receipts", "not a directory");
    // The backup precedes the first receipt, so it succeeds here; the write then stops, because no
    // target may change without a record of it.
    auto got = kernel_->write(abs("t.txt"), "new", Writer::human, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::Io);
    EXPECT_TRUE(got.error().message.starts_with("写不了回执，没有写入 t.txt："))
        << got.error().message;
    EXPECT_EQ(tree_.read("t.txt"), "old");
    // The backup made before stays.
    EXPECT_TRUE(tree_.exists(".kiv/local/backups/20231213/" + sha256("old").substr(0, 32)));
}

TEST_F(WriteTest, DanglingParentLinkIsRefusedBeforeAnyReceipt) {
    // The parent is a dangling link: it resolves to no place inside the project.
    tree_.symlink("dangling", "nowhere");
    // Missing parent folders are normally created, as for a/b/new.lua. A dangling link is not such
    // a folder: creating its target would follow the link, hence the check that "nowhere" does not
    // appear.
    auto got = kernel_->write(abs("dangling/x.txt"), "x", Writer::human, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::PermissionDenied);
    EXPECT_EQ(got.error().message, "不能写入 dangling/x.txt：不在工程目录内");
    EXPECT_TRUE(parsed(NOON_UTC).empty());
    EXPECT_FALSE(tree_.exists("nowhere"));
}

TEST_F(WriteTest, ANameTooLongFailsWithTheSystemsWord) {
    // 304 bytes, above the 255 that common Linux file systems allow for one name. The lookup
    // itself fails, so the error is Io with the system's text and not the refusal for paths
    // outside the project.
    const std::string name = std::string(300, 'n') + ".txt";
    auto got = kernel_->write(abs(name), "x", Writer::human, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::Io);
    EXPECT_EQ(got.error().message,
              fmt::format("读不了原文件 {}，没有写入：File name too long (os error 36)", name));
    EXPECT_TRUE(parsed(NOON_UTC).empty());
}

TEST_F(WriteTest, FileInPlaceOfAParentDirectoryFailsTheRead) {
    write_file("blocker", "a file where a directory should be");
    // A file in the parent's place must not pass for "target does not exist yet", which would
    // start a new-file write.
    auto got = kernel_->write(abs("blocker/sub/x.txt"), "x", Writer::human, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::Io);
    EXPECT_EQ(got.error().message,
              "读不了原文件 blocker/sub/x.txt，没有写入：Not a directory (os error 20)");
    EXPECT_FALSE(tree_.exists(".kiv/local"));
}

TEST_F(WriteTest, FileTooLargeToBackUpIsRefusedAndLeftAsItIs) {
    // Sparse: no byte of it is ever read, the size alone refuses it.
    write_file("dev/big.lua", "\xEF\xBB\xBFlocal x = 1\n");
    // One byte above the limit. Truncating to a larger size extends the file without storing data,
    // and the size is compared again afterwards to show that the target was left alone.
    const auto size = static_cast<off_t>(ide_kiv_project::MAX_WRITE_READ_BYTES + 1);
    ASSERT_EQ(::truncate(abs("dev/big.lua").c_str(), size), 0);
    auto got = kernel_->write(abs("dev/big.lua"), "local x = 1\n", Writer::human, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::Io);
    EXPECT_EQ(got.error().message,
              "读不了原文件 dev/big.lua，没有写入：file is larger than 1073741824 bytes");
    struct stat st {};
    ASSERT_EQ(::stat(abs("dev/big.lua").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    EXPECT_FALSE(tree_.exists(".kiv/local"));
}

TEST_F(WriteTest, WriteAcrossBeijingMidnightSplitsItsTwoLines) {
    // Each clock reading advances a second: the first record lands before midnight, the
    // second after.
    const double before_midnight = 1704038398500.0; // 2023-12-31 23:59:58.5 Beijing
    now_ = before_midnight;
    // Successive readings are 23:59:58.5, 23:59:59.5 and 00:00:00.5. Only the third falls on the
    // new day, so the split depends on the write reading the clock at least three times. The
    // helpers below take explicit times and do not advance it.
    ide_kiv_project::time::set_clock_for_tests([this] {
        double t = now_;
        now_ += 1000.0;
        return t;
    });
    auto got = kernel_->write(abs("late.txt"), "x", Writer::human, {});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(lines(before_midnight).size(), 1u);
    EXPECT_EQ(lines(before_midnight + 2000.0).size(), 1u);
    EXPECT_EQ(day(before_midnight), "20231231");
    EXPECT_EQ(day(before_midnight + 2000.0), "20240101");
}

TEST_F(WriteTest, TornLastLineGetsAFreshLineBeforeTheNext) {
    fs::create_directories(abs(".kiv/local/receipts"));
    // The file ends without a line feed, as after an interrupted append. Appending directly would
    // glue the next record to the fragment and make it unreadable too; expected are the fragment
    // plus two whole records.
    write_file(".kiv/local/receipts/20231213.jsonl", "{\"id\":\"torn");
    auto got = kernel_->write(abs("t.txt"), "x", Writer::human, {});
    ASSERT_TRUE(got.has_value());
    auto raw = lines(NOON_UTC);
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0], "{\"id\":\"torn");
    EXPECT_TRUE(parse_receipt(raw[1]).has_value());
    EXPECT_TRUE(parse_receipt(raw[2]).has_value());
}

TEST_F(WriteTest, ConcurrentWritersNeverInterleaveLines) {
    constexpr int THREADS = 8, EACH = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The folder
        // "c" does not exist at first, so the threads also compete to create it. The long round
        // makes each line over 300 bytes, giving mixed appends more room to show.
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                std::string rel = "c/" + std::to_string(t) + "-" + std::to_string(i) + ".txt";
                (void)kernel_->write(abs(rel), std::string(100, 'x'), Writer::human,
                                     round_options(std::string(300, 'r')));
            }
        });
    }
    // The log is read only after every thread has ended, when the counts are final.
    for (auto& th : threads)
        th.join();
    auto raw = lines(NOON_UTC);
    // 8 threads with 20 writes of two records each give 320 lines, while the listing keeps the
    // last record per write and so returns 160. Results are discarded in the threads; a write
    // refused before its receipts would show up here as missing lines.
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(THREADS * EACH * 2));
    for (const auto& line : raw)
        EXPECT_TRUE(parse_receipt(line).has_value()) << line;
    EXPECT_EQ(kernel_->receipts(1).size(), static_cast<std::size_t>(THREADS * EACH));
}

} // namespace
} // namespace ide_kiv_project_test
