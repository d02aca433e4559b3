/*
 * Checks the configuration-field lookup from its text helpers up to `State::config_field`. The
 * first tests feed plain strings to the scanners and compare a compact rendering of the result, so
 * one table of cases covers many forms of Lua. The later ones build a small project with a server
 * and a client product of the same table, then check which product answers, where a hit points,
 * and when a product's text is read again.
 */
#include "kiv-ls/lua/config_fields.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kiv-ls/lua/feature_testing.hpp"

namespace kiv_ls::config_fields {
namespace {

// An Any step prints as `[*]` and a named key as a dot and its name, so `["j k"]` and `.j k` would
// look alike here.
std::string show(const std::vector<Seg>& path) {
    std::string out;
    for (const auto& s : path)
        out += s.kind == Seg::Any ? "[*]" : "." + s.name;
    return out;
}

// The text after `~` is the partial word, so `cfg_item ~` means the cursor stands right after the
// dot.
std::string show(const std::optional<Context>& c) {
    if (!c) return "none";
    return fmt::format("{}{} ~{}", c->table, show(c->path), c->partial);
}

// `[1]` becomes Any like `[id]`, because only quoted bracket keys keep their name.
TEST(ConfigFields, Segments) {
    struct Case {
        const char* path;
        const char* want;
    } cases[] = {
        {"", ""},
        {".a . b", ".a.b"},
        {"[\"k\"]['j k']", ".k.j k"},
        {"[id][1][ids[2]]", "[*][*][*]"},
        {" .drops[i].n", ".drops[*].n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(segments(c.path)), c.want) << c.path;
}

// The "none" cases matter as much as the hits: they cover members that share an alias's name,
// rebinding, parameters that hide an alias, and a loop that binds only the key.
TEST(ConfigFields, ContextThroughAccessesAndAliases) {
    // The text before the cursor; the last line is the line prefix.
    struct Case {
        const char* before;
        const char* want;
    } cases[] = {
        {"x = config[\"cfg_item\"].", "cfg_item ~"},
        {"x = config [ 'cfg_item' ][id].na", "cfg_item[*] ~na"},
        {"config[\"A\"][\"k\"].sub.", "A.k.sub ~"},
        {"local c = config['cfg_item']\nc.na", "cfg_item ~na"},
        {"local c = config['cfg_item'] or {}\nc.", "cfg_item ~"},
        {"local c = config['cfg_item'] -- items\nc.", "cfg_item ~"},
        {"self.c = config[\"cfg_item\"]\nc.", "none"},
        {"local c = config[\"A\"]\nf().c.", "none"},
        {"local x = config[\"A\"]\nx.c.", "A.c ~"},
        {"local c = config.cfg_item\nc.", "none"},
        {"c = config[\"A\"]\nc = 5\nc.", "none"},
        {"for k, v in pairs(config[\"A\"]) do\nv.", "A[*] ~"},
        {"for v in pairs(config[\"A\"]) do\nv.", "none"},
        {"local row = config[\"cfg_item\"][id]\nfor _, r in pairs(row.drops) do\nr.",
         "cfg_item[*].drops[*] ~"},
        {"local row = config[\"cfg_item\"][id]\nrow = nil\nrow.", "none"},
        {"local row = config[\"cfg_item\"][id]\nfunction f(a, row)\nrow.", "none"},
        {"local t = config[\"A\"]\nt = t.sub\nt.", "A.sub ~"},
        {"local t = config\nt.", "none"},
        {"x = config[\"A\"]. na", "none"},
    };
    for (const auto& c : cases) {
        std::string_view before = c.before;
        // Cuts out the last line so that it is a true tail of the text, as `context` requires.
        std::size_t nl = before.rfind('\n');
        std::string_view line = nl == std::string_view::npos ? before : before.substr(nl + 1);
        EXPECT_EQ(show(context(before, line)), c.want) << c.before;
    }
}

// Each odd line aims at one scanner rule: comments on both sides of a comma, a comparison in place
// of a key, numeric and positional elements among named ones, and `;` as a separator.
constexpr std::string_view PRODUCT = R"(-- generated
local t = {
  [1] = {
    name = "金币", -- a coin
    price = 100 -- cheap
    , drops = { 1, 2 },
    ["a b"] = 'x',
    long = "abcdefghijklmnopqrstuvwxyz0123",
    x == 1,
    [3] = 5,
    {7},
  },
  [2] = { name = "刀", only = 1 },
  k = { sub = { deep = true; }, },
}
return t
)";

TEST(ConfigFields, FieldsAndPreviews) {
    struct Case {
        std::vector<Seg> path;
        // In the Any case the row `[1]` is the sample, so `only` from `[2]` must not appear. `x ==
        // 1`, `[3]` and `{7}` are missing because they give no named key.
        const char* want;
    } cases[] = {
        {{}, "k={…}"},
        {{Seg::any()}, "name=\"金币\" price=100 drops={…} a b='x' long=\"abcdefghijklmnopqrstuvw…"},
        {{Seg::key("k"), Seg::key("sub")}, "deep=true"},
        {{Seg::key("missing")}, ""},
        {{Seg::key("k"), Seg::key("sub"), Seg::key("deep")}, ""},
    };
    for (const auto& c : cases) {
        std::string got;
        for (const auto& f : fields(PRODUCT, c.path))
            got += (got.empty() ? "" : " ") + f.name + "=" + f.preview;
        EXPECT_EQ(got, c.want) << show(c.path);
    }
    // The fourth field is the quoted key, and its offset has to point past the opening quote,
    // where a jump to the definition should land.
    auto row = fields(PRODUCT, {Seg::any()});
    ASSERT_GE(row.size(), 4u);
    EXPECT_EQ(PRODUCT.substr(row[3].offset, 3), "a b");
}

// A table assigned to a global is not taken as the product's outer table.
TEST(ConfigFields, OuterTableNeedsLocalOrReturn) {
    EXPECT_TRUE(fields("t = {\n a = 1 }\n", {}).empty());
    EXPECT_EQ(fields("return {\n a = 1 }\n", {}).size(), 1u);
}

// Columns 2 and 6 of `x.name` are the two edges of the word. In `名字.ab`, column 4 lies within `ab`
// in UTF-16 units, while byte 4 would fall inside the second character. Column 90 lies past the
// line end and still finds the last word.
TEST(ConfigFields, NameAfterDotCountsUtf16) {
    struct Case {
        const char* line;
        std::uint32_t character;
        const char* want;
    } cases[] = {
        {"x.name", 4, "name"},  {"x.name", 2, "name"}, {"x.name", 6, "name"},
        {"x. name", 4, "name"}, {"名字.ab", 4, "ab"},  {"𠀀.ab", 4, "ab"},
        {"𠀀.ab", 90, "ab"},    {"xname", 2, "none"},  {"x.", 2, "none"},
    };
    for (const auto& c : cases) {
        std::string_view line = c.line;
        auto span = name_after_dot(line, c.character);
        std::string got =
            span ? std::string(line.substr(span->first, span->second - span->first)) : "none";
        EXPECT_EQ(got, c.want) << c.line << " @" << c.character;
    }
}

// Offsets 0 and 2 with nothing but blanks before them check that the backward walk stops at the
// start of the text.
TEST(ConfigFields, MemberTest) {
    EXPECT_TRUE(is_member("a. \tb", 4));
    EXPECT_TRUE(is_member("a:b", 2));
    EXPECT_FALSE(is_member("a b", 2));
    EXPECT_FALSE(is_member("  b", 2));
    EXPECT_FALSE(is_member("b", 0));
}

// Both products hold the same table but only the server one has `hp`, so a hit on `hp` also shows
// which side answered.
const std::vector<kiv_test::Entry> CONFIG_PROJECT = {
    {"S/dev/配置/cfg_item.lua", "local t = {\n  [1] = { name = \"s\", hp = 1 },\n}\nreturn t\n"},
    {"C/kiv/dev/config/cfg_item.lua", "local t = {\n  [1] = { name = \"c\" },\n}\nreturn t\n"},
};

TEST(ConfigFields, ProductForTheEditedSide) {
    kiv_ls_test::Project p(CONFIG_PROJECT);
    const auto& loaded = *p.state().loaded;
    EXPECT_EQ(product_for(loaded, p.path("S/dev/业务/a.lua"), "cfg_item"),
              "S/dev/配置/cfg_item.lua");
    EXPECT_EQ(product_for(loaded, p.path("C/kiv/dev/ui/bag/main.lua"), "cfg_item"),
              "C/kiv/dev/config/cfg_item.lua");
    // A path under neither tree gets the server product.
    EXPECT_EQ(product_for(loaded, p.path("elsewhere.lua"), "cfg_item"), "S/dev/配置/cfg_item.lua");
    EXPECT_EQ(product_for(loaded, p.path("S/dev/业务/a.lua"), "cfg_none"), std::nullopt);
}

TEST(ConfigFields, FieldUnderTheCursor) {
    kiv_ls_test::Project p(CONFIG_PROJECT);
    // The wide character before the access makes byte and UTF-16 columns differ: `hp` starts at
    // byte 11 but at column 9, the value expected below.
    auto at = p.open("S/dev/业务/a.lua", "local c = config[\"cfg_item\"]\n名 = c[1].h¦p\n");
    auto hit = p.state().config_field(p.path("S/dev/业务/a.lua"), at.line, at.character);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->table, "cfg_item");
    EXPECT_EQ(show(hit->path), "[*]");
    EXPECT_EQ(hit->field.name, "hp");
    EXPECT_EQ(hit->field.preview, "1");
    EXPECT_EQ(hit->product, "S/dev/配置/cfg_item.lua");
    // The second line of the product is `  [1] = { name = "s", hp = 1 },`, where 22 characters
    // precede `hp`.
    EXPECT_EQ(std::pair(hit->target_line, hit->target_character), std::pair(1u, 22u));
    EXPECT_EQ(std::tuple(hit->origin_line, hit->origin_start, hit->origin_end),
              std::tuple(1u, 9u, 11u));
    // Column 3 of the first line is inside `local`, which has no dot before it.
    EXPECT_FALSE(p.state().config_field(p.path("S/dev/业务/a.lua"), 0, 3));
}

TEST(ConfigFields, ProductTextFollowsEditorAndDisk) {
    kiv_ls_test::Project p(CONFIG_PROJECT);
    auto& state = p.state();
    const std::string rel = "C/kiv/dev/config/cfg_item.lua";
    auto first = state.product_text(rel);
    ASSERT_TRUE(first);
    // Comparing shared pointers compares addresses, so this proves reuse of the same string and
    // not just equal text.
    EXPECT_EQ(state.product_text(rel), first);           // the cached copy, while unchanged on disk
    p.tree().add({rel, "local t = { changed = 1, }\n"}); // another size
    auto second = state.product_text(rel);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "local t = { changed = 1, }\n");
    // The open document must win over the entry cached from disk just before.
    state.open(p.path(rel), "return { open = 1 }", 1);
    EXPECT_EQ(*state.product_text(rel), "return { open = 1 }");
    EXPECT_EQ(state.product_text("C/kiv/dev/config/none.lua"), nullptr);
}

} // namespace
} // namespace kiv_ls::config_fields
