/*
 * Checks the accessor lookup, the client reader lookup and the two cache prefix helpers against
 * fixed cases, near misses included.
 */
#include "ide-kiv-model/vars.hpp"

#include <gtest/gtest.h>

namespace ide_kiv_model::vars {
namespace {

TEST(Vars, AccessorsByName) {
    using S = VarScope;
    using T = VarType;
    struct Case {
        std::string_view name;
        std::optional<VarFn> want;
    };
    // VarFn is written as push_arg, key_arg, write, vtype, scope. The cases cover setters with and
    // without a push argument, key positions 0 to 2 and both call prefixes; the last four pin down
    // that neither a different prefix, another letter case nor a trailing character is accepted.
    const Case cases[] = {
        {"setint", VarFn{3, 1, true, T::Int, S::Player}},
        {"getint", VarFn{std::nullopt, 1, false, T::Int, S::Player}},
        {"zaz996:getsysint", VarFn{std::nullopt, 0, false, T::Int, S::System}},
        {"zaz996.getsysint", VarFn{std::nullopt, 0, false, T::Int, S::System}},
        {"getItemStr", VarFn{std::nullopt, 2, false, T::Str, S::Item}},
        {"settemptable", VarFn{3, 1, true, T::Table, S::PlayerTemp}},
        {"settempint", VarFn{std::nullopt, 1, true, T::Int, S::PlayerTemp}},
        {"setInfiniteTable", VarFn{std::nullopt, 1, true, T::Big, S::Player}},
        {"getSysVInt", VarFn{std::nullopt, 0, false, T::Int, S::System}},
        {"setVTable", VarFn{4, 1, true, T::Table, S::Version}},
        {"crossSetDayStr", VarFn{3, 1, true, T::DayStr, S::Cross}},
        {"996:getint", std::nullopt},
        {"ZAZ996:getint", std::nullopt},
        {"SetInt", std::nullopt},
        {"getint2", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(var_fn(c.name), c.want) << c.name;
}

// Only the colon form counts here, unlike the accessors, which also take a dot.
TEST(Vars, ClientReaders) {
    EXPECT_EQ(client_read_prefix("kiv:getPlayerVInt"), "tab_vi_");
    EXPECT_EQ(client_read_prefix("kiv:registerListenCDVarCache"), "int_cd_");
    EXPECT_EQ(client_read_prefix("getPlayerVInt"), std::nullopt);
    EXPECT_EQ(client_read_prefix("kiv.getPlayerVInt"), std::nullopt);
}

TEST(Vars, CachePrefixes) {
    struct Case {
        std::string_view key;
        std::string_view stripped;
        bool has;
    };
    // Each key goes through both helpers, so their separate prefix lists are held to the same
    // answer. "int_int_x" shows that one prefix is removed and not two, "tab_vi_" that nothing may
    // be left, and "temp_tab" that the closing underscore is part of the prefix.
    const Case cases[] = {
        {"tab_vi_hp", "hp", true},       {"temp_tab_x", "x", true}, {"day_x", "x", true},
        {"d_in", "d_in", false},         {"abc", "abc", false},     {"int_int_x", "int_x", true},
        {"tab_vi_", "", true},           {"tab_", "", true},        {"ta", "ta", false},
        {"temp_tab", "temp_tab", false}, {"d_tab_k", "k", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_cache_prefix(c.key), c.stripped) << c.key;
        EXPECT_EQ(has_cache_prefix(c.key), c.has) << c.key;
    }
}

} // namespace
} // namespace ide_kiv_model::vars
