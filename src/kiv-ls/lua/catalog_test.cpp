/*
 * Checks the catalog builder through its public call, with docs trees written to disk and entries
 * looked up by name afterwards. One test runs a table of single-page trees to pin down the page
 * format, one walks a tree with links into itself, and the last two check how metadata, API
 * entries and pages combine. Where entries are counted, the count is taken relative to a default
 * catalog, so the built-in names need not be listed here.
 */
#include "kiv-ls/lua/catalog.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture_tree.hpp"

namespace {

using ide_kiv_api::model::ApiEntry;
using ide_kiv_api::model::ApiKind;
using ide_kiv_api::model::Side;
using ide_kiv_api::model::Source;
using ide_kiv_model::catalog::CatalogSource;
using ide_kiv_model::catalog::DocRef;
using ide_kiv_model::catalog::TriggerCatalog;
using ide_kiv_model::catalog::TriggerInfo;
namespace meta = ide_kiv_meta::types;

// Sets only the text, the one part of a signature that the builder reads.
meta::Signature signature(std::string text) {
    meta::Signature s;
    s.text = std::move(text);
    return s;
}

// With no metadata and no API entries, whatever goes beyond the built-in names must come from the
// pages.
TriggerCatalog docs_only(const kiv_test::FixtureTree& tree) {
    return kiv_ls::catalog::build(nullptr, {}, tree.root() / "docs");
}

TEST(CatalogBuild, MarkdownPages) {
    struct Case {
        const char* name;
        const char* file;
        const char* text;
        const char* api; // nullptr: the page adds nothing
        // An absent title or signature is an expectation too: the doc must lack it, not hold an
        // empty string.
        std::optional<std::string> title;
        std::optional<std::string> signature;
    } cases[] = {
        {"front matter and signature", "a.md",
         "---\ntitle: 登录\napi: OnLogin\n---\n\n说明\n  `OnLogin(actor)`  \n`later`\n", "OnLogin",
         "登录", "OnLogin(actor)"},
        {"quoted values", "q.md", "---\napi: \"OnQuoted\"\ntitle:  \"标题\" \n---\n", "OnQuoted",
         "标题", std::nullopt},
        {"no closing line", "open.md", "---\napi: OnOpen\n`OnOpen()`\n", "OnOpen", std::nullopt,
         std::nullopt},
        {"a code fence is the first backticked line", "fence.md",
         "---\napi: OnFence\n---\n```lua\nOnFence(a)\n```\n", "OnFence", std::nullopt, "lua"},
        {"later api line wins", "twice.md", "---\napi: OnFirst\napi: OnSecond\n---\n", "OnSecond",
         std::nullopt, std::nullopt},
        {"byte-order mark before the front matter",
         "bom.md",
         "\xEF\xBB\xBF---\napi: OnBom\n---\n",
         nullptr,
         {},
         {}},
        {"empty api", "empty.md", "---\napi:\ntitle: x\n---\n", nullptr, {}, {}},
        {"no api", "none.md", "---\ntitle: x\n---\n", nullptr, {}, {}},
        {"not UTF-8", "gbk.md", "---\napi: OnGbk\ntitle: \xB2\xE2\n---\n", nullptr, {}, {}},
        {"capital extension", "upper.MD", "---\napi: OnUpper\n---\n", nullptr, {}, {}},
        {"no stem", ".md", "---\napi: OnNoStem\n---\n", nullptr, {}, {}},
        {"not markdown", "x.txt", "---\napi: OnTxt\n---\n", nullptr, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The page lies one level below the docs directory, so each case also needs the walk to
        // descend into a subdirectory.
        kiv_test::FixtureTree tree({{std::string("docs/sub/") + c.file, c.text}});
        const TriggerCatalog got = docs_only(tree);
        // A default catalog already holds the built-in names, so a page that counts makes the
        // total exactly one higher.
        const std::size_t builtins = TriggerCatalog().entries.size();
        if (!c.api) {
            EXPECT_EQ(got.entries.size(), builtins);
            continue;
        }
        ASSERT_EQ(got.entries.size(), builtins + 1);
        const TriggerInfo* info = got.lookup(c.api);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->sources, std::vector{CatalogSource::OfficialDocs});
        EXPECT_FALSE(info->framework);
        // The doc is compared as a whole: the path must be that of the page on disk, and the url
        // stays absent because a page supplies none.
        EXPECT_EQ(info->doc, (DocRef{c.title, tree.path(std::string("docs/sub/") + c.file),
                                     std::nullopt, c.signature}));
    }
}

TEST(CatalogBuild, LinkBackUpTheTreeIsNotEnteredAgain) {
    // From docs/a, "up" leads to docs and "self" to docs/a. Both are already in the chain of
    // directories above, so neither is entered; otherwise the walk would go down through
    // up/a/up/a.
    kiv_test::FixtureTree tree({{"docs/a/page.md", "---\napi: OnLoop\n---\n"}});
    tree.symlink("docs/a/up", "..");
    tree.symlink("docs/a/self", ".");
    // A link to a sibling is followed: the page is read twice and merges into one entry.
    tree.symlink("docs/b", "a");
    const TriggerCatalog got = docs_only(tree);
    const TriggerInfo* info = got.lookup("OnLoop");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(got.entries.size(), TriggerCatalog().entries.size() + 1);
}

TEST(CatalogBuild, SourcesMergeInOrder) {
    meta::TriggerSection triggers;
    meta::Trigger engine;
    engine.engine_name = "OnEngine";
    engine.cn_name = "引擎";
    engine.category = "玩家";
    engine.interceptor = true;
    // Only the directory signature is set, which takes the builder through its fallback. The page
    // below replaces the resulting doc, so this text must not show up in the end.
    engine.dir_signature = signature("main(actor)");
    // Copied after the fields above are set, so it keeps the category and the directory signature;
    // a field added to engine below this line would not reach it.
    meta::Trigger framework = engine;
    framework.engine_name = "OnFramework";
    framework.cn_name = "框架";
    framework.origin = meta::TriggerOrigin::Framework;
    framework.interceptor = false;
    // Given on purpose: even with a signature at hand, a framework trigger gets no doc from the
    // metadata.
    framework.register_signature = signature("reg(actor)");
    triggers.entries = {engine, framework};
    meta::TriggerTemplate family;
    family.pattern = "OnKillX";
    family.x_meaning = "怪物编号";
    triggers.templates = {family};

    auto api = [](std::string name, Side side, ApiKind kind, Source source) {
        ApiEntry e;
        e.name = std::move(name);
        e.side = side;
        e.kind = kind;
        e.source = source;
        e.title = "API 标题";
        // Empty but set, to show that the builder hands the url on as it is; the check of
        // OnFramework expects "" and not an absent value. The signature is left empty and must
        // come out absent.
        e.url = "";
        return e;
    };
    // The first two pass the filter. OnClient fails on its side and OnFunction on its kind, so
    // neither may be found below.
    const std::vector<ApiEntry> entries = {
        api("OnFramework", Side::Server, ApiKind::Trigger, Source::Official),
        api("OnBundled", Side::Server, ApiKind::Trigger, Source::Bundled),
        api("OnClient", Side::Client, ApiKind::Trigger, Source::Official),
        api("OnFunction", Side::Server, ApiKind::Function, Source::Official),
    };
    kiv_test::FixtureTree tree(
        {{"docs/engine.md", "---\napi: OnEngine\ntitle: 文档标题\n---\n`OnEngine(doc)`\n"}});
    const TriggerCatalog got = kiv_ls::catalog::build(&triggers, entries, tree.root() / "docs");

    const TriggerInfo* e = got.lookup("OnEngine");
    ASSERT_NE(e, nullptr);
    // The sources are listed in the order of the passes, metadata before docs.
    EXPECT_EQ(e->sources, (std::vector{CatalogSource::Metadata, CatalogSource::OfficialDocs}));
    // The page carries no Chinese name, category or interceptor flag, so these must survive the
    // later merge.
    EXPECT_EQ(e->cn_name, "引擎");
    EXPECT_EQ(e->category, "玩家");
    EXPECT_TRUE(e->interceptor);
    // Title and signature now come from the page, in place of "引擎" and "main(actor)".
    EXPECT_EQ(e->doc,
              (DocRef{"文档标题", tree.path("docs/engine.md"), std::nullopt, "OnEngine(doc)"}));
    EXPECT_EQ(got.by_cn_name.at("引擎"), "OnEngine");

    // A framework trigger has no documentation from the metadata; the official API entry
    // brings it and clears the framework flag.
    const TriggerInfo* f = got.lookup("OnFramework");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->framework);
    EXPECT_EQ(f->doc, (DocRef{"API 标题", std::nullopt, "", std::nullopt}));

    const TriggerInfo* k = got.lookup("OnKill12");
    ASSERT_NE(k, nullptr);
    // The entry found keeps the pattern as its name; it isn't renamed to the OnKill12 that was
    // asked for.
    EXPECT_EQ(k->name, "OnKillX");
    EXPECT_EQ(k->doc, (DocRef{"怪物编号", std::nullopt, std::nullopt, std::nullopt}));

    const TriggerInfo* b = got.lookup("OnBundled");
    ASSERT_NE(b, nullptr);
    // A bundled API entry counts as metadata, not as official documentation.
    EXPECT_EQ(b->sources, std::vector{CatalogSource::Metadata});
    EXPECT_EQ(got.lookup("OnClient"), nullptr);
    EXPECT_EQ(got.lookup("OnFunction"), nullptr);
}

TEST(CatalogBuild, FrameworkMetadataTriggerStaysFramework) {
    meta::TriggerSection triggers;
    meta::Trigger t;
    t.engine_name = "OnOwn";
    t.origin = meta::TriggerOrigin::Framework;
    t.register_signature = signature("reg()");
    triggers.entries = {t};
    // With no API entries and no docs directory, nothing can clear the framework flag or bring a
    // doc, unlike in the test above.
    const TriggerCatalog got = kiv_ls::catalog::build(&triggers, {}, std::nullopt);
    const TriggerInfo* info = got.lookup("OnOwn");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->framework);
    EXPECT_EQ(info->doc, std::nullopt);
}

} // namespace
