// The quick sheet and shared-strings scanners against expat: every sheet or shared strings
// part read both ways gives the same cells, strings, charges or error text; the parts the
// scanners should take are read without falling back.

#include "ide-workbook/xlsx_sheet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ide-workbook/test_cells.hpp"
#include "ide-workbook/testkit/zip_writer.hpp"
#include "ide-workbook/xlsx_strings.hpp"
#include "ide-workbook/zip.hpp"

namespace ide_workbook {
namespace {

using detail::SheetScan;
using ide_workbook_test::testdata;

// Each sheet's cells, one "(row, col) value" line each, or its error.
std::vector<std::string> read_sheets(const std::string& bytes, SheetScan scan) {
    // Opened anew for each call, so a read in one scan mode leaves nothing behind for the next. A
    // workbook that does not open gives one "open: " line in place of the sheets, which keeps the
    // outcome comparable between modes.
    auto reader = detail::open_xlsx(bytes, scan);
    if (!reader) return {"open: " + reader.error().message};
    std::vector<std::string> out;
    // A sheet that fails puts its error in its own slot and the loop goes on, so entry i of the
    // result is sheet i whether it was read or not.
    for (std::size_t i = 0; i < (*reader)->sheet_names().size(); ++i) {
        auto range = (*reader)->range(i);
        if (!range) {
            out.push_back("error: " + range.error().message);
            continue;
        }
        std::string text;
        // Row and column count from zero, so cell A1 prints as "(0, 0)" and B2 as "(1, 1)". An
        // empty range gives an empty string, which is not an error.
        for (const auto& c : range->cells())
            text +=
                fmt::format("({}, {}) {}\n", c.row, c.col, ide_workbook_test::describe(c.value));
        out.push_back(std::move(text));
    }
    return out;
}

// The same lines from each sheet's cells handed on one by one; "stopped" after `limit` cells.
std::vector<std::string> stream_sheets(const std::string& bytes, SheetScan scan,
                                       std::size_t limit = SIZE_MAX) {
    // The opening and the error texts match those of `read_sheets` word for word, since the tests
    // compare the two results directly.
    auto reader = detail::open_xlsx(bytes, scan);
    if (!reader) return {"open: " + reader.error().message};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < (*reader)->sheet_names().size(); ++i) {
        std::string text;
        std::size_t seen = 0;
        // The visitor answers true to go on. The cell is written down before it is counted, so the
        // cell that reaches `limit` is still in the text: with a limit of 5 the fifth call
        // compares 5 < 5 and ends the read after five lines. A limit of 0 would still let one cell
        // through.
        auto read = (*reader)->each_cell(i, [&](const StoredCell& c) {
            text +=
                fmt::format("({}, {}) {}\n", c.row, c.col, ide_workbook_test::describe(c.value));
            return ++seen < limit;
        });
        // Cells may have been handed on before the failure shows. Their lines are dropped and the
        // error alone is kept, because a range that fails gives no cells either. Without an error
        // the result is true for a sheet read to its end and false when the visitor ended it,
        // which the word "stopped" marks.
        if (!read)
            out.push_back("error: " + read.error().message);
        else
            out.push_back(*read ? std::move(text) : text + "stopped");
    }
    return out;
}

// Spliced between raw strings that end in the attribute's opening quote and begin again with its
// closing one, so a piece such as xmlns=")" is intended and both quotes have to stay.
const std::string MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A one-sheet workbook with two shared strings and a date style (s="1").
std::string workbook_with(const std::string& sheet) {
    // The reader finds the parts through relationships: this one leads to the workbook part, and
    // the workbook's own relationships lead to the sheet, the strings and the styles. Both lists
    // use rId1, which is no clash because ids belong to the list they stand in.
    const std::string rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
    // The sheet's r:id must match the Id of the worksheet relationship below, or the sheet has no
    // part to be read from.
    const std::string book =
        R"(<workbook xmlns=")" + MAIN_NS +
        R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
        R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
    // The worksheet's target is absolute, from the root of the package, while the strings and
    // styles targets are relative to the folder of the workbook part, so opening this workbook
    // needs both forms resolved.
    const std::string book_rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
        R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";
    // Index 0 is the Chinese text and index 1 is "two", so a cell with t="s" and the value 1 reads
    // as "two". The out-of-range case relies on there being just these two: its index 7 names no
    // string.
    const std::string strings =
        R"(<sst xmlns=")" + MAIN_NS + R"("><si><t>共享</t></si><si><t>two</t></si></sst>)";
    // A cell's s attribute is an index into cellXfs, counted from zero. s="1" therefore picks the
    // second entry, whose number format 14 is a built-in date format, and the same number under
    // s="0" stays a plain number.
    const std::string styles =
        R"(<styleSheet xmlns=")" + MAIN_NS +
        R"("><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>)";
    // The sheet's text goes in as it was given, with no check on its XML, which is what lets the
    // damaged cases below reach the reader.
    return testkit::write_zip({{"_rels/.rels", rels},
                               {"xl/workbook.xml", book},
                               {"xl/_rels/workbook.xml.rels", book_rels},
                               {"xl/sharedStrings.xml", strings},
                               {"xl/styles.xml", styles},
                               {"xl/worksheets/sheet1.xml", sheet}});
}

// Neither argument is escaped: `data` stands between the sheetData tags and `after` behind the
// closing one, where reading is back with the XML parser. The x14ac prefix is declared here for
// the attributes that use it, so a case that needs an undeclared prefix has to pick another. The
// dimension stays A1:E9 whatever rows are passed, even for thousands of them.
std::string sheet_xml(const std::string& data, const std::string& after = "") {
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           "\n<worksheet xmlns=\"" +
           MAIN_NS +
           R"(" xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac"><dimension ref="A1:E9"/>)"
           "\n<sheetData>" +
           data + "</sheetData>" + after + "</worksheet>";
}

// Every kind of cell the scanner takes: types, styles, formulas, escapes, prefixed and
// `xml:` attributes, rows and cells without `r`, whitespace and newlines between items.
const std::string ALL_KINDS = R"(
<row r="1" spans="1:5" x14ac:dyDescent="0.25"><c r="A1" t="s"><v>0</v></c><c t="s"><v>1</v></c>
  <c r="C1"><v>2.5</v></c><c r="D1" s="1"><v>45321.5</v></c><c r="E1" t="n"><v>-1e-3</v></c></row>
<row><c t="inlineStr"><is><t xml:space="preserve"> a&amp;b&lt;&gt;&quot;&apos; </t></is></c>
  <c t="inlineStr"><is><t>&#25915;&#x51FB;力_x0041_</t><t>二</t></is></c><c t="inlineStr"><is/></c>
  <c t='str'><f>A1&amp;"x"</f><v>formula
text</v></c><c t="b"><v>1</v></c><c t="b"><v>0</v></c></row>
<row r="5"><c r="B5" t="e"><v>#N/A</v></c><c t="e"><f t="shared" ref="C5:C6" si="0"/><v>#GETTING_DATA</v></c>
  <c t="d"><v>2024-01-30T12:00:00</v></c><c r="E5"/><c r="F5"><v/></c><c r="G5" ><v >7</v ></c ></row>
<row r="6"/><row r="8"><c r="A8"><f>1+1</f><v>2</v></c></row>
)";

TEST(XlsxSheet, ScannerReadsWhatExpatReads) {
    const std::string big_row = [] {
        // A part of several inflated pieces, so that items break across them.
        std::string rows;
        // Row 1 holds shared string 1 ("two"), an inline text ending in the character U+4E01, and
        // the number 1.25; row 2 turns to shared string 0, and so on by r % 2. The second and
        // third cells have no reference of their own and take the columns after A. The differing
        // values make a lost, repeated or shifted row show up in the comparison.
        for (int r = 1; r <= 4000; ++r)
            rows += fmt::format(
                R"(<row r="{}"><c r="A{}" t="s"><v>{}</v></c><c t="inlineStr"><is><t>行&#{};</t></is></c>)"
                R"(<c><v>{}.25</v></c></row>)",
                r, r, r % 2, 0x4E00 + r, r);
        return rows;
    }();
    // The case without rows still holds a newline, so its sheetData has a start and an end tag.
    // The self-closed form is among the unusual sheets of the next test.
    const std::pair<const char*, std::string> sheets[] = {
        {"all kinds",
         sheet_xml(ALL_KINDS, R"(<mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells>)")},
        {"many rows", sheet_xml(big_row)},
        {"no rows", sheet_xml("\n")},
    };
    for (const auto& [name, sheet] : sheets) {
        SCOPED_TRACE(name);
        const std::string bytes = workbook_with(sheet);
        // QuickOnly gives an error where Quick would turn to the parser. With Quick, a part the
        // scanner had given up on would be read by the parser both times and compare equal without
        // testing the scanner.
        const auto quick = read_sheets(bytes, SheetScan::QuickOnly);
        EXPECT_EQ(quick, read_sheets(bytes, SheetScan::Parser));
        // An ASSERT and not an EXPECT, since the next line indexes the first entry.
        ASSERT_EQ(quick.size(), 1u);
        // Needed beside the comparison, which would also hold if both ways failed with the same
        // text.
        EXPECT_FALSE(quick[0].starts_with("error")) << quick[0];
    }
}

// Sheets the scanner leaves to expat, and damaged ones: the same cells or error either way.
TEST(XlsxSheet, UnusualAndDamagedSheetsReadAsExpatReadsThem) {
    // No expected values are written down: the parser's result is the expectation, and for damaged
    // sheets that includes the error's exact text. A sheet new to the list needs only a name and
    // its XML. The truncated part is cut at 200 bytes, which falls inside the worksheet start tag,
    // so it ends before any row.
    const std::pair<const char*, std::string> sheets[] = {
        {"comment", sheet_xml("<row><!-- c --><c><v>1</v></c></row>")},
        {"rich inline text",
         sheet_xml(
             R"(<row><c t="inlineStr"><is><r><t>a</t></r><rPh><t>x</t></rPh></is></c></row>)")},
        {"carriage return", sheet_xml("<row><c t=\"str\"><v>a\r\nb</v></c></row>")},
        {"character reference to CR", sheet_xml(R"(<row><c t="str"><v>a&#13;b</v></c></row>)")},
        {"CDATA", sheet_xml("<row><c t=\"str\"><v><![CDATA[<x>]]></v></c></row>")},
        {"prefixed cell", sheet_xml(R"(<row><m:c xmlns:m="u"><m:v>1</m:v></m:c></row>)")},
        {"undeclared prefix", sheet_xml(R"(<row><c p:r="A1"><v>1</v></c></row>)")},
        {"cell outside a row", sheet_xml(R"(<c r="B2"><v>1</v></c>)")},
        {"empty sheetData", R"(<worksheet xmlns=")" + MAIN_NS + R"("><sheetData/></worksheet>)"},
        {"sheetData in a comment",
         R"(<worksheet xmlns=")" + MAIN_NS +
             R"("><!-- <sheetData> --><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>)"},
        {"Latin-1 part",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet xmlns=\"" + MAIN_NS +
             "\"><sheetData><row><c t=\"str\"><v>caf\xE9</v></c></row></sheetData></worksheet>"},
        {"mismatched tag", sheet_xml("<row><c><v>1</v></c></rows>")},
        {"unclosed cell", sheet_xml("<row><c><v>1</v></row>")},
        {"undefined entity", sheet_xml("<row><c t=\"str\"><v>&nbsp;</v></c></row>")},
        {"reference to no character", sheet_xml("<row><c t=\"str\"><v>&#0;</v></c></row>")},
        {"invalid UTF-8", sheet_xml("<row><c t=\"str\"><v>\xC3\x28</v></c></row>")},
        {"duplicate attribute", sheet_xml(R"(<row><c r="A1" r="B1"><v>1</v></c></row>)")},
        {"attributes run together", sheet_xml(R"(<row><c r="A1"t="n"><v>1</v></c></row>)")},
        {"bad row number", sheet_xml(R"(<row r="0"><c><v>1</v></c></row>)")},
        {"bad number", sheet_xml(R"(<row><c><v>1x</v></c></row>)")},
        {"shared string out of range", sheet_xml(R"(<row><c t="s"><v>7</v></c></row>)")},
        {"error after sheetData", sheet_xml("<row><c><v>1</v></c></row>\n\n", "<x></y>")},
        {"truncated part", sheet_xml("<row><c><v>1</v></c></row>").substr(0, 200)},
    };
    for (const auto& [name, sheet] : sheets) {
        SCOPED_TRACE(name);
        const std::string bytes = workbook_with(sheet);
        // Quick and not QuickOnly, because the fallback to the parser is part of what is tested
        // here.
        EXPECT_EQ(read_sheets(bytes, SheetScan::Quick), read_sheets(bytes, SheetScan::Parser));
        // Written in row order, so handed on as the range holds them.
        EXPECT_EQ(stream_sheets(bytes, SheetScan::Quick), read_sheets(bytes, SheetScan::Quick));
    }
}

// Cells handed on one by one are those of the range, each once, also when the parser takes
// over from the scanner after thousands of cells; a stop ends the read there.
TEST(XlsxSheet, CellsHandedOnAreTheRangesAndAStopEndsTheRead) {
    // Two cells a row, a number equal to the row and the shared string "two", so the scanner has
    // 6000 cells behind it when it meets the odd last row.
    std::string rows;
    for (int r = 1; r <= 3000; ++r)
        rows += fmt::format(R"(<row r="{}"><c r="A{}"><v>{}</v></c><c t="s"><v>1</v></c></row>)", r,
                            r, r);
    // In the second sheet the comment turns up only in the last row, after the cells before it may
    // already have been handed on; a parser that handed them on again would double the lines. In
    // the third the last number is bad, so the whole read counts as an error however many cells
    // came first.
    const std::pair<const char*, std::string> sheets[] = {
        {"scanner", sheet_xml(rows)},
        {"parser after the scanner", sheet_xml(rows + "<row><!-- c --><c><v>1</v></c></row>")},
        {"error after the scanner's cells", sheet_xml(rows + R"(<row><c><v>1x</v></c></row>)")},
    };
    for (const auto& [name, sheet] : sheets) {
        SCOPED_TRACE(name);
        const std::string bytes = workbook_with(sheet);
        for (const SheetScan scan : {SheetScan::Quick, SheetScan::Parser}) {
            // Both scan modes are held against the same reference, the range as the parser reads
            // it.
            EXPECT_EQ(stream_sheets(bytes, scan), read_sheets(bytes, SheetScan::Parser));
            // With two cells a row the fifth is the first cell of the third row, (2, 0). That lies
            // far ahead of the comment and the bad number, so all three sheets must give the same
            // text and the third must not report its error.
            const auto stopped = stream_sheets(bytes, scan, 5);
            ASSERT_EQ(stopped.size(), 1u);
            EXPECT_EQ(stopped[0], "(0, 0) Float(1)\n(0, 1) String(\"two\")\n(1, 0) Float(2)\n"
                                  "(1, 1) String(\"two\")\n(2, 0) Float(3)\nstopped");
        }
    }
}

TEST(XlsxSheet, FixturesReadTheSameBothWays) {
    for (const char* file : {"types.xlsx", "handmade.xlsx"}) {
        SCOPED_TRACE(file);
        // Held in a variable so that both modes read the same bytes.
        const std::string bytes = testdata(file);
        EXPECT_EQ(read_sheets(bytes, SheetScan::Quick), read_sheets(bytes, SheetScan::Parser));
    }
    // openpyxl's sheets hold nothing the scanner leaves to expat.
    const auto quick = read_sheets(testdata("types.xlsx"), SheetScan::QuickOnly);
    // Looks at each sheet of the workbook, so one sheet falling back is enough to fail the test.
    for (const auto& sheet : quick)
        EXPECT_FALSE(sheet.starts_with("error")) << sheet;
}

// A shared strings part read one way: its strings (one line each), the bytes counted, whether
// it passed the budget and what stays charged to the workbook; or its error.
struct StringsCase {
    // The defaults are the largest values, which amounts to no limit, so a case names only the
    // bound it is about, as in {.budget = 15}. `budget` limits the bytes of all strings together,
    // `workbook_bound` what may be charged for holding them, and `held_bound` a single string or
    // what the parser holds of the part at once.
    std::size_t budget = SIZE_MAX;
    std::uint64_t workbook_bound = UINT64_MAX;
    std::uint64_t held_bound = UINT64_MAX;
};
std::string read_strings(const std::string& part, SheetScan scan, const StringsCase& limits = {}) {
    const std::string bytes = testkit::write_zip({{"xl/sharedStrings.xml", part}});
    auto zip = detail::Zip::open(bytes, "xlsx");
    if (!zip) return "zip: " + zip.error().message;
    // A new budget for each read, so the charge printed below comes from this read alone.
    detail::Budget workbook;
    workbook.set_bound(limits.workbook_bound);
    auto read = detail::read_shared_strings(*zip, "xl/sharedStrings.xml", "xlsx", limits.budget,
                                            workbook, limits.held_bound, scan);
    if (!read)
        return fmt::format("error: {} (charged {})", read.error().message, workbook.charged());
    std::string out = fmt::format("{} bytes, over budget {}, charged {}\n", read->bytes,
                                  read->over_budget, workbook.charged());
    // The brackets make empty strings and spaces at either end visible; an empty entry prints as
    // "[]" and still takes its line, which keeps the positions comparable.
    for (std::size_t i = 0; i < read->strings.size(); ++i)
        out += fmt::format("[{}]\n", read->strings[i]);
    return out;
}

// count and uniqueCount stay at 9 for no entries as for 60,000, so the declared numbers do not
// match what the part holds.
std::string sst(const std::string& entries) {
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           "\n<sst xmlns=\"" +
           MAIN_NS + R"(" count="9" uniqueCount="9">)" + entries + "</sst>";
}

// The shapes writers produce: plain, preserved and empty texts, rich runs with their
// properties, phonetic runs (whose texts are not the string's), references and escapes,
// whitespace and newlines between and inside entries, entries across inflated pieces.
TEST(XlsxSharedStrings, ScannerReadsWhatExpatReads) {
    const std::string many = [] {
        std::string entries;
        // Every third entry is the empty <si/>, which must still take up an index. The others mix
        // a character, a number and two references: entry 7 reads "串7&万", and as 7 divides by 7 a
        // newline follows it.
        for (int i = 0; i < 60'000; ++i)
            entries += i % 3 ? fmt::format("<si><t>串{}&amp;&#x{:X};</t></si>{}", i,
                                           0x4E00 + i % 500, i % 7 ? "" : "\n")
                             : "<si/>";
        return entries;
    }();
    const std::pair<const char*, std::string> parts[] = {
        {"plain and preserved",
         sst(R"(<si><t>共享</t></si><si><t xml:space="preserve"> a  b </t></si><si><t/></si>)"
             "<si/><si></si><si ><t >x</t ></si >")},
        {"rich runs",
         sst(R"(<si><r><rPr><b/><sz val="11"/><color rgb="FFFF0000"/><rFont val="宋体"/>)"
             R"(<family val="3"/><charset val="134"/></rPr><t>红</t></r><r><t xml:space="preserve"> 字</t></r></si>)")},
        {"phonetic runs",
         sst(R"(<si><t>漢字</t><rPh sb="0" eb="2"><t>かんじ</t></rPh><phoneticPr fontId="1" type="noConversion"/></si>)"
             R"(<si><r><t>a</t></r><rPh sb="0" eb="1"><t>x</t><t/></rPh><r><t>b</t></r></si>)")},
        {"references and escapes",
         sst("<si><t>&lt;&gt;&amp;&quot;&apos;&#25915;&#x51FB;&#13;&#9;>]]</t></si>"
             "<si><t>_x000D__x0041__xD83D__xDE00_</t></si><si><t>tab\there\nnewline</t></si>")},
        {"whitespace and text outside <t>", sst("\n  <si>\n  <t>a</t>\n  ignored <r> <t>b</t> "
                                                "</r>\n</si>\n\t<si><t>c</t><t>d</t></si>\n")},
        {"many entries", sst(many)},
        {"no entries", sst("")},
    };
    for (const auto& [name, part] : parts) {
        SCOPED_TRACE(name);
        // The scanner alone, as for the sheets: a part it could not take has to show as an error
        // and not be covered up by the parser.
        const auto quick = read_strings(part, SheetScan::QuickOnly);
        EXPECT_EQ(quick, read_strings(part, SheetScan::Parser));
        EXPECT_FALSE(quick.starts_with("error")) << quick;
    }
    // Fixed numbers, since the comparison above would also pass if both ways counted alike but
    // wrongly. The two characters take three bytes each in UTF-8, which makes 6, and the phonetic
    // text adds nothing. The charge is higher because it covers what holding the string takes, not
    // its text alone.
    EXPECT_EQ(read_strings(sst(R"(<si><t>漢字</t><rPh sb="0" eb="2"><t>かんじ</t></rPh></si>)"),
                           SheetScan::QuickOnly),
              "6 bytes, over budget false, charged 15\n[漢字]\n");
}

// Parts the scanner leaves to expat, damaged ones, and ones past a bound: the same strings,
// charges or error either way.
TEST(XlsxSharedStrings, UnusualDamagedAndBoundedPartsReadAsExpatReadsThem) {
    const StringsCase unbounded;
    // Two strings of ten bytes each, which the bounds below are measured against. With a budget of
    // 15 the first leaves room for 5, so the second is refused; with a budget of 10 the first fits
    // exactly and the second finds no room.
    const std::string ten = sst("<si><t>0123456789</t></si><si><t>abcdefghij</t></si>");
    // The truncated part is cut at 150 bytes, inside the root's start tag, so no entry is reached.
    // In the last case the first string already passes the budget of 5, so the damage behind the
    // root must not turn the outcome into an error.
    const std::tuple<const char*, std::string, StringsCase> parts[] = {
        {"CDATA", sst("<si><t><![CDATA[<x>]]></t></si>"), unbounded},
        {"comment between entries", sst("<si><t>a</t></si><!-- c --><si><t>b</t></si>"), unbounded},
        {"comment inside an entry", sst("<si><t>a<!-- c -->b</t></si>"), unbounded},
        {"processing instruction", sst("<si><?pi x?><t>a</t></si>"), unbounded},
        {"carriage return", sst("<si><t>a\r\nb</t></si>"), unbounded},
        {"prefixed root", "<x:sst xmlns:x=\"" + MAIN_NS + "\"><x:si><x:t>a</x:t></x:si></x:sst>",
         unbounded},
        {"prefixed text", sst(R"(<si><x:t xmlns:x="u">a</x:t></si>)"), unbounded},
        {"prefix declared on the root",
         "<sst xmlns=\"" + MAIN_NS +
             "\" xmlns:x=\"u\"><si><x:t>a</x:t><t x:a=\"1\">b</t></si></sst>",
         unbounded},
        {"undeclared prefix", sst(R"(<si><t p:a="1">a</t></si>)"), unbounded},
        {"nested entry", sst("<si><t>a</t><si><t>b</t></si></si>"), unbounded},
        {"text inside <t> inside <t>", sst("<si><t>a<t>b</t>c</t>d</si>"), unbounded},
        {"deep runs",
         sst("<si><a><b><c><d><e><f><g><h><i><t>x</t></i></h></g></f></e></d></c>"
             "</b></a></si>"),
         unbounded},
        {"text between entries", sst("<si><t>a</t></si>x<si><t>b</t></si>"), unbounded},
        {"another element between entries", sst("<si><t>a</t></si><extLst/><si><t>b</t></si>"),
         unbounded},
        {"document type", "<!DOCTYPE sst><sst><si><t>a</t></si></sst>", unbounded},
        {"Latin-1 part",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><sst><si><t>caf\xE9</t></si></sst>",
         unbounded},
        {"empty root", "<sst/>", unbounded},
        {"sst in a comment", "<!-- <sst> --><sst><si><t>a</t></si></sst>", unbounded},
        {"mismatched tag", sst("<si><t>a</x></si>"), unbounded},
        {"unclosed entry", sst("<si><t>a</t>"), unbounded},
        {"undefined entity", sst("<si><t>&nbsp;</t></si>"), unbounded},
        {"reference to no character", sst("<si><t>&#0;</t></si>"), unbounded},
        {"invalid UTF-8", sst("<si><t>\xC3\x28</t></si>"), unbounded},
        {"]]> in text", sst("<si><t>a]]>b</t></si>"), unbounded},
        {"duplicate attribute", sst(R"(<si><t a="1" a="2">x</t></si>)"), unbounded},
        {"error after the entries", sst("<si><t>a</t></si>\n\n<x></y>"), unbounded},
        {"truncated part", sst("<si><t>a</t></si><si><t>b</t></si>").substr(0, 150), unbounded},
        {"past the budget in an entry", ten, {.budget = 15}},
        {"past the budget at an entry's end", ten, {.budget = 10}},
        {"past the budget with an escape",
         sst("<si><t>ab_x0041_</t></si><si><t>c</t></si>"),
         {.budget = 3}},
        {"past the workbook's budget", ten, {.workbook_bound = 20}},
        {"an entry past the held bound", ten, {.held_bound = 8}},
        {"damaged after a budget's stop", ten + "<x></y>", {.budget = 5}},
    };
    for (const auto& [name, part, limits] : parts) {
        SCOPED_TRACE(name);
        // Both calls take the same limits; strings, byte count, over-budget flag and charge are
        // compared as one text.
        EXPECT_EQ(read_strings(part, SheetScan::Quick, limits),
                  read_strings(part, SheetScan::Parser, limits));
    }
}

} // namespace
} // namespace ide_workbook
