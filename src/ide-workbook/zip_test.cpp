// Entry lookups: an exact name first, else the first entry of the central directory that
// matches ignoring ASCII case, both through the indexes made when the archive opens.

#include "ide-workbook/zip.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ide-workbook/testkit/zip_writer.hpp"

namespace ide_workbook::detail {
namespace {

TEST(Zip, ExactNamesFirstElseTheFirstEntryOfThatSpellingIgnoringCase) {
    // Three entries that differ only in case, the central directory's first being mixed case.
    const std::string bytes = testkit::write_zip({{"xl/Sheet1.xml", "first"},
                                                  {"xl/sheet1.xml", "second"},
                                                  {"xl/SHEET1.xml", "third", false},
                                                  {"docProps\\app.xml", "app"}});
    auto zip = Zip::open(bytes, "xlsx");
    ASSERT_TRUE(zip) << zip.error().message;
    struct Case {
        std::string asked;
        std::optional<std::string> stored, bytes;
    };
    const Case cases[] = {
        {"xl/sheet1.xml", "xl/sheet1.xml", "second"},
        {"xl/SHEET1.xml", "xl/SHEET1.xml", "third"},
        {"XL/sheet1.XML", "xl/Sheet1.xml", "first"},
        {"xl/sHeEt1.xml", "xl/Sheet1.xml", "first"},
        {"DOCPROPS/APP.XML", "docProps/app.xml", "app"},
        {"xl/sheet1.xm", std::nullopt, std::nullopt},
        {"xl/sheet2.xml", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const std::string* stored = zip->find(c.asked);
        EXPECT_EQ(stored ? std::optional(*stored) : std::nullopt, c.stored);
        auto read = zip->read(c.asked);
        EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.bytes);
        EXPECT_EQ(zip->size(c.asked), c.bytes ? c.bytes->size() : 0);
    }
    EXPECT_EQ(zip->names(), (std::vector<std::string>{"docProps/app.xml", "xl/SHEET1.xml",
                                                      "xl/Sheet1.xml", "xl/sheet1.xml"}));
}

} // namespace
} // namespace ide_workbook::detail
