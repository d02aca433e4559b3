// Linked against a truncated gzip member in place of the API document.
#include "ide-kiv-api/db.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ide_kiv_api;

TEST(BuiltinApiDbDamaged, GivesAnEmptyDatabase) {
    auto d = db::ApiDb::builtin();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->entries.empty());
    EXPECT_TRUE(d->ghosts.empty());
    EXPECT_TRUE(d->releases.empty());
    EXPECT_TRUE(d->consts.empty());
    EXPECT_TRUE(d->globals.empty());
    EXPECT_EQ(d->doc_snapshot, "");
    EXPECT_EQ(d->exists("AddScheduled", model::Side::Server),
              db::Existence{db::existence::Missing{}});
    // Still the same empty database afterwards: no retry.
    EXPECT_EQ(db::ApiDb::builtin().get(), d.get());
}

} // namespace
