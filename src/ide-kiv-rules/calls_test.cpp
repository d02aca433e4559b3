#include "ide-kiv-rules/calls.hpp"

#include <sys/mman.h>

#include <set>
#include <stdexcept>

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

std::set<std::string> set_of(const Names& names) {
    return {names.begin(), names.end()};
}

TEST(CallIndex, ListsCallsInWalkOrder) {
    const std::string src = "f(x)\na.b.c(x)\nobj:m(x)\na.b:m()\nt['k']()\nf()()\nprint(g(1))\n";
    const auto idx = index(src);
    EXPECT_EQ(names(idx),
              (std::vector<std::string>{"print", "g", "f", "a.b:m", "obj:m", "a.b.c", "f"}));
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
    EXPECT_EQ(set_of(idx.top_level_globals), (std::set<std::string>{"g", "x"}));
    EXPECT_EQ(set_of(idx.member_names), (std::set<std::string>{"z", "k", "f", "g2"}));
}

TEST(CallIndex, NamesOutliveTheTextAndStayWithCopies) {
    std::string src = "local t = {}\nt.long_member_name = 1\nfunction long_global_name() end\n"
                      "long_global_name()\nlong_global_name()\n";
    CallIndex idx = parse(src).calls;
    src.assign(src.size(), 'x');
    const CallIndex copy = idx;
    idx = CallIndex{};
    ASSERT_EQ(copy.calls.size(), 2u);
    // One name used twice is one piece of the buffer.
    EXPECT_EQ(copy.name(copy.calls[0]), "long_global_name");
    EXPECT_EQ(copy.name(copy.calls[0]).data(), copy.name(copy.calls[1]).data());
    EXPECT_TRUE(copy.top_level_globals.contains("long_global_name"));
    EXPECT_TRUE(copy.member_names.contains("long_member_name"));
    EXPECT_FALSE(copy.member_names.contains("long"));
}

TEST(CallIndex, BrokenFileKeepsWhatParses) {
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
        if (at_ != MAP_FAILED) munmap(at_, size_);
    }
    Unreadable(const Unreadable&) = delete;
    Unreadable& operator=(const Unreadable&) = delete;
    bool reserved() const { return at_ != MAP_FAILED; }
    std::string_view text() const { return {static_cast<const char*>(at_), size_}; }

private:
    std::size_t size_;
    void* at_;
};

TEST(CallIndex, TextsOf4GiBOrMoreAreRefused) {
    const Unreadable big(std::size_t{1} << 32);
    if (!big.reserved()) GTEST_SKIP() << "no 4 GiB of address space";
    const auto tree = ide_kiv_model::lua::parse("f()");
    ASSERT_TRUE(tree);
    EXPECT_THROW(parse(big.text()), std::length_error);
    EXPECT_THROW(index(big.text()), std::length_error);
    EXPECT_THROW(of_tree(*tree, big.text()), std::length_error);
    EXPECT_THROW(ide_kiv_rules::lua::scan(big.text()), std::length_error);
    EXPECT_THROW(ide_kiv_rules::text::line_starts(big.text()), std::length_error);
}

} // namespace
} // namespace ide_kiv_rules::calls
