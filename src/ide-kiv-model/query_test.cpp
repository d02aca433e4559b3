/*
 * Checks the model's queries against small hand-made projects and compares most answers as short
 * text lines. The majority of tests insert files with explicit facts, giving range, role and kind
 * as numbers, and then query the model; `Summaries` instead starts from Lua source text, so it
 * also covers the step from source to facts. Each test builds its own model and shares no state
 * with the others. Within a test the order can matter, because some change options or the index
 * between two queries.
 */
#include <gtest/gtest.h>

#include "ide-kiv-model/model.hpp"
#include "ide-kiv-model/model_testing.hpp"

namespace ide_kiv_model {
namespace {

using Lines = std::vector<std::string>;
using T = FileKindTag;

// Takes the start line and column, then the end line and column.
Range R(std::uint32_t l1, std::uint32_t c1, std::uint32_t l2, std::uint32_t c2) {
    return {{l1, c1}, {l2, c2}};
}

using ide_kiv_model_test::fact;
using ide_kiv_model_test::file;

// "path@line:col role kind"
std::string show(const Site& s) {
    // Role and kind are printed as bare numbers, so a changed enum value shows up as a failing
    // expectation here.
    return fmt::format("{}@{} {}:{} r{} k{}", s.path, ide_kiv_model_test::start_of(s.fact.range),
                       key_serialised(s.fact.key.tag), s.fact.key.name, s.fact.role, s.fact.kind);
}

Lines show(const std::vector<Site>& sites) {
    Lines out;
    for (const auto& s : sites)
        out.push_back(show(s));
    return out;
}

TEST(Query, FactAt) {
    KivModel m;
    // The ranges overlap on purpose. "narrow", "low" and "same" share one range, which leaves only
    // rank and stored order to separate them, and "low" passes a rank of its own in order to lose.
    m.insert(file("a.lua", {
                               fact(KeyTag::GlobalFn, "outer", R(0, 0, 2, 5), 4, 37),
                               fact(KeyTag::GlobalFn, "inner", R(0, 0, 2, 3), 4, 37),
                               fact(KeyTag::GlobalFn, "line", R(1, 2, 1, 9), 4, 37),
                               fact(KeyTag::GlobalFn, "narrow", R(1, 4, 1, 8), 4, 37),
                               fact(KeyTag::GlobalFn, "low", R(1, 4, 1, 8), 4, 37, 1),
                               fact(KeyTag::GlobalFn, "same", R(1, 4, 1, 8), 4, 37),
                               fact(KeyTag::GlobalFn, "empty", R(3, 1, 3, 1), 4, 37),
                               fact(KeyTag::GlobalFn, "end", R(4, 0, 4, 3), 4, 37),
                           }));
    struct Case {
        Position at;
        std::optional<std::string> want;
    };
    // The end column still belongs to a range, so 4:3 finds "end", whereas the zero-width range at
    // 3:1 is not found even at its own position. At 2:4 "inner" has already stopped at column 3,
    // which leaves "outer".
    const Case cases[] = {
        {{1, 5}, "narrow"}, // fewer lines, then narrower, then rank, then the first
        {{1, 2}, "line"},   {{0, 1}, "inner"}, // over lines only the end columns count
        {{2, 4}, "outer"},  {{3, 1}, std::nullopt}, {{4, 3}, "end"}, {{9, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = m.fact_at("a.lua", c.at);
        std::optional<std::string> name;
        // The answer is a file with an index into its facts, so the name has to be read back
        // through both.
        if (got) name = got->first->facts.facts[got->second].key.name.str();
        EXPECT_EQ(name, c.want) << c.at.line << ":" << c.at.character;
    }
    EXPECT_FALSE(m.fact_at("missing.lua", {0, 0}));
}

TEST(Query, SitesOfFormsAndSyncKeys) {
    KivModel m;
    // "shopx/buy" shares its first letters with the form "shop" and guards against matching a form
    // name without its slash.
    m.insert(file("form.lua", {
                                  fact(KeyTag::FormFn, "shop/buy", R(0, 0, 0, 3), 0, 7),
                                  fact(KeyTag::FormFn, "shop/sell", R(1, 0, 1, 4), 0, 7),
                                  fact(KeyTag::FormFn, "shopx/buy", R(2, 0, 2, 3), 0, 7),
                              }));
    // A last argument of 1 records the fact as a prefix instead of a concrete key. The two
    // identical facts at 4:0 are there to be merged into one site.
    m.insert(file("c.lua", {
                               fact(KeyTag::FormFn, "shop/*", R(0, 1, 0, 2), 4, 9, 0),
                               fact(KeyTag::FormFn, "shop/*", R(1, 1, 1, 2), 4, 9, 0, 1),
                               fact(KeyTag::SyncKey, "int_k", R(2, 0, 2, 1), 6, 30, 0, 1),
                               fact(KeyTag::SyncKey, "int_k", R(3, 0, 3, 1), 6, 30),
                               fact(KeyTag::SyncKey, "int_kk", R(4, 0, 4, 1), 5, 28),
                               fact(KeyTag::SyncKey, "int_kk", R(4, 0, 4, 1), 5, 28),
                               fact(KeyTag::SyncKey, "int_", R(5, 0, 5, 1), 5, 28, 0, 1),
                               fact(KeyTag::SyncKey, "int_kk", R(6, 0, 6, 1), 5, 28, 0, 1),
                           }));
    EXPECT_EQ(show(m.sites_matching({KeyTag::FormFn, "shop/*"}, 0)),
              (Lines{"c.lua@0:1 formFn:shop/* r4 k9", "form.lua@0:0 formFn:shop/buy r0 k7",
                     "form.lua@1:0 formFn:shop/sell r0 k7"}));
    // The match works in the other direction too: a single function also finds the wildcard
    // reference that covers it, but not its sibling "shop/sell".
    EXPECT_EQ(show(m.sites_matching({KeyTag::FormFn, "shop/buy"}, 0)),
              (Lines{"c.lua@0:1 formFn:shop/* r4 k9", "form.lua@0:0 formFn:shop/buy r0 k7"}));
    // A prefix finds the longer concrete keys, not its own concrete facts.
    EXPECT_EQ(show(m.sites_matching({KeyTag::SyncKey, "int_k"}, 1)),
              (Lines{"c.lua@2:0 syncKey:int_k r6 k30", "c.lua@4:0 syncKey:int_kk r5 k28"}));
    // A concrete key finds every recorded prefix that starts it, its own name included.
    EXPECT_EQ(show(m.sites_matching({KeyTag::SyncKey, "int_kk"}, 0)),
              (Lines{"c.lua@2:0 syncKey:int_k r6 k30", "c.lua@4:0 syncKey:int_kk r5 k28",
                     "c.lua@5:0 syncKey:int_ r5 k28", "c.lua@6:0 syncKey:int_kk r5 k28"}));
    // No recorded prefix starts "zzz" and no fact has that name, so the result is empty.
    EXPECT_TRUE(m.sites_matching({KeyTag::SyncKey, "zzz"}, 0).empty());
}

TEST(Query, SiteTargets) {
    KivModel m;
    auto lib = file("lib.lua", {fact(KeyTag::LibFn, "ZS.f", R(3, 0, 3, 4), 0, 33)});
    m.insert(std::move(lib));
    // Records a use of "ZS.g" with no definition anywhere, which the third trigger below needs.
    m.insert(file("use.lua", {fact(KeyTag::LibFn, "ZS.g", R(0, 0, 0, 4), 4, 34)}));
    auto f = file("a.lua", {
                               fact(KeyTag::Trigger, "OnA", R(0, 0, 0, 3), 1, 1),
                               fact(KeyTag::Trigger, "OnB", R(1, 0, 1, 3), 1, 1),
                               fact(KeyTag::Trigger, "OnC", R(2, 0, 2, 3), 1, 1),
                               fact(KeyTag::Trigger, "OnD", R(3, 0, 3, 3), 1, 1),
                           });
    // The handlers must be attached before the file is moved into the model, since this reference
    // points into the local `f`.
    auto& facts = f.facts;
    facts.set_handler(facts.facts[0], {"ZS.f", std::nullopt, std::nullopt, std::nullopt});
    facts.set_handler(facts.facts[1], {"h", std::nullopt, std::nullopt, R(9, 1, 9, 2)});
    facts.set_handler(facts.facts[2], {"ZS.g", std::nullopt, std::nullopt, std::nullopt});
    facts.set_handler(facts.facts[3], {"plain", std::nullopt, std::nullopt, std::nullopt});
    m.insert(std::move(f));
    // Formats where a jump from the given trigger lands. The "?" would reveal a site without a
    // target path.
    auto target = [&](std::uint32_t i) {
        auto s = m.site(FactRef{m.files.at("a.lua")->path, i});
        return fmt::format("{}@{}", s->target_path.value_or("?"),
                           ide_kiv_model_test::start_of(s->target_range));
    };
    // A handler named after a library function leads to the definition of that function in another
    // file.
    EXPECT_EQ(target(0), "lib.lua@3:0");
    // The handler has a range of its own, so the target is that range in the trigger's own file.
    EXPECT_EQ(target(1), "a.lua@9:1");
    EXPECT_EQ(target(2), "a.lua@2:0"); // the library key has uses only
    // "plain" is neither a library key nor has a range, so the target falls back to the trigger's
    // own site at 3:0.
    EXPECT_EQ(target(3), "a.lua@3:0");
    // The file holds four facts, so index 4 is one past the end. That and the unknown path on the
    // next line must both give no site instead of failing.
    EXPECT_FALSE(m.site(FactRef{m.files.at("a.lua")->path, 4}));
    EXPECT_FALSE(m.site(FactRef{std::make_shared<const std::string>("gone.lua"), 0}));
}

TEST(Query, DecideList) {
    KivModel m;
    m.options.list_threshold = 3;
    std::vector<Site> three(3);
    struct Case {
        std::size_t n;
        bool single;
        std::string message;
        JumpAction action;
        bool many;
    };
    // The threshold is inclusive: two sites leave `many` false and three set it. Rows two and
    // three differ only in `single`, which decides between jumping straight to the only site and
    // showing a list of one.
    const Case cases[] = {
        {0, true, "没有定义处", JumpAction::None, false},
        {1, true, "唯一的定义处，直接跳转", JumpAction::Jump, false},
        {1, false, "1 个定义处", JumpAction::List, false},
        {2, true, "2 个定义处", JumpAction::List, false},
        {3, true, "3 个定义处", JumpAction::List, true},
    };
    for (const auto& c : cases) {
        m.options.jump_to_single = c.single;
        // Blank sites are enough here, because the cases differ only in their number and in the
        // option.
        auto r = m.decide_list(std::vector<Site>(c.n), "定义处");
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.action, c.action);
        EXPECT_EQ(r.many, c.many);
        EXPECT_EQ(r.sites.size(), c.n);
        EXPECT_FALSE(r.doc);
    }
}

TEST(Query, JumpsAndReferences) {
    KivModel m;
    m.insert(file("def.lua", {fact(KeyTag::GlobalFn, "g", R(0, 9, 0, 10), 0, 35),
                              fact(KeyTag::GlobalFn, "g", R(1, 9, 1, 10), 0, 36)}));
    m.insert(file("use.lua", {fact(KeyTag::GlobalFn, "g", R(0, 0, 0, 1), 4, 37),
                              fact(KeyTag::GlobalFn, "g", R(1, 0, 1, 1), 4, 37)}));
    // A jump started on a definition goes to the uses. The second definition of "g" is not
    // offered, although it has the same key.
    auto from_def = m.jump_from("def.lua", {0, 9});
    ASSERT_TRUE(from_def);
    EXPECT_EQ(from_def->message, "2 个使用处");
    EXPECT_EQ(show(from_def->sites),
              (Lines{"use.lua@0:0 globalFn:g r4 k37", "use.lua@1:0 globalFn:g r4 k37"}));
    // Started on a use, the same call goes the other way and lists both definitions.
    auto from_use = m.jump_from("use.lua", {1, 0});
    EXPECT_EQ(from_use->message, "2 个定义处");
    EXPECT_EQ(show(from_use->sites),
              (Lines{"def.lua@0:9 globalFn:g r0 k35", "def.lua@1:9 globalFn:g r0 k36"}));
    EXPECT_FALSE(m.jump_from("use.lua", {5, 0}));
    EXPECT_FALSE(m.jump_from("/elsewhere/use.lua", {0, 0}));
    // The use under the cursor counts as one of the two. Passing true adds the two definitions,
    // which makes four.
    EXPECT_EQ(m.references("use.lua", {0, 0}, false)->size(), 2u);
    EXPECT_EQ(m.references("use.lua", {0, 0}, true)->size(), 4u);

    auto sym = m.symbol_at("use.lua", {0, 0});
    ASSERT_TRUE(sym);
    EXPECT_EQ(sym->defs, 2u);
    EXPECT_EQ(sym->uses, 2u);
    // The trigger part is filled for trigger keys only, and "g" is a global function.
    EXPECT_FALSE(sym->trigger);
}

TEST(Query, TriggerJumps) {
    KivModel m;
    // Two listening files are enough to make a trigger public here, so taking one away later drops
    // "OnDoc" below the limit.
    m.options.public_threshold = 2;
    // "OnMine" has one publisher in the project and no catalog entry, while "OnDoc" below has a
    // catalog document and no publisher.
    m.insert(file("pub.lua", {fact(KeyTag::Trigger, "OnMine", R(0, 0, 0, 6), 2, 4)}));
    m.insert(file("l1.lua", {fact(KeyTag::Trigger, "OnMine", R(0, 0, 0, 6), 1, 1),
                             fact(KeyTag::Trigger, "OnDoc", R(1, 0, 1, 5), 1, 1)}));
    m.insert(file("l2.lua", {fact(KeyTag::Trigger, "OnMine", R(0, 0, 0, 6), 1, 1),
                             fact(KeyTag::Trigger, "OnDoc", R(1, 0, 1, 5), 1, 1)}));
    catalog::TriggerInfo doc;
    doc.name = "OnDoc";
    doc.doc = catalog::DocRef{"标题", std::nullopt, "https://doc", std::nullopt};
    m.catalog.upsert(doc);

    // From the publisher the jump leads to the listeners, one in each of the two other files.
    auto from_pub = m.jump_from("pub.lua", {0, 1});
    EXPECT_EQ(from_pub->message, "2 个订阅处");
    // Two files listen to "OnMine" as well, which reaches the threshold, yet the jump from a
    // listener still goes to its single publisher.
    auto from_listen = m.jump_from("l1.lua", {0, 1});
    EXPECT_EQ(from_listen->message, "唯一的发布点，直接跳转");
    EXPECT_EQ(show(from_listen->sites), Lines{"pub.lua@0:0 trigger:OnMine r2 k4"});
    EXPECT_FALSE(from_listen->doc);

    // With two handling files and no publisher the jump ends at the document, and the other
    // handlers are not passed along as sites.
    auto documented = m.jump_from("l1.lua", {1, 1});
    EXPECT_EQ(documented->message, "公共触发（2 个文件处理），跳转到文档");
    EXPECT_EQ(documented->action, JumpAction::Doc);
    EXPECT_TRUE(documented->sites.empty());
    EXPECT_EQ(documented->doc->url, "https://doc");

    // Leaves "OnDoc" with a single handler. The target remains the document, but the message now
    // gives a different reason for going there.
    m.remove_from_index("l2.lua");
    auto alone = m.jump_from("l1.lua", {1, 1});
    EXPECT_EQ(alone->message, "工程里只有这一个处理者，跳转到文档");
    EXPECT_EQ(alone->action, JumpAction::Doc);

    auto sym = m.symbol_at("l1.lua", {1, 1});
    ASSERT_TRUE(sym && sym->trigger);
    EXPECT_EQ(sym->listens, 1u);
    EXPECT_EQ(sym->listen_files, 1u);
    EXPECT_FALSE(sym->trigger->is_public);
    // The left side is an optional, so this passes only when it holds false; an empty one would
    // fail.
    EXPECT_EQ(sym->trigger->framework, false);
    EXPECT_EQ(sym->trigger->doc->title, "标题");
}

TEST(Query, FrameworkTriggerDocumentedByItsFile) {
    KivModel m;
    // The document path expected below is this root joined to the path of the file inside the
    // project.
    m.root = "/r";
    m.insert(
        file("S/dev/触发/KIV/x.lua", {fact(KeyTag::Trigger, "kivSayError", R(0, 0, 0, 3), 1, 0)}));
    auto doc = m.doc_for("kivSayError", true);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->title, "kivSayError（框架触发文件）");
    EXPECT_EQ(doc->path, "/r/S/dev/触发/KIV/x.lua");
    // The trigger's own file stands in as a document only when the second argument is true. Even
    // then a name without any site, as on the next line, has none.
    EXPECT_FALSE(m.doc_for("kivSayError", false));
    EXPECT_FALSE(m.doc_for("OnNothing", true));
}

TEST(Query, WorkspaceSymbols) {
    KivModel m;
    // "Shop" and "int_log" each have two facts in different roles, so the expected lines also show
    // which of the two sites represents the key.
    m.insert(file("a.lua", {
                               fact(KeyTag::Trigger, "OnLogin", R(0, 0, 0, 7), 1, 1),
                               fact(KeyTag::Form, "Shop", R(1, 0, 1, 4), 4, 9),
                               fact(KeyTag::Form, "Shop", {}, 0, 6),
                               fact(KeyTag::UiNode, "bag/btn", R(2, 0, 2, 3), 0, 19),
                               fact(KeyTag::GlobalFn, "login_fn", R(3, 0, 3, 3), 0, 35),
                               fact(KeyTag::SyncKey, "int_log", R(4, 0, 4, 3), 6, 30),
                               fact(KeyTag::SyncKey, "int_log", R(5, 0, 5, 3), 5, 28),
                               fact(KeyTag::Trigger, "OnEmpty", {}, 1, 1),
                               fact(KeyTag::Trigger, "OnEmpty", {}, 1, 1),
                           }));
    // A reference that no longer resolves counts for nothing.
    m.index[Key{KeyTag::Trigger, "OnLogin"}].push_back({m.files.at("a.lua")->path, 99});
    auto show_symbols = [](const std::vector<WorkspaceSymbol>& syms) {
        Lines out;
        for (const auto& s : syms)
            out.push_back(fmt::format("{} {} {}@{}", s.name, s.detail, s.path,
                                      ide_kiv_model_test::start_of(s.range)));
        return out;
    };
    // An empty query leaves out the global function and the UI node. For "int_log" the write at
    // 5:0 is shown although the read at 4:0 comes earlier in the file.
    EXPECT_EQ(show_symbols(m.workspace_symbols("", 10)),
              (Lines{"OnEmpty 触发 · 2 处 a.lua@0:0", "OnLogin 触发 · 1 处 a.lua@0:0",
                     "Shop 表单 · 2 处 a.lua@0:0", "int_log 同步键 · 2 处 a.lua@5:0"}));
    // The limit cuts the list of four to two, and a limit of zero yields nothing at all.
    EXPECT_EQ(show_symbols(m.workspace_symbols("", 2)).size(), 2u);
    EXPECT_TRUE(m.workspace_symbols("", 0).empty());
    // Matching ignores case, and the name that starts with the text comes before those that only
    // contain it.
    EXPECT_EQ(show_symbols(m.workspace_symbols("LOG", 10)),
              (Lines{"login_fn 全局函数 · 1 处 a.lua@3:0", "OnLogin 触发 · 1 处 a.lua@0:0",
                     "int_log 同步键 · 2 处 a.lua@5:0"}));
    EXPECT_EQ(show_symbols(m.workspace_symbols("shop", 10)), Lines{"Shop 表单 · 2 处 a.lua@0:0"});
    // The letters need not be adjacent, only in order: o, l and g occur that way in "OnLogin" but
    // not in "int_log" or "login_fn".
    EXPECT_EQ(show_symbols(m.workspace_symbols("olg", 10)), Lines{"OnLogin 触发 · 1 处 a.lua@0:0"});
    // The same three letters in reverse order match no name.
    EXPECT_TRUE(m.workspace_symbols("gol", 10).empty());
}

TEST(Query, CodeLenses) {
    KivModel m;
    FileModel form = file("S/dev/表单/shop.lua",
                          {
                              fact(KeyTag::Form, "shop", {}, 0, 6),
                              fact(KeyTag::FormFn, "shop/buy", R(0, 9, 0, 12), 0, 7),
                              fact(KeyTag::FormFn, "shop/sell", R(1, 9, 1, 13), 0, 7),
                          },
                          {T::FormFile, "shop", false});
    // Two functions are defined and only "buy" is on the allow list, which makes "sell" the case
    // that warns.
    form.extra.form_info = FormInfo{{"buy", "sell"}, {}, std::vector<std::string>{"buy"}, {}};
    // A further fact of "shop/buy" at 2:0 in role 3. It gets no lens, as the expected list has
    // entries at 0:0, 0:9 and 1:9 only.
    form.facts.facts.push_back(fact(KeyTag::FormFn, "shop/buy", R(2, 0, 2, 3), 3, 8));
    m.insert(std::move(form));
    m.insert(file("open.lua", {fact(KeyTag::FormFn, "open/f", R(0, 9, 0, 10), 0, 7)}));
    m.insert(file("c.lua", {
                               fact(KeyTag::Form, "shop", R(0, 0, 0, 4), 4, 10),
                               fact(KeyTag::FormFn, "shop/buy", R(0, 0, 0, 8), 4, 10),
                               fact(KeyTag::Trigger, "OnA", R(1, 0, 1, 3), 2, 4),
                               fact(KeyTag::Trigger, "OnB", R(2, 0, 2, 3), 2, 4),
                               fact(KeyTag::Trigger, "OnB", R(3, 0, 3, 3), 1, 1),
                               fact(KeyTag::GlobalFn, "lonely", R(4, 0, 4, 3), 0, 35),
                               fact(KeyTag::GlobalFn, "g", R(5, 0, 5, 3), 0, 35),
                               fact(KeyTag::GlobalFn, "g", R(6, 0, 6, 3), 4, 37),
                               fact(KeyTag::GlobalFn, "g", R(7, 0, 7, 3), 4, 37),
                               fact(KeyTag::SyncKey, "int_w", R(8, 0, 8, 3), 5, 28),
                               fact(KeyTag::SyncKey, "int_r", R(8, 0, 8, 3), 6, 30),
                               fact(KeyTag::Trigger, "OnL", R(9, 0, 9, 3), 1, 1),
                           }));
    auto lenses = [&](const std::string& path) {
        Lines out;
        for (const auto& l : m.code_lenses(path))
            out.push_back(fmt::format("{} {} {}{}", ide_kiv_model_test::start_of(l.range), l.title,
                                      l.count, l.warn ? " warn" : ""));
        return out;
    };
    // The count is that of the client sites: the form's lens carries 1 for its one submit, not 2
    // for its functions. "sell" has no calls and warns because it is off the list.
    EXPECT_EQ(lenses("S/dev/表单/shop.lua"),
              (Lines{"0:0 2 个函数 · 1 处客户端提交 1", "0:9 1 处客户端调用 1",
                     "1:9 0 处客户端调用 · 未在白名单 0 warn"}));
    // A form function without an allow list is open to clients, so having no callers is not a
    // warning here.
    EXPECT_EQ(lenses("open.lua"), Lines{"0:9 0 处客户端调用 · 无白名单（全部开放） 0"});
    EXPECT_EQ(lenses("c.lua"), (Lines{
                                   "1:0 没有订阅者 0 warn",
                                   "2:0 1 个订阅者 1",
                                   "3:0 1 个处理者 · 1 个发布点 1",
                                   "5:0 2 处引用 2",
                                   "8:0 没有客户端读取 0 warn",
                                   "8:0 服务端没有同步写入 0 warn",
                                   "9:0 1 个处理者 1",
                               }));
    EXPECT_TRUE(m.code_lenses("/elsewhere/c.lua").empty());
}

TEST(Query, Summaries) {
    // "sell" is defined but not allowed, "old" is allowed but not defined, and "nope" is neither,
    // so each way a list can disagree with its form occurs once.
    ide_kiv_model_test::SmallProject p({
        {"S/dev/表单/shop.lua", "function buy() end\nfunction sell() end\n"
                                "setclientallowfun({\"buy\", \"old\"})\n"},
        {"S/dev/表单/free.lua", "function f() end\n"},
        {"S/dev/a/b.lua", "local function f() end\nfunction g() end\n"},
        {"S/dev/top.lua", "function t() end\n"},
        {"S/dev/a/only_local.lua", "local function f() end\n"},
        {"S/dev/业务/m.lua", "setint(a, \"hp\", 1, true)\nkiv:noticeTrigger(\"OnMine\")\n"},
        {"C/kiv/dev/c.lua", "kiv:formPost(\"shop/sell\")\nkiv:formPost(\"shop/buy\")\n"
                            "kiv:formPost(\"shop/nope\")\nkiv:formPost(\"free/zz\")\n"
                            "kiv:submitform(\"shop\", fn)\nkiv:uiopen(\"bag\")\n"
                            "MyScope:var(\"hp\")\n"},
        {"C/kiv/dev/ui/bag/main.lua", "className = 'Bag'\nx = _uiDelegate.btn.y\n"},
    });
    const auto& m = p.model;
    auto forms = m.forms();
    ASSERT_EQ(forms.size(), 2u);
    // Forms come in path order, so "free.lua" is at 0 and "shop.lua" at 1.
    const auto& shop = forms[1];
    EXPECT_EQ(shop.name, "shop");
    EXPECT_TRUE(shop.has_allow);
    EXPECT_EQ(shop.stale_allow, Lines{"old"});
    ASSERT_EQ(shop.functions.size(), 2u);
    EXPECT_TRUE(shop.functions[0].allowed);
    EXPECT_FALSE(shop.functions[1].allowed);
    EXPECT_EQ(shop.functions[0].callers, 1u);
    // One call of "buy" and one of "sell". The call of "nope" belongs to no defined function and
    // is not part of the sum.
    EXPECT_EQ(shop.callers, 2u);
    // The order follows the function names, "nope" before "sell", and not the lines of the calling
    // file.
    EXPECT_EQ(show(shop.bad_calls), (Lines{"C/kiv/dev/c.lua@2:13 formFn:shop/nope r4 k10",
                                           "C/kiv/dev/c.lua@0:13 formFn:shop/sell r4 k10"}));
    EXPECT_FALSE(forms[0].has_allow);
    // Without an allow list a call is bad only if the function does not exist.
    EXPECT_EQ(show(forms[0].bad_calls), Lines{"C/kiv/dev/c.lua@3:13 formFn:free/zz r4 k10"});

    auto ui = m.ui_packages();
    ASSERT_EQ(ui.size(), 1u);
    EXPECT_EQ(ui[0].name, "bag");
    EXPECT_EQ(ui[0].class_name, "Bag");
    // The project has a main file for "bag" but no layout, and for the same reason no definition
    // of the node "btn" that the main file uses.
    EXPECT_FALSE(ui[0].complete);
    EXPECT_EQ(ui[0].missing_nodes, Lines{"btn"});
    EXPECT_EQ(ui[0].opens, 1u);

    Lines sync;
    for (const auto& s : m.sync_key_summaries())
        sync.push_back(fmt::format("{} f{} s{} w{} r{}", s.key, s.flag, s.status, s.writes.size(),
                                   s.reads.size()));
    // Each name shows one write and one read because a summary also gathers the sites of its
    // partner: "hp" looks at "int_hp" and the other way round.
    EXPECT_EQ(sync, (Lines{"hp f0 s0 w1 r1", "int_hp f0 s0 w1 r1"}));

    // "top.lua" is absent because it lies directly in the server directory, and "only_local.lua"
    // because it has no global function. From "b.lua" only "g" remains, since "f" is local.
    std::vector<CallbackFile> want{{"a", "b", "S/dev/a/b.lua", {"g"}},
                                   {"表单", "free", "S/dev/表单/free.lua", {"f"}},
                                   {"表单", "shop", "S/dev/表单/shop.lua", {"buy", "sell"}}};
    auto cbs = m.callback_files();
    std::erase_if(cbs, [](const CallbackFile& c) { return c.dir == "业务"; });
    EXPECT_EQ(cbs, want);

    auto triggers = m.trigger_summaries();
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].name, "OnMine");
    EXPECT_EQ(triggers[0].publishers, 1u);
    // Here the optional itself is tested, so this expects it to be empty, not to hold false.
    EXPECT_FALSE(triggers[0].framework);
    EXPECT_FALSE(triggers[0].is_public);
}

TEST(Query, ConfigSummaries) {
    KivModel m;
    // The workbook has its own name as key, so it forms a second summary and is not merged into
    // "item".
    m.insert(file("x/道具表.xlsx", {fact(KeyTag::Config, "道具表", {}, 0, 25)}));
    m.insert(file("t/_list.lua", {fact(KeyTag::Config, "item", R(1, 0, 1, 4), 0, 26)}));
    m.insert(file("t/item.lua", {fact(KeyTag::Config, "item", R(0, 0, 0, 4), 0, 27)}));
    m.insert(file("s/use.lua", {fact(KeyTag::Config, "item", R(0, 0, 0, 4), 4, 22)}));
    auto configs = m.config_summaries();
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0], (ConfigSummary{"item", std::nullopt, std::nullopt, std::nullopt,
                                         "t/item.lua", 1, true}));
    EXPECT_EQ(configs[1], (ConfigSummary{"道具表", std::nullopt, std::nullopt, "x/道具表.xlsx",
                                         std::nullopt, 0, false}));
    // The listing, the definition and the use are all sites of the key, whereas `uses` above
    // counts just the last.
    EXPECT_EQ(m.sites_of_kind(KeyTag::Config).at("item").size(), 3u);
}

} // namespace
} // namespace ide_kiv_model
