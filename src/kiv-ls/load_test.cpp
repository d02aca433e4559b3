/*
 * Loads projects from temporary trees and checks the state left behind and the messages sent. Most
 * tests go through `initialized`, which also starts a worker; one calls `build` directly, twice
 * over the same files. Where a worker was started, its `finished()` future is taken while
 * `state.worker` still holds it, and waited on after the worker is dropped. Messages are read back
 * from a file the output writes to, or from a `Recorder` given to `left_out`, which is detached
 * again before the test ends.
 */
#include "kiv-ls/load.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "fixture_tree.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-rules/config.hpp"
#include "ide-kiv-rules/corpus.hpp"
#include "kiv-ls/lsp/left_out.hpp"
#include "kiv-ls/lsp/server.hpp"
#include "kiv-ls/state.hpp"
#include "time_scale.hpp"

namespace kiv_ls::load {
namespace {

using namespace std::chrono_literals;

// What this state sends to the editor is discarded, so tests using it look at the state itself or
// at a `Recorder`.
state::State fresh_state() {
    return state::State(
        std::make_shared<transport::Out>(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
}

TEST(Initialized, LoadsTheProjectStartsTheWorkerAndMarksOpenDocuments) {
    kiv_test::FixtureTree tree(
        {{".kiv/project.toml", "[roles]\nserver_kiv = \"Mir200/Envir/kiv\"\n"},
         {"Mir200/Envir/kiv/dev/a.lua", "local x = 1\n"}});
    state::State state = fresh_state();
    // Opened before the load and with a text other than the disk's, as an editor may do before the
    // project is ready.
    state.open(tree.path("Mir200/Envir/kiv/dev/a.lua"), "local y = 2\n", 1);
    state.flush(); // nothing to fold into yet
    state.root = tree.root().string();
    initialized(state);
    ASSERT_TRUE(state.loaded);
    EXPECT_TRUE(state.worker);
    EXPECT_TRUE(state.loaded->model.files.contains("Mir200/Envir/kiv/dev/a.lua"));
    // The model was built from the disk, so the open document has to be marked for its own text to
    // be folded in later.
    EXPECT_EQ(state.dirty.size(), 1u);
    // The worker's pass must not outlive the test's files and the process's statics.
    auto finished = state.worker->finished();
    // Dropping the worker also clears the pointer, which is why the future was fetched first.
    state.worker.reset();
    EXPECT_EQ(finished.wait_for(kiv_test::scaled(std::chrono::minutes(2))),
              std::future_status::ready);
}

TEST(Initialized, NothingWithoutARootOrAProject) {
    kiv_test::FixtureTree empty({{"readme.md", "x"}});
    // One state without a root, one whose root is a folder that holds no project; both must return
    // before a worker is spawned.
    for (std::optional<std::string> root :
         {std::optional<std::string>{}, std::optional<std::string>{empty.root().string()}}) {
        state::State state = fresh_state();
        state.root = root;
        initialized(state);
        EXPECT_FALSE(state.loaded);
        EXPECT_FALSE(state.worker);
    }
}

// The window/* messages among those a writer left in `file` (the ended worker may still
// have published).
std::vector<nlohmann::json> messages_in(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    // Binary and whole, because the lengths in the headers count bytes.
    const std::string all(std::istreambuf_iterator<char>(in), {});
    std::vector<nlohmann::json> out;
    for (std::size_t at = 0; (at = all.find("Content-Length: ", at)) != std::string::npos;) {
        // 16 is the length of "Content-Length: "; `stoul` stops at the carriage return after the
        // digits.
        const std::size_t length = std::stoul(all.substr(at + 16));
        // Skips the blank line that ends the header. For "Content-Length: 52" at offset 0 the
        // digits start at 16, the body at 22, and the next search at 74.
        const std::size_t body = all.find("\r\n\r\n", at) + 4;
        auto message = nlohmann::json::parse(all.substr(body, length));
        // A message without a method, such as a response, reads as "" and is passed over.
        if (message.value("method", "").starts_with("window/")) out.push_back(std::move(message));
        // Moves past the body, so that the same words inside a message are not taken for a header.
        at = body + length;
    }
    return out;
}

TEST(Initialized, AFailedBuildIsSaidToTheEditorAndTheServerGoesOn) {
    kiv_test::FixtureTree tree(
        {{".kiv/project.toml", "[roles]\nserver_kiv = \"Mir200/Envir/kiv\"\n"},
         {"Mir200/Envir/kiv/dev/a.lua", "local x = 1\n"}});
    const std::string sent = tree.path("sent");
    state::State state(std::make_shared<transport::Out>(
        ::open(sent.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)));
    state.root = tree.root().string();
    // Stays empty if the builder is never called, which the `ASSERT_TRUE` below tells apart from a
    // worker that did not end.
    std::optional<std::shared_future<void>> finished;
    const Builder failing = [&](const ide_kiv_project::KivProject&,
                                const std::optional<std::string>&,
                                const ide_kiv_model::KivModel::TreeVisitor*) -> Built {
        // `initialized` spawns the worker before it calls the builder and drops it when the
        // builder throws, so this is the moment to get its future.
        finished = state.worker->finished();
        throw std::bad_alloc();
    };
    // Goes through the server's handler because `initialized` rethrows: the handler is what turns
    // the exception into messages.
    server::handle_notification(
        state, "initialized", nlohmann::json::object(),
        [&](state::State& s, std::string_view, nlohmann::json) { initialized(s, failing); });
    EXPECT_FALSE(state.loaded);
    EXPECT_FALSE(state.worker);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->wait_for(kiv_test::scaled(std::chrono::minutes(2))),
              std::future_status::ready);

    // Any other notification that fails is logged, not shown; one that works says nothing.
    server::handle_notification(state, "textDocument/didSave", nullptr,
                                [](state::State&, std::string_view, nlohmann::json) {
                                    // A path in an error text may not be UTF-8.
                                    throw std::runtime_error("磁盘已满 /p/\xFF.lua");
                                });
    server::handle_notification(state, "textDocument/didOpen", nullptr,
                                [](state::State&, std::string_view, nlohmann::json) {});
    // In the order sent. A failed "initialized" gives two messages, one logged and one shown; the
    // failed save gives a log entry alone, with the byte that is not UTF-8 replaced by U+FFFD.
    // Type 1 is an error in LSP.
    const std::vector<nlohmann::json> expected = {
        {{"jsonrpc", "2.0"},
         {"method", "window/logMessage"},
         {"params", {{"message", "kiv-ls: initialized: std::bad_alloc"}, {"type", 1}}}},
        {{"jsonrpc", "2.0"},
         {"method", "window/showMessage"},
         {"params", {{"message", "kiv-ls: 项目加载失败：std::bad_alloc"}, {"type", 1}}}},
        {{"jsonrpc", "2.0"},
         {"method", "window/logMessage"},
         {"params",
          {{"message", "kiv-ls: textDocument/didSave: 磁盘已满 /p/\uFFFD.lua"}, {"type", 1}}}},
    };
    EXPECT_EQ(messages_in(sent), expected);
}

// Keeps each message as one line of text, the method and then its parameters. The lock lets a
// worker's thread report while the test's thread takes the list.
class Recorder final : public Notifier {
public:
    void notify(std::string_view method, const nlohmann::json& params) override {
        std::lock_guard lock(mutex_);
        sent_.push_back(std::string(method) + " " + params.dump());
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // Sorted because the order of reports is not part of what the tests check; the expected
        // lists are sorted the same way.
        std::sort(sent_.begin(), sent_.end());
        // Empties the list, so each call returns what came since the one before.
        return std::exchange(sent_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> sent_;
};

TEST(Build, EachFileLeftOutForItsSizeIsSaidOnce) {
    // Files to be grown must exist already, since `resize_file` does not create them. The FIFOs
    // and folders are made later and need only their parent folders here.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nserver_kiv = \"S\"\nclient_dev = \"C\"\n"},
        {".kiv/rules.toml", ""},
        {"S/main/version.lua", "version = \"1.0.0\"\n"},
        {"S/main/tguide.lua", ""},
        {"S/main/big.lua", ""},
        {"S/meta/kiv-meta.json", ""},
        {"S/doc/api.lua", ""},
        {"S/dev/a.lua", "local x = 1\n"},
        {"S/dev/公共/big.lua", ""},
        {"S/library/big.lua", ""},
        {"C/kiv/dev/public/big.lua", ""},
        {"C/scripts/game_config/cfg_item.lua", ""},
        {"C/scripts/game_config/", ""},
        {"MapInfo.txt", ""},
    });
    // Sparse, one byte past each bound: refused from their sizes, they cost nothing. What is
    // no regular file where a file is read (a FIFO, a folder) is opened without blocking and
    // never read.
    enum class Made { PastBound, Fifo, Folder };
    struct Left {
        const char* rel;
        Made made;
        // Used for `PastBound` alone; the message for a FIFO or a folder names no size.
        std::uint64_t bound = 0;
        // Rounded up to a tenth: one byte past 1 MB shows as 1.1, so the size never reads as equal
        // to its bound.
        const char* shown = ""; // size in MB
    };
    // Each entry stands for exactly one expected message, however many readers come across the
    // file.
    const Left left[] = {
        {".kiv/rules.toml", Made::PastBound, ide_kiv_project::MAX_CONFIG_FILE_BYTES, "1.1"},
        // Read twice, by the trigger catalog and by the framework's mode names.
        {"S/main/tguide.lua", Made::PastBound, ide_kiv_project::MAX_LUA_FILE_BYTES, "16.1"},
        {"S/main/big.lua", Made::PastBound, ide_kiv_project::MAX_LUA_FILE_BYTES, "16.1"},
        {"S/meta/kiv-meta.json", Made::PastBound, ide_kiv_project::MAX_DATA_FILE_BYTES, "64.1"},
        {"S/doc/api.lua", Made::PastBound, ide_kiv_project::MAX_LUA_FILE_BYTES, "16.1"},
        // The public libraries, scanned for their global names.
        {"S/dev/公共/big.lua", Made::PastBound, ide_kiv_project::MAX_LUA_FILE_BYTES, "16.1"},
        {"C/kiv/dev/public/big.lua", Made::PastBound, ide_kiv_project::MAX_LUA_FILE_BYTES, "16.1"},
        // The framework's own library, which the rules read for its names.
        {"S/library/big.lua", Made::PastBound, ide_kiv_project::MAX_LUA_FILE_BYTES, "16.1"},
        {"C/scripts/game_config/cfg_item.lua", Made::PastBound,
         ide_kiv_project::MAX_DATA_FILE_BYTES, "64.1"},
        {"C/scripts/game_config/cfg_monster.lua", Made::Fifo},
        {"C/scripts/game_config/cfg_buff.lua", Made::Folder},
        // A Lua name of the framework's main and of a source, which no walk lists as a file,
        // and the engine library.
        {"S/main/fifo.lua", Made::Fifo},
        {"S/dev/fifo.lua", Made::Fifo},
        {"S/main/zaz996.lua", Made::Folder},
        {"MapInfo.txt", Made::PastBound, ide_kiv_project::MAX_DATA_FILE_BYTES, "64.1"},
    };
    std::vector<std::string> expected;
    for (const Left& l : left) {
        const std::string path = tree.path(l.rel);
        std::string message;
        switch (l.made) {
        case Made::PastBound:
            std::filesystem::resize_file(path, l.bound + 1);
            // The shift turns the bound into whole megabytes, so a bound of 16777216 bytes prints
            // as 16.
            message = fmt::format("kiv-ls: {} 太大（{} MB，超过 {} MB），未读取", path, l.shown,
                                  l.bound >> 20);
            break;
        case Made::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            message = fmt::format("kiv-ls: {} 不是普通文件，未读取", path);
            break;
        case Made::Folder:
            std::filesystem::create_directory(path);
            message = fmt::format("kiv-ls: {} 不是普通文件，未读取", path);
            break;
        }
        // Built with the same `dump()` as in `Recorder::notify`, so key order and escaping agree.
        // Type 2 is a warning in LSP.
        expected.push_back("window/logMessage " +
                           nlohmann::json{{"message", message}, {"type", 2}}.dump());
    }
    std::sort(expected.begin(), expected.end());
    auto recorder = std::make_shared<Recorder>();
    // Attached before the project is opened and built, or reports made on the way would be missed.
    left_out::report_to(recorder);
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    // The second pass reads the same unchanged files again and must add no message.
    for (int pass = 0; pass < 2; ++pass) {
        const Built built = build(*project, std::nullopt);
        EXPECT_TRUE(built.model.files.contains("S/dev/a.lua"));
        // A build without metadata still succeeds and leaves `meta` empty.
        EXPECT_FALSE(built.meta);
        // `build` runs no rules, so the test itself makes the reads that belong to them: this
        // library file and the rules' configuration below.
        EXPECT_FALSE(ide_kiv_rules::corpus::Corpus::read_lua(tree.path("S/library/big.lua")));
        const auto rules = ide_kiv_rules::config::read(tree.root());
        ASSERT_TRUE(rules);
        // Said as left out, and not again as unreadable.
        EXPECT_FALSE(rules->unreadable);
        // Compared within the loop, because `take()` clears the first pass's messages before the
        // second begins.
        EXPECT_EQ(recorder->take(), pass == 0 ? expected : std::vector<std::string>{}) << pass;
    }
    // Detaches the recorder, so that later tests do not report into it.
    ide_kiv_api::whole_file::set_left_out_reporter({});
}

TEST(Initialized, FilesOpeningTheProjectLeftOutAreSaidOnceWithTheOthers) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ""},
        {"Mir200/Envir/kiv/main/version.lua", ""},
        {"Mir200/Envir/kiv/dev/a.lua", "local x = 1\n"},
        {"C/kiv/main/version.lua", ""},
        {"C/scripts/", ""},
    });
    // The server's version file is read again by the metadata's load: still said once.
    const char* const big[] = {".kiv/project.toml", "Mir200/Envir/kiv/main/version.lua",
                               "C/kiv/main/version.lua"};
    std::vector<std::string> expected;
    for (const char* rel : big) {
        // One byte past the bound for configuration files, which holds for the version files too,
        // though they are Lua.
        std::filesystem::resize_file(tree.path(rel), ide_kiv_project::MAX_CONFIG_FILE_BYTES + 1);
        expected.push_back(
            "window/logMessage " +
            nlohmann::json{{"message", fmt::format("kiv-ls: {} 太大（1.1 MB，超过 1 MB），未读取",
                                                   tree.path(rel))},
                           {"type", 2}}
                .dump());
    }
    std::sort(expected.begin(), expected.end());
    auto recorder = std::make_shared<Recorder>();
    // `initialized` reports what opening the project left out before it starts the worker, so the
    // recorder has to be in place by now.
    left_out::report_to(recorder);
    state::State state = fresh_state();
    state.root = tree.root().string();
    initialized(state);
    ASSERT_TRUE(state.loaded);
    EXPECT_TRUE(state.loaded->model.files.contains("Mir200/Envir/kiv/dev/a.lua"));
    auto finished = state.worker->finished();
    state.worker.reset();
    EXPECT_EQ(finished.wait_for(kiv_test::scaled(std::chrono::minutes(2))),
              std::future_status::ready);
    // Taken once the worker has ended, so a file it reported a second time would show here as
    // well.
    EXPECT_EQ(recorder->take(), expected);
    ide_kiv_api::whole_file::set_left_out_reporter({});
    // With the reporter gone, nothing is said.
    ASSERT_EQ(state.loaded->project->left_out.size(), 3u);
    // The size check above shows that there are three entries to report, so the silence comes from
    // the missing reporter and not from an empty list.
    left_out::report(state.loaded->project->left_out);
    EXPECT_EQ(recorder->take(), std::vector<std::string>{});
}

} // namespace
} // namespace kiv_ls::load
