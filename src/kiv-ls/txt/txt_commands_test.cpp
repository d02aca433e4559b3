/*
 * Pins down how load_commands and merge_commands combine the built-in table with a project's own
 * records. The loading cases lay out a fixture tree, pass its root and a recording notifier, then
 * compare the table that comes back with CommandDb::builtin() and check what was said. Messages
 * can arrive by two routes: through the notifier given to load_commands, or through the left-out
 * reporter installed with report_to, which has to be cleared again before the case ends. The merge
 * case works on small tables made by hand and touches no disk.
 */
#include "kiv-ls/txt/txt_commands.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "as_user.hpp"
#include "fixture_tree.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "kiv-ls/lsp/left_out.hpp"

namespace {

using ide_kiv_txt::commands::CommandDb;
using ide_kiv_txt::commands::CommandInfo;
using ide_kiv_txt::commands::CommandKind;
using kiv_ls::txt::load_commands;
using kiv_ls::txt::merge_commands;

// Keeps notifications in order of arrival, so a case can assert their number as well as their
// content. The payload is copied because `params` is only a reference for the length of the call.
struct CommandsRecorder : kiv_ls::Notifier {
    std::vector<std::pair<std::string, nlohmann::json>> sent;
    void notify(std::string_view method, const nlohmann::json& params) override {
        sent.emplace_back(std::string(method), params);
    }
};

// Index of a record by pointer subtraction. `record` must point into this same table's commands();
// null or a pointer into another table has no meaningful distance.
std::size_t position(const CommandDb& db, const CommandInfo* record) {
    return static_cast<std::size_t>(record - db.commands().data());
}

TEST(LoadCommands, WithoutAProjectFileTheBuiltinTableAlone) {
    kiv_test::FixtureTree tree({{".kiv/project.toml", ""}});
    // First round: no root at all. Second round: a root whose `.kiv` folder exists but holds no
    // command file.
    for (const std::optional<std::filesystem::path>& root :
         {std::optional<std::filesystem::path>{}, {tree.root()}}) {
        CommandsRecorder out;
        const CommandDb db = load_commands(root, out);
        EXPECT_EQ(db.commands(), CommandDb::builtin().commands());
        EXPECT_EQ(db.directives(), CommandDb::builtin().directives());
        EXPECT_EQ(db.source(), CommandDb::builtin().source());
        EXPECT_TRUE(out.sent.empty());
    }
}

TEST(LoadCommands, AProjectFilePastItsBoundIsLeftOutAndSaidOnce) {
    kiv_test::FixtureTree tree({{".kiv/txt-commands.json", ""}});
    // Sparse: refused from its size, it is never read.
    std::filesystem::resize_file(tree.path(".kiv/txt-commands.json"),
                                 ide_kiv_project::MAX_DATA_FILE_BYTES + 1);
    // Separate from `out`, so the reader's own message and one sent by load_commands itself cannot
    // be mistaken for each other.
    auto said = std::make_shared<CommandsRecorder>();
    kiv_ls::left_out::report_to(said);
    CommandsRecorder out;
    const CommandDb db = load_commands(tree.root(), out);
    // Cleared before the assertions: a failing ASSERT leaves the function at once and would
    // otherwise keep this recorder installed for later cases.
    ide_kiv_api::whole_file::set_left_out_reporter({});
    EXPECT_EQ(db.commands(), CommandDb::builtin().commands());
    EXPECT_TRUE(out.sent.empty()) << "no second message beside the one below";
    ASSERT_EQ(said->sent.size(), 1u);
    // The file is a single byte over the bound, yet the text says 64.1 MB against 64 MB: the size
    // is rounded up, so the two figures never look equal here.
    EXPECT_EQ(said->sent[0].second["message"], "kiv-ls: " + tree.path(".kiv/txt-commands.json") +
                                                   " 太大（64.1 MB，超过 64 MB），未读取");
}

TEST(LoadCommands, ProjectRecordReplacesInPlace) {
    kiv_test::FixtureTree tree(
        {{".kiv/txt-commands.json", R"({"commands": [{"name": "checklevel", "kind": "check"}]})"}});
    CommandsRecorder out;
    const CommandDb db = load_commands(tree.root(), out);
    EXPECT_TRUE(out.sent.empty());
    const CommandDb& builtin = CommandDb::builtin();
    // An equal size shows that the record took an existing place and was not appended.
    ASSERT_EQ(db.commands().size(), builtin.commands().size());
    const CommandInfo* record = db.command("CHECKLEVEL");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(position(db, record), position(builtin, builtin.command("CheckLevel")));
    // The whole record is swapped, not merged field by field: what the JSON omits becomes empty or
    // zero, whatever the built-in record held, and the source becomes "project".
    EXPECT_EQ(
        *record,
        (CommandInfo{"checklevel", CommandKind::Check, "", {}, 0, 0, false, "", "", "project"}));
}

TEST(LoadCommands, OtherKindAppendsAndLaterRecordsReplaceEarlierOnes) {
    kiv_test::FixtureTree tree({{".kiv/txt-commands.json", R"({"commands": [
        {"name": "SENDMSG", "kind": "check"},
        {"name": "NEWCMD", "kind": "action", "minArgs": 1, "source": "mine"},
        {"name": "newcmd", "kind": "action", "minArgs": 2},
        {"name": "NewCmd", "kind": "const"}
    ]})"}});
    CommandsRecorder out;
    const CommandDb db = load_commands(tree.root(), out);
    EXPECT_TRUE(out.sent.empty());
    const std::size_t n = CommandDb::builtin().commands().size();
    // Four records add three entries. The check SENDMSG finds no check of that name and lands at
    // n, NEWCMD lands at n + 1 and is then replaced there by newcmd, and the const NewCmd differs
    // in kind and lands at n + 2.
    ASSERT_EQ(db.commands().size(), n + 3);
    EXPECT_EQ(db.commands()[n].name, "SENDMSG");
    EXPECT_EQ(db.commands()[n + 1].name, "newcmd");
    EXPECT_EQ(db.commands()[n + 1].min_args, 2u);
    EXPECT_EQ(db.commands()[n + 2].kind, CommandKind::Const);
    // The action stays, but the check of its name wins the lookup.
    EXPECT_EQ(db.command("sendmsg"), &db.commands()[n]);
    EXPECT_EQ(db.command("SendMsg")->source, "project");
    EXPECT_EQ(db.commands()[position(db, db.command("give"))].name, "GIVE");
}

TEST(MergeCommands, FoldsAsciiLettersOnly) {
    // "Ä" and "ä" differ in bytes that ASCII folding leaves alone, so extra[0] is appended at
    // index 2, while "KILL" folds to "Kill" and replaces index 1.
    const CommandDb base = CommandDb::from_parts("s", {},
                                                 {CommandInfo{"ÄRGER", CommandKind::Const, ""},
                                                  CommandInfo{"Kill", CommandKind::Action, ""}});
    const CommandInfo extra[] = {CommandInfo{"ärger", CommandKind::Const, "x"},
                                 CommandInfo{"KILL", CommandKind::Action, "y"}};
    const CommandDb db = merge_commands(base, extra);
    ASSERT_EQ(db.commands().size(), 3u);
    EXPECT_EQ(db.commands()[0].name, "ÄRGER");
    EXPECT_EQ(db.commands()[1], extra[1]);
    EXPECT_EQ(db.commands()[2], extra[0]);
    EXPECT_EQ(db.source(), "s");
}

// Returns the message text only if exactly one window/logMessage of type 2 (a warning in LSP) was
// sent; otherwise a description of what came instead, so that a failed comparison prints its own
// cause.
std::string logged(const CommandsRecorder& out) {
    if (out.sent.size() != 1) return "sent " + std::to_string(out.sent.size()) + " messages";
    const auto& [method, params] = out.sent[0];
    if (method != "window/logMessage" || params.value("type", 0) != 2)
        return "wrong notification " + params.dump();
    return params.value("message", "");
}

TEST(LoadCommands, BadProjectFileIsLoggedAndLeftOut) {
    // Matched as prefixes, since the JSON parser's own wording follows in the first case. In the
    // last case record 0 is valid and record 1 is not: the one bad record rejects the whole file.
    const std::pair<const char*, const char*> cases[] = {
        {"", "kiv-ls: InvalidInput: .kiv/txt-commands.json 格式错误：invalid JSON: "},
        {"[]",
         "kiv-ls: InvalidInput: .kiv/txt-commands.json 格式错误：Extra: missing \"commands\""},
        {R"({"commands": [{"name": "X", "kind": "check"}, {"name": "Y"}]})",
         "kiv-ls: InvalidInput: .kiv/txt-commands.json 格式错误：Extra \"commands\": [1] "
         "CommandInfo: missing \"kind\""},
    };
    for (const auto& [bytes, message] : cases) {
        kiv_test::FixtureTree tree({{".kiv/txt-commands.json", bytes}});
        CommandsRecorder out;
        const CommandDb db = load_commands(tree.root(), out);
        EXPECT_TRUE(logged(out).starts_with(message)) << logged(out);
        // No record of a rejected file is used.
        EXPECT_EQ(db.commands(), CommandDb::builtin().commands()) << bytes;
    }
}

// A FIFO or a folder where the file is expected: opened without blocking, never read, and
// said once by its path, however often the table loads.
TEST(LoadCommands, AProjectFileThatIsNoFileIsLeftOutAndSaidOnce) {
    const char* const FILE = ".kiv/txt-commands.json";
    const struct {
        const char* name;
        // Must return void, because ASSERT_EQ inside the lambda leaves with a bare return. The
        // lambdas capture nothing, which lets them convert to a plain function pointer.
        void (*make)(const std::string& path);
    } cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unrelated file makes the `.kiv` folder exist, so that `make` can put its entry
        // inside it.
        kiv_test::FixtureTree tree({{".kiv/project.toml", ""}});
        c.make(tree.path(FILE));
        auto said = std::make_shared<CommandsRecorder>();
        kiv_ls::left_out::report_to(said);
        CommandsRecorder out;
        for (int load = 0; load < 2; ++load)
            EXPECT_EQ(load_commands(tree.root(), out).commands(), CommandDb::builtin().commands());
        ide_kiv_api::whole_file::set_left_out_reporter({});
        EXPECT_TRUE(out.sent.empty()) << "no second message beside the one below: " << logged(out);
        ASSERT_EQ(said->sent.size(), 1u);
        EXPECT_EQ(said->sent[0].second, (nlohmann::json{{"message", "kiv-ls: " + tree.path(FILE) +
                                                                        " 不是普通文件，未读取"},
                                                        {"type", 2}}));
    }
}

TEST(LoadCommands, UnreadableProjectFileIsLoggedWithTheSystemText) {
    kiv_test::FixtureTree locked(
        {{".kiv/txt-commands.json", R"({"commands": [{"name": "X", "kind": "check"}]})"}});
    ASSERT_EQ(::chmod(locked.path(".kiv/txt-commands.json").c_str(), 0), 0);
    // Built before the fork so the child's only work is the load.
    (void)CommandDb::builtin();
    // Run as another user because root may read a file whatever its mode bits say. The outcome
    // travels back as a status: 0 for success, 1 if the record was used, 2 if the logged text
    // differs.
    const int status = kiv_test::run_as_nobody([&] {
        CommandsRecorder child_out;
        const CommandDb db = load_commands(locked.root(), child_out);
        if (db.command("X") != nullptr) return 1;
        return logged(child_out) == "kiv-ls: PermissionDenied: Permission denied (os error 13)" ? 0
                                                                                                : 2;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
