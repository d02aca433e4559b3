/*
 * Builds small spreadsheets in memory and returns each as the bytes of a file. For xlsx, cells
 * become row and cell markup through the two sheet_data overloads, then package wraps the sheets'
 * parts with a workbook, relationships and optional shared strings, and write_zip packs them. For
 * xls, biff_stream or biff8_stream lays out binary records, globals first and then the sheet, and
 * cfb puts that stream in a compound file. The functions share no state, so calls are independent
 * and may come in any order. Both routes use the same digit test to choose between a number and a
 * text.
 */
#include "sheet_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "zip_writer.hpp"

namespace ide_workbook::testkit {

namespace {

// At least one digit must follow the optional "-", so "" and "-" count as text, as do "1.5" and
// "+5".
bool numeric(const std::string& s) {
    const std::size_t a = s.starts_with('-') ? 1 : 0;
    return s.size() > a && s.find_first_not_of("0123456789", a) == std::string::npos;
}

std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

std::string column_name(std::size_t c) {
    std::string n;
    // Column letters count from 1 with no zero digit, hence the shift up front and the c - 1 in
    // each step. Index 27 becomes 28, gives 'B', leaves 1, which gives 'A': "AB".
    for (++c; c > 0; c = (c - 1) / 26)
        n.insert(n.begin(), static_cast<char>('A' + (c - 1) % 26));
    return n;
}

// Appends the low `bytes` bytes of v, lowest first; higher bits are dropped, so the caller must
// pick a width that holds the value.
void put(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}
// A record is its type, the length of its data, then the data. The length has only 16 bits, so
// longer data must be split by the caller, as biff8_stream does for its strings.
std::string rec(std::uint16_t type, const std::string& data) {
    std::string r;
    put(r, type, 2);
    put(r, data.size(), 2);
    return r + data;
}
std::string words(std::initializer_list<std::uint16_t> ws) {
    std::string s;
    for (auto w : ws)
        put(s, w, 2);
    return s;
}

// The stream is padded so that it lives outside the mini stream.
std::string biff_stream(const Rows& rows) {
    const std::string xf = rec(0x00E0, words({0, 0}) + std::string(12, '\0'));
    // The sheet's offset lies inside the globals that precede the sheet, so they are built twice:
    // once with 0 to learn their length, then with that length. This works because the offset
    // takes 4 bytes whatever its value.
    auto globals = [&](std::uint32_t offset) {
        std::string b;
        put(b, offset, 4);
        b += std::string("\0\0\x06", 3) + "Sheet1";
        return rec(0x0809, words({0x0500, 0x0005, 0, 0})) + rec(0x0042, words({65001})) + xf +
               rec(0x0085, b) + rec(0x000A, "");
    };
    std::string sheet = rec(0x0809, words({0x0500, 0x0010, 0, 0}));
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const std::string& v = rows[r][c];
            // A skipped cell leaves a gap; later cells keep their column, since each record
            // carries its own row and column.
            if (v.empty()) continue;
            const auto rc =
                words({static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(c), 0});
            if (numeric(v)) {
                const double d = std::stod(v);
                std::string bits(8, '\0');
                std::memcpy(bits.data(), &d, 8);
                sheet += rec(0x0203, rc + bits);
            } else {
                // The length counts bytes, not characters: an "é" in UTF-8 counts as 2.
                sheet += rec(0x0204, rc + words({static_cast<std::uint16_t>(v.size())}) + v);
            }
        }
    sheet += rec(0x000A, "");
    std::string s = globals(static_cast<std::uint32_t>(globals(0).size())) + sheet;
    if (s.size() < 4096) s.resize(4096, '\0');
    return s;
}

// A BIFF8 stream: `sst` packed into SST and CONTINUE records (a string's characters restate
// their width flag where they cross into a CONTINUE), then one sheet of NUMBER and LABELSST
// records.
std::string biff8_stream(const std::vector<std::string>& sst,
                         const std::vector<SharedCell>& cells) {
    constexpr std::size_t MAX_DATA = 8224;
    std::string records, part;
    std::size_t total = 0;
    for (const auto& c : cells)
        total += c.number ? 0 : 1;
    // The table opens with the number of cells that name a string, then the number of strings
    // held; one string named by 50 cells gives 50 and 1.
    put(part, total, 4);
    put(part, sst.size(), 4);
    bool first = true;
    // Closes the record being filled: the first becomes SST, each later one CONTINUE. The part is
    // emptied for the data that follows.
    auto flush = [&] {
        records += rec(first ? 0x00FC : 0x003C, part);
        first = false;
        part.clear();
    };
    for (const std::string& s : sst) {
        // A string's 3-byte header must not be split over two records, so a new one starts unless
        // the header and one character fit.
        if (MAX_DATA - part.size() < 4) flush();
        put(part, s.size(), 2);
        part.push_back('\0'); // compressed: one byte a character
        // With one string of 10,000 characters, the first record holds 8 bytes of counts, 3 of
        // header and 8,213 characters, which fills 8,224; the CONTINUE holds a flag byte and the
        // other 1,787.
        for (std::size_t at = 0; at < s.size();) {
            if (part.size() == MAX_DATA) {
                flush();
                part.push_back('\0');
            }
            const std::size_t take = std::min(s.size() - at, MAX_DATA - part.size());
            part.append(s, at, take);
            at += take;
        }
    }
    flush();
    const std::string xf = rec(0x00E0, words({0, 0}) + std::string(16, '\0'));
    auto globals = [&](std::uint32_t offset) {
        std::string b;
        put(b, offset, 4);
        // Unlike in the BIFF5 stream, the name's length is followed by a flag byte, here 0 for one
        // byte a character.
        b += std::string("\0\0\x06\0", 4) + "Sheet1";
        return rec(0x0809, words({0x0600, 0x0005, 0, 0}) + std::string(8, '\0')) +
               rec(0x0042, words({1200})) + xf + rec(0x0085, b) + records + rec(0x000A, "");
    };
    std::string sheet = rec(0x0809, words({0x0600, 0x0010, 0, 0}) + std::string(8, '\0'));
    for (const SharedCell& c : cells) {
        const auto rc =
            words({static_cast<std::uint16_t>(c.row), static_cast<std::uint16_t>(c.col), 0});
        if (c.number) {
            const double d = c.value;
            std::string bits(8, '\0');
            std::memcpy(bits.data(), &d, 8);
            sheet += rec(0x0203, rc + bits);
        } else {
            std::string index;
            // For a text cell, `value` is the string's place in `sst`, counted from 0; it is not
            // checked against the table's size.
            put(index, c.value, 4);
            sheet += rec(0x00FD, rc + index);
        }
    }
    sheet += rec(0x000A, "");
    std::string s = globals(static_cast<std::uint32_t>(globals(0).size())) + sheet;
    if (s.size() < 4096) s.resize(4096, '\0');
    return s;
}

// A version 3 compound file holding the stream "Book": FAT sectors first, then the directory,
// then the stream; up to 109 FAT sectors (the header's own DIFAT).
std::string cfb(const std::string& stream) {
    constexpr std::uint32_t END = 0xFFFFFFFE, FREE = 0xFFFFFFFF, FATSECT = 0xFFFFFFFD;
    const std::uint32_t n = static_cast<std::uint32_t>((stream.size() + 511) / 512);
    std::uint32_t k = 1;
    // The FAT needs an entry for each sector, its own included, and a FAT sector holds 128. For
    // 126 stream sectors one is enough (1 + 1 + 126 = 128); for 127 it takes two.
    while (k * 128 < k + 1 + n)
        ++k;
    std::vector<std::uint32_t> fat(k, FATSECT);
    fat.push_back(END); // the directory
    // Stream sector i sits at k + 1 + i, so its entry points to k + 2 + i, and the last one ends
    // the chain.
    for (std::uint32_t i = 0; i < n; ++i)
        fat.push_back(i + 1 < n ? k + 2 + i : END);
    fat.resize(k * 128, FREE);
    auto entry = [&](const std::u16string& name, std::uint8_t type, std::uint32_t child,
                     std::uint32_t start, std::uint64_t size) {
        std::string e;
        for (char16_t ch : name)
            put(e, ch, 2);
        put(e, 0, 2);
        // The stored name length is in bytes and includes the closing zero: 10 for "Book". It must
        // be taken before the name field is filled up to 64 bytes.
        const std::size_t len = e.size();
        e.resize(64, '\0');
        put(e, len, 2);
        e.push_back(static_cast<char>(type));
        e.push_back(1);
        // In a directory entry the same value as FREE means no left or right sibling, and no
        // child.
        put(e, FREE, 4);
        put(e, FREE, 4);
        put(e, child, 4);
        e += std::string(16 + 4 + 16, '\0');
        put(e, start, 4);
        put(e, size, 8);
        return e;
    };
    std::string out = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(16, '\0');
    for (std::uint16_t w : {0x3E, 3, 0xFFFE, 9, 6})
        put(out, w, 2);
    out += std::string(6, '\0');
    // These fields must agree with the layout below: k FAT sectors, the directory at sector k,
    // streams under 4,096 bytes kept in the mini stream, and no mini FAT or further DIFAT sectors.
    for (std::uint32_t v : {0u, k, k, 0u, 4096u, END, 0u, END, 0u})
        put(out, v, 4);
    // Sectors 0 to k - 1 hold the FAT. With at most 109 of them, the stream can have 13,842
    // sectors, about 7 MB.
    for (std::uint32_t i = 0; i < 109; ++i)
        put(out, i < k ? i : FREE, 4);
    for (std::uint32_t v : fat)
        put(out, v, 4);
    // The root's child 1 is the place of "Book" in this directory. Each entry is 128 bytes, so the
    // zero fill after these two leaves two unused entries.
    std::string dir =
        entry(u"Root Entry", 5, 1, END, 0) + entry(u"Book", 2, FREE, k + 1, stream.size());
    dir.resize(512, '\0');
    out += dir + stream;
    // The outer % 512 keeps a stream that already ends on a sector boundary from gaining an empty
    // sector.
    out.resize(out.size() + (512 - stream.size() % 512) % 512, '\0');
    return out;
}

// The reference goes in as given, which lets callers write odd ones; only the text is escaped.
std::string cell_xml(const std::string& ref, const std::string& v) {
    return numeric(v) ? "<c r=\"" + ref + "\"><v>" + v + "</v></c>"
                      : "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
                            xml_escape(v) + "</t></is></c>";
}

// A package of sheets, each naming its part by its place in `parts` (<sheetData> contents).
// With `shared`, a shared string table too; `extra` entries follow the parts.
std::string package(const std::vector<PartSheet>& sheets, const std::vector<std::string>& parts,
                    const std::vector<std::string>& shared = {},
                    const std::vector<ZipEntry>& extra = {}) {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
    std::string wb = "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel + "\"><sheets>";
    std::string wb_rels = "<Relationships xmlns=\"" + pkg + "\">";
    std::vector<ZipEntry> entries;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const std::string id = std::to_string(i + 1);
        wb += "<sheet name=\"" + xml_escape(sheets[i].name) + "\" sheetId=\"" + id +
              "\" r:id=\"rId" + id + "\"/>";
        // A given target is used as spelled, and `part` is then ignored. Otherwise part 0 is named
        // "worksheets/sheet1.xml", relative to the workbook's folder.
        const std::string target =
            sheets[i].target.empty()
                ? "worksheets/sheet" + std::to_string(sheets[i].part + 1) + ".xml"
                : xml_escape(sheets[i].target);
        wb_rels += "<Relationship Id=\"rId" + id + "\" Type=\"" + rel + "/worksheet\" Target=\"" +
                   target + "\"/>";
    }
    // Parts are stored by their own count, not per sheet, so two sheets naming part 0 still give
    // one entry. The contents go in unescaped, as they are markup.
    for (std::size_t i = 0; i < parts.size(); ++i)
        entries.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                             "<worksheet xmlns=\"" + main + "\"><sheetData>" + parts[i] +
                                 "</sheetData></worksheet>");
    entries.insert(entries.end(), extra.begin(), extra.end());
    wb += "</sheets></workbook>";
    wb_rels += "</Relationships>";
    entries.emplace_back("_rels/.rels", "<Relationships xmlns=\"" + pkg +
                                            "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                                            "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                                            "</Relationships>");
    entries.emplace_back("xl/workbook.xml", wb);
    entries.emplace_back("xl/_rels/workbook.xml.rels", wb_rels);
    if (!shared.empty()) {
        std::string sst = "<sst xmlns=\"" + main + "\">";
        for (const std::string& text : shared)
            sst += "<si><t xml:space=\"preserve\">" + xml_escape(text) + "</t></si>";
        entries.emplace_back("xl/sharedStrings.xml", sst + "</sst>");
    }
    return write_zip(entries);
}

// The cells a sheet is given by.
const Rows& sheet_cells(const Sheet& sheet) {
    return sheet.rows;
}
const std::vector<RefCell>& sheet_cells(const RefSheet& sheet) {
    return sheet.cells;
}

// One part a sheet.
template <typename S> std::string package_of(const std::vector<S>& sheets) {
    std::vector<PartSheet> named;
    std::vector<std::string> parts;
    for (const S& sheet : sheets) {
        // The part's place is read before the part is added, so the sheet names the one pushed
        // next.
        named.push_back({sheet.name, parts.size()});
        parts.push_back(sheet_data(sheet_cells(sheet)));
    }
    return package(named, parts);
}

} // namespace

// An empty row still gets its row element, while an empty cell is left out and the cells after it
// keep their column letters.
std::string sheet_data(const Rows& rows) {
    std::string data;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        data += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            if (!rows[r][c].empty())
                data += cell_xml(column_name(c) + std::to_string(r + 1), rows[r][c]);
        data += "</row>";
    }
    return data;
}

// Cells are written in the order given, without sorting; a row returned to after another opens a
// second element with the same number. Unlike the overload for Rows, a cell with empty text is
// written, as an empty string.
std::string sheet_data(const std::vector<RefCell>& cells) {
    std::string data, row;
    for (const RefCell& c : cells) {
        // The row is what follows from the first digit: "XFD1048576" gives "1048576". Without a
        // digit the search returns npos, on which substr would throw; the min turns that into an
        // empty row number.
        const std::string digits =
            c.ref.substr(std::min(c.ref.size(), c.ref.find_first_of("0123456789")));
        // `row` starts empty, so comparing digits alone would miss the opening tag when the first
        // reference has no digits.
        if (data.empty() || digits != row) {
            if (!data.empty()) data += "</row>";
            data += "<row r=\"" + digits + "\">";
            row = digits;
        }
        data += cell_xml(c.ref, c.text);
    }
    if (!data.empty()) data += "</row>";
    return data;
}

std::string xlsx(const std::vector<Sheet>& sheets) {
    return package_of(sheets);
}

std::string xlsx_refs(const std::vector<RefSheet>& sheets) {
    return package_of(sheets);
}

std::string xlsx_parts(const std::vector<PartSheet>& sheets, const std::vector<std::string>& parts,
                       const std::vector<std::string>& shared) {
    return package(sheets, parts, shared);
}

std::string xlsx_parts(const std::vector<PartSheet>& sheets, const std::vector<std::string>& parts,
                       const std::vector<ZipEntry>& extra) {
    return package(sheets, parts, {}, extra);
}

std::string xls(const Rows& rows) {
    return cfb(biff_stream(rows));
}

std::string xls_shared(const std::vector<std::string>& strings,
                       const std::vector<SharedCell>& cells) {
    return cfb(biff8_stream(strings, cells));
}

} // namespace ide_workbook::testkit
