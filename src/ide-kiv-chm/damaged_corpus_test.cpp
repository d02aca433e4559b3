// Linked against a truncated gzip member in place of the help corpus.
#include "ide-kiv-chm/db.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ide_kiv_chm;

TEST(BuiltinChmDbDamaged, GivesAnEmptyDatabase) {
    auto d = db::ChmDb::builtin();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->pages.empty());
    EXPECT_TRUE(d->search_texts.empty());
    EXPECT_TRUE(d->toc.empty());
    EXPECT_TRUE(d->table_docs.empty());
    EXPECT_EQ(d->source, "");
    EXPECT_EQ(d->get("脚本命令详解/功能操作命令/喊话公告信息.htm"), nullptr);
    EXPECT_TRUE(d->search("SENDMSG").empty());
    // Still the same empty database afterwards: no retry.
    EXPECT_EQ(db::ChmDb::builtin().get(), d.get());
}

} // namespace
