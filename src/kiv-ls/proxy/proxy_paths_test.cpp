/*
 * Runs map_paths over a table of JSON inputs and compares the result with the expected JSON. Each
 * row gives both roots and becomes a parameterized test named after the row. The comparison is
 * between parsed values, so spacing and the order of object members do not count, while the order
 * of array elements does. A separate test covers the `spared` argument, which the table's test
 * leaves at its default.
 */
#include "kiv-ls/proxy/proxy_paths.hpp"

#include <gtest/gtest.h>

namespace kiv_ls::proxy {
namespace {

using nlohmann::json;

constexpr const char* REAL = "/p/real";
constexpr const char* MIRROR = "/p/mirror";

// `name` also becomes the test's suffix, so it has to stay unique after its punctuation and spaces
// are turned into underscores.
struct PathCase {
    const char* name;
    const char* from;
    const char* to;
    const char* input;
    const char* expected;
};

// A row whose input and expected text are equal shows that something must stay. The rows with
// numbers in place of edits pin the joining order: [1] under the mirror key comes before [2,3]
// under the real key, because "mirror" sorts before "real".
const PathCase CASES[] = {
    {"uri below the root", REAL, MIRROR, R"({"uri":"file:///p/real/a/b.lua"})",
     R"({"uri":"file:///p/mirror/a/b.lua"})"},
    {"back toward the editor", MIRROR, REAL, R"({"uri":"file:///p/mirror/a.lua"})",
     R"({"uri":"file:///p/real/a.lua"})"},
    {"escaped names stay escaped", REAL, MIRROR, R"(["file:///p/real/%E4%B8%AD%20x.lua"])",
     R"(["file:///p/mirror/%E4%B8%AD%20x.lua"])"},
    {"the root itself", REAL, MIRROR, R"({"rootUri":"file:///p/real","rootPath":"/p/real/"})",
     R"({"rootUri":"file:///p/mirror","rootPath":"/p/mirror"})"},
    {"plain paths, doubled separators", REAL, MIRROR, R"({"path":"/p//real/x.lua"})",
     R"({"path":"/p/mirror/x.lua"})"},
    {"outside both roots", REAL, MIRROR,
     R"({"a":"file:///p/realx/a.lua","b":"/other/a.lua","c":"C:/p/real/a.lua","d":"p/real/a"})",
     R"({"a":"file:///p/realx/a.lua","b":"/other/a.lua","c":"C:/p/real/a.lua","d":"p/real/a"})"},
    {"texts for the user are spared", REAL, MIRROR,
     R"({"label":"/p/real/a.lua","detail":"file:///p/real/a.lua","insertText":"/p/real/b",)"
     R"("newText":"/p/real/c","message":"/p/real/d","text":"/p/real/e","value":["/p/real/f"]})",
     R"({"label":"/p/real/a.lua","detail":"file:///p/real/a.lua","insertText":"/p/real/b",)"
     R"("newText":"/p/real/c","message":"/p/real/d","text":"/p/real/e","value":["/p/real/f"]})"},
    {"below a spared key, members are examined", REAL, MIRROR,
     R"({"label":{"uri":"file:///p/real/a.lua","detail":"/p/real/a.lua"}})",
     R"({"label":{"uri":"file:///p/mirror/a.lua","detail":"/p/real/a.lua"}})"},
    {"other values", REAL, MIRROR, R"([1,true,null,"x",{"k":2.5}])",
     R"([1,true,null,"x",{"k":2.5}])"},
    {"edit keys move", MIRROR, REAL,
     R"({"changes":{"file:///p/mirror/a.lua":[{"newText":"/p/mirror/x"}],"file:///p/o.lua":[]}})",
     R"({"changes":{"file:///p/real/a.lua":[{"newText":"/p/mirror/x"}],"file:///p/o.lua":[]}})"},
    {"edit keys that meet are joined in member order", MIRROR, REAL,
     R"({"changes":{"file:///p/real/a.lua":[2,3],"file:///p/mirror/a.lua":[1]}})",
     R"({"changes":{"file:///p/real/a.lua":[1,2,3]}})"},
    {"joined toward the server too", REAL, MIRROR,
     R"({"changes":{"file:///p/real/a.lua":[2],"file:///p/mirror/a.lua":[1]}})",
     R"({"changes":{"file:///p/mirror/a.lua":[1,2]}})"},
    {"keys that are plain paths stay", REAL, MIRROR, R"({"/p/real/a.lua":"/p/real/a.lua"})",
     R"({"/p/real/a.lua":"/p/mirror/a.lua"})"},
};

// CTest lists the cases by name rather than by their bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class MapPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(MapPaths, Rewrites) {
    const PathCase& c = GetParam();
    json value = json::parse(c.input);
    map_paths(value, c.from, c.to);
    EXPECT_EQ(value, json::parse(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, MapPaths, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             std::string name;
                             for (char ch : std::string_view(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(MapPathsSpared, ASparedValueStaysWhole) {
    // A string at the top has no key that could spare it, so only the last argument can keep it
    // unchanged.
    json value = "/p/real/a.lua";
    map_paths(value, REAL, MIRROR, true);
    EXPECT_EQ(value, "/p/real/a.lua");
}

} // namespace
} // namespace kiv_ls::proxy
