// The kernel's own files and its targets against links in the project's tree: what lies outside
// the project is never written through one, and links that stay inside work as before.

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <map>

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

} // namespace
} // namespace ide_kiv_project_test
