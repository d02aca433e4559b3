/*
 * Checks how paths are translated between the editor's machine and a debug agent. Going to the
 * agent is pure text work, so made-up paths are enough; coming back looks for existing files, so
 * that test builds a FixtureTree. Mappings read from JSON are checked through the resulting list,
 * which is empty when the input is refused.
 */
#include "ide-kiv-attach/pathmap.hpp"

#include <gtest/gtest.h>

#include "fixture_tree.hpp"

namespace {

using ide_kiv_attach::Mapping;
using ide_kiv_attach::PathMap;
using Json = nlohmann::json;

TEST(PathMap, ToAgent) {
    struct Case {
        std::vector<Mapping> map;
        std::string_view path;
        std::optional<std::string> want;
    };
    const std::vector<Mapping> server{{"/p/server", "Envir"}};
    const std::vector<Mapping> nested{{"/p", ""}, {"/p/server", ""}};
    // Prefixes match by whole components, so "/p/serverX" is not under "/p/server". With nested
    // mappings the shortest remainder wins: "/p" leaves "server/a.lua", "/p/server" leaves
    // "a.lua". The remote "Envir" never shows up in a result.
    const Case cases[] = {
        {server, "/p/server/QuestDiary/a.lua", "QuestDiary/a.lua"},
        {server, "/p/server", ""},
        {server, "/p/server/", ""},
        {server, "/p/serverX/a.lua", std::nullopt},
        {server, "/P/server/a.lua", std::nullopt},
        {server, "/p/server/QuestDiary/x\\y.lua", "QuestDiary/x/y.lua"},
        {server, "/p//server/./a//b/", "a/b"},
        {server, "p/server/a.lua", std::nullopt},
        {nested, "/p/server/a.lua", "a.lua"},
        {{{"/p/server", ""}, {"/p/server/", ""}}, "/p/server/x.lua", "x.lua"},
        {{}, "/p/server/a.lua", std::nullopt},
        {{{"./p", ""}}, "./p/a.lua", "a.lua"},
        {{{"./p", ""}}, "p/a.lua", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathMap(c.map).to_agent(c.path), c.want) << c.path;
}

TEST(PathMap, ToLocal) {
    kiv_test::FixtureTree tree({
        {"p/server/QuestDiary/a.lua", "x"},
        {"p/server/b.lua", "x"},
        {"p/server/X/c.lua", "x"},
        {"p/server/Envir/", ""},
        {"p/server/a/a/x.lua", "x"},
        {"outside.lua", "x"},
    });
    const std::string p = tree.path("p");
    const std::string server = tree.path("p/server");
    const PathMap envir({{server, "Envir"}});
    // Makes paths of 160,000 bytes, far beyond what the system looks up, so only their short
    // suffixes can be tried.
    std::string many_a;
    for (int i = 0; i < 80000; ++i)
        many_a += "a/";
    struct Case {
        const PathMap& map;
        std::string path;
        std::optional<std::string> want;
    };
    const PathMap nested({{p, ""}, {server, ""}});
    // A remote of "/" is empty once its slashes are trimmed, so the prefix pass skips it and the
    // file is found by suffix.
    const PathMap root_remote({{server, "/"}});
    // Here the remote prefix is compared as plain text: "EnvirX/c.lua" leaves "X/c.lua".
    // "Envir/QuestDiary/b.lua" has no file at the mapped place, so its suffix "b.lua" is found
    // instead. A directory such as "Envir/QuestDiary" gives nothing, because only regular files
    // count.
    const Case cases[] = {
        {envir, "envir/QuestDiary/a.lua", server + "/QuestDiary/a.lua"},
        {envir, "./Envir\\QuestDiary\\a.lua", server + "/QuestDiary/a.lua"},
        {envir, "Envir/QuestDiary/b.lua", server + "/b.lua"},
        {envir, "EnvirX/c.lua", server + "/X/c.lua"},
        {envir, "Envir/QuestDiary", std::nullopt},
        {envir, "", std::nullopt},
        {envir, "./", std::nullopt},
        {envir, "/", std::nullopt},
        {nested, "server/b.lua", server + "/b.lua"},
        {root_remote, "/QuestDiary/a.lua", server + "/QuestDiary/a.lua"},
        // An agent path that climbs out of the mapped directory names nothing outside it.
        {envir, "Envir/../../outside.lua", std::nullopt},
        {envir, "../../outside.lua", std::nullopt},
        {envir, "Envir/../b.lua", server + "/b.lua"},
        // Paths of 80,000 parts: of their suffixes only those a path may hold are tried.
        {envir, "Envir/" + many_a + "x.lua", server + "/a/a/x.lua"},
        {envir, many_a + "x.lua", server + "/a/a/x.lua"},
        {envir, many_a + "../a/a/x.lua", server + "/a/a/x.lua"},
        {envir, many_a + "../b.lua", server + "/b.lua"},
        {envir, many_a + "none.lua", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.map.to_local(c.path), c.want) << c.path;
}

TEST(PathMap, FromJson) {
    struct Case {
        const char* json;
        std::vector<Mapping> want;
    };
    // One unreadable entry discards the good ones too. A missing remote means an empty one, but a
    // null remote is refused.
    const Case cases[] = {
        {R"([{"local":"/a","remote":"R"},{"local":"/b"}])", {{"/a", "R"}, {"/b", ""}}},
        {R"([["/a","R"],["/b"]])", {{"/a", "R"}, {"/b", ""}}},
        {R"([{"local":"/a","other":1}])", {{"/a", ""}}},
        {R"([{"local":"/a"},{"remote":"x"}])", {}},
        {R"([{"local":"/a","remote":null}])", {}},
        {R"([["/a","R","x"]])", {}},
        {R"([[]])", {}},
        {R"([["/a",1]])", {}},
        {R"({"local":"/a"})", {}},
        {R"(null)", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathMap::from_json(Json::parse(c.json)).mappings(), c.want) << c.json;
}

} // namespace
