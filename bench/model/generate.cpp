/*
 * Builds a synthetic game project on disk (Lua scripts, converter schemas, official tables and, on
 * request, spreadsheets) and handles the command line that asks for one. The builders take a
 * shared Rng by reference plus a file number and return UTF-8 text, which put writes, in GBK where
 * asked. generate goes through ten kinds of script until its byte count is reached, then lets
 * write_books extend the converter's list before closing it. File numbers tie the pieces together,
 * so a changed name or range in one builder can break references made by another. start either
 * generates and ends, or opens an existing project for the caller.
 */
#include "generate.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ide-kiv-api/db.hpp"
#include "ide-vfs/encoding.hpp"
#include "ide-workbook/testkit/sheet_writer.hpp"

namespace model_bench {

namespace {

namespace fs = std::filesystem;
namespace enc = ide_vfs::encoding;

// Linear congruential generator with a fixed starting state, so each default-made Rng yields the
// same sequence of draws. Builders sharing one instance depend on each other: an added or removed
// draw changes the text generated after it.
struct Rng {
    std::uint32_t s = 20261214;
    std::uint32_t next(std::uint32_t n) {
        // Unsigned overflow wraps, which serves as the modulus of 2^32.
        s = s * 1103515245u + 12345u;
        // With a power-of-two modulus the low bits repeat quickly, bit 0 merely alternating, so
        // eight of them are dropped before the remainder. n must not be zero; the result lies
        // between 0 and n - 1.
        return (s >> 8) % n;
    }
};

// word draws its index with a literal 20, the length of this array, so both must change together.
const char* const WORDS[] = {"攻击", "防御", "生命", "魔法", "技能", "冷却", "伤害",
                             "玩家", "怪物", "经验", "等级", "装备", "背包", "任务",
                             "奖励", "金币", "地图", "传送", "副本", "公会"};
// Indexed with r.next(6) at several places; a name added here is never drawn until those bounds
// grow too.
const char* const TRIGGERS[] = {"OnLogin",    "OnLevelUp", "OnKillMon",
                                "OnEnterMap", "OnLogout",  "OnBuy"};

std::string word(Rng& r) {
    return WORDS[r.next(20)];
}

// Writes one file, replacing what was there, and creates the directories above it. If the GBK
// encoder returns no value, the UTF-8 text is written unchanged.
void put(const fs::path& p, const std::string& utf8, bool gbk) {
    fs::create_directories(p.parent_path());
    // Binary mode keeps "\n" as one byte on Windows as well, which the single-line and byte-count
    // promises rest on.
    std::ofstream out(p, std::ios::binary);
    if (gbk)
        out << enc::encode(utf8, enc::GBK()).value_or(utf8);
    else
        out << utf8;
}

// One function body of a server script: calls the extractor recognises, plus plain code.
std::string server_body(Rng& r, int i) {
    std::string s;
    for (int k = 0; k < 6; ++k) {
        // Twelve outcomes for eight cases: 8 to 11 fall to the default, so about a third of the
        // statements are plain code and each recognised call comes up about once in twelve.
        switch (r.next(12)) {
        case 0:
            s += fmt::format("  setint(actor, \"{}_{}\", getint(actor, \"{}_{}\") + 1, true)\n",
                             word(r), k, word(r), k);
            break;
        case 1:
            s += fmt::format("  giveitem(actor, \"{}{}\", {})\n", word(r), word(r), r.next(100));
            break;
        case 2:
            s += fmt::format("  local cfg = config.{}[{}]\n", "cfg_" + std::to_string(r.next(30)),
                             r.next(500));
            break;
        // mode_script defines do_0 to do_4, and generate uses it for file numbers ending in 2 or
        // 8, so many of these calls name a function that has no definition in the project.
        case 3:
            s += fmt::format("  mode.M{}.do_{}(actor)\n", r.next(40), r.next(10));
            break;
        // The key joins file number and statement index: file 12, statement 3 gives "m12_3".
        // ui_script reads keys of the same shape, with k also between 0 and 5.
        case 4:
            s += fmt::format("  ZS.mirror.put(actor, \"m{}_{}\", {})\n", i, k, r.next(9));
            break;
        case 5:
            s += fmt::format("  kiv:noticeTrigger(\"{}\", actor)\n", TRIGGERS[r.next(6)]);
            break;
        // Each file number owns four consecutive ids: i = 5 gives 1020 to 1023 and i = 6 starts at
        // 1024. Repeats therefore arise between the many bodies built with the same i, not between
        // neighbouring modules.
        case 6:
            // Each module keeps its own timer ids, as real projects do; a few collide.
            s += fmt::format("  setontimer(actor, {}, 5, 0)\n", 1000 + i * 4 + r.next(4));
            break;
        case 7:
            s += fmt::format("  delaygoto(actor, 1000, \"cb_{}\")\n", r.next(50));
            break;
        default:
            s += fmt::format(
                "  if {} > {} then\n    sendmsg(actor, 1, \"{}{}的{}不足，需要 {} 点\")\n  end\n",
                "lv", r.next(99), word(r), word(r), word(r), r.next(1000));
        }
    }
    return s;
}

// Helper functions that give a script the size of a real one (about 10 KB).
std::string helpers(Rng& r, int i) {
    // The 24 functions hold six statements each, 144 in all, which is the bulk of a script. They
    // are declared local, so the same helper names can recur in every file.
    std::string s;
    for (int h = 0; h < 24; ++h)
        s += fmt::format("local function helper{}(actor, n)\n{}end\n", h, server_body(r, i));
    return s;
}

std::string trigger_script(Rng& r, int i) {
    return fmt::format("-- {}{}\n{}function main(actor)\n{}end\n", word(r), i, helpers(r, i),
                       server_body(r, i));
}

std::string form_script(Rng& r, int i) {
    std::string s = fmt::format("-- 表单 {}\n", i) + helpers(r, i);
    // Four functions are defined but the allow list below names three, leaving fn3 out. ui_script
    // posts to fn0 to fn3, so some posts reach for a function that is not on the list.
    for (int f = 0; f < 4; ++f)
        s += fmt::format("function fn{}(actor, a, b)\n{}end\n", f, server_body(r, i));
    s += "setclientallowfun({\"fn0\", \"fn1\", \"fn2\"})\nsetformbindnpc({\"npc" +
         std::to_string(i) + "\"})\n";
    return s;
}

std::string mode_script(Rng& r, int i) {
    // Doubled braces are fmt's escape for literal ones, so i = 12 gives "M12 = M12 or {}". The
    // "or" form keeps a table that already exists.
    std::string s = fmt::format("M{} = M{} or {{}}\n", i, i) + helpers(r, i);
    for (int f = 0; f < 5; ++f)
        s += fmt::format("function M{}.do_{}(actor)\n{}end\n", i, f, server_body(r, i));
    // Registers handlers in two notations, a bare key with a function and a bracketed string key
    // with a table. The two names are drawn independently, so they can be the same trigger.
    s += fmt::format(
        "RegisterTrigger = {{ {} = M{}.do_0, [\"{}\"] = {{callback = M{}.do_1, priority = 3}} }}\n",
        TRIGGERS[r.next(6)], i, TRIGGERS[r.next(6)], i);
    return s;
}

std::string ui_script(Rng& r, int i) {
    std::string s = fmt::format("local CD_KEY = \"cd_{}\"\nclassName = \"Ui{}\"\n", i, i);
    for (int f = 0; f < 24; ++f) {
        // The drawn numbers point at server scripts: mirror keys m0_0 to m49_5 follow the pattern
        // of server_body, and form0 to form49 overlap the real forms only where the number ends in
        // 1, as in form21.
        s += fmt::format(
            "function Ui{}:refresh{}()\n  local hp = kiv:getPlayerInt(\"hp_{}\")\n"
            "  local t = ZC.mirror.get(\"m{}_{}\")\n  kiv:formPost(\"form{}/fn{}\", hp)\n"
            "  kiv:registerred(_uiDelegate.btn{}, function() if hp > 0 then return 1 end return 2 "
            "end)\n"
            "  self.title:setString(\"{}{}\")\nend\n",
            i, f, r.next(20), r.next(50), r.next(6), r.next(50), r.next(4), f, word(r), word(r));
    }
    return s;
}

std::string gui_script(Rng& r, int i) {
    std::string s = "local ui = {}\nfunction ui.init(parent)\n";
    for (int n = 0; n < 100; ++n) {
        // The loop number makes each local and button name unique within the file; the file number
        // in the button name keeps it distinct across files too.
        s += fmt::format("  local n{} = GUI:Button_Create(parent, \"btn_{}_{}\", {}, {})\n"
                         "  GUI:setContentSize(n{}, {}, {})\n",
                         n, i, n, r.next(800), r.next(600), n, r.next(200), r.next(100));
    }
    return s + "end\nreturn ui\n";
}

// Returns a Lua table with ids 1 to rows without gaps; zero rows give an empty table. Names end in
// the row id, so they stay unique even when the two words repeat. The multiline layout has no desc
// field.
std::string table_rows(Rng& r, const char* field, int rows, bool multiline) {
    std::string s = "local config = {\n";
    for (int i = 1; i <= rows; ++i) {
        if (multiline) {
            s += fmt::format("[{}] = {{\n  {} = \"{}{}{}\",\n  value = {},\n}},\n", i, field,
                             word(r), word(r), i, r.next(999));
        } else {
            s += fmt::format("[{}] = {{{} = \"{}{}{}\", value = {}, desc = \"{}\"}},\n", i, field,
                             word(r), word(r), i, r.next(999), word(r));
        }
    }
    return s + "}\nreturn config\n";
}

// A minifier's output: short local names, no line breaks and no spaces it can drop, calls
// through plain, dotted and method names, nested table constructors, closures and strings.
std::string minified_piece(Rng& r, int i) {
    // Statements end in ";" and the piece closes with "end;", so pieces can be joined directly
    // with no line break or space between them.
    std::string s = fmt::format("local function f{}(a,b)", i);
    for (int k = 0; k < 6; ++k) {
        // Nine outcomes, each with its own form: 0 to 6 and 8 have cases, and 7 takes the default.
        switch (r.next(9)) {
        case 8:
            // Defined in no file of the project: a finding of the call index's rows.
            s += fmt::format("rt_{}(a,\"{}\");", r.next(50), word(r));
            break;
        case 0:
            s += fmt::format("setint(a,\"{}_{}\",getint(a,\"{}\")+{});", word(r), k, word(r),
                             r.next(9));
            break;
        case 1:
            s += fmt::format(
                "local c=config.cfg_{}[b]or{{}}if c.v>{} then sendmsg(a,1,\"{}{}\")end;",
                r.next(30), r.next(99), word(r), word(r));
            break;
        case 2:
            s += fmt::format("for d=1,#b do b[d]=M{}.g{}(a,d,b[d]*{})end;", r.next(40), r.next(9),
                             r.next(9));
            break;
        case 3:
            s += fmt::format("kiv:noticeTrigger(\"{}\",a);", TRIGGERS[r.next(6)]);
            break;
        // After fmt halves the doubled braces, draws of 5, 2, 3 and 7 give local
        // e={x=5,y={2,3,{z="...",w={b,a}}},h=function(q)return q.."7"end}; with three table levels
        // and a closure in one statement.
        case 4:
            s +=
                fmt::format("local e={{x={},y={{{},{},{{z=\"{}\",w={{b,a}}}}}},h=function(q)return "
                            "q..\"{}\"end}};",
                            r.next(99), r.next(9), r.next(9), word(r), r.next(99));
            break;
        case 5:
            s += fmt::format("if a and b~=nil then giveitem(a,\"{}\",math.max(1,b))else "
                             "delaygoto(a,{},\"cb_{}\")end;",
                             word(r), r.next(2000), r.next(50));
            break;
        case 6:
            s += fmt::format("ZS.mirror.put(a,\"m{}\",string.format(\"%d\",{}));", i, r.next(99));
            break;
        // The + 1 keeps the Lua modulus between 1 and 7, never zero. The "//" is Lua's integer
        // division, not a comment.
        default:
            s += fmt::format("b=b+({}*(a.n or 0)-({}//2))%{};", r.next(9), r.next(99),
                             r.next(7) + 1);
        }
    }
    return s + "return b end;";
}

namespace testkit = ide_workbook::testkit;

// The Filter letters of a configuration table's columns, as the converter reads them.
const char* const FILTERS[] = {"", "C", "S", "CS", "N", "S", "C"};
// write_books picks with b % 10, so this array must keep ten entries.
const char* const CATEGORIES[] = {"道具", "怪物", "技能", "任务", "活动",
                                  "商城", "地图", "称号", "装备", "系统"};

// One configuration table as the converter reads it: the key row, the Filter row, the field
// names and the descriptions, then data rows (a few commented out), sometimes a second table
// sheet and a notes sheet. One in 60 has a header fault of the kind the header rule finds.
std::string book_bytes(Rng& r, int n) {
    // Gives 4 to 15 columns, counting the marker column 0, and 10 to 89 data rows.
    const int cols = 4 + static_cast<int>(r.next(12));
    const int rows = 10 + static_cast<int>(r.next(80));
    testkit::Rows sheet(4);
    sheet[0] = {"///key", "id"};
    sheet[1] = {"///Filter"};
    sheet[2] = {"///id"};
    sheet[3] = {"//说明"};
    // Column 0 already holds the row markers, so filling starts at 1. Column 1 is fixed as "id"
    // with Filter "CS", so the key exists whatever the draws; the other columns get random
    // letters, with "S" and "C" twice as likely as the rest.
    for (int c = 1; c < cols; ++c) {
        sheet[1].push_back(c == 1 ? "CS" : FILTERS[r.next(7)]);
        sheet[2].push_back(c == 1 ? "id" : fmt::format("f{}_{}", c, r.next(100)));
        sheet[3].push_back(word(r) + word(r));
    }
    // There are at least four columns, so the index is 2, the first field after the id. Books 59,
    // 119 and so on get this name.
    if (n % 60 == 59) sheet[2][2 % cols] = "name id"; // a field name with a space
    for (int k = 0; k < rows; ++k) {
        // Rows 25, 50 and 75, counted from one, start with "//" and so are commented out; the
        // others have an empty marker cell.
        std::vector<std::string> row = {k % 25 == 24 ? "//停用" : ""};
        // Each book has its own block of a thousand ids: book 3 starts at 3001. With at most 89
        // rows the blocks cannot overlap. write_books computes the first id by the same formula
        // for its products.
        row.push_back(std::to_string(n * 1000 + k + 1));
        for (int c = 2; c < cols; ++c)
            row.push_back(r.next(3) == 0 ? word(r) + std::to_string(r.next(1000))
                                         : std::to_string(r.next(100000)));
        sheet.push_back(std::move(row));
    }
    // sheet is moved from here and must not be read afterwards.
    std::vector<testkit::Sheet> sheets = {{"Sheet1", std::move(sheet)}};
    if (n % 7 == 0)
        sheets.push_back({"奖励",
                          {{"///key", "rid"},
                           {"///Filter", "S"},
                           {"///rid", "rid"},
                           {"//说明", "奖励编号"},
                           {"", std::to_string(n), std::to_string(r.next(99))}}});
    // The notes sheet has no "///" marker rows, unlike the table sheets. A book whose number
    // divides by both 7 and 3, such as 0 or 21, has three sheets.
    if (n % 3 == 0) sheets.push_back({"说明", {{"填表说明"}, {word(r) + word(r)}}});
    return testkit::xlsx(sheets);
}

// An official spreadsheet: row 0 names the columns with "*" on the key, rows 1 and 2 are the
// engine's type rows, data from row 3; `skip` leaves one blank row inside the data.
testkit::Rows official_rows(Rng& r, const char* field, int rows, bool blank) {
    testkit::Rows out = {{"*idx", field, "value", "desc"},
                         {"idx", field, "value", "desc"},
                         {"int", "string", "int", "string"}};
    for (int i = 1; i <= rows; ++i) {
        // The empty row goes in before data row rows / 2 and replaces nothing: with 200 rows it
        // sits between ids 99 and 100, and all 200 ids are still there.
        if (blank && i == rows / 2) out.emplace_back();
        out.push_back({std::to_string(i), word(r) + word(r) + std::to_string(i),
                       std::to_string(r.next(999)), word(r)});
    }
    return out;
}

} // namespace

// The configuration workbooks of a game project below `root`, beside the sources `generate`
// wrote (`lua_files`: how many it wrote, for the NPC list's key names): `books` tables under
// 配置表 by category, the converter's ZT list entries (appended to `list`) naming most of them,
// with their schemas, the server products of the first hundred, and the engine's official
// spreadsheets of the Data folder for the mirrors `generate` wrote, with the NPC list. Returns
// the workbook bytes.
std::size_t write_books(const fs::path& root, std::size_t books, int lua_files, std::string& list) {
    // A generator of its own, with its own seed, keeps these draws out of the stream in generate,
    // so big.lua, built after this call, does not change with the number of books.
    Rng r{20261216};
    std::size_t written = 0;
    // Adds to the byte count, which covers the spreadsheets alone; schemas and products go
    // straight through put and are not counted.
    auto write = [&](const fs::path& rel, const std::string& bytes) {
        put(root / rel, bytes, false);
        written += bytes.size();
    };
    const fs::path tables = "tools/convert/lua/Envir/Extension/ZT/tables";
    const fs::path products = "Mir200/Envir/kiv/dev/配置";
    for (std::size_t b = 0; b < books; ++b) {
        const int n = static_cast<int>(b);
        // The number makes the name unique although categories repeat, as in 道具0 and 道具10. The
        // same name links workbook, list entry, schema and product.
        const std::string name = fmt::format("{}{}", CATEGORIES[b % 10], n);
        write(fs::path("配置表") / CATEGORIES[b % 10] / (name + ".xlsx"), book_bytes(r, n));
        // Most are registered, some as optional; a few are left out, as the rule finds.
        if (n % 40 == 39) continue;
        // Books 39, 79 and so on never get here: their workbook exists, but it has no list entry,
        // schema or product.
        const std::string file = fmt::format("t{}", n);
        list += fmt::format("  {{ name = \"{}\", file = \"{}\"{} }},\n", name, file,
                            n % 50 == 3 ? ", optional = true" : "");
        put(root / tables / (file + ".lua"),
            fmt::format("return ZT.define{{ key = \"id\", sheet = \"{}\" }}\n", name), false);
        // The product holds a single row, whose id matches the first data row of book_bytes: 5001
        // for book 5. It lies below Mir200, which project.toml declares as GBK, hence the true.
        if (b < 100)
            put(root / products / (name + ".lua"),
                fmt::format("---kiv工作台 {}.xlsx\nreturn {{\n  [{}] = {{ id = {} }},\n}}\n", name,
                            n * 1000 + 1, n * 1000 + 1),
                true);
    }
    // The official spreadsheets of the mirrors `generate` writes, one with a blank row and two
    // rows the mirror lacks; the NPC list names scripts and UI packages, and a few of nothing.
    const char* const OFFICIAL[][2] = {{"cfg_item", "Name"},
                                       {"cfg_monster", "Name"},
                                       {"cfg_magicinfo", "magicName"},
                                       {"cfg_buff", "name"}};
    const int mirror_rows = 200;
    for (std::size_t t = 0; t < 4; ++t)
        write(
            fs::path("Mir200/Envir/Data") / (std::string(OFFICIAL[t][0]) + ".xls"),
            testkit::xls(official_rows(r, OFFICIAL[t][1], mirror_rows + (t == 0 ? 2 : 0), t == 1)));
    testkit::Rows npcs = {
        {"id", "sName", "keyName"}, {"id", "name", "key"}, {"int", "string", "string"}};
    for (int i = 0; i < lua_files; i += 10) {
        // Lands on a number whose script kind generate fixed by its last digit: i = 20 gives npc23
        // and i = 10 gives ui15. The last entry can point just past the files written; with 21
        // files, npc23 does not exist.
        const int k = i + (i % 20 == 0 ? 3 : 5); // an NPC script, or a UI package
        // Entries 100, 300, 500 and so on carry a key that matches no script. Otherwise the last
        // digit of k tells the two kinds apart, since it is either 3 or 5.
        npcs.push_back({std::to_string(1000 + i), word(r),
                        i % 200 == 100 ? std::string("没有这个")
                        : k % 10 == 3  ? fmt::format("npc{}", k)
                                       : fmt::format("ui{}", k)});
    }
    write("Mir200/Envir/Data/cfg_npclist.xls", testkit::xls(npcs));
    return written;
}

// Uses a fresh Rng, so the text depends on bytes alone. Whole pieces are appended until the UTF-8
// length reaches bytes; the GBK file can be smaller, since a Chinese character takes three bytes
// in UTF-8 and two in GBK.
std::filesystem::path write_minified(const fs::path& root, std::size_t bytes) {
    Rng r;
    std::string line;
    for (int i = 0; line.size() < bytes; ++i)
        line += minified_piece(r, i);
    const fs::path path = root / "Mir200/Envir/kiv/dev/公共/min.lua";
    put(path, line, true);
    return path;
}

std::size_t generate(const fs::path& root, std::size_t bytes, std::size_t books) {
    Rng r;
    std::size_t written = 0;
    // Counts the UTF-8 length before any GBK encoding, and project.toml and the tables count as
    // well, so the total can exceed what lies on disk.
    auto write = [&](const fs::path& rel, const std::string& text, bool gbk) {
        put(root / rel, text, gbk);
        written += text.size();
    };
    // The GBK rule for Mir200 must agree with the flag passed to write for each path: true below
    // Mir200, false elsewhere. config_src is added only when there are workbooks to point at.
    write(".kiv/project.toml",
          std::string("[roles]\nserver_envir = \"Mir200/Envir\"\nserver_kiv = "
                      "\"Mir200/Envir/kiv\"\nclient_dev = \"client\"\n"
                      "convert_tool = \"tools/convert\"\n") +
              (books ? "config_src = \"配置表\"\n" : "") +
              "\n[[encoding]]\npath = \"Mir200/**\"\nencoding = \"gbk\"\n",
          false);
    write("Mir200/Envir/kiv/main/tguide.lua",
          "local t = {\n  [\"登录\"] = {\"OnLogin\", \"玩家\"},\n  [\"升级\"] = {\"OnLevelUp\", "
          "\"玩家\"},\n}\n",
          true);
    write("Mir200/Envir/kiv/dev/公共/ZS.lua",
          "ZS = ZS or {}\nZS.mirror = {}\nZS.mirror.defs = {}\n", true);
    write("client/kiv/dev/public/ZC.lua", "ZC = ZC or {}\n", false);
    const fs::path dev = "Mir200/Envir/kiv/dev";
    const fs::path tables = "tools/convert/lua/Envir/Extension/ZT/tables";
    const fs::path official = "client/scripts/game_config";
    // The first four names and fields are repeated in write_books for the spreadsheets these
    // tables mirror, so both lists must change together.
    const char* const OFFICIAL[][2] = {{"cfg_item.lua", "Name"},
                                       {"cfg_monster.lua", "Name"},
                                       {"cfg_magicinfo.lua", "magicName"},
                                       {"cfg_buff.lua", "name"},
                                       {"cfg_npclist.lua", "sName"}};
    for (std::size_t t = 0; t < 5; ++t) {
        // Tables grow with the project by one row per 200000 bytes: 20 MB adds 104 rows for 304 in
        // total. Even positions use the multiline layout.
        write(official / OFFICIAL[t][0],
              table_rows(r, OFFICIAL[t][1], 200 + static_cast<int>(bytes / 200000), t % 2 == 0),
              false);
    }
    std::string list = "return {\n";
    int files = 0;
    // The size is checked before each file, so the last one may overshoot, and a small bytes value
    // can leave no numbered scripts at all. files rises together with i and ends as the count of
    // scripts written.
    for (int i = 0; written < bytes; ++i, ++files) {
        // The last digit of i decides the kind of script, and other builders rely on it:
        // write_books expects 3 to be an NPC script and 5 a UI package. Reordering the cases
        // breaks those references.
        switch (i % 10) {
        case 0:
            write(dev / "触发" / fmt::format("触发{}.lua", i), trigger_script(r, i), true);
            break;
        case 1:
            write(dev / "表单" / fmt::format("form{}.lua", i), form_script(r, i), true);
            break;
        case 2:
            write(dev / "业务" / fmt::format("M{}.lua", i), mode_script(r, i), true);
            break;
        case 3:
            write(dev / "NPC" / fmt::format("npc{}.lua", i),
                  helpers(r, i) + "function click(actor)\n" + server_body(r, i) + "end\n", true);
            break;
        case 4:
            write(dev / "道具" / fmt::format("item{}.lua", i),
                  helpers(r, i) + "function use(actor)\n" + server_body(r, i) + "end\n", true);
            break;
        case 5:
            write(fs::path("client/kiv/dev/ui") / fmt::format("ui{}", i) / "main.lua",
                  ui_script(r, i), false);
            break;
        case 6:
            write(fs::path("client/GUIExport/kiv") / fmt::format("ui{}", i) / "main.lua",
                  gui_script(r, i), false);
            break;
        // Numbers ending in 7 alternate between layouts: cfg_7 and cfg_27 are multiline, cfg_17 is
        // not. Each table also adds its own line to the list.
        case 7: {
            std::string name = fmt::format("cfg_{}", i);
            write(tables / (name + ".lua"),
                  "ZT.define(\"" + name + "\")\n" + table_rows(r, "name", 300, i % 20 == 7), false);
            list += fmt::format("  {{name = \"{}\", file = \"{}.lua\"}},\n", name, name);
            break;
        }
        case 8:
            write(dev / "公共" / fmt::format("lib{}.lua", i),
                  "L" + std::to_string(i) + " = L" + std::to_string(i) + " or {}\n" +
                      mode_script(r, i),
                  true);
            break;
        default:
            write(dev / "其他" / fmt::format("misc{}.lua", i),
                  "function _g_misc" + std::to_string(i) + "(actor)\n" + server_body(r, i) +
                      helpers(r, i) + "end\n",
                  true);
        }
    }
    // Has to run while the list is still open, since it appends entries; the closing brace comes
    // with the next write. Its return value is dropped, so workbook bytes stay out of the total.
    if (books) write_books(root, books, files, list);
    write(tables / "_list.lua", list + "}\n", false);
    // One business module of about 200 KB, the size the update benchmark edits.
    std::string big;
    // Module numbers from 900000 up keep these tables and timer ids apart from those of the
    // numbered scripts. This file is added whatever bytes was, so the total ends above the
    // requested size.
    for (int k = 0; big.size() < 200 * 1024; ++k)
        big += mode_script(r, 900000 + k);
    write(dev / "业务" / "big.lua", big, true);
    return written;
}

int generate_command(const fs::path& root, std::size_t mb, std::size_t books) {
    auto bytes = generate(root, mb * 1024 * 1024, books);
    fmt::print("generated {} bytes of sources and {} configuration workbooks in {}\n", bytes, books,
               root.string());
    return 0;
}

bool parse_options(int argc, char** argv, Options& options) {
    // The program name plus flag and value pairs makes an odd count, so an even one means a flag
    // lacks its value. No flags at all is accepted and leaves the defaults.
    if (argc % 2 == 0) return false;
    // Pairs are applied as they are read: a repeated flag keeps its last value, and an unknown
    // flag returns false with the earlier ones already stored in options.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--project")
            options.project = value;
        else if (flag == "--generate")
            options.generate = value;
        else if (flag == "--mb")
            options.mb = std::stoul(value);
        else if (flag == "--minified-mb")
            options.minified_mb = std::stoul(value);
        else if (flag == "--books")
            options.books = std::stoul(value);
        else if (flag == "--repeat")
            options.repeat = std::max(1, std::stoi(value));
        else if (flag == "--only")
            options.only = value;
        else
            return false;
    }
    return true;
}

std::optional<int> start(int argc, char** argv, Options& options, int (*usage)(),
                         std::shared_ptr<const ide_kiv_project::KivProject>& project) {
    if (!parse_options(argc, argv, options)) return usage();
    // Generating takes precedence: if both directories are given, --project is ignored and project
    // stays untouched. The returned code tells the caller to end.
    if (!options.generate.empty()) {
        const int code = generate_command(options.generate, options.mb, options.books);
        // Zero, the default, means no minified file. The tree comes first, because this file is
        // placed among its common server scripts.
        if (options.minified_mb)
            fmt::print(
                "and a one-line minified file of {} MB: {}\n", options.minified_mb,
                write_minified(options.generate, options.minified_mb * 1024 * 1024).string());
        return code;
    }
    // Neither directory was given, which is answered like a malformed command line.
    if (options.project.empty()) return usage();
    project = ide_kiv_project::KivProject::open(options.project);
    if (!project) {
        fmt::print(stderr, "not a project: {}\n", options.project);
        return 1;
    }
    ide_kiv_api::db::ApiDb::builtin(); // made once per process, before any timed run
    // No value means go on: project is now non-null and the caller can start measuring.
    return std::nullopt;
}

} // namespace model_bench
