// The legacy-encoding guess for input that is not valid UTF-8.
//
// uchardet alone is unreliable on the files of these projects: short or mostly
// ASCII GBK (a Lua file with one Chinese comment) comes out as some single-byte
// code page. So its answer is trusted first only where it is strong (Big5,
// Shift_JIS, EUC-JP, EUC-KR, and only when the bytes decode cleanly in it);
// GBK that reads cleanly or nearly so wins over its other answers, and UTF-8
// with a few damaged sequences stays UTF-8.

#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>

#include <uchardet/uchardet.h>

#include "ide-vfs/codec_impl.hpp"
#include "ide-vfs/encoding.hpp"

namespace ide_vfs::encoding::detail {

namespace {

struct UchardetDelete {
    void operator()(uchardet_t h) const { uchardet_delete(h); }
};
using Uchardet = std::unique_ptr<std::remove_pointer_t<uchardet_t>, UchardetDelete>;

constexpr std::array<int, 4> TRUSTED = {ID_BIG5, ID_SHIFT_JIS, ID_EUC_JP, ID_EUC_KR};

// GBK with at most one malformed sequence per this many characters, and at
// least this many characters, is taken as damaged GBK.
constexpr std::size_t MOSTLY_GBK_RATIO = 16;
constexpr std::size_t MOSTLY_GBK_MIN = 8;

// uchardet's answer for all of `bytes` as an encoding id of the standard, or
// -1 when it has none or names something the standard lacks.
int uchardet_guess(std::string_view bytes) {
    Uchardet h(uchardet_new());
    if (!h) return -1;
    if (uchardet_handle_data(h.get(), bytes.data(), bytes.size()) != 0) return -1;
    uchardet_data_end(h.get());
    const std::string_view name = uchardet_get_charset(h.get());
    if (name.empty()) return -1;
    // Names uchardet gives to encodings that the standard labels otherwise.
    if (name == "UHC") return ID_EUC_KR;
    if (name == "MAC-CYRILLIC") return ID_X_MAC_CYRILLIC;
    const Encoding* enc = for_label(name);
    if (!enc) return -1;
    // A guess never makes a file UTF-16: that is the NUL test's business.
    if (enc->id == ID_UTF16BE || enc->id == ID_UTF16LE) return -1;
    return enc->id;
}

// 1 when the byte `b` is malformed in UTF-8 whatever surrounds it further off: a byte
// UTF-8 never uses, a lead byte without a continuation byte after it, or a continuation
// byte right after an ASCII one.
inline std::uint8_t surely_malformed(std::uint8_t b, std::uint8_t before, std::uint8_t after) {
    const std::uint8_t lead = static_cast<std::uint8_t>(b - 0xC2) <= 0xF4 - 0xC2;
    const std::uint8_t never = (b >= 0xC0) & (lead ^ 1);
    const std::uint8_t lone_lead = lead & ((after & 0xC0) != 0x80);
    const std::uint8_t stray = ((b & 0xC0) == 0x80) & (before < 0x80);
    return never | lone_lead | stray;
}

// Whether `bytes` read as UTF-8 is mostly valid: at least `ratio` times as
// many bytes in valid multi-byte sequences as in malformed ones (and some).
// Legacy text read as UTF-8 has most of its high bytes malformed; damaged
// UTF-8 has few. Gives up once the rest of the input could not change that.
bool mostly_utf8(std::string_view bytes, std::size_t ratio) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // Every high byte ends up in a valid or a malformed sequence and nothing else does. The
    // surely malformed ones, counted in one quick pass, settle most legacy text without
    // decoding it. ASCII bytes count for neither, so every byte takes the same branch-free
    // test, in blocks of a fixed length that the compiler turns into vector code.
    std::size_t high_left = 0;
    std::size_t surely_invalid = 0;
    auto one = [&](std::size_t i) {
        const std::uint8_t before = i > 0 ? data[i - 1] : 0;
        const std::uint8_t after = i + 1 < n ? data[i + 1] : 0;
        high_left += data[i] >> 7;
        surely_invalid += surely_malformed(data[i], before, after);
    };
    constexpr std::size_t BLOCK = 64;
    std::size_t at = 0;
    if (n > 0) one(at++);
    for (; n >= 1 && at + BLOCK <= n - 1; at += BLOCK) {
        std::uint8_t high = 0;
        std::uint8_t bad = 0;
        for (std::size_t k = 0; k < BLOCK; ++k) {
            high += data[at + k] >> 7;
            bad += surely_malformed(data[at + k], data[at + k - 1], data[at + k + 1]);
        }
        high_left += high;
        surely_invalid += bad;
    }
    for (; at < n; ++at)
        one(at);
    if (surely_invalid * ratio > high_left - surely_invalid) return false;
    std::size_t valid = 0;
    std::size_t invalid = 0;
    for (std::size_t i = 0; i < n;) {
        if (n - i >= 8 && all_ascii8(data + i)) {
            i += 8;
            continue;
        }
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        const Step s = utf8_step(bytes, i);
        i += s.size;
        high_left -= s.size;
        if (!s.error) {
            valid += s.size;
            continue;
        }
        invalid += s.size;
        if (invalid * ratio > valid + high_left) return false;
    }
    return valid > 0 && invalid * ratio <= valid;
}

bool trusted(int id) {
    return std::find(TRUSTED.begin(), TRUSTED.end(), id) != TRUSTED.end();
}

} // namespace

Detected detect_and_decode(std::string_view bytes) {
    // A UTF-8 file cut short or with a few stray bytes: no legacy reading of
    // it is plausible, and some would even be clean GBK.
    if (mostly_utf8(bytes, 4)) return {ID_UTF8, decode_utf8(bytes, nullptr)};

    const int guess = uchardet_guess(bytes);
    if (trusted(guess) && icu_decodes_cleanly(bytes, guess)) {
        return {guess, decode_icu(bytes, guess, nullptr)};
    }

    DecodeStats gbk_stats;
    std::string gbk_text = decode_gb18030(bytes, &gbk_stats);
    // Four-byte sequences cannot be written back as GBK; name the encoding that can.
    const int gbk_id = gbk_stats.four_byte > 0 ? ID_GB18030 : ID_GBK;
    if (gbk_stats.errors == 0) return {gbk_id, std::move(gbk_text)};

    if (mostly_utf8(bytes, 2)) return {ID_UTF8, decode_utf8(bytes, nullptr)};
    // Chinese text with a stray byte or two is still Chinese text, whatever
    // uchardet makes of it; text in a single-byte code page read as GBK has
    // far more malformed sequences than that.
    const std::size_t sequences = gbk_stats.two_byte + gbk_stats.four_byte;
    const bool mostly_gbk =
        sequences >= MOSTLY_GBK_MIN && gbk_stats.errors * MOSTLY_GBK_RATIO <= sequences;
    if (mostly_gbk || guess == ID_GBK || guess == ID_GB18030) return {gbk_id, std::move(gbk_text)};
    if (guess >= 0) return {guess, decode_without_bom(bytes, by_id(guess))};
    return {ID_WINDOWS_1252, decode_single_byte(bytes, ID_WINDOWS_1252, nullptr)};
}

bool detection_may_answer_utf8(std::string_view bytes) {
    // Both UTF-8 answers above need the bytes mostly UTF-8 at a ratio of 2 or more.
    return mostly_utf8(bytes, 2);
}

} // namespace ide_vfs::encoding::detail
