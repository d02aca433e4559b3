/*
 * Runs the workspace commands on projects made on disk and looks at the reply as text, at the
 * bytes left in the file and at the save jobs put on the worker's channel. A strip that removes a
 * mark must change the file and send one job for it; a refused one must leave the file as it was.
 * The tests differ in what stands in the way: bad arguments, a protected area, paths and links out
 * of the project, names that don't resolve, and files too big or of the wrong kind.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ide-core/clock.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "kiv-ls/lua/loaded_testing.hpp"

namespace kiv_ls::state {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// "ok" for null, "code message" for an error.
std::string show_reply(const transport::Reply& reply) {
    // A value other than null is dumped rather than hidden, so an unexpected payload shows up in
    // the failed comparison.
    if (reply) return reply->is_null() ? "ok" : reply->dump();
    return std::to_string(reply.error().code) + " " + reply.error().message;
}

// Holds the channel that the state's worker handle sends to. The test takes the jobs out itself,
// so no check is run on them.
struct Worker {
    std::shared_ptr<ide_core::Channel<diag::Job>> jobs =
        std::make_shared<ide_core::Channel<diag::Job>>();
    // The paths of the save jobs already sent.
    std::vector<std::string> saved() {
        // Empties the channel, so a second call returns only what was sent in between. A job of
        // another kind makes std::get throw and fails the test.
        std::vector<std::string> out;
        ide_core::SteadyClock clock;
        // The deadline is the present moment: queued jobs are taken, and an empty channel ends the
        // loop without waiting.
        while (auto job = jobs->receive_until(clock, clock.now()))
            out.push_back(std::get<diag::job::Saved>(*job).path);
        return out;
    }
};

std::size_t files_below(const fs::path& dir) {
    // The iterator would throw on a missing directory, and the tests count files in places that
    // exist only after a first write.
    if (!fs::exists(dir)) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        n += e.is_regular_file();
    return n;
}

TEST(Commands, ArgumentsAndProjectAreCheckedFirst) {
    kiv_ls_test::LoadedState s({});
    auto run = [&](const std::string& command, std::vector<json> args) {
        return show_reply(s.state.execute_command(command, args));
    };
    // The arguments are nonsense on purpose, because this command answers before it looks at them.
    EXPECT_EQ(run("kiv.showSites", {json::object(), 3}), "ok");
    // -32803 is the protocol's code for a failed request and -32602 the one for invalid
    // parameters.
    EXPECT_EQ(run("kiv.nope", {}), "-32803 未知命令 kiv.nope");
    EXPECT_EQ(run("KIV.stripBom", {}), "-32803 未知命令 KIV.stripBom");
    EXPECT_EQ(run("kiv.stripBom", {}), "-32602 缺少文件");
    EXPECT_EQ(run("kiv.stripBom", {7}), "-32602 缺少文件");
    EXPECT_EQ(run("kiv.stripBom", {"https://x/a.lua"}), "-32602 不是文件 URI");
    // Only the code is compared; the wording of the error for a missing file is left open here.
    EXPECT_EQ(run("kiv.stripBom", {s.uri("missing.lua")}).substr(0, 7), "-32803 ");
    s.state.loaded.reset();
    // With the project gone the first command still succeeds, while the second passes its argument
    // checks and then stops for want of a project.
    EXPECT_EQ(run("kiv.showSites", {}), "ok");
    EXPECT_EQ(run("kiv.stripBom", {s.uri("a.lua")}), "-32803 不是 kiv 工程");
}

TEST(Commands, StripBomWritesThroughTheKernel) {
    const std::string bom = "\xEF\xBB\xBF";
    kiv_ls_test::LoadedState s({
        {"S/dev/业务/a.lua", bom + "x = 1\n"},
        {"S/dev/业务/only.lua", bom},
        {"S/dev/业务/twice.lua", bom + bom + "y\n"},
        {"S/dev/业务/plain.lua", "z\n"},
        {"S/main/fw.lua", bom + "fw\n"},
    });
    Worker worker;
    // The command reports a save only if a worker is set, so this has to come before the first
    // strip.
    s.state.worker.emplace(worker.jobs);
    const fs::path local = s.tree->root() / ".kiv/local";
    auto strip = [&](const std::string& rel) {
        return show_reply(s.state.execute_command("kiv.stripBom", {s.uri(rel)}));
    };

    // Without a mark the command returns before it writes, which is why no file appears and no job
    // is sent.
    EXPECT_EQ(strip("S/dev/业务/plain.lua"), "ok");
    EXPECT_EQ(files_below(local), 0u) << "no write, no receipt";
    EXPECT_TRUE(worker.saved().empty());

    struct Case {
        std::string rel;
        std::string after;
    };
    // Exactly one mark goes. The doubled one shrinks from 8 bytes to 5 and still starts with a
    // mark; the file that held nothing else stays, with no bytes.
    const Case cases[] = {
        {"S/dev/业务/a.lua", "x = 1\n"},
        {"S/dev/业务/only.lua", ""},
        {"S/dev/业务/twice.lua", bom + "y\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip(c.rel), "ok") << c.rel;
        EXPECT_EQ(s.tree->read(c.rel), c.after) << c.rel;
        // Each call empties the channel, so every round must see its own path and no other.
        EXPECT_EQ(worker.saved(), std::vector<std::string>{s.path(c.rel)}) << c.rel;
    }
    // The three writes share one receipt file, while the number of backups is only bounded from
    // below.
    EXPECT_EQ(files_below(local / "receipts"), 1u);
    EXPECT_GE(files_below(local / "backups"), 1u);

    // The kernel's refusal is passed on and no check is asked for.
    EXPECT_EQ(strip("S/main/fw.lua"),
              "-32803 不能写入 S/main/fw.lua：kiv 框架区，只能通过 kiv 更新写入");
    EXPECT_EQ(s.tree->read("S/main/fw.lua"), bom + "fw\n");
    EXPECT_TRUE(worker.saved().empty());
}

TEST(Commands, StripBomRefusesPathsLeavingTheProject) {
    const std::string bom = "\xEF\xBB\xBF";
    kiv_ls_test::LoadedState s({{"S/dev/业务/a.lua", bom + "x\n"}});
    // A file beside the project that a URI with ".." components would reach.
    const fs::path outside =
        s.tree->root().parent_path() / (s.tree->root().filename().string() + "-x");
    fs::create_directories(outside);
    const std::string victim = (outside / "y.lua").string();
    { std::ofstream(victim) << bom << "keep\n"; }
    const std::string uri = s.uri("S/dev") + "/../../" + outside.filename().string() + "/y.lua";
    auto got = show_reply(s.state.execute_command("kiv.stripBom", {uri}));
    // The two ends of the message are compared separately because the middle holds the folder name
    // made for this run.
    EXPECT_TRUE(got.starts_with("-32803 不能写入 S/dev/../../")) << got;
    EXPECT_TRUE(got.ends_with("/y.lua：不在工程目录内")) << got;
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bom + "keep\n");
    // A "." component is refused as well, although the file exists in the project; the message
    // shows the path without it.
    EXPECT_EQ(show_reply(s.state.execute_command("kiv.stripBom", {s.uri("S/dev/./业务/a.lua")})),
              "-32803 不能写入 S/dev/业务/a.lua：不在工程目录内");
    // The folder lies beside the tree, not in it, so the test removes it itself.
    fs::remove_all(outside);
}

// A link in the last step is followed before anything is read: one that leads out of the
// project is refused as any path out of it; one that stays inside writes its target as before.
TEST(Commands, StripBomThroughLinks) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        const char* link; // made in the project
        bool out;         // to the outside file, else to "S/dev/real/b.lua" or its folder
        bool folder;
        const char* via; // the path the URI names
        const char* answer;
        const char* changed; // the project file that loses its mark, if any
    };
    const Case cases[] = {
        {"absolute file link out", "S/dev/link.lua", true, false, "S/dev/link.lua",
         "-32803 不能写入 S/dev/link.lua：不在工程目录内", nullptr},
        {"file link inside", "S/dev/in.lua", false, false, "S/dev/in.lua", "ok",
         "S/dev/real/b.lua"},
        {"folder link inside", "S/dev/lnk", false, true, "S/dev/lnk/b.lua", "ok",
         "S/dev/real/b.lua"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new tree, so a mark stripped in one round is back in the next.
        kiv_ls_test::LoadedState s({{"S/dev/real/b.lua", bom + "b\n"}});
        const fs::path outside =
            s.tree->root().parent_path() / (s.tree->root().filename().string() + "-out");
        fs::create_directories(outside);
        const std::string victim = (outside / "y.lua").string();
        { std::ofstream(victim) << bom << "keep\n"; }
        // "out" is tested first, so "folder" matters only for links that stay inside.
        const std::string to = c.out      ? victim
                               : c.folder ? s.tree->path("S/dev/real")
                                          : s.tree->path("S/dev/real/b.lua");
        s.tree->symlink(c.link, to);
        EXPECT_EQ(show_reply(s.state.execute_command("kiv.stripBom", {s.uri(c.via)})), c.answer);
        std::ifstream in(victim);
        // The outside file is compared in every case, for links that stay inside too.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bom + "keep\n");
        EXPECT_EQ(s.tree->read("S/dev/real/b.lua"), c.changed ? "b\n" : bom + "b\n");
        if (c.changed) {
            // The write must go through the link to its target and not put a regular file in the
            // link's place.
            EXPECT_TRUE(fs::is_symlink(s.tree->root() / c.link));
        }
        fs::remove_all(outside);
    }
}

// What cannot be looked at inside the project says why in the system's words, as a read of
// it would.
TEST(Commands, StripBomSaysTheSystemsErrorForWhatCannotBeResolved) {
    kiv_ls_test::LoadedState s({{"S/dev/real/b.lua", std::string("b\n")}});
    // The link's folder exists but the file it names doesn't, so resolving it fails with "No such
    // file".
    s.tree->symlink("S/dev/gone.lua", s.tree->path("S/dev/real/none.lua"));
    // The second name has 304 bytes with its extension, past the 255 that Linux file systems
    // commonly allow for one name.
    const std::pair<std::string, std::string> cases[] = {
        {"S/dev/gone.lua", "-32803 No such file or directory (os error 2)"},
        {"S/dev/" + std::string(300, 'n') + ".lua", "-32803 File name too long (os error 36)"},
    };
    for (const auto& [rel, answer] : cases)
        EXPECT_EQ(show_reply(s.state.execute_command("kiv.stripBom", {s.uri(rel)})), answer) << rel;
    EXPECT_EQ(s.tree->read("S/dev/real/b.lua"), "b\n");
}

TEST(Commands, StripBomRefusesAFilePastItsBoundAndLeavesItAlone) {
    const std::string bom = "\xEF\xBB\xBF";
    // What is no regular file (a FIFO, a folder) is opened without blocking and never read.
    enum class Made { PastBound, Fifo, Folder };
    // The bound follows the extension: the .lua row has the Lua bound and the .json row the data
    // one. The other rows need no bound or size, since their refusal names neither.
    const struct {
        const char* rel;
        Made made;
        std::uint64_t bound = 0;
        const char* shown = ""; // size in MB
    } cases[] = {
        {"S/dev/业务/big.lua", Made::PastBound, ide_kiv_project::MAX_LUA_FILE_BYTES, "16.1"},
        {"S/dev/导出/big.json", Made::PastBound, ide_kiv_project::MAX_DATA_FILE_BYTES, "64.1"},
        {"S/dev/业务/fifo.lua", Made::Fifo},
        {"S/dev/业务/folder.lua", Made::Folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        // The project is loaded while the path still holds a small regular file; it is enlarged or
        // swapped only afterwards.
        kiv_ls_test::LoadedState s({{c.rel, bom + "x\n"}});
        Worker worker;
        s.state.worker.emplace(worker.jobs);
        const std::string path = s.path(c.rel);
        std::string refusal;
        if (c.made == Made::PastBound) {
            // Sparse: one byte past the bound costs no disk and, refused from its size, no read.
            fs::resize_file(path, c.bound + 1);
            // The shift by 20 turns bytes into MB. One byte over the bound is shown as a tenth
            // more, 16.1 against 16, so the size and the limit never read the same.
            refusal =
                fmt::format("{} 太大（{} MB，超过 {} MB），没有改动", path, c.shown, c.bound >> 20);
        } else {
            fs::remove(path);
            // Asserted because without the FIFO the path would be missing and the command would
            // meet a different error.
            if (c.made == Made::Fifo)
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            else
                fs::create_directory(path);
            refusal = fmt::format("{} 不是普通文件，没有改动", path);
        }
        EXPECT_EQ(show_reply(s.state.execute_command("kiv.stripBom", {s.uri(c.rel)})),
                  "-32803 " + refusal);
        if (c.made == Made::PastBound) {
            EXPECT_EQ(fs::file_size(path), c.bound + 1);
            std::ifstream in(path, std::ios::binary);
            // Three bytes of mark and two of text are all that was written. The rest is the hole
            // left by the resize, so it isn't read back.
            std::string head(5, '\0');
            in.read(head.data(), 5);
            EXPECT_EQ(head, bom + "x\n");
        } else {
            // The path must still be the same kind of node. Its content isn't looked at, since
            // opening a FIFO for reading would block the test.
            EXPECT_EQ(fs::is_fifo(path), c.made == Made::Fifo);
            EXPECT_EQ(fs::is_directory(path), c.made == Made::Folder);
        }
        EXPECT_EQ(files_below(s.tree->root() / ".kiv/local"), 0u) << "no write, no receipt";
        EXPECT_TRUE(worker.saved().empty());
    }
}

} // namespace
} // namespace kiv_ls::state
