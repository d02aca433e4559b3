/*
 * Computes SHA-256 digests through OpenSSL and draws random ids from its generator. sha256 is the
 * hex form of sha256_bytes, and new_uuid shares its hex writer. A failed digest ends the process,
 * while a failed random draw comes back as an error.
 */
#include "ide-kiv-project/hash.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace ide_kiv_project::kernel {

namespace {

constexpr char HEX[] = "0123456789abcdef";

void put_hex(std::string& out, unsigned char byte) {
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

std::array<std::uint8_t, 32> sha256_bytes(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // These calls fail only when the library cannot allocate; there is no digest to give then.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != 32) {
        std::abort();
    }
    std::array<std::uint8_t, 32> out;
    // The buffer fits the largest digest OpenSSL supports; only its first 32 bytes are filled
    // here.
    std::copy_n(digest.begin(), out.size(), out.begin());
    return out;
}

std::string sha256(std::string_view bytes) {
    std::string out;
    out.reserve(64);
    for (std::uint8_t byte : sha256_bytes(bytes))
        put_hex(out, byte);
    return out;
}

ide_core::Result<std::string> new_uuid() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        return ide_core::fail(ide_core::ErrorKind::Internal,
                              "the random source gave no bytes for a receipt id");
    }
    // Puts version 4 in the high half: 0xAB becomes 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    // Sets the top two bits to 10, so the digit is 8, 9, a or b: 0xFF becomes 0xBF.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Counts bytes, not characters, which gives groups of 8-4-4-4-12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        put_hex(out, b[i]);
    }
    return out;
}

} // namespace ide_kiv_project::kernel
