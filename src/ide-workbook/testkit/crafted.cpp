/*
 * Builds workbooks in memory as byte strings. Small helpers write integers, records and escaped
 * text; the format builders join these into parts and hand them to write_zip, while xls and most
 * xlsx books go through the sheet writer. The crafted functions feed the builders many references
 * to one long string, or one cell with large repeat counts, so that little input stands for far
 * more text. Random choices start from fixed seeds, so the same arguments give the same bytes.
 */
#include "crafted.hpp"

#include <cstdint>
#include <vector>

#include "sheet_writer.hpp"
#include "zip_writer.hpp"

namespace ide_workbook::testkit {

namespace {

constexpr std::string_view PKG_RELS =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view DOC_RELS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Lowest byte first: the value 0x0102 in 4 bytes becomes 02 01 00 00. `bytes` may be 8 at most, as
// a larger shift is undefined.
void put(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

// An xlsb record: its type and size as 7-bit varints, then the body.
std::string record(std::uint32_t type, const std::string& body) {
    std::string r;
    auto varint = [&](std::uint64_t v) {
        // Seven bits at a time, lowest first, with the high bit set while more follow: 0x83
        // becomes 83 01. The test comes last so that zero, the size of an empty body, still writes
        // one byte.
        do {
            const auto low = static_cast<char>(v & 0x7F);
            v >>= 7;
            r.push_back(v ? static_cast<char>(low | 0x80) : low);
        } while (v);
    };
    varint(type);
    varint(body.size());
    return r + body;
}

// XLWideString of ASCII (or Latin-1) text.
std::string wide(std::string_view text) {
    std::string s;
    put(s, text.size(), 4);
    // Each char becomes a two-byte unit after the count, so "rId1" takes 4 + 8 bytes. The cast to
    // unsigned keeps 0xE9 from being widened to FFE9.
    for (const char c : text)
        put(s, static_cast<unsigned char>(c), 2);
    return s;
}

// Plain digits only, so "-7" and "1.5" are written as strings by ods_content.
bool numeric(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

} // namespace

std::string xlsb_shared(const std::vector<std::string>& strings,
                        const std::vector<SharedRef>& cells) {
    // With no padding the record size is never used, but it must not be zero if padding is ever
    // given.
    return xlsb_padded(strings, cells, 0, 1);
}

std::string xlsb_padded(const std::vector<std::string>& strings,
                        const std::vector<SharedRef>& cells, std::size_t padding,
                        std::size_t record_bytes) {
    std::string book_rel;
    put(book_rel, 0, 4);
    put(book_rel, 1, 4);
    // The "rId1" here has to match the relationship Id in workbook.bin.rels below, which leads to
    // sheet1.bin.
    const std::string book = record(0x83, "") + record(0x8F, "") +
                             record(0x9C, book_rel + wide("rId1") + wide("Sheet1")) +
                             record(0x90, "") + record(0x84, "");
    std::string sst;
    put(sst, strings.size(), 4);
    put(sst, strings.size(), 4);
    // Up to here sst held the body of the opening record; from now on it holds the whole part, and
    // the strings are appended in index order.
    sst = record(0x9F, sst);
    for (const std::string& s : strings)
        sst += record(0x13, std::string(1, '\0') + wide(s));
    sst += record(0xA0, "");
    std::string sheet = record(0x81, "");
    const std::string pad = filler(padding);
    // record_bytes must be above zero or the loop would not end. The last record takes what is
    // left: 10 bytes in records of 4 give 4, 4 and 2.
    for (std::size_t at = 0; at < padding; at += record_bytes)
        sheet += record(0x1000, pad.substr(at, record_bytes)); // a type no reader knows
    sheet += record(0x91, "");
    bool first = true;
    std::uint32_t row = 0;
    for (const SharedRef& c : cells) {
        // `first` gives row 0 its header, since `row` starts at 0 as well. Cells must come grouped
        // by row, or a row gets a second header.
        if (first || c.row != row) {
            std::string hdr;
            put(hdr, c.row, 4);
            hdr.append(13, '\0');
            sheet += record(0x00, hdr);
            row = c.row;
            first = false;
        }
        std::string body;
        put(body, c.col, 4);
        put(body, 0, 4);
        // The index of the string as listed in `strings`. It is not checked here, so a caller can
        // also point past the table.
        put(body, c.index, 4);
        sheet += record(0x07, body);
    }
    sheet += record(0x92, "") + record(0x82, "");
    const std::string rel_head = "<Relationships xmlns=\"" + std::string(PKG_RELS) + "\">";
    const std::string doc = std::string(DOC_RELS);
    return write_zip({
        {"_rels/.rels", rel_head + "<Relationship Id=\"rId1\" Type=\"" + doc +
                            "/officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>"},
        {"xl/workbook.bin", book},
        {"xl/_rels/workbook.bin.rels",
         rel_head + "<Relationship Id=\"rId1\" Type=\"" + doc +
             "/worksheet\" Target=\"worksheets/sheet1.bin\"/><Relationship Id=\"rId2\" Type=\"" +
             doc + "/sharedStrings\" Target=\"sharedStrings.bin\"/></Relationships>"},
        {"xl/sharedStrings.bin", sst},
        {"xl/worksheets/sheet1.bin", sheet},
    });
}

namespace {

std::string ods_content(const std::vector<OdsTable>& tables) {
    std::string content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
        "<office:body><office:spreadsheet>";
    for (const OdsTable& t : tables) {
        content += "<table:table table:name=\"" + xml_escape(t.name) + "\">";
        // Rows and cells carry no position of their own; it follows from the order and the repeats
        // before them.
        for (const OdsRow& r : t.rows) {
            content += "<table:table-row";
            // A repeat of one is the default and is left out.
            if (r.repeat != 1)
                content += " table:number-rows-repeated=\"" + std::to_string(r.repeat) + "\"";
            content += ">";
            for (const OdsCell& c : r.cells) {
                content += "<table:table-cell";
                if (c.repeat != 1)
                    content +=
                        " table:number-columns-repeated=\"" + std::to_string(c.repeat) + "\"";
                // An empty cell has no type or text but keeps its repeat, so it can push later
                // cells to the right.
                if (c.text.empty())
                    content += "/>";
                else if (numeric(c.text))
                    content += " office:value-type=\"float\" office:value=\"" + c.text +
                               "\"><text:p>" + c.text + "</text:p></table:table-cell>";
                else
                    content += " office:value-type=\"string\"><text:p>" + xml_escape(c.text) +
                               "</text:p></table:table-cell>";
            }
            content += "</table:table-row>";
        }
        content += "</table:table>";
    }
    content += "</office:spreadsheet></office:body></office:document-content>";
    return content;
}

} // namespace

std::string ods(const std::vector<OdsTable>& tables) {
    // The mimetype entry goes first, where OpenDocument readers look for it.
    return write_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                      {"content.xml", ods_content(tables)}});
}

std::string crafted_xls_shared(std::size_t rows, std::size_t shared_cols, std::size_t chars) {
    std::vector<std::string> strings = {"Idx", "Name", "Id", "Text", std::string(chars, 'x')};
    const auto big = static_cast<std::uint32_t>(strings.size() - 1);
    std::vector<SharedCell> cells;
    // Three heading rows: column 0 takes the string with the row's own index, "Idx", "Name" or
    // "Id", and the other columns take index 3, "Text".
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t c = 0; c <= shared_cols; ++c)
            cells.push_back({r, c, c == 0 ? r : 3, false});
    for (std::size_t i = 0; i < rows; ++i) {
        const auto r = static_cast<std::uint32_t>(3 + i);
        cells.push_back({r, 0, static_cast<std::uint32_t>(i + 1), true});
        // All these cells name the one long string. With 20,000 rows, 10 columns and 30,000
        // characters, 200,000 references stand for 6,000,000,000 characters.
        for (std::uint32_t c = 1; c <= shared_cols; ++c)
            cells.push_back({r, c, big, false});
    }
    return xls_shared(strings, cells);
}

std::string crafted_ods_repeated(std::size_t tables, std::size_t chars, std::uint64_t cols,
                                 std::uint64_t rows) {
    std::vector<OdsTable> out;
    // A table is one row with one cell, and the repeats do the rest: 1,000 columns by 1,000 rows
    // stand for a million cells.
    for (std::size_t i = 0; i < tables; ++i)
        out.push_back({"Sheet" + std::to_string(i + 1),
                       {OdsRow{{OdsCell{std::string(chars, 'x'), cols}}, rows}}});
    return ods(out);
}

std::string crafted_xlsb_shared(std::size_t cells, std::size_t chars, std::uint32_t last_row) {
    std::vector<SharedRef> refs;
    refs.reserve(cells + 1);
    for (std::size_t i = 0; i < cells; ++i)
        refs.push_back(
            {static_cast<std::uint32_t>(i / 100), static_cast<std::uint32_t>(i % 100), 0});
    // At 100 cells a row, 300,000 cells fill rows 0 to 2,999. This one, at row 999,999, stretches
    // the used range to a million rows.
    refs.push_back({last_row, 0, 0});
    return xlsb_shared({std::string(chars, 'x')}, refs);
}

std::string crafted_xlsx_shared(std::size_t cells, std::size_t chars) {
    std::string data;
    for (std::size_t i = 0; i < cells; ++i) {
        // Short rows, so that their numbers keep the part within the readers' 200:1 ratio.
        const std::string row = std::to_string(i / 10 + 1);
        // Every tenth cell closes the row before it and opens the next, so a million cells make
        // 100,000 rows. The last row is closed after the loop.
        if (i % 10 == 0) {
            if (i > 0) data += "</row>";
            data += "<row r=\"" + row + "\">";
        }
        data += "<c t=\"s\"><v>0</v></c>"; // placed one right of the cell before
    }
    if (cells > 0) data += "</row>";
    return xlsx_parts({{"Sheet1", 0}}, {data}, {std::string(chars, 'x')});
}

std::span<const CraftedBook> crafted_books() {
    // The lambdas put off the work: a book is built when its function is called, not when the list
    // is read. The array is static, so the span stays valid.
    static const CraftedBook BOOKS[] = {
        {"xls-shared-30000", "xls", [] { return crafted_xls_shared(20'000, 10, 30'000); }},
        {"ods-repeated-30000", "ods", [] { return crafted_ods_repeated(1, 30'000, 1'000, 1'000); }},
        {"ods-tables-100", "ods", [] { return crafted_ods_repeated(100, 8, 1'000, 1'000); }},
        {"xlsb-shared-30000", "xlsb", [] { return crafted_xlsb_shared(300'000, 30'000, 999'999); }},
        {"xlsb-shared-3000", "xlsb", [] { return crafted_xlsb_shared(300'000, 3'000, 999'999); }},
        {"xlsx-shared-3000", "xlsx", [] { return crafted_xlsx_shared(1'000'000, 3'000); }},
    };
    return BOOKS;
}

// Four rows, so data put after them begins at row 5, the number number_rows writes on its first
// row. Built once and shared by reference.
const std::string& table_header() {
    static const std::string h =
        sheet_data(Rows{{"///key", "id"}, {"///Filter"}, {"///id", "id"}, {"//说明"}});
    return h;
}

std::string spelled(std::string_view name, unsigned variant) {
    std::string out(name);
    unsigned bit = 0;
    for (char& c : out) {
        const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
        if (!upper && !lower) continue;
        // Bit n of `variant` flips the case of the nth letter, counted from zero: for
        // "worksheets", 1 gives "Worksheets" and 3 gives "WOrksheets". Digits and signs use up no
        // bit.
        if (variant >> bit & 1u) c = static_cast<char>(c ^ 0x20);
        // Stops after 32 letters, since shifting a 32-bit value by 32 is undefined.
        if (++bit == 32) break;
    }
    return out;
}

std::string number_rows(int rows, unsigned common, unsigned base, unsigned rare) {
    constexpr int COLS = 1'000;
    const std::string usual = "<c><v>" + std::to_string(common) + "</v></c>";
    std::string data;
    data.reserve(std::size_t(rows) * COLS * (usual.size() + 1));
    std::uint32_t random = 1;
    for (int r = 0; r < rows; ++r) {
        // The first row is numbered to follow the four header rows; the rest carry no number and
        // take the next place.
        data += r == 0 ? "<row r=\"5\">" : "<row>";
        for (int c = 0; c < COLS; ++c) {
            random = random * 1'103'515'245 + 12'345;
            // Uses the upper bits, as the low bits of such a generator repeat quickly. A pick from
            // 0 to 3999 under `rare` becomes base + pick, so 110 gives about one cell in 36 and at
            // most 110 different values.
            const unsigned pick = (random >> 16) % 4000;
            data += pick < rare ? "<c><v>" + std::to_string(base + pick) + "</v></c>" : usual;
        }
        data += "</row>";
    }
    return data;
}

std::string spelled_one_part(int sheets, bool one_spelling, int rows) {
    // A random number in thirty-six keeps the ratio near 143:1.
    const std::string data = table_header() + number_rows(rows, 1'000'000, 1'000'000, 110);
    std::vector<PartSheet> named;
    // Every sheet names part 0. The variant starts at 1, so no sheet gets the plain spelling, and
    // the 18 letters of the target give 262,143 different ones before they repeat.
    for (int i = 0; i < sheets; ++i)
        named.push_back({"页" + std::to_string(i + 1), 0,
                         one_spelling ? std::string() : spelled("worksheets/sheet1.xml", i + 1)});
    return xlsx_parts(named, {data});
}

std::string spelled_many_parts(int sheets, int others, bool one_spelling) {
    const std::string part = table_header() + "<row r=\"5\"><c><v>1</v></c></row>";
    std::vector<PartSheet> named;
    std::vector<std::string> parts;
    for (int i = 0; i < sheets; ++i) {
        const std::string target = "worksheets/sheet" + std::to_string(i + 1) + ".xml";
        // parts.size() is read before the part is added, so it is the index this sheet's own part
        // is about to get. Variant 1 changes just the first letter of the target.
        named.push_back({"表" + std::to_string(i + 1), parts.size(),
                         one_spelling ? std::string() : spelled(target, 1)});
        parts.push_back(part);
    }
    // Of a sheet part's length, so that a scan compares each of them.
    std::vector<ZipEntry> extra;
    for (int i = 0; i < others; ++i) {
        std::string n = std::to_string(i);
        // Padded to six digits: "ext000007" has nine characters, as many as "sheet1000". The min
        // keeps the subtraction from wrapping when a number has more than six digits.
        extra.emplace_back("xl/worksheets/ext" +
                               std::string(6 - std::min<std::size_t>(6, n.size()), '0') + n +
                               ".xml",
                           "<x/>", false);
    }
    return xlsx_parts(named, parts, extra);
}

std::string filler(std::size_t bytes) {
    std::string out(bytes, 'x');
    std::uint32_t seed = 12'345;
    // One letter in 500 bytes is replaced, at 0, 500, 1,000 and so on, which breaks up the run of
    // x so that it packs less tightly than an unbroken one.
    for (std::size_t i = 0; i < bytes; i += 500) {
        seed = seed * 1'103'515'245 + 12'345;
        out[i] = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return out;
}

// The extras are inserted as raw XML and must be well formed; only the `shared` texts are escaped.
// Ids rId1 to rId3 are used here, so added relationships need others. Extra sheets come before
// Sheet1 in the workbook's order.
std::string xlsx_with(const XlsxExtras& x) {
    const std::string rel(DOC_RELS), pkg(PKG_RELS);
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    std::vector<ZipEntry> entries;
    entries.emplace_back("_rels/.rels", "<Relationships xmlns=\"" + pkg +
                                            "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                                            "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                                            "</Relationships>");
    entries.emplace_back("xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                                                "\"><sheets>" + x.sheets +
                                                "<sheet name=\"Sheet1\" sheetId=\"1\" "
                                                "r:id=\"rId1\"/></sheets>" +
                                                x.workbook + "</workbook>");
    std::string rels = "<Relationships xmlns=\"" + pkg + "\">" + x.rels +
                       "<Relationship Id=\"rId1\" Type=\"" + rel +
                       "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                       "<Relationship Id=\"rId2\" Type=\"" +
                       rel + "/styles\" Target=\"styles.xml\"/>";
    // The shared strings part and its relationship are written together or not at all.
    if (!x.shared.empty() || !x.shared_extra.empty()) {
        rels += "<Relationship Id=\"rId3\" Type=\"" + rel +
                "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        std::string sst = "<sst xmlns=\"" + main + "\">";
        // xml:space keeps spaces at the ends of a text from being dropped.
        for (const std::string& text : x.shared)
            sst += "<si><t xml:space=\"preserve\">" + xml_escape(text) + "</t></si>";
        entries.emplace_back("xl/sharedStrings.xml", sst + x.shared_extra + "</sst>");
    }
    // Added only now because the shared strings above may still have put a relationship into
    // `rels`.
    entries.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
    entries.emplace_back("xl/styles.xml",
                         "<styleSheet xmlns=\"" + main + "\">" + x.styles + "</styleSheet>");
    entries.emplace_back("xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + main +
                                                         "\"><sheetData>" + x.sheet_data +
                                                         "</sheetData></worksheet>");
    return write_zip(entries);
}

std::string ods_padded(const std::vector<OdsTable>& tables, std::size_t padding) {
    std::string doc = ods_content(tables);
    const std::string at = "<office:body>";
    // The padding goes before the body, so a reader has to get through it before it meets the
    // first table. The tag is part of the fixed head that ods_content writes, so find meets it
    // ahead of any table name or cell text.
    doc.insert(doc.find(at), "<office:scripts>" + filler(padding) + "</office:scripts>");
    return write_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                      {"content.xml", doc}});
}

} // namespace ide_workbook::testkit
