/*
 * Pins the exact error texts of the argument readers and the values they give for absent and null
 * members. One object with members of different JSON kinds is read through the different readers,
 * so a mismatch is just a matter of pairing a key with the wrong reader.
 */
#include "ide-mcp/arguments.hpp"

#include <gtest/gtest.h>

#include "ide-mcp/files_test_fixture.hpp"

namespace ide_mcp {
namespace {

using namespace ide_mcp_test;

TEST(Args, ReaderTexts) {
    // The 7 comes from a signed C++ int and is stored as signed, so reading `u` takes the signed
    // branch of arg_opt_count, as does -3.
    const json args = {{"s", "x"}, {"n", -3}, {"f", 1.5}, {"b", true}, {"z", nullptr}, {"u", 7}};
    EXPECT_EQ(args_object(json::array(), "ReadArgs").error().message,
              "参数错误：invalid type: sequence, expected struct ReadArgs");
    EXPECT_EQ(arg_string(args, "missing").error().message, "参数错误：missing field `missing`");
    EXPECT_EQ(arg_string(args, "b").error().message,
              "参数错误：invalid type: boolean `true`, expected a string");
    EXPECT_EQ(arg_string(args, "z").error().message,
              "参数错误：invalid type: null, expected a string");
    EXPECT_EQ(arg_flag(args, "z").error().message,
              "参数错误：invalid type: null, expected a boolean");
    EXPECT_EQ(arg_flag(args, "s").error().message,
              "参数错误：invalid type: string \"x\", expected a boolean");
    EXPECT_EQ(arg_opt_count(args, "n").error().message,
              "参数错误：invalid value: integer `-3`, expected u64");
    EXPECT_EQ(arg_opt_count(args, "f").error().message,
              "参数错误：invalid type: floating point `1.5`, expected u64");
    // From here on absent and null are results, not errors, except for the required string at the
    // end.
    EXPECT_EQ(arg_opt_count(args, "u").value(), 7u);
    EXPECT_EQ(arg_opt_count(args, "z").value(), std::nullopt);
    EXPECT_EQ(arg_opt_string(args, "z").value(), std::nullopt);
    EXPECT_EQ(arg_flag(args, "missing").value(), false);
    EXPECT_EQ(arg_string(args, "missing").error().code.text(), "INVALID_ARGS");
}

} // namespace
} // namespace ide_mcp
