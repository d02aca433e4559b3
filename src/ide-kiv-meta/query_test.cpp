/*
 * Small documents are built in memory, indexed, and queried by name; results are turned into short
 * strings so that a table of cases can compare them. The cases cover precedence between entries
 * and families, the digit rule, ties in prefix length, and the signature chosen for each form of
 * callback.
 */
#include "ide-kiv-meta/query.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ide_kiv_meta;
using namespace ide_kiv_meta::types;

Signature sig(std::string text) {
    return Signature{std::move(text), {"actor"}, {}};
}

Trigger trigger(std::string name, std::optional<Signature> dir = std::nullopt,
                std::optional<Signature> reg = std::nullopt) {
    Trigger t;
    t.engine_name = std::move(name);
    t.dir_signature = std::move(dir);
    t.register_signature = std::move(reg);
    return t;
}

TriggerTemplate family(std::string prefix, std::optional<Signature> reg = std::nullopt) {
    TriggerTemplate f;
    // The pattern must be built before the prefix is moved away on the next line.
    f.pattern = prefix + "X";
    f.prefix = std::move(prefix);
    f.register_signature = std::move(reg);
    return f;
}

// The document is filled completely before the index is made, since the constructor reads the
// lists once and does not notice later additions.
query::MetaIndex index_of(std::vector<Trigger> entries, std::vector<TriggerTemplate> templates) {
    auto meta = std::make_shared<KivMeta>();
    meta->triggers.entries = std::move(entries);
    meta->triggers.templates = std::move(templates);
    return query::MetaIndex(std::move(meta));
}

// "entry:<engineName>#<position>", "family:<prefix>/<param>", or "none".
std::string resolved(const query::MetaIndex& index, std::string_view name) {
    auto m = index.resolve_trigger(name);
    if (!m) return "none";
    // Subtracting the start of the document's vector from the entry pointer gives its position,
    // which tells duplicates such as the two "login" entries apart.
    if (auto* e = std::get_if<query::EntryMatch>(&*m)) {
        return "entry:" + e->trigger->engine_name + "#" +
               std::to_string(e->trigger - index.meta()->triggers.entries.data());
    }
    const auto& t = std::get<query::TemplateMatch>(*m);
    return "family:" + t.family->prefix + "/" + t.param;
}

TEST(Query, ResolvesNamesAndNumberedFamilies) {
    // The families are listed out of length order on purpose of the search: sorted they become ta,
    // tb, t, b, a. So "tb5" fails on "ta" and then matches "tb", while "b1" passes over ta, tb and
    // t before it reaches "b".
    auto index = index_of(
        {trigger("login"), trigger("login"), trigger("t7")},
        {family("t"), family("ta"), family("b"), family("tb", sig("tb(actor)")), family("a")});
    struct Case {
        std::string_view name;
        std::string_view want;
    } cases[] = {
        {"login", "entry:login#0"},
        {"t7", "entry:t7#2"}, // a named trigger wins over a family member
        {"t8", "family:t/8"},
        {"ta8", "family:ta/8"}, // longest prefix first
        {"ta", "none"},         // a bare prefix is no member
        {"taX", "family:ta/X"},
        {"tX", "family:t/X"},
        {"t007", "family:t/007"}, // leading zeros kept
        {"t12a", "none"},
        {"t１", "none"}, // full-width digit
        {"t٣", "none"},  // Arabic-Indic digit
        {"tb5", "family:tb/5"},
        {"b1", "family:b/1"},
        {"Login", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolved(index, c.name), c.want) << c.name;
}

TEST(Query, EqualPrefixLengthsKeepDocumentOrder) {
    // Sorting gives positions 0, 2, 1. Both "ab" families would accept "ab1" and look the same by
    // value, so the test compares addresses to prove that the first was taken.
    auto index = index_of({}, {family("ab"), family("a"), family("ab")});
    auto m = index.resolve_trigger("ab1");
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<query::TemplateMatch>(*m).family, &index.meta()->triggers.templates[0]);
}

TEST(Query, Signatures) {
    // "bare" and "takeoff" carry no signature, so they resolve as names and still give null, the
    // same answer as an unknown name.
    auto index =
        index_of({trigger("login", sig("main(actor)"), sig("login(actor)")), trigger("bare")},
                 {family("stdmodefunc", sig("stdmodefunc(actor)")), family("takeoff")});
    auto text = [&](std::string_view name, bool reg) {
        const Signature* s = index.signature(name, reg);
        return s ? s->text : std::string("none");
    };
    EXPECT_EQ(text("login", false), "main(actor)");
    EXPECT_EQ(text("login", true), "login(actor)");
    EXPECT_EQ(text("bare", true), "none");
    EXPECT_EQ(text("stdmodefunc12", true), "stdmodefunc(actor)");
    EXPECT_EQ(text("stdmodefunc12", false), "none");
    EXPECT_EQ(text("takeoff3", true), "none");
    EXPECT_EQ(text("nothing", true), "none");

    auto empty = index_of({}, {});
    EXPECT_FALSE(empty.resolve_trigger("login"));
    EXPECT_EQ(empty.signature("login", true), nullptr);
}

} // namespace
