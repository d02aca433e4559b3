#pragma once
// Shared by the write kernel's tests: a project tree with role directories, its kernel,
// and a test clock set to a known Beijing moment.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fixture_tree.hpp"
#include "ide-kiv-project/classify.hpp"
#include "ide-kiv-project/config.hpp"
#include "ide-kiv-project/kernel.hpp"
#include "ide-kiv-project/time.hpp"

namespace ide_kiv_project_test {

namespace fs = std::filesystem;
using ide_kiv_project::classify::Classifier;
using ide_kiv_project::classify::Zone;
using ide_kiv_project::kernel::Receipt;
using ide_kiv_project::kernel::ReceiptStatus;
using ide_kiv_project::kernel::Verdict;
using ide_kiv_project::kernel::WriteKernel;
using ide_kiv_project::kernel::WriteOptions;
using ide_kiv_project::kernel::Writer;

constexpr double DAY_MS = 86'400'000.0;
// 2023-12-13 20:00:00 in Beijing (12:00 UTC).
constexpr double NOON_UTC = 1702468800000.0;

// Roles that give every zone a place: kiv/ is the server framework, M2 the engine
// directory, M2/Envir the server data, client/ the client development tree.
inline ide_kiv_project::config::ProjectConfig roles_config() {
    ide_kiv_project::config::ProjectConfig config;
    config.name = "game";
    config.roles.server_kiv = "kiv";
    config.roles.server_m2 = "M2";
    config.roles.server_envir = "M2/Envir";
    config.roles.client_dev = "client";
    config.roles.config_src = "excel";
    config.roles.convert_tool = "convert";
    return config;
}

inline WriteOptions confirmed_options() {
    WriteOptions o;
    o.confirmed = true;
    return o;
}

inline WriteOptions round_options(std::string round) {
    WriteOptions o;
    o.round = std::move(round);
    return o;
}

// A record with the given leading members and every optional one absent.
inline Receipt make_receipt(std::string id, double ms, std::string path, ReceiptStatus status) {
    Receipt r;
    r.id = std::move(id);
    r.time_ms = ms;
    r.writer = Writer::human;
    r.path = std::move(path);
    r.zone = Zone::other;
    r.status = status;
    return r;
}

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        now_ = NOON_UTC;
        ide_kiv_project::time::set_clock_for_tests([this] { return now_; });
        make_kernel();
    }
    void TearDown() override { ide_kiv_project::time::reset_clock_for_tests(); }

    void make_kernel() {
        classifier_ = std::make_shared<const Classifier>(tree_.root(), roles_config());
        kernel_ = std::make_shared<const WriteKernel>(tree_.root() / ".kiv" / "local", classifier_);
    }

    fs::path abs(std::string_view rel) const { return tree_.root() / std::string(rel); }
    std::string day(double ms) const { return ide_kiv_project::time::day_stamp_of(ms); }
    fs::path receipts_file(double ms) const {
        return tree_.root() / ".kiv/local/receipts" / (day(ms) + ".jsonl");
    }

    // The raw lines of one day's receipts file.
    std::vector<std::string> lines(double ms) const {
        std::ifstream in(receipts_file(ms), std::ios::binary);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    void write_file(std::string_view rel, const std::string& bytes) {
        fs::create_directories(abs(rel).parent_path());
        std::ofstream out(abs(rel), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return 0xFFFF;
        return st.st_mode & 07777;
    }

    kiv_test::FixtureTree tree_;
    double now_ = NOON_UTC;
    std::shared_ptr<const Classifier> classifier_;
    std::shared_ptr<const WriteKernel> kernel_;
};

} // namespace ide_kiv_project_test
