#include "crafted.hpp"

#include <cstdint>
#include <vector>

#include "sheet_writer.hpp"
#include "zip_writer.hpp"

namespace ide_workbook::testkit {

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
        if (variant >> bit & 1u) c = static_cast<char>(c ^ 0x20);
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
        data += r == 0 ? "<row r=\"5\">" : "<row>";
        for (int c = 0; c < COLS; ++c) {
            random = random * 1'103'515'245 + 12'345;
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
        named.push_back({"表" + std::to_string(i + 1), parts.size(),
                         one_spelling ? std::string() : spelled(target, 1)});
        parts.push_back(part);
    }
    // Of a sheet part's length, so that a scan compares each of them.
    std::vector<ZipEntry> extra;
    for (int i = 0; i < others; ++i) {
        std::string n = std::to_string(i);
        extra.emplace_back("xl/worksheets/ext" +
                               std::string(6 - std::min<std::size_t>(6, n.size()), '0') + n +
                               ".xml",
                           "<x/>", false);
    }
    return xlsx_parts(named, parts, extra);
}

} // namespace ide_workbook::testkit
