#include "ide-core/gzip.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kiv_data {
std::span<const std::uint8_t> test_sample();
std::span<const std::uint8_t> test_damaged();
} // namespace kiv_data

namespace {

TEST(EmbeddedData, JsonRoundTripsThroughGzip) {
    std::ifstream in(KIV_TESTDATA "/sample.json", std::ios::binary);
    std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(original.empty());

    auto blob = kiv_data::test_sample();
    ASSERT_GE(blob.size(), 2u);
    EXPECT_EQ(blob[0], 0x1f);
    EXPECT_EQ(blob[1], 0x8b);
    auto text = ide_core::gunzip(blob);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, original);
}

TEST(EmbeddedData, DamagedBlobFailsToInflate) {
    auto text = ide_core::gunzip(kiv_data::test_damaged());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, ide_core::ErrorKind::InvalidInput);
}

TEST(EmbeddedData, InflateLimitIsEnforced) {
    auto text = ide_core::gunzip(kiv_data::test_sample(), 4);
    ASSERT_FALSE(text);
}

} // namespace
