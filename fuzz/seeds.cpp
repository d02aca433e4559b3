// fuzz-seeds DIR [WORKBOOK...]: writes the seeds of the targets that start from the generated
// project below DIR/<target>: lua_model and rules (a few of its files, each under 3 KB), ls
// (an editor session on such a file through every method the server answers), meta (a
// metadata document and a trigger guide) and workbook (small workbooks, a few whose shared or
// repeated text passes the target's lowered text budget, and the WORKBOOK files given with
// their zip parts stored, so that libFuzzer's mutations land in the XML).
// fuzz/corpus was made with
//
//   build/fuzz/fuzz/fuzz-seeds fuzz/corpus \
//     src/ide-workbook/testdata/{handmade.xlsx,types.ods,types.xlsb,mini.xls,gbk.xls}
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ide-kiv-meta/seed.hpp"
#include "ide-kiv-meta/types.hpp"
#include "ide-vfs/encoding.hpp"
#include "ide-workbook/testkit/crafted.hpp"
#include "ide-workbook/testkit/sheet_writer.hpp"
#include "ide-workbook/testkit/zip_writer.hpp"
#include "ide-workbook/zip.hpp"
#include "project.hpp"

namespace fs = std::filesystem;

namespace {

// Bounds the bytes taken from a project file, not the finished seed: the path line, the JSON
// framing and the second copy of the text in an `ls` session come on top.
constexpr std::size_t MAX_SEED = 3000;
// What the ls target maps onto its project's root.
constexpr std::string_view PLACEHOLDER = "file:///kiv-fuzz-project/";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates, so a second run into the same DIR replaces the seeds of the same name and leaves
// other files there alone.
void put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Whole lines, at most MAX_SEED bytes of them.
std::string head(std::string text) {
    if (text.size() <= MAX_SEED) return text;
    text.resize(MAX_SEED);
    // Drops the line the cut went through: with the last newline at offset 2,980 the text shrinks
    // to 2,981 bytes. Without a newline, npos + 1 wraps to 0 and the result is empty. Ending on a
    // newline also keeps a multibyte character from being split before the bytes are decoded.
    text.resize(text.rfind('\n') + 1);
    return text;
}

// One message in the base protocol of LSP. The length counts the bytes of the dumped UTF-8, not
// characters. `dump` throws on a string that is not valid UTF-8, so file text has to be decoded
// before it comes here.
std::string frame(const nlohmann::json& body) {
    const std::string text = body.dump();
    return fmt::format("Content-Length: {}\r\n\r\n{}", text.size(), text);
}

// An editor session on one file: every request and notification the server takes.
std::string session(const std::string& rel, const std::string& text) {
    const std::string uri = std::string(PLACEHOLDER) + rel;
    const nlohmann::json doc = {{"uri", uri}};
    const nlohmann::json at = {{"line", 2}, {"character", 8}};
    const nlohmann::json range = {{"start", {{"line", 0}, {"character", 0}}},
                                  {"end", {{"line", 4}, {"character", 0}}}};
    const nlohmann::json pos = {{"textDocument", doc}, {"position", at}};
    std::string s;
    int id = 0;
    // Requests take ids 1, 2, 3 and so on in the order sent; `notify` sends none, which is what
    // marks a message as a notification in JSON-RPC.
    auto request = [&](std::string_view method, nlohmann::json params) {
        s += frame(
            {{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", std::move(params)}});
    };
    auto notify = [&](std::string_view method, nlohmann::json params) {
        s += frame({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
    };
    // The handshake has to come first in LSP, and the document has to be open before the requests
    // that name it. The root is the placeholder without its final slash, while document URIs keep
    // the slash before the relative path.
    request("initialize", {{"processId", nullptr},
                           {"rootUri", std::string(PLACEHOLDER.substr(0, PLACEHOLDER.size() - 1))},
                           {"initializationOptions", {{"pairedWithLuaLs", false}}}});
    notify("initialized", nlohmann::json::object());
    notify(
        "textDocument/didOpen",
        {{"textDocument", {{"uri", uri}, {"languageId", "lua"}, {"version", 1}, {"text", text}}}});
    // These methods share one parameter shape, a document and a position; those that need more are
    // written out below.
    for (const char* method :
         {"textDocument/hover", "textDocument/definition", "textDocument/completion",
          "textDocument/signatureHelp", "textDocument/prepareRename"})
        request(method, pos);
    request("textDocument/references",
            {{"textDocument", doc}, {"position", at}, {"context", {{"includeDeclaration", true}}}});
    request("textDocument/rename", {{"textDocument", doc}, {"position", at}, {"newName", "x"}});
    request("completionItem/resolve", {{"label", "setint"}, {"kind", 3}});
    request("textDocument/documentSymbol", {{"textDocument", doc}});
    request("textDocument/codeLens", {{"textDocument", doc}});
    request("textDocument/inlayHint", {{"textDocument", doc}, {"range", range}});
    request("textDocument/codeAction", {{"textDocument", doc},
                                        {"range", range},
                                        {"context", {{"diagnostics", nlohmann::json::array()}}}});
    request("workspace/symbol", {{"query", "on"}});
    request("workspace/executeCommand", {{"command", "kiv.stripBom"}, {"arguments", {uri}}});
    // Brace depth matters to nlohmann::json: a list of string-keyed pairs becomes an object, and
    // one more pair of braces makes an array holding that object. `files`, `contentChanges` and
    // `changes` all need the array.
    request("workspace/willRenameFiles",
            {{"files", {{{"oldUri", uri}, {"newUri", std::string(PLACEHOLDER) + "moved.lua"}}}}});
    // A change without a range replaces the whole document, so the full text is sent again with a
    // line added, under a version above the 1 it was opened with. The hover after it asks at the
    // same position in the new text.
    notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri}, {"version", 2}}},
            {"contentChanges", {{{"text", text + "\nlocal x = getint(actor, \"a\")\n"}}}}});
    request("textDocument/hover", pos);
    notify("textDocument/didSave", {{"textDocument", doc}});
    // Type 2 is a changed file in LSP, as against 1 for created and 3 for deleted.
    notify("workspace/didChangeWatchedFiles", {{"changes", {{{"uri", uri}, {"type", 2}}}}});
    notify("textDocument/didClose", {{"textDocument", doc}});
    // LSP wants `shutdown` before `exit`, so these two stay last and in this order.
    request("shutdown", nullptr);
    notify("exit", nullptr);
    return s;
}

// A TXT script in the server's script tree, opened and asked about.
std::string txt_session() {
    const std::string uri = std::string(PLACEHOLDER) + "Mir200/Envir/Market_Def/fuzz.txt";
    const nlohmann::json doc = {{"uri", uri}};
    const nlohmann::json pos = {{"textDocument", doc},
                                {"position", {{"line", 1}, {"character", 3}}}};
    std::string s;
    s += frame({{"jsonrpc", "2.0"},
                {"method", "textDocument/didOpen"},
                {"params",
                 {{"textDocument",
                   {{"uri", uri},
                    {"languageId", "txt"},
                    {"version", 1},
                    {"text", "[@main]\n#IF\nCHECKLEVEL 10\n#ACT\nGOTO @next\n[@next]\n"}}}}}});
    int id = 0;
    for (const char* method : {"textDocument/hover", "textDocument/definition",
                               "textDocument/completion", "textDocument/documentSymbol"})
        s += frame({{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", pos}});
    return s;
}

// Each zip part stored, so that the XML stands in the file as written.
std::string stored(const std::string& bytes) {
    auto zip = ide_workbook::detail::Zip::open(bytes, "seed");
    // Bytes that do not open as a zip come back unchanged, so `main` can pass a binary .xls
    // through here like any other workbook.
    if (!zip) return bytes;
    std::vector<ide_workbook::testkit::ZipEntry> entries;
    // A part that cannot be read is kept under its name with empty content, so the archive still
    // lists the same parts.
    for (const auto& name : zip->names())
        entries.push_back({name, zip->read(name).value_or(""), false, std::nullopt});
    return ide_workbook::testkit::write_zip(entries);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: fuzz-seeds DIR [WORKBOOK...]\n", stderr);
        return 2;
    }
    const fs::path out = argv[1];
    // Generates the project in a temporary directory on this first call; the directory is removed
    // when the process exits.
    const kiv_fuzz::Project& project = kiv_fuzz::project();

    // A file of each kind the generator makes: the first of each directory.
    std::vector<std::string> picked;
    fs::path last_dir;
    for (const std::string& rel : project.lua) {
        // Compares only with the directory of the file just before, so the choice depends on
        // `project.lua` being sorted.
        if (fs::path(rel).parent_path() == last_dir) continue;
        last_dir = fs::path(rel).parent_path();
        picked.push_back(rel);
    }
    for (std::size_t i = 0; i < picked.size(); ++i) {
        const std::string& rel = picked[i];
        const std::string bytes = head(slurp(project.root / rel));
        // The `rules` target takes a file's raw bytes, while JSON can carry only the decoded text,
        // so both forms are kept.
        const std::string text = ide_vfs::encoding::decode(bytes).text;
        const std::string name = fmt::format("{:02}.lua", i);
        // The first line is the path exactly as `project.lua` holds it, the form `pick_file`
        // matches before it falls back to summing bytes.
        put(out / "lua_model" / name, rel + "\n" + text);
        // The rules target takes the first byte modulo its 8 places. The digit '0' is byte 48, a
        // multiple of 8, so each digit picks the place of its own number: file 11 gets '3', byte
        // 51, and lands in place 3, `cli/kiv/dev/a.lua`. A different number of places there would
        // break this match.
        put(out / "rules" / name, fmt::format("{}\n", i % 8) + bytes);
        put(out / "ls" / fmt::format("{:02}.lsp", i), session(rel, text));
    }
    put(out / "ls" / "txt.lsp", txt_session());
    // The leading 0 puts the file in the first place, `srv/dev/a.lua`; the target then reads the
    // remaining lines both as that file's content and as the rule configuration.
    put(out / "rules" / "rules.toml",
        "0\nschema = 1\npacks = [\"ui\"]\nenable = [\"style.long-line\"]\n"
        "disable = [\"api.unknown\"]\n[level]\n\"sync.login-push\" = \"error\"\n"
        "[exempt]\n\"style.long-line\" = [\"srv/dev/**\"]\n");

    ide_kiv_meta::types::KivMeta meta;
    meta.schema_version = 1;
    meta.mechanisms = ide_kiv_meta::seed::mechanisms();
    // The minimum lets `resize` only shorten the list; with fewer than 2 entries a plain resize
    // would append default-made ones. The directories below are cut to 3 in the same way.
    meta.mechanisms.resize(std::min<std::size_t>(meta.mechanisms.size(), 2));
    meta.layout.dirs = ide_kiv_meta::seed::layout();
    meta.layout.dirs.resize(std::min<std::size_t>(meta.layout.dirs.size(), 3));
    put(out / "meta" / "kiv-meta.json", ide_kiv_meta::types::write_meta(meta));
    put(out / "meta" / "tguide.lua",
        "local guide = {\n[\"登录\"] = {\"login\", \"玩家\", \"true\"},\n"
        "   -- [\"c\"] = {\"c\", \"c\", \"true\"},\n[\"OnKillMon\"] = {\"kill\", \"怪物\", "
        "\"false\"},\n}\n");
    put(out / "meta" / "stub.lua",
        "---@param actor userdata 玩家\n---@return integer\nfunction getint(actor, key) end\n\n"
        "function main(actor, npc)\nend\n");

    // The second sheet has an empty row and an empty cell before a filled one, so gaps in both
    // directions are seeded.
    put(out / "workbook" / "sheets.xlsx",
        stored(ide_workbook::testkit::xlsx(
            {{"道具", {{"id", "名称", "价格"}, {"1", "木剑", "100"}, {"2", "-5", "x"}}},
             {"Sheet2", {{"a"}, {}, {"", "b"}}}})));
    put(out / "workbook" / "sheet.xls",
        ide_workbook::testkit::xls({{"id", "名称"}, {"1", "木剑"}, {"-7", ""}}));
    // About 1.2 MB of text a sheet from one 3,000-character string.
    namespace testkit = ide_workbook::testkit;
    // 40 × 10 × 3,000 is 1,200,000 characters, the same total as the 400 × 3,000 of the next two.
    put(out / "workbook" / "shared.xls", testkit::crafted_xls_shared(40, 10, 3'000));
    put(out / "workbook" / "shared.xlsb", stored(testkit::crafted_xlsb_shared(400, 3'000, 999)));
    put(out / "workbook" / "shared.xlsx", stored(testkit::crafted_xlsx_shared(400, 3'000)));
    put(out / "workbook" / "repeated.ods", stored(testkit::crafted_ods_repeated(2, 3'000, 20, 20)));
    // Only the file name is kept, so a given workbook replaces a seed written earlier under the
    // same name, whether generated above or taken from another directory.
    for (int i = 2; i < argc; ++i)
        put(out / "workbook" / fs::path(argv[i]).filename(), stored(slurp(argv[i])));
    return 0;
}
