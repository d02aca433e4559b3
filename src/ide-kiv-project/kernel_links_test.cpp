// The kernel's own files and its targets against links in the project's tree: what lies outside
// the project is never written through one, and links that stay inside work as before.

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <map>
#include <optional>

#include "ide-kiv-project/hash.hpp"
#include "kernel_test_fixture.hpp"

namespace ide_kiv_project_test {
namespace {

using ide_kiv_project::kernel::sha256;

// Every file below `root` with its bytes, and every folder as "<dir>/": what "unchanged" means.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).native();
        if (it->is_directory()) {
            out[rel + "/"] = "";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

class KernelLinksTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        outside_.add({"f.txt", "outside\n"});
        outside_.add({"d/keep.txt", "keep\n"});
        write_file("client/a.lua", "old\n");
    }

    std::string today() const { return day(NOON_UTC); }
    std::string old_hash() const { return sha256("old\n").substr(0, 32); }

    kiv_test::FixtureTree outside_;
};

// The kernel's receipts and backups under a link that leads out, or in place of a regular
// file: the write fails before its target changes, and nothing outside changes.
TEST_F(KernelLinksTest, OwnFilesThatLeadOutStopTheWrite) {
    const std::string local = ".kiv/local/";
    const std::string receipts = local + "receipts/";
    const std::string backups = local + "backups/" + today() + "/";
    struct Case {
        const char* name;
        std::string folder; // made first
        std::string link;   // a link to `to` (empty: a FIFO at `fifo`)
        std::string to;
        std::string fifo;
    };
    const Case cases[] = {
        {"receipts day file a link out", receipts, receipts + today() + ".jsonl",
         outside_.path("f.txt"), ""},
        {"receipts folder a link out", local, local + "receipts", outside_.path("d"), ""},
        {"backups day folder a link out", local + "backups", local + "backups/" + today(),
         outside_.path("d"), ""},
        {"backup a link out", backups, backups + old_hash(), outside_.path("f.txt"), ""},
        {"receipts day file a FIFO", receipts, "", "", receipts + today() + ".jsonl"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = fmt::format("p{}/", ++n);
        write_file(at + "client/a.lua", "old\n");
        fs::create_directories(abs(at + c.folder));
        if (!c.link.empty()) tree_.symlink(at + c.link, c.to);
        if (!c.fifo.empty()) {
            ASSERT_EQ(::mkfifo(abs(at + c.fifo).c_str(), 0644), 0);
        }
        auto classifier = std::make_shared<const Classifier>(abs(at), roles_config());
        WriteKernel kernel(abs(at + ".kiv/local"), classifier);

        const auto before = snapshot(outside_.root());
        auto r = kernel.write(abs(at + "client/a.lua"), "new\n", Writer::human, WriteOptions{});
        EXPECT_FALSE(r);
        EXPECT_EQ(tree_.read(at + "client/a.lua"), "old\n");
        EXPECT_EQ(snapshot(outside_.root()), before);
    }
}

TEST_F(KernelLinksTest, OwnFolderLinkedInsideTheProjectServesAsBefore) {
    fs::create_directories(abs("keep/local"));
    fs::create_directories(abs(".kiv"));
    tree_.symlink(".kiv/local", "../keep/local");
    auto r = kernel_->write(abs("client/a.lua"), "new\n", Writer::human, WriteOptions{});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(tree_.read("client/a.lua"), "new\n");
    EXPECT_EQ(tree_.read("keep/local/backups/" + today() + "/" + old_hash()), "old\n");
    EXPECT_TRUE(tree_.exists("keep/local/receipts/" + today() + ".jsonl"));
}

// A target reached through a link: one that leads out is refused as a path out of the project,
// one that stays inside writes its target and keeps the link.
TEST_F(KernelLinksTest, TargetsThroughLinks) {
    write_file("client/real/b.lua", "b\n");
    tree_.symlink("client/out.lua", outside_.path("f.txt"));
    tree_.symlink("client/outdir", outside_.path("d"));
    tree_.symlink("client/in.lua", "a.lua");
    tree_.symlink("client/indir", "real");
    struct Case {
        const char* path;
        std::optional<std::string> refusal;
        const char* written; // the project file holding the new bytes
    };
    const Case cases[] = {
        {"client/out.lua", "不能写入 client/out.lua：不在工程目录内", nullptr},
        {"client/outdir/keep.txt", "不能写入 client/outdir/keep.txt：不在工程目录内", nullptr},
        {"client/outdir/new.lua", "不能写入 client/outdir/new.lua：不在工程目录内", nullptr},
        {"client/in.lua", std::nullopt, "client/a.lua"},
        {"client/indir/b.lua", std::nullopt, "client/real/b.lua"},
        {"client/indir/new/n.lua", std::nullopt, "client/real/new/n.lua"},
    };
    for (const auto& c : cases) {
        const auto before = snapshot(outside_.root());
        auto r = kernel_->write(abs(c.path), "new\n", Writer::human, WriteOptions{});
        EXPECT_EQ(snapshot(outside_.root()), before) << c.path;
        if (c.refusal) {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(r.error().message, *c.refusal);
            EXPECT_EQ(kernel_->check_inside(abs(c.path)).error().message, *c.refusal);
        } else {
            ASSERT_TRUE(r) << c.path << ": " << r.error().display();
            EXPECT_EQ(tree_.read(c.written), "new\n") << c.path;
            EXPECT_TRUE(kernel_->check_inside(abs(c.path))) << c.path;
        }
    }
    EXPECT_TRUE(fs::is_symlink(abs("client/in.lua")));
}

} // namespace
} // namespace ide_kiv_project_test
