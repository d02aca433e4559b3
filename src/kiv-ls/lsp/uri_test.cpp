/*
 * Checks the URI conversion in both directions against tables of literal pairs, then as a round
 * trip. The tables pin the edge cases: escaped bytes, drive letters, hosts, malformed percent
 * signs and refused schemes.
 */
#include "kiv-ls/lsp/uri.hpp"

#include <gtest/gtest.h>

namespace kiv_ls::uri {
namespace {

TEST(PathToUri, EscapesAllButSegmentCharacters) {
    struct Case {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/p/a b/中.lua", "file:///p/a%20b/%E4%B8%AD.lua"},
        {"/p/x#y?.lua", "file:///p/x%23y%3F.lua"},
        {"/p/{|}^`.lua", "file:///p/%7B%7C%7D%5E%60.lua"},
        {"/p/\"<>[]%\x01\x7f", "file:///p/%22%3C%3E%5B%5D%25%01%7F"},
        {"/p/!$&'()*+,-.:;=@_~", "file:///p/!$&'()*+,-.:;=@_~"},
        {"C:\\x\\y.lua", "file:///C:/x/y.lua"},
        {"a/b", "file:///a/b"},
        {"/p/\xff.lua", "file:///p/%EF%BF%BD.lua"}, // invalid UTF-8 goes out as U+FFFD
    };
    // Both functions must give the same text for each row; the path is printed on failure.
    for (const auto& c : cases) {
        EXPECT_EQ(path_to_uri(c.path), c.uri) << c.path;
        EXPECT_EQ(lsp_uri(c.path), c.uri) << c.path;
    }
}

// A host other than localhost stays in front of the path, and ? and # are kept as path characters
// instead of starting a query or fragment.
TEST(UriToPath, DecodesFileUris) {
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///C:/x/y.lua", "C:/x/y.lua"},
        {"file:///c%3A/x", "c:/x"},
        {"file://localhost/p/x", "/p/x"},
        {"file://server/x", "server/x"},
        {"file:///p/%4a", "/p/J"},
        {"file:///p/100%25", "/p/100%"},
        {"file:///p/50%", "/p/50%"},
        {"file:///p/%zz", "/p/%zz"},
        {"file:///p/a+b?c#d", "/p/a+b?c#d"},
        {"file:///p/%E4%B8%AD.lua", "/p/中.lua"},
        {"file:///C:", "C:"},
        {"file:///p/%FF", std::nullopt},
        {"FILE:///p/x", std::nullopt},
        {"untitled:Untitled-1", std::nullopt},
        {"file:/p/x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uri_to_path(c.uri), c.path) << c.uri;
}

// The paths hold a literal percent sign, a space and multi-byte characters, so a missed or doubled
// escape would show.
TEST(UriToPath, ReadsBackWhatGoesOut) {
    for (const char* path : {"/p/a b/中.lua", "/p/x#y?%.lua", "/p/😀/{a}"}) {
        EXPECT_EQ(uri_to_path(path_to_uri(path)), path);
    }
}

} // namespace
} // namespace kiv_ls::uri
