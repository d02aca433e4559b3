/*
 * Checks `gunzip` on data linked into the test program, then on what `gzip` returns. The linked
 * samples cover agreement with a file on disk, damage and the size limit; the last test covers
 * both directions.
 */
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
    // Binary mode keeps line endings untranslated, so the comparison below is byte for byte.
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

TEST(Gzip, RoundTripsAtEachLevelWithinAnExactLimit) {
    std::string repeated;
    for (int i = 0; i < 5000; ++i)
        repeated += "未定义的全局变量 `name_" + std::to_string(i % 37) + "`\n";
    // The explicit length 4 keeps the bytes after the leading NUL; without it that string would be
    // empty.
    const std::string inputs[] = {"", "x", std::string("\0\x1f\x8b\xff", 4), repeated};
    for (const std::string& input : inputs) {
        for (int level : {1, 9}) {
            const std::string packed = ide_core::gzip(input, level);
            EXPECT_EQ(packed.capacity(), packed.size());
            const std::span<const std::uint8_t> bytes(
                reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
            // The limit is inclusive: 0 must still accept the stream of an empty input.
            auto back = ide_core::gunzip(bytes, input.size());
            ASSERT_TRUE(back) << input.size() << " at " << level << ": " << back.error().display();
            EXPECT_EQ(*back, input);
            // For an empty input `size() - 1` wraps to the largest `size_t`, which limits nothing.
            if (!input.empty()) {
                EXPECT_FALSE(ide_core::gunzip(bytes, input.size() - 1));
            }
        }
    }
    // Only 37 distinct lines recur, so even level 1 must shrink them more than twentyfold.
    EXPECT_LT(ide_core::gzip(repeated, 1).size() * 20, repeated.size());
}

} // namespace
