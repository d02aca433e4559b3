/*
 * Checks the hex digest against known SHA-256 values and the shape and distinctness of generated
 * ids.
 */
#include "ide-kiv-project/hash.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using ide_kiv_project::kernel::new_uuid;
using ide_kiv_project::kernel::sha256;

TEST(Sha256, KnownDigestsInLowerCaseHex) {
    struct Case {
        std::string bytes;
        std::string digest;
    };
    // The 56-byte message leaves no room for the padding in its 64-byte block and needs a second
    // one; the million letters span many blocks.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sha256(c.bytes), c.digest) << c.bytes.size();
}

TEST(Sha256, HashesEmbeddedNulBytes) {
    // The explicit length keeps the NUL; hashing that stopped there would equal the digest of "a".
    EXPECT_NE(sha256(std::string("a\0b", 3)), sha256("a"));
    EXPECT_EQ(sha256(std::string("a\0b", 3)).size(), 64u);
}

TEST(NewUuid, VersionFourHyphenatedLowerCase) {
    // xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx in lower-case hex.
    auto well_formed = [](const std::string& id) {
        if (id.size() != 36) return false;
        for (std::size_t i = 0; i < id.size(); ++i) {
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            char c = id[i];
            // Fails both for a missing hyphen and for one in the wrong place.
            if (dash != (c == '-')) return false;
            if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        }
        // Characters 14 and 19 are the high digits of bytes 6 and 8, which carry version and
        // variant.
        return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
    };
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_uuid();
        ASSERT_TRUE(id.has_value());
        EXPECT_TRUE(well_formed(*id)) << *id;
        seen.insert(*id);
    }
    // A repeated id would leave the set smaller.
    EXPECT_EQ(seen.size(), 200u);
}

} // namespace
