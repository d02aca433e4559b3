/*
 * Drives the server's two entry points, `request` and `notification`, with JSON params and checks
 * the replies, the resulting `State` and the calls that reach the TXT services. Each fixture
 * builds a state around a factory of recording services. A script opened by notification makes the
 * router start a service, and the later messages for that script end up there. The factory and its
 * services append to one shared recorder, so a test can compare the order of calls across several
 * services. Everything not routed stays in the state's own documents, which the tests read
 * directly.
 */
#include "kiv-ls/lsp/server.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kiv-ls/lsp/uri.hpp"

namespace kiv_ls::server {
namespace {

using nlohmann::json;

// A TXT service that records what it is handed.
struct ServerRecorder {
    // One entry per recorded call, in call order: "start root project" from the factory, and "what
    // uri rel", with an extra part where there is one, from a service.
    std::vector<std::string> calls;
};

// Hover and document symbols answer with values the Lua side would not give for these files ("txt
// hover", ["s"]), so the reply alone shows which side answered.
class RecordingService final : public txt::TxtService {
public:
    RecordingService(std::string root, std::shared_ptr<ServerRecorder> rec)
        : root_(std::move(root)), rec_(std::move(rec)) {}
    const std::string& root() const override { return root_; }
    void open(const txt::TxtDoc& d, std::string text, std::int32_t v) override {
        // Text and version are joined so that one string checks both: "hello" at version 1 is
        // logged as "hello@1". An empty text still gives "@1", so `log` does not drop it.
        log("open", d, text + "@" + std::to_string(v));
    }
    void change(const txt::TxtDoc& d, std::string text, std::int32_t v) override {
        log("change", d, text + "@" + std::to_string(v));
    }
    void saved(const txt::TxtDoc& d) override { log("saved", d); }
    void close(const txt::TxtDoc& d) override { log("close", d); }
    void disk_changed(const txt::TxtDoc& d) override { log("disk", d); }
    json hover(const txt::TxtDoc& d, protocol::Position) override {
        log("hover", d);
        return "txt hover";
    }
    // This and the next two give fixed answers and leave no entry in the recorder. A test that
    // needs to see them called has to add a `log` call first.
    json definition(const txt::TxtDoc&, protocol::Position) override { return json::array(); }
    json references(const txt::TxtDoc&, protocol::Position, bool) override { return json::array(); }
    json completion(const txt::TxtDoc&, protocol::Position) override { return nullptr; }
    json document_symbols(const txt::TxtDoc& d) override {
        log("symbols", d);
        return json::array({"s"});
    }

private:
    void log(const char* what, const txt::TxtDoc& d, const std::string& extra = "") {
        rec_->calls.push_back(std::string(what) + " " + d.uri + " " + d.rel +
                              (extra.empty() ? "" : " " + extra));
    }
    std::string root_;
    std::shared_ptr<ServerRecorder> rec_;
};

// Hands the same recorder to every service it starts, which is what puts the calls of different
// roots into one sequence.
class RecordingServices final : public txt::TxtServices {
public:
    explicit RecordingServices(std::shared_ptr<ServerRecorder> rec) : rec_(std::move(rec)) {}
    std::shared_ptr<txt::TxtService> start(const std::string& root,
                                           const std::optional<std::string>& project_root,
                                           std::shared_ptr<Notifier>) override {
        // A missing project root is logged as "-", which keeps it apart from an empty one.
        rec_->calls.push_back("start " + root + " " + project_root.value_or("-"));
        return std::make_shared<RecordingService>(root, rec_);
    }

private:
    std::shared_ptr<ServerRecorder> rec_;
};

// GoogleTest builds a new fixture for each test, so state and recorder start fresh there. Cases
// looped over inside one test share them.
class ServerTest : public ::testing::Test {
protected:
    // Must stay declared before `state`: members are initialized in declaration order, and the
    // initializer of `state` copies this pointer.
    std::shared_ptr<ServerRecorder> rec = std::make_shared<ServerRecorder>();
    // What the server writes to the editor goes to /dev/null, so these tests see only replies,
    // state and recorded calls.
    state::State state{std::make_shared<transport::Out>(::open("/dev/null", O_WRONLY | O_CLOEXEC)),
                       std::make_shared<RecordingServices>(rec)};

    // Calls `notification` itself and not `handle_notification`, so an exception reaches the test
    // instead of being turned into an editor message.
    void notify(const char* method, json params) { notification(state, method, params); }
    // The language ID is the same "x" for Lua files and scripts, so the routing seen in these
    // tests can depend only on the URI.
    void open_doc(const std::string& uri, const std::string& text, int version = 1) {
        notify("textDocument/didOpen",
               {{"textDocument",
                 {{"uri", uri}, {"languageId", "x"}, {"version", version}, {"text", text}}}});
    }
};

// The cases fix the order in which the root is looked for: `rootUri`, then the workspace folders,
// then `rootPath`. An unusable "untitled:x" gives way to the folder "/w" even though "/p" is
// present; a null URI with no folders falls through to "/p".
TEST_F(ServerTest, InitializeRecordsRootAndOptions) {
    struct Case {
        const char* name;
        json params;
        std::optional<std::string> root;
        std::optional<std::string> docs;
        bool paired;
    } cases[] = {
        {"folder after an unusable rootUri",
         {{"rootUri", "untitled:x"},
          {"workspaceFolders", {{{"uri", "file:///w"}, {"name", "w"}}}},
          {"rootPath", "/p"}},
         "/w",
         std::nullopt,
         false},
        {"rootPath last",
         {{"rootUri", nullptr}, {"workspaceFolders", json::array()}, {"rootPath", "/p"}},
         "/p",
         std::nullopt,
         false},
        {"empty rootPath kept", {{"rootPath", ""}}, "", std::nullopt, false},
        {"options",
         {{"rootUri", "file:///r"},
          {"initializationOptions", {{"officialDocsDir", "/d"}, {"pairedWithLuaLs", true}}}},
         "/r",
         "/d",
         true},
        {"flag must be a boolean",
         {{"initializationOptions", {{"pairedWithLuaLs", "true"}}}},
         std::nullopt,
         std::nullopt,
         false},
        {"params null", nullptr, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Root and flag are preset to values that no case expects by default, so a case wanting no
        // root or false proves that `initialize` overwrites them. `official_docs` is not preset:
        // there the "/d" left by the options case does the same job for the case after it.
        state.root = "/earlier";
        state.paired = true;
        auto reply = request(state, "initialize", c.params);
        ASSERT_TRUE(reply) << c.name;
        // Counts the top-level capabilities, so adding or removing one means changing this number.
        // The server version below is compared exactly too.
        EXPECT_EQ((*reply)["capabilities"].size(), 15u) << c.name;
        EXPECT_EQ((*reply)["serverInfo"], json({{"name", "kiv-ls"}, {"version", "0.1.39"}}));
        EXPECT_EQ(state.root, c.root) << c.name;
        EXPECT_EQ(state.official_docs, c.docs) << c.name;
        EXPECT_EQ(state.paired, c.paired) << c.name;
    }
}

// The state has no root and no open document here. Well-formed requests therefore get null or an
// empty list, and an error comes from the params, the method name or the command.
TEST_F(ServerTest, RequestErrorsAndAnswersWithoutProject) {
    // Valid position params, reused where decoding must succeed. The inlay hint case gives its
    // range end as [0, 4], the array form of a position.
    const json at = {{"textDocument", {{"uri", "file:///p/a.lua"}}},
                     {"position", {{"line", 0}, {"character", 1}}}};
    // `want` holds either the value or the error. The "untitled:1" case has a complete position so
    // that decoding passes and the URI is what gets refused. The empty object for executeCommand
    // decodes to an empty command, hence the message that ends in a space.
    struct Case {
        const char* method;
        json params;
        transport::Reply want;
    } cases[] = {
        {"textDocument/hover",
         {{"textDocument", {{"uri", "file:///p/a.lua"}}}},
         std::unexpected(transport::ResponseError{"missing field `position`", -32602})},
        {"textDocument/hover",
         {{"textDocument", {{"uri", "untitled:1"}}}, {"position", {{"line", 0}, {"character", 0}}}},
         std::unexpected(transport::ResponseError{"not a file URI", -32602})},
        {"textDocument/definition",
         {{"textDocument", {{"uri", "file:///a"}}}, {"position", {{"line", -1}, {"character", 0}}}},
         std::unexpected(
             transport::ResponseError{"invalid value: integer `-1`, expected u32", -32602})},
        {"Initialize", nullptr,
         std::unexpected(transport::ResponseError{"unsupported: Initialize", -32601})},
        {"textDocument/formatting", at,
         std::unexpected(transport::ResponseError{"unsupported: textDocument/formatting", -32601})},
        {"textDocument/hover", at, nullptr},
        {"textDocument/references",
         {{"textDocument", at["textDocument"]},
          {"position", at["position"]},
          {"context", {{"includeDeclaration", true}}}},
         nullptr},
        {"textDocument/codeLens", {{"textDocument", at["textDocument"]}}, json::array()},
        {"textDocument/inlayHint",
         {{"textDocument", at["textDocument"]},
          {"range", {{"start", at["position"]}, {"end", {0, 4}}}}},
         json::array()},
        {"textDocument/codeAction",
         {{"textDocument", at["textDocument"]},
          {"range", {{"start", at["position"]}, {"end", at["position"]}}},
          {"context", {{"diagnostics", json::array()}}}},
         json::array()},
        {"completionItem/resolve", json::array({1, 2}), json::array({1, 2})},
        {"workspace/symbol", {{"query", "x"}}, json::array()},
        {"workspace/willRenameFiles", {{"files", json::array()}}, nullptr},
        {"workspace/executeCommand", json::object(),
         std::unexpected(transport::ResponseError{"未知命令 ", -32803})},
        {"workspace/executeCommand", {{"command", "kiv.showSites"}}, nullptr},
        {"workspace/executeCommand",
         {{"command", "kiv.stripBom"}, {"arguments", {"file:///p/a.lua"}}},
         std::unexpected(transport::ResponseError{"不是 kiv 工程", -32803})},
    };
    for (const auto& c : cases) {
        auto got = request(state, c.method, c.params);
        // Must come before the comparisons: `*got` on an error, or `error()` on a value, is
        // undefined behaviour. A mismatch ends the test, so later cases do not run.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.method << " " << c.params;
        if (got) {
            EXPECT_EQ(*got, *c.want) << c.method;
        } else {
            EXPECT_EQ(got.error().message, c.want.error().message) << c.method;
            EXPECT_EQ(got.error().code, c.want.error().code) << c.method;
        }
    }
}

// Every method decodes its params before anything else; the document requests fail on a
// URI of the wrong type, the four that read members by name take their defaults instead.
TEST_F(ServerTest, EveryMethodReadsItsParamsFirst) {
    // The position, range and context are absent as well, yet the expected error is the URI's. A
    // wrong type must therefore be reported ahead of missing members.
    const json params = {
        {"textDocument", {{"uri", 5}}}, {"query", 5}, {"command", 5}, {"files", 5}};
    const transport::Reply bad_uri = std::unexpected(
        transport::ResponseError{"invalid type: integer `5`, expected a string", -32602});
    // Resolve gives back the whole params object, since the params are the item. The numeric
    // command counts as absent and fails as an empty one.
    const std::pair<const char*, transport::Reply> cases[] = {
        {"textDocument/hover", bad_uri},
        {"textDocument/definition", bad_uri},
        {"textDocument/references", bad_uri},
        {"textDocument/completion", bad_uri},
        {"textDocument/signatureHelp", bad_uri},
        {"textDocument/documentSymbol", bad_uri},
        {"textDocument/codeLens", bad_uri},
        {"textDocument/inlayHint", bad_uri},
        {"textDocument/codeAction", bad_uri},
        {"textDocument/prepareRename", bad_uri},
        {"textDocument/rename", bad_uri},
        {"completionItem/resolve", params},
        {"workspace/symbol", json::array()},
        {"workspace/willRenameFiles", nullptr},
        {"workspace/executeCommand",
         std::unexpected(transport::ResponseError{"未知命令 ", -32803})},
    };
    for (const auto& [method, want] : cases) {
        auto got = request(state, method, params);
        ASSERT_EQ(got.has_value(), want.has_value()) << method;
        if (got) {
            EXPECT_EQ(*got, *want) << method;
        } else {
            EXPECT_EQ(got.error().message, want.error().message) << method;
            EXPECT_EQ(got.error().code, want.error().code) << method;
        }
    }
}

// Params that are no object: each document request names its own parameter type.
TEST_F(ServerTest, DecodingErrorsNameTheRequestsType) {
    // Hover, completion and signature help have the same members as the definition params but must
    // report their own names. Rename is answered by the rename preparation, yet still decodes as
    // `RenameParams`.
    const std::pair<const char*, const char*> cases[] = {
        {"textDocument/hover", "HoverParams"},
        {"textDocument/definition", "TextDocumentPositionParams"},
        {"textDocument/references", "ReferenceParams"},
        {"textDocument/completion", "CompletionParams"},
        {"textDocument/signatureHelp", "SignatureHelpParams"},
        {"textDocument/documentSymbol", "DocumentSymbolParams"},
        {"textDocument/codeLens", "CodeLensParams"},
        {"textDocument/inlayHint", "InlayHintParams"},
        {"textDocument/codeAction", "CodeActionParams"},
        {"textDocument/prepareRename", "TextDocumentPositionParams"},
        {"textDocument/rename", "RenameParams"},
    };
    for (const auto& [method, type] : cases) {
        // An array is used because plain records accept one. These parameter types must refuse it,
        // even those whose one member is the document.
        auto got = request(state, method, json::array({1}));
        ASSERT_FALSE(got) << method;
        EXPECT_EQ(got.error().message,
                  fmt::format("invalid type: sequence, expected struct {}", type))
            << method;
        EXPECT_EQ(got.error().code, -32602) << method;
    }
}

// Follows one document through open, change, save and close. Each step builds on the version and
// text left by the one before, so the order of the notifications matters.
TEST_F(ServerTest, DocumentsFollowTheEditor) {
    open_doc("file:///p/a.lua", "v1", 3);
    ASSERT_TRUE(state.docs.contains("/p/a.lua"));
    // Opening counts as saved: the version sent with the open, 3, becomes the saved version.
    EXPECT_EQ(state.docs.at("/p/a.lua").saved_version, 3);
    // Doubled and trailing separators name the same document.
    notify("textDocument/didChange",
           {{"textDocument", {{"uri", "file:///p//a.lua"}, {"version", 4}}},
            {"contentChanges", {{{"text", "x"}}, {{"text", "v2"}}}}});
    // Two changes arrive in one notification, "x" and then "v2". Each carries the full text, so
    // the last one stands.
    EXPECT_EQ(state.docs.at("/p/a.lua").text, "v2");
    EXPECT_EQ(state.docs.at("/p/a.lua").version, 4);
    EXPECT_FALSE(state.docs.at("/p/a.lua").unchanged_since_save());
    // Notifications may come as arrays of their members.
    notify("textDocument/didChange",
           json::array({{{"uri", "file:///p/a.lua"}, {"version", 5}}, json::array()}));
    // The array form decodes, but its list of changes is empty, so version 5 is not taken over and
    // the document stays at 4.
    EXPECT_EQ(state.docs.at("/p/a.lua").version, 4);
    notify("textDocument/didSave", {{"textDocument", {{"uri", "file:///p/a.lua"}}}});
    // The save sends no text. It marks the current version, 4, as the saved one.
    EXPECT_TRUE(state.docs.at("/p/a.lua").unchanged_since_save());
    notify("textDocument/didChange",
           {{"textDocument", {{"uri", "file:///p/never.lua"}, {"version", 1}}},
            {"contentChanges", {{{"text", "x"}}}}});
    // A change to a document that was never opened is ignored and must not create an entry.
    EXPECT_FALSE(state.docs.contains("/p/never.lua"));
    EXPECT_EQ(state.text_of("/p/a.lua"), "v2");
    EXPECT_EQ(state.text_of("/p/other.lua"), std::nullopt);
    notify("textDocument/didClose", {{"textDocument", {{"uri", "file:///p/a.lua/"}}}});
    EXPECT_TRUE(state.docs.empty());
    // The document was changed several times, so closing it must clear its trace here as well as
    // in `docs`.
    EXPECT_TRUE(state.dirty.empty());
}

TEST_F(ServerTest, SavesReachTheWorker) {
    // The channel is shared with the state's worker slot, so the test can take out the job that
    // the notification put in.
    auto jobs = std::make_shared<ide_core::Channel<diag::Job>>();
    state.worker.emplace(jobs);
    // The file was never opened, yet its save must still be passed on, with the URI made a path.
    notify("textDocument/didSave", {{"textDocument", {{"uri", "file:///p/never-opened.lua"}}}});
    auto job = jobs->receive();
    // Asserted first because `std::get` throws when the variant holds another kind of job.
    ASSERT_TRUE(std::holds_alternative<diag::job::Saved>(job));
    EXPECT_EQ(std::get<diag::job::Saved>(job).path, "/p/never-opened.lua");
}

TEST_F(ServerTest, TxtScriptsGoToTheServiceOfTheirEnvir) {
    // Set before the first open, because a service is started by the open and is given this root.
    // It shows up as "/w" in the start entries.
    state.root = "/w";
    open_doc("file:///g/ENVIR/npc_def/a.txt", "hello");
    open_doc("file:///g/Envir/npc_def/b.lua", "lua");    // not a script: stays with the state
    open_doc("file:///g/envir/QuestDiary/y/c.txt", "c"); // a second document, the same service
    open_doc("file:///h/d.txt", "d");                    // no envir above it
    // The services are those of "/g/ENVIR" and "/g/envir". The Lua file below "/g/Envir" starts
    // none.
    EXPECT_EQ(state.router.services().size(), 2u);       // "ENVIR" and "envir" are different roots
    EXPECT_TRUE(state.docs.contains("/g/Envir/npc_def/b.lua"));
    EXPECT_TRUE(state.docs.contains("/h/d.txt"));
    EXPECT_FALSE(state.docs.contains("/g/ENVIR/npc_def/a.txt"));

    // "%61" is an escaped "a". The lookup goes by the decoded path, so the request finds the
    // script opened under the plain spelling.
    const json at = {{"textDocument", {{"uri", "file:///g/ENVIR/npc_def/%61.txt"}}},
                     {"position", {0, 0}}};
    EXPECT_EQ(request(state, "textDocument/hover", at), json("txt hover"));
    // Answered with a fixed empty list without asking the service, so it has no entry in `want`.
    EXPECT_EQ(request(state, "textDocument/codeLens", {{"textDocument", at["textDocument"]}}),
              json::array());
    EXPECT_EQ(request(state, "textDocument/documentSymbol", {{"textDocument", at["textDocument"]}}),
              json::array({"s"}));
    // A TXT file that is not open goes to the Lua side.
    EXPECT_EQ(request(state, "textDocument/hover",
                      {{"textDocument", {{"uri", "file:///h/d.txt"}}}, {"position", {0, 0}}}),
              json(nullptr));

    notify("textDocument/didChange",
           {{"textDocument", {{"uri", "file:///g/ENVIR/npc_def/a.txt"}, {"version", 2}}},
            {"contentChanges", {{{"text", "new"}}}}});
    // The text sent with the save is not handed to the service; its entry is a bare "saved".
    notify("textDocument/didSave",
           {{"textDocument", {{"uri", "file:///g/ENVIR/npc_def/a.txt"}}}, {"text", "dropped"}});
    // z.txt was never opened. Its change on disk still goes to the service already running for
    // "/g/envir".
    notify("workspace/didChangeWatchedFiles",
           {{"changes", {{{"uri", "file:///g/envir/x/z.txt"}, {"type", 2}}}}});
    notify("textDocument/didClose", {{"textDocument", {{"uri", "file:///g/ENVIR/npc_def/a.txt"}}}});
    // Once closed, the script's path no longer leads to a service.
    EXPECT_EQ(state.router.service("/g/ENVIR/npc_def/a.txt"), nullptr);

    // The whole log in exact order, so an extra call fails the test as much as a missing one. The
    // Lua file and /h/d.txt must leave nothing here.
    const std::vector<std::string> want = {
        "start /g/ENVIR /w",
        "open file:///g/ENVIR/npc_def/a.txt npc_def/a.txt hello@1",
        "start /g/envir /w",
        "open file:///g/envir/QuestDiary/y/c.txt QuestDiary/y/c.txt c@1",
        "hover file:///g/ENVIR/npc_def/%61.txt npc_def/a.txt",
        "symbols file:///g/ENVIR/npc_def/%61.txt npc_def/a.txt",
        "change file:///g/ENVIR/npc_def/a.txt npc_def/a.txt new@2",
        "saved file:///g/ENVIR/npc_def/a.txt npc_def/a.txt",
        "disk file:///g/envir/x/z.txt x/z.txt",
        "close file:///g/ENVIR/npc_def/a.txt npc_def/a.txt",
    };
    EXPECT_EQ(rec->calls, want);
}

// The routed cases show that directory and extension match in any letter case, that subdirectories
// count, and that ".ini" is accepted besides ".txt".
TEST_F(ServerTest, OnlyScriptsThatStayBelowTheirRootAreRouted) {
    struct Case {
        const char* uri;
        bool routed;
    } cases[] = {
        {"file:///g/Envir/npc_def/a.txt", true},
        {"file:///g/Envir/NPC_DEF/Sub/A.TXT", true},
        {"file:///g/Envir/Merchant_Def/b.ini", true},
        {"file:///g/Envir/a.txt", false},                      // not in a script directory
        {"file:///g/Envir/npc_def/a.lua", false},              // not a script's extension
        {"file:///g/Envir/npc_def/cfg_x.txt", false},          // a configuration file
        {"file:///g/Envir/Market_Def/LuaFuncList.txt", false}, // the Lua function list
        {"file:///g/Envir/npc_def/../npc_def/d.txt", false}, // ".." cannot be joined onto the root
        {"file:///g/Envir/npc_def/c:e.txt", false},          // nor a ':'
    };
    // Documents stay open across the loop, so each case needs a path of its own; a repeated one
    // could be answered by an earlier open.
    for (const auto& c : cases) {
        open_doc(c.uri, "x");
        // Made with the server's own conversion so that the lookup key matches whatever form the
        // path takes there. The unchecked dereference requires each case to be a file URI.
        const std::string path = *uri::uri_to_path(c.uri);
        EXPECT_EQ(state.router.service(path) != nullptr, c.routed) << c.uri;
        // The opposite of the check above: a document is held either by a service or by the state,
        // not by both.
        EXPECT_EQ(state.docs.contains(path), !c.routed) << c.uri;
    }
}

TEST(RelBelow, WholeComponents) {
    EXPECT_EQ(txt::rel_below("/g/Envir", "/g/Envir/npc_def/a.txt"), "npc_def/a.txt");
    // A trailing separator on the root, a doubled one and a "." component do not affect the
    // result.
    EXPECT_EQ(txt::rel_below("/g/Envir/", "/g//Envir/./a.txt"), "a.txt");
    // "/g/Envirx" starts with the same characters but is a different component, so a plain prefix
    // test would wrongly accept it.
    EXPECT_EQ(txt::rel_below("/g/Envir", "/g/Envirx/a.txt"), std::nullopt);
    // The root is not below itself: the answer is no value, not an empty path.
    EXPECT_EQ(txt::rel_below("/g/Envir", "/g/Envir"), std::nullopt);
}

} // namespace
} // namespace kiv_ls::server
