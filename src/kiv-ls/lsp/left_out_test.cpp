#include "kiv-ls/lsp/left_out.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fixture_tree.hpp"
#include "ide-kiv-api/whole_file.hpp"

namespace kiv_ls::left_out {
namespace {

namespace whole_file = ide_kiv_api::whole_file;

class Said final : public Notifier {
public:
    void notify(std::string_view, const nlohmann::json& params) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(params.at("message").get<std::string>());
    }
    std::size_t take() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {}).size();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// A path is said once while it stays as it is, its sheets each once; said again once it
// changed on disk, or once a read of it stayed within bounds that the one said could not have.
TEST(LeftOut, SaidOnceWhileUnchangedAndAgainOnceChangedOrReadWithin) {
    kiv_test::FixtureTree tree({{"表.xlsx", "x"}, {"tguide.lua", "x"}});
    const std::filesystem::path book = tree.path("表.xlsx"), guide = tree.path("tguide.lua");
    constexpr std::uint64_t MIB = 1 << 20;
    const auto sheet = [&](const char* name) {
        return whole_file::LeftOut{book, 200 * MIB, 128 * MIB, name, "共享字符串"};
    };
    const whole_file::LeftOut big_guide{guide, 20 * MIB, 16 * MIB};
    const struct {
        const char* step;
        std::function<void()> run;
        std::size_t said;
    } steps[] = {
        {"first sheet", [&] { whole_file::report_left_out(sheet("甲")); }, 1},
        {"first sheet again", [&] { whole_file::report_left_out(sheet("甲")); }, 0},
        {"second sheet", [&] { whole_file::report_left_out(sheet("乙")); }, 1},
        {"file", [&] { whole_file::report_left_out(big_guide); }, 1},
        {"a full pass over unchanged files",
         [&] {
             whole_file::report_left_out(sheet("甲"));
             whole_file::report_left_out(sheet("乙"));
             whole_file::report_left_out(big_guide);
         },
         0},
        {"the workbook changed on disk",
         [&] {
             std::ofstream(book, std::ios::app) << "y";
             whole_file::report_left_out(sheet("甲"));
             whole_file::report_left_out(sheet("乙"));
         },
         2},
        {"read whole in between",
         [&] {
             whole_file::report_read_within(book, whole_file::WHOLE_WORKBOOK);
             whole_file::report_left_out(sheet("甲"));
         },
         1},
        {"read within a larger bound proves nothing",
         [&] {
             whole_file::report_read_within(guide, 32 * MIB);
             whole_file::report_left_out(big_guide);
         },
         0},
        {"read within a smaller bound",
         [&] {
             whole_file::report_read_within(guide, MIB);
             whole_file::report_left_out(big_guide);
         },
         1},
    };
    auto said = std::make_shared<Said>();
    report_to(said);
    for (const auto& s : steps) {
        s.run();
        EXPECT_EQ(said->take(), s.said) << s.step;
    }
    whole_file::set_left_out_reporter({});
}

TEST(LeftOut, ASheetLeftOutForTheSharedStringsNamesThem) {
    const whole_file::LeftOut left{"/p/表.xlsx", 500 * (1 << 20), 128 << 20, "道具", "共享字符串"};
    EXPECT_EQ(left_out_message(left),
              "kiv-ls: /p/表.xlsx 的工作表 道具 未检查：共享字符串太大（500.0 MB，超过 128 MB）");
    EXPECT_EQ(left_out_message({"/p/表.xlsx", (128 << 20) + 1, 128 << 20, "道具"}),
              "kiv-ls: /p/表.xlsx 的工作表 道具 太大（128.1 MB，超过 128 MB），未检查");
}

} // namespace
} // namespace kiv_ls::left_out
