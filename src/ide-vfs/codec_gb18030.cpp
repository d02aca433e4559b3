// gb18030 and GBK as the Encoding Standard defines them. The two-byte index is
// read once from ICU's GB18030 converter and brought to the standard (0xA3A0
// is U+3000; the 18 code points GB18030-2022 moved); the four-byte area is the
// standard's ranges table.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "ide-vfs/codec_icu.hpp"
#include "ide-vfs/codec_impl.hpp"

namespace ide_vfs::encoding::detail {

namespace {

// 126 lead bytes (0x81 to 0xFE) times 190 trail bytes (0x40 to 0xFE without 0x7F), 23940 in all,
// so a pointer plus one still fits in 16 bits.
constexpr std::size_t POINTERS = 126 * 190;
// Input bytes decoded per round, which bounds the output space asked for at a time.
constexpr std::size_t CHUNK = 64 * 1024;

// The place of a two-byte sequence in the index. Trail bytes above 0x7F move down by one to close
// the gap: 0x7E gives 62 and 0x80 gives 63. For A3 A0 the result is 34 * 190 + 95 = 6555. Both
// bytes must already be in their valid ranges, since nothing is checked here.
constexpr std::uint32_t pointer_of(unsigned lead, unsigned trail) {
    return (lead - 0x81) * 190 + trail - (trail < 0x7F ? 0x40 : 0x41);
}

// The start of a run in which pointer and code point rise together; it lasts until the next
// entry's pointer. Both columns ascend, and the two binary searches below depend on that.
struct Range {
    std::uint32_t pointer;
    char32_t code_point;
};

// The standard's index gb18030 ranges.
// clang-format off
constexpr Range RANGES[] = {
    {0, 0x0080},      {36, 0x00A5},     {38, 0x00A9},     {45, 0x00B2},     {50, 0x00B8},
    {81, 0x00D8},     {89, 0x00E2},     {95, 0x00EB},     {96, 0x00EE},     {100, 0x00F4},
    {103, 0x00F8},    {104, 0x00FB},    {105, 0x00FD},    {109, 0x0102},    {126, 0x0114},
    {133, 0x011C},    {148, 0x012C},    {172, 0x0145},    {175, 0x0149},    {179, 0x014E},
    {208, 0x016C},    {306, 0x01CF},    {307, 0x01D1},    {308, 0x01D3},    {309, 0x01D5},
    {310, 0x01D7},    {311, 0x01D9},    {312, 0x01DB},    {313, 0x01DD},    {341, 0x01FA},
    {428, 0x0252},    {443, 0x0262},    {544, 0x02C8},    {545, 0x02CC},    {558, 0x02DA},
    {741, 0x03A2},    {742, 0x03AA},    {749, 0x03C2},    {750, 0x03CA},    {805, 0x0402},
    {819, 0x0450},    {820, 0x0452},    {7922, 0x2011},   {7924, 0x2017},   {7925, 0x201A},
    {7927, 0x201E},   {7934, 0x2027},   {7943, 0x2031},   {7944, 0x2034},   {7945, 0x2036},
    {7950, 0x203C},   {8062, 0x20AD},   {8148, 0x2104},   {8149, 0x2106},   {8152, 0x210A},
    {8164, 0x2117},   {8174, 0x2122},   {8236, 0x216C},   {8240, 0x217A},   {8262, 0x2194},
    {8264, 0x219A},   {8374, 0x2209},   {8380, 0x2210},   {8381, 0x2212},   {8384, 0x2216},
    {8388, 0x221B},   {8390, 0x2221},   {8392, 0x2224},   {8393, 0x2226},   {8394, 0x222C},
    {8396, 0x222F},   {8401, 0x2238},   {8406, 0x223E},   {8416, 0x2249},   {8419, 0x224D},
    {8424, 0x2253},   {8437, 0x2262},   {8439, 0x2268},   {8445, 0x2270},   {8482, 0x2296},
    {8485, 0x229A},   {8496, 0x22A6},   {8521, 0x22C0},   {8603, 0x2313},   {8936, 0x246A},
    {8946, 0x249C},   {9046, 0x254C},   {9050, 0x2574},   {9063, 0x2590},   {9066, 0x2596},
    {9076, 0x25A2},   {9092, 0x25B4},   {9100, 0x25BE},   {9108, 0x25C8},   {9111, 0x25CC},
    {9113, 0x25D0},   {9131, 0x25E6},   {9162, 0x2607},   {9164, 0x260A},   {9218, 0x2641},
    {9219, 0x2643},   {11329, 0x2E82},  {11331, 0x2E85},  {11334, 0x2E89},  {11336, 0x2E8D},
    {11346, 0x2E98},  {11361, 0x2EA8},  {11363, 0x2EAB},  {11366, 0x2EAF},  {11370, 0x2EB4},
    {11372, 0x2EB8},  {11375, 0x2EBC},  {11389, 0x2ECB},  {11682, 0x2FFC},  {11686, 0x3004},
    {11687, 0x3018},  {11692, 0x301F},  {11694, 0x302A},  {11714, 0x303F},  {11716, 0x3094},
    {11723, 0x309F},  {11725, 0x30F7},  {11730, 0x30FF},  {11736, 0x312A},  {11982, 0x322A},
    {11989, 0x3232},  {12102, 0x32A4},  {12336, 0x3390},  {12348, 0x339F},  {12350, 0x33A2},
    {12384, 0x33C5},  {12393, 0x33CF},  {12395, 0x33D3},  {12397, 0x33D6},  {12510, 0x3448},
    {12553, 0x3474},  {12851, 0x359F},  {12962, 0x360F},  {12973, 0x361B},  {13738, 0x3919},
    {13823, 0x396F},  {13919, 0x39D1},  {13933, 0x39E0},  {14080, 0x3A74},  {14298, 0x3B4F},
    {14585, 0x3C6F},  {14698, 0x3CE1},  {15583, 0x4057},  {15847, 0x4160},  {16318, 0x4338},
    {16434, 0x43AD},  {16438, 0x43B2},  {16481, 0x43DE},  {16729, 0x44D7},  {17102, 0x464D},
    {17122, 0x4662},  {17315, 0x4724},  {17320, 0x472A},  {17402, 0x477D},  {17418, 0x478E},
    {17859, 0x4948},  {17909, 0x497B},  {17911, 0x497E},  {17915, 0x4984},  {17916, 0x4987},
    {17936, 0x499C},  {17939, 0x49A0},  {17961, 0x49B8},  {18664, 0x4C78},  {18703, 0x4CA4},
    {18814, 0x4D1A},  {18962, 0x4DAF},  {19043, 0x9FA6},  {33469, 0xE76C},  {33470, 0xE7C8},
    {33471, 0xE7E7},  {33484, 0xE815},  {33485, 0xE819},  {33490, 0xE81F},  {33497, 0xE827},
    {33501, 0xE82D},  {33505, 0xE833},  {33513, 0xE83C},  {33520, 0xE844},  {33536, 0xE856},
    {33550, 0xE865},  {37845, 0xF92D},  {37921, 0xF97A},  {37948, 0xF996},  {38029, 0xF9E8},
    {38038, 0xF9F2},  {38064, 0xFA10},  {38065, 0xFA12},  {38066, 0xFA15},  {38069, 0xFA19},
    {38075, 0xFA22},  {38076, 0xFA25},  {38078, 0xFA2A},  {39108, 0xFE32},  {39109, 0xFE45},
    {39113, 0xFE53},  {39114, 0xFE58},  {39115, 0xFE67},  {39116, 0xFE6C},  {39265, 0xFF5F},
    {39394, 0xFFE6},  {189000, 0x10000},
};
// clang-format on
static_assert(std::size(RANGES) == 207);

// Two-byte sequences whose meaning GB18030-2022 changed: the index gives the
// new code points, while the encoder still writes the old private-use code
// points to these bytes.
struct Moved {
    // The lead byte is the high half and the trail byte the low half: 0xA6D9 stands for A6 D9.
    std::uint16_t bytes;
    char32_t code_point;
    char32_t private_use;
};
// clang-format off
constexpr Moved MOVED[] = {
    {0xA6D9, 0xFE10, 0xE78D}, {0xA6DA, 0xFE12, 0xE78E}, {0xA6DB, 0xFE11, 0xE78F},
    {0xA6DC, 0xFE13, 0xE790}, {0xA6DD, 0xFE14, 0xE791}, {0xA6DE, 0xFE15, 0xE792},
    {0xA6DF, 0xFE16, 0xE793}, {0xA6EC, 0xFE17, 0xE794}, {0xA6ED, 0xFE18, 0xE795},
    {0xA6F3, 0xFE19, 0xE796}, {0xFE59, 0x9FB4, 0xE81E}, {0xFE61, 0x9FB5, 0xE826},
    {0xFE66, 0x9FB6, 0xE82B}, {0xFE67, 0x9FB7, 0xE82C}, {0xFE6D, 0x9FB8, 0xE832},
    {0xFE7E, 0x9FB9, 0xE843}, {0xFE90, 0x9FBA, 0xE854}, {0xFEA0, 0x9FBB, 0xE864},
};
// clang-format on

// A code point already in UTF-8, so that decoding a two-byte sequence is one
// load and one 4-byte store.
struct Utf8Entry {
    // Not null-terminated. Three bytes are enough for a BMP code point, and with the size they
    // make up the four bytes that the decoder copies at once.
    char bytes[3];
    std::uint8_t size; // 0: no code point
};

// Both directions of the two-byte index: `utf8` is looked up by pointer when decoding,
// `pointer_plus_one` by code point when encoding. Zeroed entries mean no mapping, which is why the
// pointer is stored one higher.
struct Tables {
    std::array<Utf8Entry, POINTERS> utf8{};
    // First two-byte pointer of each BMP code point, plus one; 0: none.
    std::array<std::uint16_t, 0x10000> pointer_plus_one{};
};

// Converts every two-byte sequence in a single ICU call. They are laid out in pointer order, so
// the source offset of a character tells which pointer it belongs to. A 0 in the result means no
// code point; if ICU fails, all entries are 0.
std::vector<char32_t> index_from_icu() {
    std::vector<char32_t> cps(POINTERS, 0);
    Converter cnv = open_converter("gb18030");
    if (!cnv) return cps;
    std::string src;
    src.reserve(POINTERS * 2);
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            // Has to be left out here as in pointer_of(), or every later pair would land one
            // pointer too far.
            if (trail == 0x7F) continue;
            src.push_back(static_cast<char>(lead));
            src.push_back(static_cast<char>(trail));
        }
    }
    // Should the output not fit, ICU reports a buffer overflow, which the check after the call
    // treats as a failure.
    std::vector<UChar> dst(src.size() + 16);
    // For each UTF-16 unit written, the index of the source byte it came from.
    std::vector<std::int32_t> offsets(dst.size(), -1);
    const char* s = src.data();
    UChar* d = dst.data();
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(cnv.get(), &d, dst.data() + dst.size(), &s, src.data() + src.size(),
                   offsets.data(), true, &err);
    if (U_FAILURE(err)) return cps;
    const std::size_t count = static_cast<std::size_t>(d - dst.data());
    for (std::size_t k = 0; k < count; ++k) {
        char32_t cp = dst[k];
        const std::int32_t at = offsets[k];
        // A surrogate pair is one character in two units; the second must be skipped or it would
        // be taken for a character of its own.
        if (U16_IS_LEAD(dst[k]) && k + 1 < count && U16_IS_TRAIL(dst[k + 1])) {
            cp = U16_GET_SUPPLEMENTARY(dst[k], dst[k + 1]);
            ++k;
        }
        // ICU writes U+FFFD where it has no mapping; such pointers keep their 0.
        if (at < 0 || cp == REPLACEMENT) continue;
        // Pointer p was written at bytes 2p and 2p + 1, so halving the offset gives p for either
        // byte.
        const std::size_t pointer = static_cast<std::size_t>(at) / 2;
        if (pointer < POINTERS && cps[pointer] == 0) cps[pointer] = cp;
    }
    return cps;
}

// The corrections to ICU's index must be made before the loop, because both lookup directions are
// derived from the corrected list.
std::unique_ptr<const Tables> build_tables() {
    std::vector<char32_t> cps = index_from_icu();
    // Deployed content uses 0xA3A0 for the ideographic space.
    cps[pointer_of(0xA3, 0xA0)] = 0x3000;
    for (const Moved& m : MOVED)
        cps[pointer_of(m.bytes >> 8, m.bytes & 0xFF)] = m.code_point;

    auto t = std::make_unique<Tables>();
    for (std::size_t p = 0; p < POINTERS; ++p) {
        const char32_t cp = cps[p];
        if (cp == 0) continue;
        Utf8Entry& e = t->utf8[p];
        char buf[4];
        const char* end = put_utf8(buf, cp);
        const std::size_t size = static_cast<std::size_t>(end - buf);
        // This also keeps the index into pointer_plus_one in range: a code point that needs four
        // UTF-8 bytes lies above 0xFFFF.
        if (size > 3) continue; // the two-byte area is all BMP
        std::memcpy(e.bytes, buf, size);
        e.size = static_cast<std::uint8_t>(size);
        // The lowest pointer wins when a code point occurs twice. U+3000 is at A1 A1 (pointer
        // 6176) and, after the correction above, at A3 A0 (6555), so it is encoded as A1 A1.
        if (t->pointer_plus_one[cp] == 0)
            t->pointer_plus_one[cp] = static_cast<std::uint16_t>(p + 1);
    }
    return t;
}

// Built on first use; the language makes that initialization happen once even when several threads
// arrive together, and the tables are const from then on.
const Tables& tables() {
    static const std::unique_ptr<const Tables> t = build_tables();
    return *t;
}

// The standard's index gb18030 ranges code point; 0 for none.
char32_t ranges_code_point(std::uint32_t pointer) {
    // The BMP part ends at 39419, which is U+FFFF (0xFFE6 + 25). The supplementary part runs from
    // 189000, U+10000, to 1237575, U+10FFFF.
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
    // An exception to its run, which starts at 820 and would give 0x0452 + 6637, that is U+1E3F.
    if (pointer == 7457) return 0xE7C7;
    const Range* r =
        std::upper_bound(std::begin(RANGES), std::end(RANGES), pointer,
                         [](std::uint32_t p, const Range& x) { return p < x.pointer; });
    // upper_bound finds the first run that starts after the pointer, so the one before it contains
    // the pointer. The first run starts at 0, so there is always one. Pointer 40 lands in the run
    // at 38 and gives 0x00A9 + 2 = U+00AB.
    --r;
    return r->code_point + (pointer - r->pointer);
}

// The standard's index gb18030 ranges pointer.
std::uint32_t ranges_pointer(char32_t cp) {
    if (cp == 0xE7C7) return 7457;
    const Range* r = std::upper_bound(std::begin(RANGES), std::end(RANGES), cp,
                                      [](char32_t c, const Range& x) { return c < x.code_point; });
    // Needs a code point of at least 0x80, or this would step in front of the table. It also must
    // not be one from the two-byte index, as the gaps between runs go unnoticed: U+00A4 would give
    // 36, the pointer of U+00A5. The encoder therefore looks in the two-byte index first.
    --r;
    return r->pointer + (cp - r->code_point);
}

} // namespace

// Decodes to UTF-8 and never fails: malformed input becomes U+FFFD and is counted. The counts are
// added to what `stats` already holds, so the caller starts them at zero; a null `stats` skips
// them.
std::string decode_gb18030(std::string_view bytes, DecodeStats* stats) {
    const Tables& t = tables();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(n + n / 2 + 16); // Chinese-dense GBK grows by half in UTF-8
    std::size_t i = 0;
    std::size_t errors = 0;
    std::size_t two_byte = 0;
    std::size_t four_byte = 0;
    while (i < n) {
        // Limits where a sequence may start, not where it ends: one that begins just before the
        // limit is read to its end, so `i` can pass it.
        const std::size_t limit = std::min(n, i + CHUNK);
        // An input byte grows to three output bytes at most, as with 0x80 or a lone bad byte. The
        // extra 8 cover a sequence that runs past the limit and the four-byte store that writes
        // more than the character needs.
        append_with(out, (limit - i) * 3 + 8, [&](char* o) {
            auto error = [&] {
                o = put_utf8(o, REPLACEMENT);
                ++errors;
            };
            while (i < limit) {
                if (limit - i >= 8 && all_ascii8(data + i)) {
                    std::memcpy(o, data + i, 8);
                    o += 8;
                    i += 8;
                    continue;
                }
                const unsigned b1 = data[i];
                if (b1 < 0x80) {
                    *o++ = static_cast<char>(b1);
                    ++i;
                    continue;
                }
                // Neither byte can lead a sequence: 0x80 alone is the euro sign, 0xFF is
                // malformed.
                if (b1 == 0x80 || b1 == 0xFF) {
                    if (b1 == 0x80) {
                        o = put_utf8(o, 0x20AC);
                    } else {
                        error();
                    }
                    ++i;
                    continue;
                }
                // A lead byte; the end of input inside a sequence is one error.
                if (i + 1 >= n) {
                    error();
                    i = n;
                    continue;
                }
                const unsigned b2 = data[i + 1];
                // A digit as second byte can only mean a four-byte sequence, since two-byte trails
                // start at 0x40.
                if (b2 >= 0x30 && b2 <= 0x39) {
                    if (i + 2 >= n) {
                        error();
                        i = n;
                        continue;
                    }
                    const unsigned b3 = data[i + 2];
                    // A bad third or fourth byte gives back all but the first.
                    if (b3 < 0x81 || b3 > 0xFE) {
                        error();
                        i += 1;
                        continue;
                    }
                    if (i + 3 >= n) {
                        error();
                        i = n;
                        continue;
                    }
                    const unsigned b4 = data[i + 3];
                    if (b4 < 0x30 || b4 > 0x39) {
                        error();
                        i += 1;
                        continue;
                    }
                    // The digits have 126, 10, 126 and 10 possible values, hence the weights
                    // 12600, 1260, 10 and 1. For 90 30 81 30 this is 15 * 12600 = 189000, which is
                    // U+10000.
                    const std::uint32_t pointer =
                        (b1 - 0x81) * 12600 + (b2 - 0x30) * 1260 + (b3 - 0x81) * 10 + (b4 - 0x30);
                    // A well-formed sequence is consumed whole even if its pointer has no code
                    // point, so it counts as one error and not four.
                    i += 4;
                    const char32_t cp = ranges_code_point(pointer);
                    if (cp == 0) {
                        error();
                    } else {
                        o = put_utf8(o, cp);
                        ++four_byte;
                    }
                    continue;
                }
                if ((b2 >= 0x40 && b2 <= 0x7E) || (b2 >= 0x80 && b2 <= 0xFE)) {
                    const Utf8Entry& e = t.utf8[pointer_of(b1, b2)];
                    if (e.size != 0) {
                        // Copies the size byte along with the character to keep the store at a
                        // fixed length. `o` moves on by the character's size only, so the next
                        // write covers the surplus.
                        std::memcpy(o, &e, 4);
                        o += e.size;
                        i += 2;
                        ++two_byte;
                        continue;
                    }
                }
                // An ASCII second byte is read again on its own.
                error();
                // For 81 7F the result is U+FFFD followed by 7F itself; for 81 FF both bytes go
                // into a single error.
                i += b2 < 0x80 ? 1 : 2;
            }
            return o;
        });
    }
    if (stats) {
        stats->errors += errors;
        stats->two_byte += two_byte;
        stats->four_byte += four_byte;
    }
    return out;
}

// Returns nullopt at the first character without bytes in the target and puts its byte offset in
// `text` into `*bad`, if that is given. With `gbk` set, the output has no four-byte sequences and
// the euro sign is the single byte 0x80. The order of the checks below decides between competing
// forms.
std::optional<std::string> encode_gb18030(std::string_view text, bool gbk, std::size_t* bad) {
    const Tables& t = tables();
    std::string out;
    out.reserve(text.size());
    auto fail = [&](std::size_t at) -> std::optional<std::string> {
        if (bad) *bad = at;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const Step s = utf8_step(text, i);
        i += s.size;
        const char32_t cp = s.value;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        // 0xA3A0 decodes as U+3000, so U+E5E5 has no bytes at all.
        if (cp == 0xE5E5) return fail(at);
        // Comes before the index lookup so that the single byte wins over any two-byte form; the
        // decoder reads 0x80 back as the euro sign.
        if (gbk && cp == 0x20AC) {
            out.push_back(static_cast<char>(0x80));
            continue;
        }
        std::uint32_t pointer = 0;
        bool two_byte = false;
        // The index holds only the new code points, so the old ones are looked up here. U+E78D is
        // written as A6 D9, which decodes as U+FE10: a round trip replaces the old code point with
        // the new one.
        for (const Moved& m : MOVED) {
            if (m.private_use == cp) {
                pointer = pointer_of(m.bytes >> 8, m.bytes & 0xFF);
                two_byte = true;
            }
        }
        // The range test protects the array, which covers the BMP only.
        if (!two_byte && cp <= 0xFFFF && t.pointer_plus_one[cp] != 0) {
            pointer = t.pointer_plus_one[cp] - 1u;
            two_byte = true;
        }
        if (two_byte) {
            // The reverse of pointer_of(), again stepping over 0x7F. Pointer 6176 is 32 * 190 +
            // 96, which gives A1 A1.
            const std::uint32_t trail = pointer % 190;
            out.push_back(static_cast<char>(pointer / 190 + 0x81));
            out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41)));
            continue;
        }
        // What is left has only a four-byte form, and GBK has none.
        if (gbk) return fail(at);
        pointer = ranges_pointer(cp);
        // Takes the pointer apart with the weights the decoder uses. U+10FFFF has pointer 1237575
        // and comes out as E3 32 9A 35.
        out.push_back(static_cast<char>(pointer / 12600 + 0x81));
        pointer %= 12600;
        out.push_back(static_cast<char>(pointer / 1260 + 0x30));
        pointer %= 1260;
        out.push_back(static_cast<char>(pointer / 10 + 0x81));
        out.push_back(static_cast<char>(pointer % 10 + 0x30));
    }
    return out;
}

} // namespace ide_vfs::encoding::detail
