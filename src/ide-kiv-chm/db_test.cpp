/*
 * Checks the help database at two scales. Small corpora built in memory test lookup by id, the
 * reduction of Markdown to search text, the building of the indexes and the fallback to an empty
 * database on damaged bytes. The compiled-in corpus is then compared with its JSON source, opened
 * from several threads and checked for agreement between the contents tree, pages, images and
 * table documents. `page` and `gzip` make the inputs, and `collect` walks the tree while recording
 * which pages it opens.
 */
#include "ide-kiv-chm/db.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ide-core/regex.hpp"

namespace {

using namespace ide_kiv_chm;
using db::ChmDb;

// `title` is copied rather than moved because it is used twice, as the title and as the single
// step of the path.
model::ChmPage page(std::string id, std::string title, std::string markdown = "") {
    model::ChmPage p;
    p.id = std::move(id);
    p.title = title;
    p.path = {title};
    p.markdown = std::move(markdown);
    return p;
}

std::vector<std::uint8_t> gzip(std::string_view text) {
    z_stream zs{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer in place of
    // its own wrapper, which is the format `from_gzip` reads.
    EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY),
              Z_OK);
    // `deflateBound` needs the initialised stream. With at least that much room a single `deflate`
    // call with `Z_FINISH` can reach the end of the stream, so no loop is needed.
    std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(text.size())) + 64);
    // `next_in` may be declared without const, but deflating only reads from the input.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // Cuts off the unused room. Left in, it would count as bytes after the gzip member, which is
    // one of the damages tested below.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(ChmDbGet, FindsByIdWithPrefixCaseAndWhiteSpace) {
    // Corpus order matters for the case-insensitive map: the first page wins there.
    auto d = ChmDb::from_corpus(
        model::Corpus{"",
                      {},
                      {
                          page("chm:a/Page.htm", "P0"),
                          page("chm:case.htm", "P1"),
                          page("chm:Case.htm", "P2"),
                          page("chm:dup.htm", "P3"),
                          page("chm:dup.htm", "P4"),
                          page("chm:é/x.htm", "P5"),
                          page("chm:脚本命令详解/功能操作命令/强化技能[!].htm", "P6"),
                      },
                      {}});
    struct Case {
        std::string_view id;
        std::string_view title; // empty: nothing found
    };
    // `dup.htm` becomes `chm:dup.htm` and hits the exact index, where the later page P4 replaced
    // P3. `DUP.htm` misses there, is lowered, and finds P3, which the second index kept.
    // `CHM:a/Page.htm` gets another prefix and matches nothing. The literals with hex escapes are
    // split because the following `a` or `c` would otherwise be read as a further hex digit.
    const Case cases[] = {
        {"a/Page.htm", "P0"},
        {"chm:a/Page.htm", "P0"},
        {"  a/Page.htm\t", "P0"},
        {"\xE3\x80\x80"
         "a/Page.htm\xE3\x80\x80",
         "P0"}, // U+3000 on both ends
        {"\xC2\xA0"
         "chm:a/Page.htm\n",
         "P0"}, // no-break space
        {"A/PAGE.HTM", "P0"},
        {"chm:a/page.htm", "P0"},
        {"CHM:a/Page.htm", ""}, // an upper-case prefix is no prefix
        {"chm: a/Page.htm", ""},
        {"case.htm", "P1"},
        {"Case.htm", "P2"},
        {"CASE.htm", "P1"},
        {"cASE.HTM", "P1"},
        {"dup.htm", "P4"}, // exact: the last of equal ids
        {"DUP.htm", "P3"}, // by case: the first
        {"é/x.htm", "P5"},
        {"É/x.htm", ""}, // only ASCII letters fold
        {"é/X.HTM", "P5"},
        {"脚本命令详解/功能操作命令/强化技能[!].htm", "P6"},
        {"", ""},
        {"   ", ""},
        {"chm:", ""},
        {"a/Page", ""},
    };
    for (const Case& c : cases) {
        const model::ChmPage* got = d->get(c.id);
        if (c.title.empty()) {
            EXPECT_EQ(got, nullptr) << c.id;
        } else {
            // Fatal, because the title is read through the pointer on the next line.
            ASSERT_NE(got, nullptr) << c.id;
            EXPECT_EQ(got->title, c.title) << c.id;
        }
    }
}

TEST(ChmDbSearchable, RemovesImagesAndReducesLinks) {
    struct Case {
        std::string_view markdown;
        std::string_view want;
    };
    // In the linked image the picture goes first, leaving `[](chm:b.htm) after`, and the link then
    // shrinks to its empty text. A target ends at the first closing bracket, so `[a](b(c)d)` gives
    // `a` and leaves `d)` behind. Line breaks inside the text or target do not stop a match.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a ![alt text](img/a.png) b", "a  b"},
        {"see [链接](chm:x.htm) here", "see 链接 here"},
        {"[](x.htm)|![](y.png)", "|"},
        {"[![图](a.png)](chm:b.htm) after", " after"},
        {"[text] not a link", "[text] not a link"},
        {"[a](b(c)d)", "ad)"},
        {"[multi\nline](x\ny) end", "multi\nline end"},
        {"![alt\nspan](z)", ""},
        {"! [a](b)", "! a"},
        {"[a](b)[c](d)", "ac"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db::searchable(c.markdown), c.want) << c.markdown;
    }
    EXPECT_EQ(db::image_re().pattern(), R"(!\[[^\]]*\]\([^)]*\))");
    EXPECT_EQ(db::link_re().pattern(), R"(\[([^\]]*)\]\([^)]*\))");
    // The same address twice means the pattern is compiled once and then reused.
    EXPECT_EQ(&db::image_re(), &db::image_re());
}

TEST(ChmDbFromCorpus, BuildsSearchTextsAndKeepsTheRest) {
    model::Corpus c;
    c.source = "help.chm";
    c.toc = {model::TocNode{"Root", std::nullopt, {}}};
    // `b` stands before `a` on purpose, so sorting the pages by id would be noticed.
    c.pages = {
        page("chm:b.htm", "SendMsg 说明", "格式：SENDMSG ![图](A.PNG) [Link](chm:X.htm)\nÄÖ text"),
        page("chm:a.htm", "Empty PAGE"),
    };
    c.table_docs = {model::TableSchema{"T", "t", "d", {}, {}}};
    // Passes a copy, which leaves `c` whole for the comparisons below.
    auto d = ChmDb::from_corpus(c);
    ASSERT_EQ(d->search_texts.size(), 2u);
    // The removed image leaves the spaces on both its sides, hence two before `link`. `ÄÖ` keeps
    // its case because only ASCII letters are lowered.
    EXPECT_EQ(d->search_texts[0], "sendmsg 说明\n格式：sendmsg  link\nÄÖ text");
    // Empty markdown still leaves the title and the line break.
    EXPECT_EQ(d->search_texts[1], "empty page\n");
    EXPECT_EQ(d->pages, c.pages); // corpus order, unchanged
    EXPECT_EQ(d->toc, c.toc);
    EXPECT_EQ(d->table_docs, c.table_docs);
    EXPECT_EQ(d->source, "help.chm");
    EXPECT_EQ(d->page_by_id.size(), 2u);
    EXPECT_EQ(d->page_by_lower_id.at("chm:a.htm"), 1u);

    auto empty = ChmDb::from_corpus({});
    EXPECT_TRUE(empty->pages.empty());
    EXPECT_TRUE(empty->search_texts.empty());
    EXPECT_EQ(empty->get("a.htm"), nullptr);
}

TEST(ChmDbFromGzip, AnyDamageGivesTheEmptyDatabase) {
    const std::string good =
        R"({"toc":[],"pages":[{"id":"chm:a.htm","title":"A","path":["A"],"markdown":""}]})";
    std::vector<std::uint8_t> gz = gzip(good);
    // Proves that the undamaged bytes give one page, so an empty result further down comes from
    // the damage and not from the input.
    ASSERT_EQ(ChmDb::from_gzip(gz)->pages.size(), 1u);

    std::vector<std::uint8_t> bad_crc = gz;
    // A gzip trailer is eight bytes, four of checksum and then four of length, so the sixth byte
    // from the end belongs to the checksum.
    bad_crc[bad_crc.size() - 6] ^= 0xFF;
    std::vector<std::uint8_t> bad_header = gz;
    bad_header[0] = 0;
    // Dropping four bytes removes just the length field; the compressed data and the checksum stay
    // complete.
    std::vector<std::uint8_t> truncated(gz.begin(), gz.end() - 4);
    std::vector<std::uint8_t> trailing = gz;
    trailing.push_back('x');
    // The first five rows fail as gzip, the empty input among them. The others inflate well and
    // fail later: text after the value, a missing `toc`, an unknown field type, an unknown
    // category and bytes that are not JSON.
    const std::vector<std::uint8_t> cases[] = {
        bad_crc,
        bad_header,
        truncated,
        trailing,
        {},
        gzip(R"({"toc":[],"pages":[]} x)"),
        gzip(R"({"pages":[]})"),
        gzip(
            R"({"toc":[],"pages":[],"tableDocs":[{"table":"T","title":"t","description":"d","sourcePages":[],)"
            R"("fields":[{"name":"n","type":"float","description":"d","sourcePage":"p"}]}]})"),
        gzip(
            R"({"toc":[],"pages":[{"id":"chm:a.htm","title":"A","path":["A"],"markdown":"","sensitive":["token"]}]})"),
        gzip("\xFF\xFE not json"),
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto d = ChmDb::from_gzip(cases[i]);
        // Damage must give an empty database and not null, since callers use the pointer without
        // asking.
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->pages.empty()) << i;
        EXPECT_TRUE(d->search_texts.empty()) << i;
        EXPECT_TRUE(d->toc.empty()) << i;
        EXPECT_EQ(d->get("a.htm"), nullptr) << i;
        EXPECT_TRUE(d->search("a.htm").empty()) << i;
    }
}

// ---- the shipped corpus ----------------------------------------------------

nlohmann::json shipped_json() {
    // `KIV_CHM_CORPUS` comes from the build and names the corpus as plain JSON. If the file cannot
    // be opened the text stays empty and the parse throws, which fails the calling test.
    std::ifstream in(KIV_CHM_CORPUS, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return nlohmann::json::parse(text);
}

TEST(ChmDbBuiltin, LoadsTheShippedCorpusOnce) {
    auto d = ChmDb::builtin();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ChmDb::builtin().get(), d.get());
    // Parsed separately with the plain JSON library, so the counts do not depend on the record
    // readers under test.
    nlohmann::json doc = shipped_json();
    EXPECT_EQ(d->pages.size(), doc["pages"].size());
    EXPECT_EQ(d->search_texts.size(), d->pages.size());
    EXPECT_EQ(d->table_docs.size(), doc["tableDocs"].size());
    EXPECT_EQ(d->source, "新996M2引擎帮助文档.chm");
    // Two empty lists would also agree in size, so this makes sure there is something to compare.
    EXPECT_FALSE(d->pages.empty());

    // The pages the built-in TXT command table points to.
    const std::string_view doc_pages[] = {
        "脚本命令详解/传奇脚本命令详解.htm",
        "脚本命令详解/功能操作命令/强化技能[!].htm",
        "脚本命令详解/功能操作命令/喊话公告信息.htm",
        "page_209.html",
        "脚本命令详解/触发类型功能/物品进背包时触发.htm",
        "page_84.html",
        "page_120.html",
        "page_15.html",
        "page_164.html",
    };
    for (std::string_view id : doc_pages) {
        EXPECT_NE(d->get(id), nullptr) << id;
    }
}

TEST(ChmDbBuiltin, SharedAcrossThreads) {
    // Each thread writes only the element at its own index, so the vectors need no lock.
    std::vector<const ChmDb*> seen(8, nullptr);
    std::vector<std::size_t> hits(8, 0);
    {
        // The inner block ends the life of the threads: a `jthread` joins when destroyed, so the
        // results are read only after the last write.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // `i` is captured by value because the loop goes on changing it while the thread runs.
            threads.emplace_back([&, i] {
                auto d = ChmDb::builtin();
                seen[i] = d.get();
                hits[i] = d->search("SENDMSG").size() + (d->get("page_15.html") != nullptr ? 1 : 0);
            });
        }
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], ChmDb::builtin().get());
        EXPECT_EQ(hits[i], hits[0]);
        // The page that is found adds one to the count, so a result of 1 would mean that the
        // search itself gave nothing.
        EXPECT_GT(hits[i], 1u);
    }
}

// Walks the tree depth first with `trail` holding the titles from the root down to the current
// node. A multiset keeps repeats, so a page opened from two places can be told from one opened
// once. A fatal check ends only the current call; the callers go on with their next nodes.
void collect(const std::vector<model::TocNode>& nodes, std::vector<std::string> trail,
             const ChmDb& d, std::multiset<std::string>& opened) {
    for (const model::TocNode& n : nodes) {
        trail.push_back(n.title);
        if (n.id) {
            opened.insert(*n.id);
            const model::ChmPage* p = d.get(*n.id);
            ASSERT_NE(p, nullptr) << *n.id;
            // `get` would also accept an id that differs in case, so the spelling is compared as
            // well.
            EXPECT_EQ(p->id, *n.id);
            EXPECT_EQ(p->title, n.title);
            EXPECT_EQ(p->path, trail) << *n.id;
        }
        // Runs for nodes without an id too, as they may still have pages beneath them.
        collect(n.children, trail, d, opened);
        trail.pop_back();
    }
}

TEST(ChmDbBuiltin, ShippedCorpusIsConsistent) {
    auto d = ChmDb::builtin();
    std::multiset<std::string> opened;
    collect(d->toc, {}, *d, opened);
    // Like the database's own image pattern, but with a group around the target so that the path
    // can be read out.
    auto image = ide_core::regex::Regex::compile(R"(!\[[^\]]*\]\(([^)]*)\))");
    ASSERT_TRUE(image.has_value());
    for (std::size_t i = 0; i < d->pages.size(); ++i) {
        const model::ChmPage& p = d->pages[i];
        EXPECT_TRUE(p.id.starts_with("chm:")) << p.id;
        EXPECT_TRUE(p.id.ends_with(".htm") || p.id.ends_with(".html")) << p.id;
        // Each page must be reachable from the contents tree, and from one place only.
        EXPECT_EQ(opened.count(p.id), 1u) << p.id;
        if (i > 0) {
            // Strictly rising ids also rule out two pages with the same id.
            EXPECT_LT(d->pages[i - 1].id, p.id);
        }
        ASSERT_FALSE(p.path.empty());
        EXPECT_EQ(p.path.back(), p.title);
        // One image entry per image reference, ordered by path.
        std::multiset<std::string> refs;
        for (const auto& m : image->find_all(p.markdown))
            refs.insert(std::string(*m.group(p.markdown, 1)));
        std::multiset<std::string> listed;
        for (std::size_t k = 0; k < p.images.size(); ++k) {
            listed.insert(p.images[k].path);
            if (k > 0) {
                EXPECT_LT(p.images[k - 1].path, p.images[k].path);
            }
        }
        // The listed paths rise strictly and so cannot repeat. A page that shows the same image
        // twice would therefore fail here, with two references against one entry.
        EXPECT_EQ(refs, listed) << p.id;
    }
    // Each page was found once in `opened`, so equal sizes mean the tree opens nothing besides
    // these pages.
    EXPECT_EQ(opened.size(), d->pages.size());
    for (const model::TableSchema& t : d->table_docs) {
        // The ids a table or a field names as its source must lead to a page, or a reader could
        // not be sent there.
        for (const std::string& id : t.source_pages)
            EXPECT_NE(d->get(id), nullptr) << id;
        for (const model::TableField& f : t.fields)
            EXPECT_NE(d->get(f.source_page), nullptr) << f.name;
    }
}

} // namespace
