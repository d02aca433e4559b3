/*
 * Checks that a revert puts back what a write replaced, or deletes what it created, and otherwise
 * refuses and leaves the file alone. The tests get a receipt from must_write or make one by hand,
 * change the file, the receipt or the log, and call revert() with an id or with the receipt
 * itself. An id is first looked up in the log; from there both forms share the path guard, the
 * comparison of the file's hash with the receipt, and the final write or deletion.
 */
#include "as_user.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/hash.hpp"
#include "ide-vfs/path.hpp"
#include "kernel_test_fixture.hpp"

namespace ide_kiv_project_test {
namespace {

using ide_core::ErrorKind;
using ide_kiv_project::kernel::receipt_line;
using ide_kiv_project::kernel::sha256;

class RevertTest : public KernelTest {
protected:
    // A failure is recorded and an empty receipt returned, since gtest's ASSERT macros need a
    // function returning void. "gbk" is the encoding that a restoring revert later takes over from
    // the receipt.
    Receipt must_write(std::string_view rel, const std::string& bytes, Writer writer = Writer::ai,
                       WriteOptions options = {}) {
        auto got = kernel_->write(abs(rel), bytes, writer, options, "gbk");
        EXPECT_TRUE(got.has_value()) << got.error().message;
        return got.value_or(Receipt{});
    }
    // error() may not be read from a result that holds a value, hence the ASSERT. It leaves this
    // helper only; the calling test goes on.
    void expect_error(const ide_core::Result<Receipt>& got, ErrorKind kind,
                      const std::string& message) {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, kind);
        EXPECT_EQ(got.error().message, message);
    }
    // Appends a hand-made record, as another writer of the log would.
    void append(const Receipt& r) { ASSERT_TRUE(kernel_->append(r).has_value()); }
};

TEST_F(RevertTest, RestoresReplacedContent) {
    write_file("a.txt", "old bytes\r\n");
    Receipt w = must_write("a.txt", "new bytes\n");
    now_ += 1000;
    auto got = kernel_->revert(w.id, Writer::ai);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(tree_.read("a.txt"), "old bytes\r\n");
    EXPECT_NE(got->id, w.id);
    EXPECT_EQ(got->status, ReceiptStatus::written);
    // The undo is an ordinary write of the backup's bytes, so before and after trade places.
    EXPECT_EQ(got->before, w.after);
    EXPECT_EQ(got->after, w.before);
    EXPECT_EQ(got->round, "revert:" + w.id);
    EXPECT_EQ(got->encoding, "gbk");
    EXPECT_EQ(got->writer, Writer::ai);
    // The undo is itself listed and revertible.
    auto listed = kernel_->receipts(1);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, got->id);
    // The undo backed up "new bytes" in its turn, which is what lets it be undone. A round given
    // by the caller replaces the default "revert:<id>".
    auto again = kernel_->revert(got->id, Writer::mcp, "mine");
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(tree_.read("a.txt"), "new bytes\n");
    EXPECT_EQ(again->round, "mine");
}

TEST_F(RevertTest, RemovesCreatedFileAndCanBringItBack) {
    // Nothing was there before, so the receipt has neither before nor backup, and the revert
    // deletes the file instead of writing to it.
    Receipt w = must_write("dir/made.txt", "fresh");
    now_ += 1000;
    auto got = kernel_->revert(w.id, Writer::mcp);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_FALSE(tree_.exists("dir/made.txt"));
    EXPECT_EQ(got->status, ReceiptStatus::removed);
    EXPECT_EQ(got->before, sha256("fresh"));
    // An unset after means that the file should be absent. Reverting this receipt later compares
    // that with the missing file and finds a match.
    EXPECT_EQ(got->after, std::nullopt);
    EXPECT_EQ(got->encoding, std::nullopt);
    EXPECT_EQ(got->round, "revert:" + w.id);
    ASSERT_TRUE(got->backup.has_value());
    EXPECT_EQ(tree_.read(*got->backup), "fresh");
    // The log holds "unknown" and then "removed" for the deletion.
    auto raw = lines(now_);
    // Two lines for the write, two for the deletion. The deletion's first line is logged before
    // the unlink, so a run cut short still leaves a trace.
    ASSERT_EQ(raw.size(), 4u);
    Receipt first = *got;
    first.status = ReceiptStatus::unknown;
    EXPECT_EQ(raw[2], receipt_line(first));
    EXPECT_EQ(raw[3], receipt_line(*got));

    now_ += 1000;
    auto back = kernel_->revert(got->id, Writer::mcp);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(tree_.read("dir/made.txt"), "fresh");
    EXPECT_EQ(back->before, std::nullopt);
    EXPECT_EQ(back->after, sha256("fresh"));
}

// The receipt is passed directly, in some cases as a doctored copy of w, so the log plays no part
// in the refusals.
TEST_F(RevertTest, Refusals) {
    write_file("r.txt", "v1");
    Receipt w = must_write("r.txt", "v2");
    const std::string backup = *w.backup;

    struct Case {
        std::string name;
        Receipt receipt;
        std::string file; // content of r.txt before the attempt; "<none>" deletes it
        ErrorKind kind;
        std::string message;
    };
    Receipt failed = w;
    failed.status = ReceiptStatus::failed;
    failed.error = "Io: boom";
    Receipt unknown = w;
    unknown.status = ReceiptStatus::unknown;
    Receipt no_backup = w;
    no_backup.backup = std::nullopt;
    Receipt lost_backup = w;
    // The name has the right form and stays inside the project, so the guard lets it through and
    // the read fails instead: Io, not InvalidInput.
    lost_backup.backup = ".kiv/local/backups/20231213/" + std::string(32, '0');
    // The messages follow the order of the checks. A failed status is refused whatever the file
    // holds, an unknown one is compared with before, and then the file's hash must equal after. A
    // deleted file has no hash, so it counts as changed. A missing backup matters only once v2 is
    // found in place.
    const Case cases[] = {
        {"failed write", failed, "v2", ErrorKind::InvalidInput,
         "r.txt 这次写入没有成功，没有可还原的内容"},
        {"unknown, never landed", unknown, "v1", ErrorKind::InvalidInput,
         "r.txt 这次写入没有落盘，文件还是写入前的内容"},
        {"changed since", w, "v3", ErrorKind::InvalidInput,
         "r.txt 在这次写入之后又被改过，不能直接还原"},
        {"deleted since", w, "<none>", ErrorKind::InvalidInput,
         "r.txt 在这次写入之后又被改过，不能直接还原"},
        {"no backup", no_backup, "v2", ErrorKind::InvalidInput,
         "r.txt 写入前的内容没有备份，不能还原"},
        {"backup gone", lost_backup, "v2", ErrorKind::Io,
         "备份 .kiv/local/backups/20231213/00000000000000000000000000000000: No such file or "
         "directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file == "<none>") {
            fs::remove(abs("r.txt"));
        } else {
            write_file("r.txt", c.file);
        }
        auto before_lines = lines(NOON_UTC).size();
        expect_error(kernel_->revert(c.receipt, Writer::ai), c.kind, c.message);
        // A refusal comes before anything is logged.
        EXPECT_EQ(lines(NOON_UTC).size(), before_lines);
        if (c.file != "<none>") {
            EXPECT_EQ(tree_.read("r.txt"), c.file);
        }
    }
    // An unknown record whose content did land is undone like a written one.
    write_file("r.txt", "v2");
    // The hash of v2 equals after and not before, which is how an unknown write is seen to have
    // landed.
    auto landed = kernel_->revert(unknown, Writer::ai);
    ASSERT_TRUE(landed.has_value()) << landed.error().message;
    EXPECT_EQ(tree_.read("r.txt"), "v1");
    EXPECT_EQ(tree_.read(backup), "v1");
}

TEST_F(RevertTest, TargetTooLargeToCompareIsRefusedAndLeftAsItIs) {
    write_file("r.txt", "v1");
    Receipt written = must_write("r.txt", "v2");
    Receipt created = must_write("new.txt", "n");
    // One receipt would be restored from its backup, the other undone by deletion. The size error
    // comes ahead of that fork, so both get the same message.
    for (const Receipt& r : {written, created}) {
        SCOPED_TRACE(r.path);
        // One byte past the limit of 1073741824, which is 2^30. truncate sets the length without
        // writing the bytes.
        const auto size = static_cast<off_t>(ide_kiv_project::MAX_WRITE_READ_BYTES + 1);
        ASSERT_EQ(::truncate(abs(r.path).c_str(), size), 0);
        auto before_lines = lines(NOON_UTC).size();
        expect_error(kernel_->revert(r, Writer::ai), ErrorKind::Io,
                     ide_vfs::path::display(abs(r.path).native()) +
                         ": file is larger than 1073741824 bytes");
        EXPECT_EQ(lines(NOON_UTC).size(), before_lines);
        EXPECT_EQ(fs::file_size(abs(r.path)), static_cast<std::uintmax_t>(size));
    }
}

TEST_F(RevertTest, SecondRevertIsRefusedAsChangedSince) {
    write_file("twice.txt", "one");
    Receipt w = must_write("twice.txt", "two");
    ASSERT_TRUE(kernel_->revert(w.id, Writer::ai).has_value());
    // The undo was logged under a new id, so w is still found as written, but the file now holds
    // "one" and its hash is no longer w's after.
    expect_error(kernel_->revert(w.id, Writer::ai), ErrorKind::InvalidInput,
                 "twice.txt 在这次写入之后又被改过，不能直接还原");
}

TEST_F(RevertTest, EditedAndEditedBackCountsAsUnchanged) {
    write_file("e.txt", "one");
    Receipt w = must_write("e.txt", "two");
    write_file("e.txt", "three");
    write_file("e.txt", "two");
    // Only the hash is compared, not file times.
    ASSERT_TRUE(kernel_->revert(w.id, Writer::ai).has_value());
    EXPECT_EQ(tree_.read("e.txt"), "one");
}

TEST_F(RevertTest, LastRecordDecidesAndUnknownThatNeverLandedIsRefused) {
    write_file("u.txt", "before");
    Receipt w = must_write("u.txt", "after");
    write_file("u.txt", "before"); // as if the replacement never happened
    Receipt stuck = w;
    stuck.status = ReceiptStatus::unknown;
    append(stuck); // now the last record of the id
    // The file's hash equals before, so the unknown status is read as a write that never landed.
    expect_error(kernel_->revert(w.id, Writer::ai), ErrorKind::InvalidInput,
                 "u.txt 这次写入没有落盘，文件还是写入前的内容");
}

TEST_F(RevertTest, RevertNeverCarriesAConfirmation) {
    // The write was confirmed, but a revert goes through the check again with confirmed false, so
    // deleting the same file stops there.
    Receipt w = must_write(".kiv/project.toml", "schema = 1\n", Writer::ai, confirmed_options());
    expect_error(kernel_->revert(w.id, Writer::ai), ErrorKind::InvalidInput, "需要确认：工程配置");
    EXPECT_TRUE(tree_.exists(".kiv/project.toml"));

    write_file("kiv/dev/配置/t.lua", "old");
    // The writer who reverts is judged, not the one who wrote: converter may write this file, ai
    // may not.
    Receipt product = must_write("kiv/dev/配置/t.lua", "new", Writer::converter);
    expect_error(kernel_->revert(product.id, Writer::ai), ErrorKind::PermissionDenied,
                 "不能写入 kiv/dev/配置/t.lua：转表产物不手写：改源表后转表");
    EXPECT_EQ(tree_.read("kiv/dev/配置/t.lua"), "new");
}

TEST_F(RevertTest, IdsAreLookedUpInTheLastSixtyDays) {
    // The 60 days include today, so the cut-off is 59 days back and r59 lies in the oldest file
    // read. Its failed status gives an error other than NotFound, which shows that it was found.
    Receipt old59 = make_receipt("r59", NOON_UTC - 59 * DAY_MS, "gone.txt", ReceiptStatus::failed);
    Receipt old60 = old59;
    old60.id = "r60";
    old60.time_ms = NOON_UTC - 60 * DAY_MS;
    write_file(".kiv/local/receipts/" + day(old59.time_ms) + ".jsonl", receipt_line(old59) + "\n");
    write_file(".kiv/local/receipts/" + day(old60.time_ms) + ".jsonl", receipt_line(old60) + "\n");
    // Found (and refused for its status) versus not found at all.
    expect_error(kernel_->revert("r59", Writer::ai), ErrorKind::InvalidInput,
                 "gone.txt 这次写入没有成功，没有可还原的内容");
    expect_error(kernel_->revert("r60", Writer::ai), ErrorKind::NotFound,
                 "找不到回执 r60（只查最近 60 天）");
    expect_error(kernel_->revert("", Writer::ai), ErrorKind::NotFound,
                 "找不到回执 （只查最近 60 天）");
    expect_error(kernel_->revert("r59 ", Writer::ai), ErrorKind::NotFound,
                 "找不到回执 r59 （只查最近 60 天）");
}

TEST_F(RevertTest, ReceiptsNeverLeadOutsideTheProject) {
    kiv_test::FixtureTree outside({{"secret.txt", "outside content"}, {"dir/x.txt", "x"}});
    write_file("in.txt", "inside");
    tree_.symlink("link", outside.root().native());
    tree_.symlink("linkfile.txt", outside.path("secret.txt"));
    // A backup directory of a day that is really a link out of the project.
    fs::create_directories(abs(".kiv/local/backups"));
    tree_.symlink(".kiv/local/backups/20231212", outside.root().native());

    const std::string secret_hash = sha256("outside content");
    // The first 32 of the hash's 64 digits make a file name that backup_form accepts.
    const std::string hex32 = secret_hash.substr(0, 32);
    auto made = [&](std::string path, std::optional<std::string> before,
                    std::optional<std::string> after, std::optional<std::string> backup) {
        Receipt r = make_receipt("evil", NOON_UTC, std::move(path), ReceiptStatus::written);
        r.before = std::move(before);
        r.after = std::move(after);
        r.backup = std::move(backup);
        return r;
    };
    struct Case {
        Receipt receipt;
        std::string message;
    };
    const std::string path_msg = " 不在工程目录内，不能还原";
    // Where the target exists, after holds its true hash, so the content comparison would agree
    // and the path guard has to refuse. "./in.txt" stays inside, yet a "." part is never accepted.
    // "link/secret.txt" is plainly relative and is caught only by following the link. With the
    // NUL, a system call would see just in.txt; the lengths 9 and 28 keep the NUL and the text
    // after it in the literals.
    const Case cases[] = {
        // A created-file record whose target lies outside: would delete it.
        {made(outside.path("secret.txt"), std::nullopt, secret_hash, std::nullopt),
         "回执里的路径 " + outside.path("secret.txt") + path_msg},
        {made("../" + outside.root().filename().native() + "/secret.txt", std::nullopt, secret_hash,
              std::nullopt),
         "回执里的路径 ../" + outside.root().filename().native() + "/secret.txt" + path_msg},
        {made("a/../../x", std::nullopt, std::nullopt, std::nullopt),
         "回执里的路径 a/../../x" + path_msg},
        {made("./in.txt", std::nullopt, sha256("inside"), std::nullopt),
         "回执里的路径 ./in.txt" + path_msg},
        {made("a/./b", std::nullopt, std::nullopt, std::nullopt), "回执里的路径 a/./b" + path_msg},
        {made("link/secret.txt", std::nullopt, secret_hash, std::nullopt),
         "回执里的路径 link/secret.txt" + path_msg},
        {made("link/dir/new.txt", std::nullopt, std::nullopt, std::nullopt),
         "回执里的路径 link/dir/new.txt" + path_msg},
        {made("linkfile.txt", std::nullopt, secret_hash, std::nullopt),
         "回执里的路径 linkfile.txt" + path_msg},
        {made(std::string("in.txt\0/x", 9), std::nullopt, sha256("inside"), std::nullopt),
         std::string("回执里的路径 in.txt\0/x", 28) + path_msg},
        // Backups that would be read from outside and written into the project.
        {made("in.txt", secret_hash, sha256("inside"), outside.path("secret.txt")),
         "回执里的备份 " + outside.path("secret.txt") + " 不是本工程的备份文件，不能还原"},
        {made("in.txt", secret_hash, sha256("inside"), ".kiv/local/backups/20231213/../../../../x"),
         "回执里的备份 .kiv/local/backups/20231213/../../../../x 不是本工程的备份文件，不能还原"},
        {made("in.txt", secret_hash, sha256("inside"), ".kiv/local/backups/2023121/" + hex32),
         "回执里的备份 .kiv/local/backups/2023121/" + hex32 + " 不是本工程的备份文件，不能还原"},
        {made("in.txt", secret_hash, sha256("inside"),
              ".kiv/local/backups/20231213/" + secret_hash),
         "回执里的备份 .kiv/local/backups/20231213/" + secret_hash +
             " 不是本工程的备份文件，不能还原"},
        {made("in.txt", secret_hash, sha256("inside"),
              ".kiv/local/backups/20231213/ABCDEF" + hex32.substr(6)),
         "回执里的备份 .kiv/local/backups/20231213/ABCDEF" + hex32.substr(6) +
             " 不是本工程的备份文件，不能还原"},
        {made("in.txt", secret_hash, sha256("inside"), ".kiv/local/backups/20231212/secret.txt"),
         "回执里的备份 .kiv/local/backups/20231212/secret.txt 不是本工程的备份文件，不能还原"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expect_error(kernel_->revert(c.receipt, Writer::human), ErrorKind::InvalidInput, c.message);
        // The same through the id form, from the log.
        fs::remove_all(abs(".kiv/local/receipts"));
        // The record is logged and parsed back, so even the path with a NUL must survive the round
        // trip for the message to match. Clearing the log first leaves this as the only record
        // under the shared id.
        append(c.receipt);
        expect_error(kernel_->revert("evil", Writer::human), ErrorKind::InvalidInput, c.message);
    }
    // The day directory link with a well-formed name is refused too.
    fs::copy_file(outside.path("secret.txt"), outside.path(hex32));
    // The form is right here, so only resolving the path shows that the day folder leads outside.
    // The copy ensures that there is a file to be read.
    expect_error(kernel_->revert(made("in.txt", secret_hash, sha256("inside"),
                                      ".kiv/local/backups/20231212/" + hex32),
                                 Writer::human),
                 ErrorKind::InvalidInput,
                 "回执里的备份 .kiv/local/backups/20231212/" + hex32 +
                     " 不是本工程的备份文件，不能还原");
    EXPECT_EQ(outside.read("secret.txt"), "outside content");
    EXPECT_EQ(outside.read("dir/x.txt"), "x");
    EXPECT_FALSE(outside.exists("dir/new.txt"));
    EXPECT_EQ(tree_.read("in.txt"), "inside");

    // Links that stay inside the project are followed as before.
    write_file("real/t.txt", "one");
    tree_.symlink("alias", "real");
    Receipt w = must_write("alias/t.txt", "two");
    ASSERT_TRUE(kernel_->revert(w.id, Writer::ai).has_value());
    EXPECT_EQ(tree_.read("real/t.txt"), "one");
}

TEST_F(RevertTest, FailedDeletionLeavesFileBackupAndFailedReceipt) {
    // Root is not bound by mode bits, so the revert runs as an unprivileged user. ro can be read
    // but not written, which makes just the unlink fail. The places under .kiv/local are opened up
    // because the backup and the first log line must succeed before the deletion is tried.
    fs::permissions(tree_.root(), static_cast<fs::perms>(0755));
    Receipt w = must_write("ro/made.txt", "content");
    fs::permissions(abs("ro"), static_cast<fs::perms>(0755));
    fs::permissions(abs(".kiv"), static_cast<fs::perms>(0755));
    fs::permissions(abs(".kiv/local"), static_cast<fs::perms>(0777));
    fs::permissions(abs(".kiv/local/receipts"), static_cast<fs::perms>(0777));
    fs::permissions(abs(".kiv/local/receipts/20231213.jsonl"), static_cast<fs::perms>(0666));
    // The code returned tells which check failed; 0 means that all held.
    int status = kiv_test::run_as_nobody([&] {
        auto got = kernel_->revert(w.id, Writer::mcp);
        if (got.has_value()) return 1;
        if (got.error().kind != ErrorKind::Io) return 2;
        if (got.error().message != "Permission denied (os error 13)") return 3;
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(tree_.read("ro/made.txt"), "content");
    auto listed = kernel_->receipts(1);
    ASSERT_EQ(listed.size(), 2u);
    // now_ has not moved, so both receipts have the same time and no fixed order in the listing;
    // the deletion is picked by id.
    const Receipt& del = listed[0].id == w.id ? listed[1] : listed[0];
    EXPECT_EQ(del.status, ReceiptStatus::failed);
    EXPECT_EQ(del.error, "Permission denied (os error 13)");
    ASSERT_TRUE(del.backup.has_value());
    EXPECT_EQ(tree_.read(*del.backup), "content");
}

} // namespace
} // namespace ide_kiv_project_test
