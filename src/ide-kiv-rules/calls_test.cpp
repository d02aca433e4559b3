/*
 * Pins down what the call index reports for small Lua snippets: calls with their names and byte
 * ranges, and the sets of bound, top-level global and member names. Expected values are written
 * out by hand, except for one large text, which is compared with the indexes of its own pieces.
 * The remaining tests cover lifetime of the names, broken input and texts too long to index.
 */
#include "ide-kiv-rules/calls.hpp"

#include <sys/mman.h>

#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ide-kiv-rules/lua.hpp"
#include "ide-kiv-rules/text.hpp"

namespace ide_kiv_rules::calls {
namespace {

std::vector<std::string> names(const CallIndex& idx) {
    std::vector<std::string> out;
    for (const Call& c : idx.calls)
        out.emplace_back(idx.name(c));
    return out;
}

// Sorted copies make the comparison independent of the order in which Names iterates.
std::set<std::string> set_of(const Names& names) {
    return {names.begin(), names.end()};
}

TEST(CallIndex, ListsCallsInWalkOrder) {
    // The walk takes the last statement first and an outer call before its arguments, so print
    // precedes g. Seven names come from nine calls: t['k']() and the outer call of f()() have no
    // name to list.
    const std::string src = "f(x)\na.b.c(x)\nobj:m(x)\na.b:m()\nt['k']()\nf()()\nprint(g(1))\n";
    const auto idx = index(src);
    EXPECT_EQ(names(idx),
              (std::vector<std::string>{"print", "g", "f", "a.b:m", "obj:m", "a.b.c", "f"}));
    // The last entry is the first f in the text; its range 0 to 1 covers the name alone, not the
    // arguments.
    const Call& last = idx.calls.back();
    EXPECT_EQ(last.start, 0u);
    EXPECT_EQ(last.end, 1u);
    EXPECT_TRUE(last.bare);
    EXPECT_FALSE(idx.calls[3].bare);
}

TEST(CallIndex, CollectsDefinedNames) {
    const std::string src = "local function h() end\nfunction g(p) end\nx, y.z, w['k'] = 1, 2, 3\n"
                            "function M.f() end\nfunction M:g2() end\nfor i = 1, 2 do end\nfor k, "
                            "v in pairs(t) do end\nlocal l = 1\n";
    const auto idx = index(src);
    for (const char* n : {"h", "g", "p", "x", "i", "k", "v", "l"})
        EXPECT_TRUE(idx.bound_names.contains(n)) << n;
    // Exact sets: the locals h and l, the loop variables and the table M must stay out.
    EXPECT_EQ(set_of(idx.top_level_globals), (std::set<std::string>{"g", "x"}));
    EXPECT_EQ(set_of(idx.member_names), (std::set<std::string>{"z", "k", "f", "g2"}));
}

TEST(CallIndex, NamesOutliveTheTextAndStayWithCopies) {
    std::string src = "local t = {}\nt.long_member_name = 1\nfunction long_global_name() end\n"
                      "long_global_name()\nlong_global_name()\n";
    CallIndex idx = parse(src).calls;
    // Same length, so the characters are overwritten in place and a view into the text would now
    // read x's.
    src.assign(src.size(), 'x');
    const CallIndex copy = idx;
    // Drops the original's contents, so the copy has to keep the names alive by itself.
    idx = CallIndex{};
    ASSERT_EQ(copy.calls.size(), 2u);
    // One name used twice is one piece of the buffer.
    EXPECT_EQ(copy.name(copy.calls[0]), "long_global_name");
    EXPECT_EQ(copy.name(copy.calls[0]).data(), copy.name(copy.calls[1]).data());
    EXPECT_TRUE(copy.top_level_globals.contains("long_global_name"));
    EXPECT_TRUE(copy.member_names.contains("long_member_name"));
    // A prefix of a stored name is no match; lookup goes by whole names.
    EXPECT_FALSE(copy.member_names.contains("long"));
}

// A file past a mebibyte is walked in runs of its top-level statements on several threads:
// its index is what the pieces give one after another, walked alone.
TEST(CallIndex, LargeFileIndexesAsItsPiecesDo) {
    std::vector<std::string> pieces;
    std::string all;
    // The number in the names keeps pieces distinct, so a lost or misplaced piece shows up in the
    // comparison.
    for (int i = 0; all.size() <= (std::size_t{1} << 20); ++i) {
        const std::string n = std::to_string(i);
        pieces.push_back("function g" + n + "(p" + n + ") f" + n + "(p" + n + ") a.b" + n +
                         ":m() end\nx" + n + ", y.z" + n + " = 1, 2\nfor k" + n + " = 1, 2 do h(k" +
                         n + ") end\nlocal l" + n + " = o.q" + n + "()\n");
        all += pieces.back();
    }
    const CallIndex whole = index(all);
    // The calls in the walk's order: the last statement's first.
    std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, bool>> want, got;
    std::set<std::string> bound, globals, members;
    std::uint32_t at = static_cast<std::uint32_t>(all.size());
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        // Subtracting before use turns the end of a piece into its start: with sizes 100 and 120,
        // at goes 220, 100, 0. Adding it shifts a piece's own offsets to those in the whole text.
        at -= static_cast<std::uint32_t>(piece->size());
        const CallIndex one = index(*piece);
        for (const Call& c : one.calls)
            want.emplace_back(one.name(c), c.start + at, c.end + at, c.bare);
        bound.merge(set_of(one.bound_names));
        globals.merge(set_of(one.top_level_globals));
        members.merge(set_of(one.member_names));
    }
    for (const Call& c : whole.calls)
        got.emplace_back(whole.name(c), c.start, c.end, c.bare);
    EXPECT_EQ(got, want);
    EXPECT_EQ(set_of(whole.bound_names), bound);
    EXPECT_EQ(set_of(whole.top_level_globals), globals);
    EXPECT_EQ(set_of(whole.member_names), members);
}

TEST(CallIndex, BrokenFileKeepsWhatParses) {
    // Only survival of some call is required, not which one.
    const auto idx = index("f(1)\nfunction (\ng(2)\n");
    EXPECT_FALSE(idx.calls.empty());
}

// Address space none of whose bytes can be read, so that a text of its size is refused before
// it is looked at, without 4 GiB of memory.
class Unreadable {
public:
    explicit Unreadable(std::size_t size)
        : size_(size),
          at_(mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {}
    ~Unreadable() {
        // A failed mapping leaves nothing to unmap.
        if (at_ != MAP_FAILED) munmap(at_, size_);
    }
    // A copy would unmap the same range twice.
    Unreadable(const Unreadable&) = delete;
    Unreadable& operator=(const Unreadable&) = delete;
    bool reserved() const { return at_ != MAP_FAILED; }
    // Meaningful only when reserved() is true.
    std::string_view text() const { return {static_cast<const char*>(at_), size_}; }

private:
    std::size_t size_;
    void* at_;
};

TEST(CallIndex, TextsOf4GiBOrMoreAreRefused) {
    // 2^32 is one more than a 32-bit offset can hold.
    const Unreadable big(std::size_t{1} << 32);
    if (!big.reserved()) GTEST_SKIP() << "no 4 GiB of address space";
    // The tree comes from a short text, so of_tree has a valid tree and must refuse on the length
    // of the text passed beside it.
    const auto tree = ide_kiv_model::lua::parse("f()");
    ASSERT_TRUE(tree);
    // Reading even one byte of the text would fault and end the process instead of throwing.
    EXPECT_THROW(parse(big.text()), std::length_error);
    EXPECT_THROW(index(big.text()), std::length_error);
    EXPECT_THROW(of_tree(*tree, big.text()), std::length_error);
    EXPECT_THROW(ide_kiv_rules::lua::scan(big.text()), std::length_error);
    EXPECT_THROW(ide_kiv_rules::text::line_starts(big.text()), std::length_error);
}

} // namespace
} // namespace ide_kiv_rules::calls
