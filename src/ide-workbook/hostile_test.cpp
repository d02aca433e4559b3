// Hostile workbooks: each is refused with an error (at open or when its sheet is read),
// never a crash or unbounded memory. The inputs are made here from the fixtures.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ide-workbook/reader.hpp"
#include "ide-workbook/test_cells.hpp"
#include "ide-workbook/testkit/crafted.hpp"
#include "ide-workbook/testkit/sheet_writer.hpp"
#include "ide-workbook/testkit/zip_writer.hpp"
#include "ide-workbook/workbook.hpp"

namespace ide_workbook {
namespace {

using ide_workbook_test::testdata;
using testkit::ZipEntry;

// The first error met opening the workbook and reading every sheet; empty when all read.
std::string first_error(const std::string& bytes, Format format) {
    // Opening and reading are both tried, as some damage shows only once a sheet's part is read;
    // the sheets go in order and the first error ends the run.
    auto wb = Workbook::from_bytes(bytes, format);
    if (!wb) return wb.error().message;
    for (std::size_t i = 0; i < wb->sheet_names().size(); ++i) {
        auto range = wb->range(i);
        if (!range) return range.error().message;
    }
    return {};
}

// Overwrites four bytes in place, lowest first, so the buffer must already reach at + 4:
// 0x00FFFFFF becomes FF FF FF 00.
void put32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// These three constants form a chain for the reader to follow: the package names xl/workbook.xml,
// its sheet S asks for rId1, and the workbook's relationships give rId1 the sheet part. A changed
// id or path in one has to be matched in the others and in xlsx().
const std::string RELS =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
const std::string WORKBOOK =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const std::string WORKBOOK_RELS =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";

// The data goes in unescaped, so a case can pass whatever markup it needs.
std::string hostile_sheet_xml(const std::string& data) {
    return R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
           data + "</sheetData></worksheet>";
}

// A one-sheet xlsx whose sheet part is `sheet`.
std::string xlsx(ZipEntry sheet, std::string workbook = WORKBOOK) {
    // Overwrites whatever name the entry came with, which is why the cases leave it empty; the
    // entry's other fields, such as the size it claims for itself, pass through to the archive.
    sheet.name = "xl/worksheets/sheet1.xml";
    return testkit::write_zip({{"_rels/.rels", RELS},
                               {"xl/workbook.xml", std::move(workbook)},
                               {"xl/_rels/workbook.xml.rels", WORKBOOK_RELS},
                               std::move(sheet)});
}

std::string ods(const std::string& table) {
    // Both prefixes are declared on the root, so the tables given can use office: and table: names
    // without declaring them.
    const std::string content =
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"><office:body><office:spreadsheet>)" +
        table + "</office:spreadsheet></office:body></office:document-content>";
    return testkit::write_zip(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false, {}},
         {"content.xml", content}});
}

// The openings come first and then as many closings, so the XML is well-formed and only its depth
// can be the reason for a refusal.
std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<x>";
    for (int i = 0; i < depth; ++i)
        s += "</x>";
    return s;
}

// gbk.xls: FAT in sector 0 (file offset 512), directory in sector 1, the stream from sector 2.
// mini.xls: the mini FAT in sector 2 (file offset 1536).
std::string xls_with(const char* fixture, std::size_t at, std::uint32_t v) {
    // Patches a fresh copy of the fixture, so each case damages just the one field. FAT entry n of
    // gbk.xls is at 512 + 4 * n, which makes 512 + 4 * 3 the successor of sector 3.
    std::string b = testdata(fixture);
    put32(b, at, v);
    return b;
}

struct HostileCase {
    std::string name;
    std::string bytes;
    Format format;
    std::string error; // a part of the expected error text
};

// The xls cases break one link or size each. In gbk.xls the stream starts at sector 2, so sending
// sector 3 back to 2 closes a loop, which read_chain ends once it has taken more steps than there
// are sectors; sector 1, the directory, is made its own successor. 512 + 512 + 128 + 120 is the
// size field of the directory's second entry, set far above what its chain holds.
std::vector<HostileCase> hostile_cases() {
    std::string zip_count = testdata("types.xlsx");
    // Without an archive comment the end record is the last 22 bytes, and the 16-bit total of
    // entries sits at offset 10 in it; both of its bytes are set, giving 65535.
    zip_count[zip_count.size() - 22 + 10] = '\xFF'; // the end record's entry count: 65535 + ...
    zip_count[zip_count.size() - 22 + 11] = '\xFF';
    std::string ods_xml = testdata("types.ods");
    // The expected texts tie a case to its kind of refusal, so failing for another reason does not
    // count. 4294967297 is 2^32 + 1, which would pass for row 1 if cut to 32 bits. The repeated
    // ods cell asks for 1048576 * 16384 = 17179869184 cells from a few bytes of XML.
    return {
        {"cyclic stream chain", xls_with("gbk.xls", 512 + 4 * 3, 2), Format::Xls,
         "chain is cyclic"},
        {"cyclic directory chain", xls_with("gbk.xls", 512 + 4 * 1, 1), Format::Xls,
         "chain is cyclic"},
        {"cyclic mini chain", xls_with("mini.xls", 1536 + 4 * 1, 0), Format::Xls,
         "mini chain is cyclic"},
        {"chain leaves the file", xls_with("gbk.xls", 512 + 4 * 2, 0x00FFFFFF), Format::Xls,
         "leaves the file"},
        {"absurd FAT size", xls_with("gbk.xls", 44, 0x7FFFFFFF), Format::Xls,
         "FAT larger than the file"},
        {"absurd stream size", xls_with("gbk.xls", 512 + 512 + 128 + 120, 0x7FFFFFFF), Format::Xls,
         "truncated"},
        {"absurd cell reference",
         xlsx({"", hostile_sheet_xml(R"(<row><c r="A4294967297"><v>1</v></c></row>)")}),
         Format::Xlsx, "bad cell reference"},
        {"absurd column",
         xlsx({"", hostile_sheet_xml(R"(<row><c r="ZZZZZZZZ1"><v>1</v></c></row>)")}), Format::Xlsx,
         "bad cell reference"},
        {"absurd row", xlsx({"", hostile_sheet_xml(R"(<row r="99999999999"/>)")}), Format::Xlsx,
         "bad row number"},
        {"absurd repetition",
         ods(R"(<table:table table:name="T"><table:table-row table:number-rows-repeated="1048576">)"
             R"(<table:table-cell table:number-columns-repeated="16384" office:value-type="float" office:value="1" )"
             R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"/></table:table-row></table:table>)"),
         Format::Ods, "repeated cells"},
        {"zip bomb by ratio", xlsx({"", std::string(8 << 20, ' ')}), Format::Xlsx,
         "compressed more than"},
        {"zip bomb by claimed size", xlsx({"", hostile_sheet_xml(""), true, 0xF0000000u}),
         Format::Xlsx, "larger than"},
        {"zip entry longer than claimed",
         xlsx({"", hostile_sheet_xml(std::string(5000, ' ')), true, 100}), Format::Xlsx,
         "damaged deflate data"},
        {"zip entry count", zip_count, Format::Xlsx, "zip"},
        {"deep XML in a sheet", xlsx({"", hostile_sheet_xml(nested(100000))}), Format::Xlsx,
         "nested deeper than"},
        {"deep XML in the workbook",
         xlsx({"", hostile_sheet_xml("")}, "<workbook>" + nested(300) + "</workbook>"),
         Format::Xlsx, "nested deeper than"},
        {"entity expansion",
         xlsx(
             {"", hostile_sheet_xml("")},
             R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]><workbook>&b;</workbook>)"),
         Format::Xlsx, "document type declarations"},
        {"xlsb short of its records",
         testkit::write_zip(
             {{"_rels/.rels", RELS}, {"xl/workbook.bin", "\x9C\x01\xFF\xFF\xFF\x0F"}}),
         Format::Xlsb, "workbook part"},
        {"ods without content",
         testkit::write_zip(
             {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false, {}}}),
         Format::Ods, "content.xml"},
    };
}

// An xlsb workbook of one sheet made of records: (type, body) pairs.
std::string xlsb(const std::vector<std::pair<std::uint32_t, std::string>>& sheet) {
    // Type and body size are each written as 7-bit groups, lowest first, with the high bit set on
    // all but the last: type 0x9C becomes 9C 01, and the size of a 12-byte body is the one byte
    // 0C.
    auto record = [](std::uint32_t type, const std::string& body) {
        std::string r;
        for (std::uint32_t v : {type, static_cast<std::uint32_t>(body.size())}) {
            // Runs once even for 0, as the zero type that xlsb_row uses still needs its byte.
            do {
                r.push_back(static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
                v >>= 7;
            } while (v > 0);
        }
        return r + body;
    };
    // A string here is a 32-bit count of characters and then two bytes for each, low byte first: S
    // becomes 01 00 00 00 53 00. The fixed zero high byte limits it to ASCII.
    auto wide = [](std::string_view ascii) {
        std::string w(4, '\0');
        put32(w, 0, static_cast<std::uint32_t>(ascii.size()));
        for (char c : ascii)
            w += std::string{c, '\0'};
        return w;
    };
    std::string records;
    for (const auto& [type, body] : sheet)
        records += record(type, body);
    const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // rId1 in the sheet's record has to match the id in xl/_rels/workbook.bin.rels, and the
    // targets must match the entry names; otherwise the sheet cannot be found and its records go
    // untested.
    return testkit::write_zip(
        {{"_rels/.rels", R"(<Relationships xmlns=")" + pkg + R"("><Relationship Id="rId1" Type=")" +
                             rel +
                             R"(/officeDocument" Target="xl/workbook.bin"/></Relationships>)"},
         {"xl/workbook.bin", record(0x9C, std::string(8, '\0') + wide("rId1") + wide("S"))},
         {"xl/_rels/workbook.bin.rels",
          R"(<Relationships xmlns=")" + pkg + R"("><Relationship Id="rId1" Type=")" + rel +
              R"(/worksheet" Target="worksheets/sheet1.bin"/></Relationships>)"},
         {"xl/worksheets/sheet1.bin", records}});
}

// Row header and number cell records of xlsb; a cell without column is a short record.
std::pair<std::uint32_t, std::string> xlsb_row(std::uint32_t row) {
    // The row number is the whole body and counts from zero, so 1048575 stands for the row that
    // cell names call 1048576. The cells that follow belong to it until another row record.
    std::string body(4, '\0');
    put32(body, 0, row);
    return {0x00, body};
}
std::pair<std::uint32_t, std::string> xlsb_cell(std::optional<std::uint32_t> col) {
    // With a column the body is 12 bytes: the column, four zero bytes and the value. The short
    // form drops the first four, and its column is the one after the cell before it.
    std::string body(col ? 12 : 8, '\0');
    if (col) put32(body, 0, *col);
    // The value fills the last four bytes in both forms. 2 << 2 | 2 is 10: bit 1 marks an integer
    // and the rest, shifted back by two, is 2, as rk_value decodes it.
    put32(body, body.size() - 4, 2 << 2 | 2); // RK: the integer 2
    return {col ? 0x02 : 0x0D, body};
}

// A sheet holding a cell beyond the last row or column the format allows is refused, however
// the cell is placed; the last cell itself reads. ods has no such limit.
TEST(Hostile, CellReferencesBeyondTheFormatsLimits) {
    // Goes through fmt::runtime, since fmt otherwise wants a constant for its compile-time check.
    // It repeats the wording of beyond_limits, so both have to change together.
    const std::string beyond = "bad cell reference {} (beyond {})";
    auto xlsx_of = [](const std::string& rows) { return xlsx({"", hostile_sheet_xml(rows)}); };
    auto ods_row = [](const std::string& cells) {
        return ods(
            R"(<table:table table:name="T" xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0">)" +
            cells + "</table:table>");
    };
    const std::string one = R"(office:value-type="float" office:value="1")";
    // Empty strings stand for no cell, so of the 257 columns only A and IV (255) hold anything and
    // the row still fits; too_wide, copied from it, fills column 256, which cell_name gives as IW.
    std::vector<std::string> wide_row(257, "");
    wide_row[0] = "a";
    wide_row[255] = "1";
    std::vector<std::string> too_wide = wide_row;
    too_wide[256] = "2";
    // Results count from zero while cell names count rows from one: (1048575, 16383) is
    // XFD1048576. The ods runs sit at the edges of the number types. 4294967296 is 2^32, which cut
    // to 32 bits would be 0 and put the value at (0, 0); 2^33 + 5 would become 5;
    // 18446744073709551615 plus 2 would wrap to 1; 18446744073709551616 does not fit 64 bits at
    // all. Empty rows with nothing after them are no error, even 2^32 of them.
    const struct {
        std::string name;
        std::string bytes;
        Format format;
        std::string result; // the last cell as "(row, col)", or the error
    } cases[] = {
        {"xlsx last cell",
         xlsx_of(
             R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>)"),
         Format::Xlsx, "(1048575, 16383)"},
        {"xlsx the issue's column",
         xlsx_of(R"(<row r="1"><c r="A1"><v>1</v></c><c r="ZZZZZZ1"><v>2</v></c></row>)"),
         Format::Xlsx, "xlsx: " + fmt::format(fmt::runtime(beyond), "ZZZZZZ1", "XFD1048576")},
        {"xlsx column past XFD", xlsx_of(R"(<row><c r="XFE1"/></row>)"), Format::Xlsx,
         "xlsx: " + fmt::format(fmt::runtime(beyond), "XFE1", "XFD1048576")},
        {"xlsx row past the last", xlsx_of(R"(<row><c r="A1048577"><v>1</v></c></row>)"),
         Format::Xlsx, "xlsx: " + fmt::format(fmt::runtime(beyond), "A1048577", "XFD1048576")},
        {"xlsx cell after XFD", xlsx_of(R"(<row><c r="XFD1"><v>1</v></c><c><v>2</v></c></row>)"),
         Format::Xlsx, "xlsx: " + fmt::format(fmt::runtime(beyond), "XFE1", "XFD1048576")},
        {"xlsx cell in a row past the last",
         xlsx_of(R"(<row r="1048576"/><row><c t="inlineStr"><is><t>x</t></is></c></row>)"),
         Format::Xlsx, "xlsx: " + fmt::format(fmt::runtime(beyond), "A1048577", "XFD1048576")},
        {"xlsx row past the last without cells",
         xlsx_of(R"(<row r="1"><c><v>1</v></c></row><row r="5000000"/>)"), Format::Xlsx, "(0, 0)"},
        {"xlsb last cell", xlsb({xlsb_row(0), xlsb_cell(0), xlsb_row(1048575), xlsb_cell(16383)}),
         Format::Xlsb, "(1048575, 16383)"},
        {"xlsb column past XFD", xlsb({xlsb_row(0), xlsb_cell(0), xlsb_cell(16384)}), Format::Xlsb,
         "xlsb: " + fmt::format(fmt::runtime(beyond), "XFE1", "XFD1048576")},
        {"xlsb short cell after XFD",
         xlsb({xlsb_row(0), xlsb_cell(16383), xlsb_cell(std::nullopt)}), Format::Xlsb,
         "xlsb: " + fmt::format(fmt::runtime(beyond), "XFE1", "XFD1048576")},
        {"xlsb row past the last", xlsb({xlsb_row(1048576), xlsb_cell(0)}), Format::Xlsb,
         "xlsb: " + fmt::format(fmt::runtime(beyond), "A1048577", "XFD1048576")},
        {"xls last column", testkit::xls({wide_row}), Format::Xls, "(0, 255)"},
        {"xls column past IV", testkit::xls({too_wide}), Format::Xls,
         "xls: " + fmt::format(fmt::runtime(beyond), "IW1", "IV65536")},
        // Runs of empty rows and columns only move the position.
        {"ods far cell",
         ods_row(
             R"(<table:table-row table:number-rows-repeated="3000000000"/><table:table-row>)"
             R"(<table:table-cell table:number-columns-repeated="4000000000"/><table:table-cell )" +
             one + "/></table:table-row>"),
         Format::Ods, "(3000000000, 4000000000)"},
        {"ods cell past 2^32 columns",
         ods_row(
             R"(<table:table-row><table:table-cell table:number-columns-repeated="4294967295"/>)"
             R"(<table:table-cell table:number-columns-repeated="2"/><table:table-cell )" +
             one + "/></table:table-row>"),
         Format::Ods, "ods: column number out of range"},
        // Runs count in 64 bits: one of 2^32 or more is not cut to 32 bits.
        {"ods 2^32 empty rows",
         ods_row(R"(<table:table-row table:number-rows-repeated="4294967296"/><table:table-row>)"
                 R"(<table:table-cell )" +
                 one + "/></table:table-row>"),
         Format::Ods, "ods: row number out of range"},
        {"ods 2^33+5 empty rows",
         ods_row(R"(<table:table-row table:number-rows-repeated="8589934597"/><table:table-row>)"
                 R"(<table:table-cell )" +
                 one + "/></table:table-row>"),
         Format::Ods, "ods: row number out of range"},
        {"ods 2^32 empty columns",
         ods_row(
             R"(<table:table-row><table:table-cell table:number-columns-repeated="4294967296"/>)"
             R"(<table:table-cell )" +
             one + "/></table:table-row>"),
         Format::Ods, "ods: column number out of range"},
        {"ods 2^33+5 empty columns",
         ods_row(
             R"(<table:table-row><table:table-cell table:number-columns-repeated="8589934597"/>)"
             R"(<table:table-cell )" +
             one + "/></table:table-row>"),
         Format::Ods, "ods: column number out of range"},
        {"ods 2^32 empty rows with nothing after",
         ods_row(
             R"(<table:table-row><table:table-cell )" + one +
             R"(/></table:table-row><table:table-row table:number-rows-repeated="4294967296"/>)"),
         Format::Ods, "(0, 0)"},
        {"ods value row repeated 2^32 times",
         ods_row(R"(<table:table-row table:number-rows-repeated="4294967296"><table:table-cell )" +
                 one + "/></table:table-row>"),
         Format::Ods, "ods: more than 1000000 repeated cells"},
        {"ods runs adding up past 2^64",
         ods_row(
             R"(<table:table-row table:number-rows-repeated="18446744073709551615"/>)"
             R"(<table:table-row table:number-rows-repeated="2"/><table:table-row><table:table-cell )" +
             one + "/></table:table-row>"),
         Format::Ods, "ods: row number out of range"},
        {"ods row count past 2^64",
         ods_row(
             R"(<table:table-row><table:table-cell )" + one +
             R"(/></table:table-row><table:table-row table:number-rows-repeated="18446744073709551616"/>)"),
         Format::Ods, "ods: row number out of range"},
        {"ods column count past 2^64",
         ods_row(R"(<table:table-row><table:table-cell )" + one +
                 R"(/><table:table-cell table:number-columns-repeated="99999999999999999999999"/>)"
                 R"(</table:table-row>)"),
         Format::Ods, "ods: column number out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> results;
        // Turns each outcome into one string, so a case needs a single expected value: the error
        // text, the word empty, or the position of the last stored cell.
        auto read = [&](ide_core::Result<Range> range) {
            if (!range) return range.error().message;
            if (range->empty()) return std::string("empty");
            const StoredCell& last = range->cells().back();
            return fmt::format("({}, {})", last.row, last.col);
        };
        auto wb = Workbook::from_bytes(c.bytes, c.format);
        // Opening has to succeed: the bad cell is expected to surface only when range reads the
        // sheet.
        ASSERT_TRUE(wb) << wb.error().message;
        EXPECT_EQ(read(wb->range(std::size_t{0})), c.result);
        // The quick scanner and the XML parser alone agree.
        if (c.format != Format::Xlsx) continue;
        // open_xlsx is called directly to force each scanner in turn; both have to give the same
        // cell or the same error text, word for word.
        for (const auto scan : {detail::SheetScan::QuickOnly, detail::SheetScan::Parser})
            EXPECT_EQ(read((*detail::open_xlsx(c.bytes, scan))->range(0)), c.result);
    }
}

// Looks for a part of the text, so the wording around it may change. An input that reads without
// error gives an empty text, which holds none of the parts and so fails too.
TEST(Hostile, RefusedWithAnError) {
    for (const auto& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        const std::string error = first_error(c.bytes, c.format);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Every fixture cut short at a few points is refused, whatever the cut breaks.
TEST(Hostile, TruncatedFixturesAreRefused) {
    const std::pair<const char*, Format> fixtures[] = {
        {"types.xlsx", Format::Xlsx}, {"handmade.xlsx", Format::Xlsx}, {"types.xls", Format::Xls},
        {"gbk.xls", Format::Xls},     {"mini.xls", Format::Xls},       {"types.xlsb", Format::Xlsb},
        {"types.ods", Format::Ods},
    };
    for (const auto& [file, format] : fixtures) {
        const std::string bytes = testdata(file);
        // From nothing at all to a single missing byte. The last is the subtle cut: a zip loses
        // the end of its end record, and an xls made of whole sectors loses a sector, because
        // CompoundFile does not count a partial one.
        for (const std::size_t keep : {std::size_t{0}, bytes.size() / 4, bytes.size() / 2,
                                       bytes.size() * 3 / 4, bytes.size() - 1}) {
            SCOPED_TRACE(fmt::format("{} cut to {} bytes", file, keep));
            EXPECT_NE(first_error(bytes.substr(0, keep), format), "");
        }
    }
}

// Inputs the fuzz driver found: each only has to be read without a crash.
// A part held whole (the workbook part, its relationships, the styles) past its bound, or one
// tag or text a reader holds at once past it, fails the workbook at open, or the sheet whose
// part it is; filler a reader streams past costs nothing, however long.
TEST(Hostile, APartPastItsBoundFailsTheWorkbookOrItsSheet) {
    // 1 MiB keeps the inputs small: filler of twice that goes past it and still fits the four
    // times larger bound tried at the end.
    constexpr std::size_t BOUND = std::size_t{1} << 20;
    const std::string fill = testkit::filler(2 * BOUND);
    const std::string number = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    const std::string shared = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";
    const std::vector<testkit::OdsTable> table = {{"T", {{{{"1"}}}}}};
    const struct {
        std::string name;
        Format format;
        std::string bytes;
        std::string part; // past its bound; empty: the workbook reads
        // True when from_bytes itself has to fail, false when the workbook opens and reading sheet
        // 0 fails; it is not looked at where part is empty.
        bool at_open;
    } cases[] = {
        {"workbook", Format::Xlsx,
         testkit::xlsx_with({.sheet_data = number, .workbook = "<x>" + fill + "</x>"}),
         "xl/workbook.xml", true},
        {"relationships", Format::Xlsx,
         testkit::xlsx_with({.sheet_data = number, .rels = "<x>" + fill + "</x>"}),
         "xl/_rels/workbook.xml.rels", true},
        {"styles", Format::Xlsx,
         testkit::xlsx_with({.sheet_data = number, .styles = "<x>" + fill + "</x>"}),
         "xl/styles.xml", true},
        {"an attribute", Format::Xlsx,
         testkit::xlsx_with(
             {.sheet_data = shared, .shared = {"a"}, .shared_extra = "<x a=\"" + fill + "\"/>"}),
         "xl/sharedStrings.xml", true},
        {"a shared string", Format::Xlsx,
         testkit::xlsx_with({.sheet_data = shared, .shared = {fill}}), "xl/sharedStrings.xml",
         true},
        {"an inline cell", Format::Xlsx, testkit::xlsx({{"Sheet1", {{fill}}}}),
         "xl/worksheets/sheet1.xml", false},
        {"an xlsb record", Format::Xlsb,
         testkit::xlsb_padded({"a"}, {{0, 0, 0}}, 2 * BOUND, 2 * BOUND), "xl/worksheets/sheet1.bin",
         false},
        {"an ods cell", Format::Ods, testkit::ods({{"T", {{{{fill}}}}}}), "content.xml", false},
        // Streamed past: text outside the strings, records no reader knows, text outside the
        // tables.
        {"shared strings filler", Format::Xlsx,
         testkit::xlsx_with(
             {.sheet_data = shared, .shared = {"a"}, .shared_extra = "<x>" + fill + "</x>"}),
         "", false},
        {"xlsb filler", Format::Xlsb, testkit::xlsb_padded({"a"}, {{0, 0, 0}}, 3 * BOUND, 4'096),
         "", false},
        {"ods filler", Format::Ods, testkit::ods_padded(table, 2 * BOUND), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto wb = Workbook::from_bytes(c.bytes, c.format, {.part_bytes = BOUND});
        if (c.part.empty()) {
            ASSERT_TRUE(wb) << wb.error().message;
            auto range = wb->range(0);
            ASSERT_TRUE(range) << range.error().message;
            // The one real cell came through, so the filler was passed over and did not end the
            // reading early.
            EXPECT_EQ(range->cells().size(), 1u);
            continue;
        }
        ASSERT_EQ(!wb, c.at_open);
        // Short-circuits, so range is called only on a workbook that opened.
        ASSERT_TRUE(!wb || !wb->range(0));
        const ide_core::IdeError error = wb ? wb->range(0).error() : wb.error();
        EXPECT_TRUE(error.message.starts_with(fmt::format("工作簿的 {} 太大（", c.part)))
            << error.message;
        // The same facts have to be readable as numbers, so that a caller need not parse the
        // message. The byte count is only required to exceed the bound, not to equal the part's
        // size.
        const auto bound = past_bound(error);
        ASSERT_TRUE(bound);
        EXPECT_EQ(bound->what, PastBound::What::Part);
        EXPECT_EQ(bound->bound, BOUND);
        EXPECT_GT(bound->bytes, BOUND);
        // Within the bound, the same workbook reads.
        auto within = Workbook::from_bytes(c.bytes, c.format, {.part_bytes = 4 * BOUND});
        // The same bytes under the larger bound show that size alone caused the refusal above.
        ASSERT_TRUE(within) << within.error().message;
        EXPECT_TRUE(within->range(0)) << within->range(0).error().message;
    }
}

TEST(Hostile, FuzzCrashersReadWithoutCrash) {
    const std::filesystem::path dir = std::string(KIV_TESTDATA) + "/crashers";
    // Skipped, not failed, as the directory may be absent when no such input has been kept.
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no crashers kept";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // The extension picks the reader, with substr(1) dropping the dot. A file kept there needs
        // one, because substr(1) throws on an empty string.
        const auto format = format_for_extension(entry.path().extension().string().substr(1));
        ASSERT_TRUE(format) << entry.path();
        // Puts the file's name into a failure reported while it is read. The result of first_error
        // is then dropped, as an error and a full read both count as success here.
        SCOPED_TRACE(entry.path().filename().string());
        (void)first_error(testdata("crashers/" + entry.path().filename().string()), *format);
    }
}

} // namespace
} // namespace ide_workbook
