#include "budget_books.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "ide-workbook/testkit/zip_writer.hpp"

namespace rules_workbooks_bench {

namespace {

using ide_workbook::testkit::write_zip;
using ide_workbook::testkit::ZipEntry;

constexpr std::string_view MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view PKG = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::size_t MB = 1'000'000;

struct Random {
    std::uint32_t x = 1;
    std::uint32_t next() {
        x = x * 1'103'515'245u + 12'345u;
        return x >> 16;
    }
    char letter() { return static_cast<char>('a' + next() % 26); }
};

// `bytes` of one letter, one in `every` varied: about 100:1 deflated at 256, 165:1 at 512.
std::string varied(std::size_t bytes, std::size_t every = 256) {
    std::string out(bytes, 'x');
    Random r;
    for (std::size_t i = 0; i < bytes; i += every)
        out[i] = r.letter();
    return out;
}

// About `bytes` of `unit` repeated, one in `every` replaced by `other(letter)`: about 115:1 at
// a hundred.
template <typename Other>
std::string units(std::size_t bytes, std::string_view unit, Other other, unsigned every = 100) {
    std::string out;
    out.reserve(bytes + 256);
    Random r;
    while (out.size() < bytes) {
        if (r.next() % every == 0)
            out += other(r.letter());
        else
            out += unit;
    }
    return out;
}

std::string text_cell(std::string_view ref, std::string_view text) {
    return fmt::format("<c r=\"{}\" t=\"inlineStr\"><is><t>{}</t></is></c>", ref, text);
}

// Rows 1-4 of a configuration table keyed by "id" in column B, and one data row.
std::string table_rows() {
    return "<row r=\"1\">" + text_cell("A1", "///key") + text_cell("B1", "id") +
           "</row><row r=\"2\">" + text_cell("A2", "///Filter") + "</row><row r=\"3\">" +
           text_cell("A3", "///id") + text_cell("B3", "id") + "</row><row r=\"4\">" +
           text_cell("A4", "//") + "</row><row r=\"5\"><c r=\"B5\"><v>1</v></c></row>";
}

struct Xlsx {
    std::vector<std::pair<std::string, std::string>> sheets = {}; // name, <sheetData> contents
    std::string shared = {};             // <sst> contents; no part when empty
    std::string styles = {};             // <styleSheet> contents; no part when empty
    std::string workbook_filler = {};    // an element of workbook.xml no reader asks for
    std::string workbook_attribute = {}; // an attribute of <workbook> no reader asks for
    std::string relationships = {};      // more relationships beside the workbook's own
    int shared_level = 9;                // deflate's level for the shared strings
};

std::string xlsx(const Xlsx& x) {
    std::string book = fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\"", MAIN, REL);
    if (!x.workbook_attribute.empty()) book += " filler=\"" + x.workbook_attribute + "\"";
    book += ">";
    if (!x.workbook_filler.empty()) book += "<filler>" + x.workbook_filler + "</filler>";
    book += "<sheets>";
    std::string rels = fmt::format("<Relationships xmlns=\"{}\">", PKG);
    std::vector<ZipEntry> entries;
    for (std::size_t i = 0; i < x.sheets.size(); ++i) {
        book += fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>", x.sheets[i].first,
                            i + 1, i + 1);
        rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/worksheet\" "
                            "Target=\"worksheets/sheet{}.xml\"/>",
                            i + 1, REL, i + 1);
        entries.emplace_back(fmt::format("xl/worksheets/sheet{}.xml", i + 1),
                             fmt::format("<worksheet xmlns=\"{}\"><sheetData>", MAIN) +
                                 x.sheets[i].second + "</sheetData></worksheet>");
    }
    book += "</sheets></workbook>";
    if (!x.shared.empty()) {
        rels += fmt::format("<Relationship Id=\"rIdS\" Type=\"{}/sharedStrings\" "
                            "Target=\"sharedStrings.xml\"/>",
                            REL);
        entries.emplace_back("xl/sharedStrings.xml",
                             fmt::format("<sst xmlns=\"{}\">", MAIN) + x.shared + "</sst>");
        entries.back().level = x.shared_level;
    }
    if (!x.styles.empty()) {
        rels += fmt::format("<Relationship Id=\"rIdT\" Type=\"{}/styles\" Target=\"styles.xml\"/>",
                            REL);
        entries.emplace_back("xl/styles.xml", fmt::format("<styleSheet xmlns=\"{}\">", MAIN) +
                                                  x.styles + "</styleSheet>");
    }
    rels += x.relationships + "</Relationships>";
    entries.emplace_back(
        "_rels/.rels",
        fmt::format("<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" "
                    "Type=\"{}/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>",
                    PKG, REL));
    entries.emplace_back("xl/workbook.xml", std::move(book));
    entries.emplace_back("xl/_rels/workbook.xml.rels", std::move(rels));
    return write_zip(entries);
}

// A record of the binary format: its type and size as 7-bit groups, then its body.
std::string record(std::uint32_t type, std::string_view body) {
    std::string out;
    for (std::uint32_t t = type;;) {
        out += static_cast<char>((t & 0x7F) | (t > 0x7F ? 0x80 : 0));
        t >>= 7;
        if (!t) break;
    }
    for (std::size_t n = body.size();;) {
        out += static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
        n >>= 7;
        if (!n) break;
    }
    return out.append(body);
}
std::string u32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}
std::string wide(std::string_view ascii) {
    std::string out = u32(static_cast<std::uint32_t>(ascii.size()));
    for (const char c : ascii)
        out += {c, '\0'};
    return out;
}

// An xlsb of one sheet "Sheet1": a row-0 key cell naming shared string 0, the shared strings
// `shared` (records), and `padding` records after the cell.
std::string xlsb(const std::string& shared, std::uint32_t count, const std::string& padding) {
    const std::string book = record(0x83, "") + record(0x8F, "") +
                             record(0x9C, u32(0) + u32(1) + wide("rId1") + wide("Sheet1")) +
                             record(0x90, "") + record(0x84, "");
    const std::string sst = record(0x9F, u32(count) + u32(count)) +
                            record(0x13, std::string(1, '\0') + wide("*id")) + shared +
                            record(0xA0, "");
    const std::string sheet =
        record(0x81, "") + record(0x91, "") + record(0x00, u32(0) + std::string(13, '\0')) +
        record(0x07, u32(0) + u32(0) + u32(0)) + padding + record(0x92, "") + record(0x82, "");
    const std::string rels = fmt::format("<Relationships xmlns=\"{}\">", PKG);
    return write_zip({
        {"_rels/.rels", rels + fmt::format("<Relationship Id=\"rId1\" Type=\"{}/officeDocument\" "
                                           "Target=\"xl/workbook.bin\"/></Relationships>",
                                           REL)},
        {"xl/workbook.bin", book},
        {"xl/_rels/workbook.bin.rels",
         rels + fmt::format("<Relationship Id=\"rId1\" Type=\"{}/worksheet\" "
                            "Target=\"worksheets/sheet1.bin\"/><Relationship Id=\"rId2\" "
                            "Type=\"{}/sharedStrings\" Target=\"sharedStrings.bin\"/>"
                            "</Relationships>",
                            REL, REL)},
        {"xl/sharedStrings.bin", sst},
        {"xl/worksheets/sheet1.bin", sheet},
    });
}

// The wide honest table: 100,000 rows of an id and 16 texts of about 90 bytes drawn from 500,
// and one value under the header-less column 20.
std::string honest_table(bool shared) {
    std::vector<std::string> texts;
    Random r;
    for (int i = 0; i < 500; ++i) {
        std::string t;
        for (int k = 0; k < 90; ++k)
            t += r.letter();
        texts.push_back(std::move(t));
    }
    std::string rows = "<row r=\"1\">" + text_cell("A1", "///key") + text_cell("B1", "id") +
                       "</row><row r=\"2\">" + text_cell("A2", "///Filter") +
                       "</row><row r=\"3\">" + text_cell("A3", "///id") + text_cell("B3", "id");
    std::string desc = "<row r=\"4\">" + text_cell("A4", "//说明") + text_cell("B4", "编号");
    for (int c = 0; c < 16; ++c) {
        const char col = static_cast<char>('C' + c);
        rows += text_cell(fmt::format("{}3", col), fmt::format("field{}", c + 1));
        desc += text_cell(fmt::format("{}4", col), fmt::format("字段{}", c + 1));
    }
    rows += "</row>" + desc + "</row>";
    for (int i = 0; i < 100'000; ++i) {
        const int row = i + 5;
        rows += fmt::format("<row r=\"{}\"><c r=\"B{}\"><v>{}</v></c>", row, row, i + 1);
        for (int c = 0; c < 16; ++c) {
            const std::size_t k = r.next() % texts.size();
            const std::string ref = fmt::format("{}{}", static_cast<char>('C' + c), row);
            rows += shared ? fmt::format("<c r=\"{}\" t=\"s\"><v>{}</v></c>", ref, k)
                           : text_cell(ref, texts[k]);
        }
        if (i == 0) rows += "<c r=\"T5\"><v>1</v></c>";
        rows += "</row>";
    }
    Xlsx x{{{"表", std::move(rows)}}};
    if (shared)
        for (const std::string& t : texts)
            x.shared += "<si><t>" + t + "</t></si>";
    return xlsx(x);
}

// `count` sheets keyed in A1, each naming one shared string of 1 MiB 126 times.
std::string sheets_under_budget(int count) {
    std::string data = "<row r=\"1\">" + text_cell("A1", "///key") + "</row>";
    for (int r = 5; r < 5 + 126; ++r)
        data += fmt::format("<row r=\"{}\"><c r=\"B{}\" t=\"s\"><v>0</v></c></row>", r, r);
    Xlsx x;
    for (int i = 0; i < count; ++i)
        x.sheets.emplace_back(fmt::format("页{}", i + 1), data);
    x.shared = "<si><t>" + varied(std::size_t{1} << 20) + "</t></si>";
    return xlsx(x);
}

std::string empty_shared(std::size_t bytes) {
    Xlsx x{{{"表", table_rows()}}};
    x.shared = units(bytes, "<si/>", [](char c) { return fmt::format("<si><t>{}</t></si>", c); });
    return xlsx(x);
}

// The <sst> contents of `entries` entries of 32 KiB, each runs of `shortest` to `longest` 'x'
// ended by a random letter.
std::string runs_of_x_strings(std::size_t entries, std::uint32_t shortest, std::uint32_t longest) {
    constexpr std::size_t ENTRY = 32 << 10;
    Random r;
    std::string shared;
    shared.reserve(entries * (ENTRY + 16));
    std::string text;
    for (std::size_t i = 0; i < entries; ++i) {
        text.clear();
        while (text.size() < ENTRY)
            text.append(shortest + r.next() % (longest - shortest + 1), 'x').push_back(r.letter());
        text.resize(ENTRY);
        shared += "<si><t>" + text + "</t></si>";
    }
    return shared;
}

// A 2.6 MB file whose shared strings inflate to 524 MB, 199:1 (just inside the zip's ratio
// guard, as most writers deflate): 16,008 entries of 32 KiB, each runs of 450 to 1,350 'x'
// ended by a random letter. Its one sheet is a table's header and two rows naming strings 0
// and 1, with a number in E6 under no header.
std::string runs_of_x() {
    Xlsx x;
    x.shared = runs_of_x_strings(16'008, 450, 1'350);
    x.shared_level = 6;
    const auto row = [](int n, const std::vector<std::string>& cells) {
        std::string out = fmt::format("<row r=\"{}\">", n);
        for (const std::string& c : cells)
            out += c;
        return out + "</row>";
    };
    x.sheets.emplace_back(
        "表",
        row(1, {text_cell("A1", "///key"), text_cell("B1", "id"), text_cell("C1", "name")}) +
            row(2, {text_cell("A2", "///Filter"), text_cell("B2", "CS"), text_cell("C2", "C")}) +
            row(3, {text_cell("A3", "///id"), text_cell("B3", "id"), text_cell("C3", "name")}) +
            row(4, {text_cell("A4", "//说明"), text_cell("B4", "编号"), text_cell("C4", "名字")}) +
            row(5, {"<c r=\"B5\"><v>1</v></c>", "<c r=\"C5\" t=\"s\"><v>0</v></c>"}) +
            row(6, {"<c r=\"B6\"><v>2</v></c>", "<c r=\"C6\" t=\"s\"><v>1</v></c>",
                    "<c r=\"E6\"><v>3</v></c>"}));
    return xlsx(x);
}

// Shared strings as a spreadsheet program writes them in a Chinese locale: phonetic properties
// after every entry (`<phoneticPr fontId="1" type="noConversion"/>`), with `rich` each text in
// a run of its own font, as a sheet formatted cell by cell keeps it.
std::string locale_entry(std::string_view text, bool rich) {
    constexpr std::string_view PHONETIC = "<phoneticPr fontId=\"1\" type=\"noConversion\"/>";
    constexpr std::string_view FONT = "<rPr><sz val=\"11\"/><color theme=\"1\"/><rFont "
                                      "val=\"宋体\"/><family val=\"3\"/><charset val=\"134\"/>"
                                      "<scheme val=\"minor\"/></rPr>";
    if (rich) return fmt::format("<si><r>{}<t>{}</t></r>{}</si>", FONT, text, PHONETIC);
    return fmt::format("<si><t>{}</t>{}</si>", text, PHONETIC);
}

// The honest table a Chinese-locale spreadsheet program writes: 50,000 rows of an id and four
// numbers held as text in the shared strings, and `descriptions` columns naming texts of about
// 490 bytes drawn from a pool of 2,000, under no header (so each is one finding). What the
// rows hand on (160 MB of descriptions with seven columns) is some forty times the file's
// bytes, as such tables' is; its strings part inflates about 20 times, 45 with rich runs.
std::string locale_table(int descriptions, bool rich) {
    constexpr int ROWS = 50'000, POOL = 2'000, DESCRIPTION = 490, NUMBERS = 5;
    Random r;
    std::vector<std::string> words;
    for (int i = 0; i < 150; ++i) {
        std::string w;
        for (std::uint32_t k = 0, n = 2 + r.next() % 3; k < n; ++k) {
            const char32_t c = 0x4E00 + r.next() % 400;
            w += static_cast<char>(0xE0 | (c >> 12));
            w += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            w += static_cast<char>(0x80 | (c & 0x3F));
        }
        words.push_back(std::move(w));
    }
    std::vector<std::string> strings = {"///key", "id",   "///Filter", "///id", "//说明",
                                        "编号",   "价格", "等级",      "数量",  "权重"};
    // The id and four numbers of each row, each its own entry.
    const std::size_t numbers = strings.size(), pool = numbers + NUMBERS * ROWS;
    for (int n = 0; n < NUMBERS; ++n)
        for (int i = 0; i < ROWS; ++i)
            strings.push_back(std::to_string(100'000 * (n + 1) + i * (2 * n + 1)));
    for (int i = 0; i < POOL; ++i) {
        std::string d;
        while (d.size() < DESCRIPTION) {
            d += words[r.next() % words.size()];
            if (r.next() % 100 < 15) d += "，";
        }
        strings.push_back(std::move(d));
    }
    const auto cell = [](char col, int row, int style, std::size_t index) {
        return fmt::format("<c r=\"{}{}\" s=\"{}\" t=\"s\"><v>{}</v></c>", col, row, style, index);
    };
    const int last = 1 + NUMBERS + descriptions;
    std::string rows =
        fmt::format("<row r=\"1\" spans=\"1:{}\">{}{}</row>", last, cell('A', 1, 0, 0),
                    cell('B', 1, 0, 1)) +
        fmt::format("<row r=\"2\" spans=\"1:{}\">{}</row>", last, cell('A', 2, 0, 2)) +
        fmt::format("<row r=\"3\" spans=\"1:{}\">{}{}</row>", last, cell('A', 3, 0, 3),
                    cell('B', 3, 0, 1)) +
        fmt::format("<row r=\"4\" spans=\"1:{}\">{}{}{}{}{}{}</row>", last, cell('A', 4, 0, 4),
                    cell('B', 4, 0, 5), cell('C', 4, 0, 6), cell('D', 4, 0, 7), cell('E', 4, 0, 8),
                    cell('F', 4, 0, 9));
    rows.reserve(std::size_t{ROWS} * (80 + 40 * descriptions));
    for (int i = 0; i < ROWS; ++i) {
        const int row = i + 5;
        rows += fmt::format("<row r=\"{}\" spans=\"1:{}\">", row, last);
        for (int n = 0; n < NUMBERS; ++n)
            rows += cell(static_cast<char>('B' + n), row, 1, numbers + n * ROWS + i);
        for (int c = 0; c < descriptions; ++c)
            rows += cell(static_cast<char>('B' + NUMBERS + c), row, 2, pool + r.next() % POOL);
        rows += "</row>";
    }
    Xlsx x{{{"道具表", std::move(rows)}}};
    x.styles = "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"49\"/><xf "
               "numFmtId=\"49\"/></cellXfs>";
    x.shared_level = 6;
    for (const std::string& s : strings)
        x.shared += locale_entry(s, rich);
    return xlsx(x);
}

// `entries` shared strings of 32 KiB, runs of `shortest` to `longest` 'x' each ended by a random
// letter (the shorter the runs, the less the part inflates), beside `sheets` keyed sheets each
// naming strings 0 and 1.
std::string runs_beside_sheets(std::size_t entries, std::uint32_t shortest, std::uint32_t longest,
                               int sheets) {
    Xlsx x;
    x.shared = runs_of_x_strings(entries, shortest, longest);
    x.shared_level = 6;
    for (int i = 0; i < sheets; ++i)
        x.sheets.emplace_back(fmt::format("S{}", i),
                              table_rows() +
                                  "<row r=\"6\"><c r=\"B6\" t=\"s\"><v>0</v></c><c r=\"C6\" "
                                  "t=\"s\"><v>1</v></c><c r=\"E6\"><v>3</v></c></row>");
    return xlsx(x);
}

// A 1 MiB shared string named by every cell of a keyed sheet whose part inflates to 524 MB at
// about 165:1 (3.9 MB), rows of a thousand cells, one in twenty of a random style:
// what the sheet hands on passes its budget after some two thousand cells, each the string.
std::string handed_on_string() {
    std::string data = table_rows();
    data.reserve(std::size_t{530} << 20);
    Random r;
    while (data.size() < 524 * MB) {
        data += "<row>";
        for (int c = 0; c < 1'000; ++c) {
            if (r.next() % 20 == 0)
                data += fmt::format("<c s=\"{}\" t=\"s\"><v>0</v></c>", r.next() % 10);
            else
                data += "<c t=\"s\"><v>0</v></c>";
        }
        data += "</row>";
    }
    Xlsx x{{{"表", std::move(data)}}};
    x.shared = "<si><t>" + varied(std::size_t{1} << 20) + "</t></si>";
    return xlsx(x);
}

} // namespace

std::string unordered_rows_book() {
    // Mostly one value, a random one in twelve: what keeps the ratio under 200:1.
    Random r;
    std::string data;
    data.reserve(std::size_t{330} << 20);
    for (int row = 19'999; row >= 5; --row) {
        data += fmt::format("<row r=\"{}\">", row);
        for (int c = 0; c < 1'000; ++c) {
            data += "<c><v>";
            data += r.next() % 12 ? '1' : static_cast<char>('0' + r.next() % 10);
            data += "</v></c>";
        }
        data += "</row>";
    }
    // The header rows last, in the same order.
    data += "<row r=\"4\">" + text_cell("A4", "//") + "</row><row r=\"3\">" +
            text_cell("A3", "///id") + text_cell("B3", "id") + "</row><row r=\"2\">" +
            text_cell("A2", "///Filter") + "</row><row r=\"1\">" + text_cell("A1", "///key") +
            text_cell("B1", "id") + "</row>";
    return xlsx(Xlsx{{{"表", std::move(data)}}});
}

std::vector<BudgetBook> budget_books() {
    std::vector<BudgetBook> out;
    out.push_back({"honest-shared", "xlsx", [] { return honest_table(true); }});
    out.push_back({"honest-inline", "xlsx", [] { return honest_table(false); }});
    out.push_back({"sheets-3000", "xlsx", [] { return sheets_under_budget(3'000); }});
    out.push_back({"sheets-10000", "xlsx", [] { return sheets_under_budget(10'000); }});
    out.push_back({"si-100mb", "xlsx", [] { return empty_shared(100 * MB); }});
    out.push_back({"si-480mb", "xlsx", [] { return empty_shared(480 * MB); }});
    out.push_back({"si-50mb", "xlsx", [] { return empty_shared(50 * MB); }});
    out.push_back({"xlsb-empty-strings", "xlsb", [] {
                       std::string shared;
                       Random r;
                       std::uint32_t count = 1;
                       while (shared.size() < 100 * MB) {
                           const std::string text =
                               r.next() % 100 ? "" : std::string(1, r.letter());
                           shared += record(0x13, std::string(1, '\0') + wide(text));
                           ++count;
                       }

                       return xlsb(shared, count, "");
                   }});
    out.push_back({"relationships-200mb", "xlsx", [] {
                       Xlsx x{{{"表", table_rows()}}};
                       x.relationships = units(
                           200 * MB,
                           "<Relationship Id=\"rIdx\" Type=\"http://x/image\" "
                           "Target=\"media/image.png\"/>",
                           [](char c) {
                               return fmt::format("<Relationship Id=\"rId{}\" "
                                                  "Type=\"http://x/image\" Target=\"{}\"/>",
                                                  c, c);
                           },
                           8);

                       return xlsx(x);
                   }});
    out.push_back(
        {"xf-200mb", "xlsx", [] {
             Xlsx x{{{"表", table_rows()}}};
             x.styles = "<cellXfs>" +
                        units(200 * MB, "<xf/>",
                              [](char c) { return fmt::format("<xf numFmtId=\"{}\"/>", c % 10); }) +
                        "</cellXfs>";

             return xlsx(x);
         }});
    out.push_back({"numfmts-120mb", "xlsx", [] {
                       Xlsx x{{{"表", table_rows()}}};
                       std::string formats = "<numFmts>";
                       for (std::uint32_t i = 0; formats.size() < 120 * MB; ++i)
                           formats += fmt::format(
                               "<numFmt numFmtId=\"{}\" formatCode=\"0.00&quot;{}&quot;\"/>",
                               164 + i, i);
                       x.styles = formats + "</numFmts>";

                       return xlsx(x);
                   }});
    out.push_back({"filler-3x400mb", "xlsx", [] {
                       Xlsx x{{{"表", table_rows()}}};
                       x.workbook_filler = varied(400 * MB, 512);
                       x.shared = "<si><t>a</t></si><filler>" + varied(400 * MB, 512) + "</filler>";
                       x.styles = "<filler>" + varied(400 * MB, 512) + "</filler>";

                       return xlsx(x);
                   }});
    out.push_back({"attribute-400mb", "xlsx", [] {
                       Xlsx x{{{"表", table_rows()}}};
                       x.workbook_attribute = varied(400 * MB, 512);

                       return xlsx(x);
                   }});
    out.push_back({"inline-cell-400mb", "xlsx", [] {
                       return xlsx(
                           Xlsx{{{"表", table_rows() + "<row r=\"6\">" +
                                            text_cell("B6", varied(400 * MB, 512)) + "</row>"}}});
                   }});
    out.push_back({"xlsb-padded-400mb", "xlsb", [] {
                       // Records of a type no reader knows, 1,000 bytes each.
                       std::string padding;
                       const std::string body = varied(1'000, 512);
                       Random r;
                       while (padding.size() < 400 * MB) {
                           std::string one = body;
                           one[r.next() % one.size()] = r.letter();
                           padding += record(0x3F0, one);
                       }

                       return xlsb("", 1, padding);
                   }});
    out.push_back({"ods-filler-400mb", "ods", [] {
                       const std::string content =
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
                           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                           "office:version=\"1.2\">"
                           "<office:font-face-decls><filler>" +
                           varied(400 * MB, 512) +
                           "</filler></office:font-face-decls><office:body><office:spreadsheet>"
                           "<table:table table:name=\"Sheet1\"><table:table-row><table:table-cell "
                           "office:value-type=\"string\"><text:p>*id</text:p></table:table-cell>"
                           "</table:table-row></table:table></office:spreadsheet></office:body>"
                           "</office:document-content>";

                       return write_zip(
                           {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                            {"content.xml", content}});
                   }});
    out.push_back({"unordered-20m-cells", "xlsx", unordered_rows_book});
    out.push_back({"strings-524mb", "xlsx", runs_of_x});
    out.push_back({"honest-phonetic", "xlsx", [] { return locale_table(7, false); }});
    out.push_back({"honest-rich-runs", "xlsx", [] { return locale_table(9, true); }});
    // Ten keyed sheets beside shared strings past their budget (1.3 MB).
    out.push_back(
        {"ten-sheets-strings", "xlsx", [] { return runs_beside_sheets(8'000, 450, 1'350, 10); }});
    // Shared strings inflating to 524 MB at 55:1 (9.5 MB) and at 69:1 (7.6 MB).
    out.push_back(
        {"strings-524mb-57", "xlsx", [] { return runs_beside_sheets(16'008, 90, 270, 1); }});
    out.push_back(
        {"strings-524mb-70", "xlsx", [] { return runs_beside_sheets(16'008, 140, 340, 1); }});
    out.push_back({"handon-1mib", "xlsx", handed_on_string});
    return out;
}

} // namespace rules_workbooks_bench
