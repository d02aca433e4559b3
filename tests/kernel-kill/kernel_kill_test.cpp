// A child writes large files through the kernel and is killed at random moments; after
// every kill the file holds one whole content and the receipt log still lists.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "fixture_tree.hpp"
#include "ide-kiv-project/classify.hpp"
#include "ide-kiv-project/config.hpp"
#include "ide-kiv-project/kernel.hpp"
#include "kill_contents.hpp"
#include "time_scale.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace kernel = ide_kiv_project::kernel;

constexpr int KILLS = 50;

// The child, killed and reaped when the guard goes, whatever the test's outcome.
class Child {
public:
    explicit Child(const std::string& root) {
        std::string program = KIV_KILL_CHILD;
        char* argv[] = {program.data(), const_cast<char*>(root.c_str()), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~Child() { kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // SIGKILL and reap; the wait status, or -1.
    int kill() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes in the receipt day files: grows when a write has begun.
std::uintmax_t receipt_bytes(const fs::path& local) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(local / "receipts", ec)) {
        total += e.file_size(ec);
    }
    return total;
}

// Waits until the child has appended its first receipt, so the kill below lands among the
// writes even on a slow, loaded machine where start-up alone can take longer than any delay.
bool wait_for_first_append(const fs::path& local, std::uintmax_t before) {
    auto deadline = std::chrono::steady_clock::now() + kiv_test::scaled(std::chrono::seconds(60));
    while (std::chrono::steady_clock::now() < deadline) {
        if (receipt_bytes(local) > before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool uuid_form(const std::string& id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (id[i] == '-')) return false;
    }
    return true;
}

TEST(KernelKill, FilesAndReceiptsSurviveSigkill) {
    const std::string& a = ide_kiv_project_test::content_a();
    const std::string& b = ide_kiv_project_test::content_b();
    const std::string hash_a = kernel::sha256(a);
    const std::string hash_b = kernel::sha256(b);

    kiv_test::FixtureTree tree;
    tree.add({"big.bin", a});
    const fs::path target = tree.root() / "big.bin";
    auto classifier = std::make_shared<const ide_kiv_project::classify::Classifier>(
        tree.root(), ide_kiv_project::config::ProjectConfig{});
    const kernel::WriteKernel reader(tree.root() / ".kiv" / "local", classifier);

    std::mt19937 rng(20231213);
    // A write of 4 MB takes about 0.1 to 0.2 s in the sanitizer build; counted from the first
    // receipt, the range spans the first write and a few more.
    std::uniform_int_distribution<int> delay_ms(0, 500);
    std::size_t mid_write_kills = 0;
    for (int round = 0; round < KILLS; ++round) {
        SCOPED_TRACE(round);
        const std::uintmax_t before = receipt_bytes(tree.root() / ".kiv" / "local");
        Child child(tree.root().native());
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(wait_for_first_append(tree.root() / ".kiv" / "local", before))
            << "the child never began a write";
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
        int status = child.kill();
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own with status " << status;

        const std::string now = slurp(target);
        ASSERT_TRUE(now == a || now == b)
            << "big.bin holds " << now.size() << " bytes of neither content";
        const std::string now_hash = now == a ? hash_a : hash_b;

        // Two days, so that a run across Beijing midnight still sees every record.
        auto listed = reader.receipts(2);
        for (const auto& r : listed) {
            EXPECT_TRUE(uuid_form(r.id)) << r.id;
            EXPECT_EQ(r.path, "big.bin");
            EXPECT_EQ(r.writer, kernel::Writer::human);
            EXPECT_TRUE(r.status == kernel::ReceiptStatus::unknown ||
                        r.status == kernel::ReceiptStatus::written);
            EXPECT_TRUE(r.after == hash_a || r.after == hash_b);
            EXPECT_TRUE(r.before == hash_a || r.before == hash_b);
            ASSERT_TRUE(r.backup.has_value());
            EXPECT_EQ(r.backup->size(), std::string(".kiv/local/backups/YYYYMMDD/").size() + 32);
        }
        // The newest record tells what the file must hold.
        if (!listed.empty()) {
            const auto& newest = listed.front();
            if (newest.status == kernel::ReceiptStatus::written) {
                EXPECT_EQ(newest.after, now_hash);
            } else {
                EXPECT_TRUE(newest.before == now_hash || newest.after == now_hash);
                ++mid_write_kills;
            }
        }
    }
    auto listed = reader.receipts(2);
    EXPECT_GT(listed.size(), 0u) << "no write ever finished before a kill";
    // Most kills land inside a write, which leaves an "unknown" record behind.
    EXPECT_GT(mid_write_kills, 0u);
    // Every stored backup is one of the two contents, whole.
    std::set<std::string> backups;
    for (const auto& r : listed)
        backups.insert(*r.backup);
    for (const auto& backup : backups) {
        const std::string saved = slurp(tree.root() / backup);
        EXPECT_TRUE(saved == a || saved == b) << backup;
    }
}

} // namespace
