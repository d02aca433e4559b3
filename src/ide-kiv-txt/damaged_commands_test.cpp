// Linked against a cut-off gzip member in place of the command table.
#include "ide-kiv-txt/commands.hpp"

#include <gtest/gtest.h>

namespace {

using ide_kiv_txt::commands::CommandDb;

TEST(DamagedCommandTable, FromGzSaysTheDataIsNoGzip) {
    auto db = CommandDb::from_gz();
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().kind, ide_core::ErrorKind::InvalidInput);
    EXPECT_TRUE(db.error().message.starts_with("命令表不是有效的 gzip：")) << db.error().message;
}

TEST(DamagedCommandTableDeathTest, BuiltinEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(CommandDb::builtin(), "^bundled txt-commands\\.json\\.gz: InvalidInput: ");
}

} // namespace
