// Big5, EUC-JP, ISO-2022-JP, Shift_JIS and EUC-KR through ICU's converters
// closest to the standard's. Every malformed or unmapped sequence becomes one
// U+FFFD (ICU's own substitute would be U+001A for some single bytes). The
// encoder writes only what reads back as the same text.

#include <vector>

#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include "ide-vfs/codec_icu.hpp"
#include "ide-vfs/codec_impl.hpp"

namespace ide_vfs::encoding::detail {

namespace {

const char* icu_name(int id) {
    switch (id) {
    case ID_BIG5:
        return "ibm-1375_P100-2008"; // Big5 with HKSCS, as the standard decodes
    case ID_EUC_JP:
        return "euc-jp-2007";
    case ID_ISO_2022_JP:
        return "ISO_2022,locale=ja,version=0";
    case ID_SHIFT_JIS:
        return "ibm-943_P15A-2003"; // windows-31j
    case ID_EUC_KR:
        return "windows-949-2000"; // the standard's EUC-KR is UHC
    default:
        return "";
    }
}

void substitute_and_count(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* err) {
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
    *err = U_ZERO_ERROR;
    static const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
    ++*static_cast<std::size_t*>(const_cast<void*>(context));
}

// ICU's own stop callback lets default-ignorable characters (U+200B, U+FEFF, ...) vanish
// without a word; here every character the converter cannot write stops it.
void stop_on_every_character(const void*, UConverterFromUnicodeArgs*, const UChar*, int32_t,
                             UChar32, UConverterCallbackReason reason, UErrorCode* err) {
    if (reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR) {
        if (U_SUCCESS(*err)) *err = U_INVALID_CHAR_FOUND;
    }
}

// Encodes `units` with the converter; on failure, the index of the first unit not written.
std::optional<std::string> from_unicode(UConverter* cnv, const std::vector<UChar>& units,
                                        std::size_t& failed_at) {
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(cnv, stop_on_every_character, nullptr, nullptr, nullptr, &err);
    std::string out(units.size() * 4 + 16, '\0');
    const UChar* src = units.data();
    const UChar* src_end = units.data() + units.size();
    std::size_t written = 0;
    for (;;) {
        char* dst = out.data() + written;
        err = U_ZERO_ERROR;
        ucnv_fromUnicode(cnv, &dst, out.data() + out.size(), &src, src_end, nullptr, true, &err);
        written = static_cast<std::size_t>(dst - out.data());
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
        out.resize(out.size() * 2);
    }
    if (U_FAILURE(err)) {
        UChar invalid[8];
        int8_t invalid_len = sizeof invalid / sizeof invalid[0];
        UErrorCode e2 = U_ZERO_ERROR;
        ucnv_getInvalidUChars(cnv, invalid, &invalid_len, &e2);
        std::size_t at = static_cast<std::size_t>(src - units.data());
        if (U_SUCCESS(e2) && static_cast<std::size_t>(invalid_len) <= at) at -= invalid_len;
        failed_at = at;
        return std::nullopt;
    }
    out.resize(written);
    return out;
}

// Whether `c` alone encodes to bytes that decode to `c` again. ICU writes private-use
// characters through one-way fallback mappings (Big5's HKSCS area), which read back as
// other characters.
bool round_trips(char32_t c, int id) {
    Converter cnv = open_converter(icu_name(id));
    if (!cnv) return false;
    std::vector<UChar> units;
    if (c >= 0x10000) {
        units = {U16_LEAD(c), U16_TRAIL(c)};
    } else {
        units = {static_cast<UChar>(c)};
    }
    std::size_t failed_at = 0;
    auto bytes = from_unicode(cnv.get(), units, failed_at);
    if (!bytes) return false;
    char buf[4];
    std::string_view want(buf, static_cast<std::size_t>(put_utf8(buf, c) - buf));
    return decode_icu(*bytes, id, nullptr) == want;
}

} // namespace

std::string decode_icu(std::string_view bytes, int id, DecodeStats* stats) {
    Converter cnv = open_converter(icu_name(id));
    std::size_t errors = 0;
    std::string out;
    if (!cnv) {
        // Cannot happen with ICU's full data linked in; keep the ASCII at least.
        for (const char c : bytes) {
            const bool ascii = static_cast<unsigned char>(c) < 0x80;
            append_with(out, 3, [&](char* o) {
                return put_utf8(o, ascii ? static_cast<char32_t>(c) : REPLACEMENT);
            });
            if (!ascii) ++errors;
        }
        if (stats) stats->errors += errors;
        return out;
    }
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setToUCallBack(cnv.get(), substitute_and_count, &errors, nullptr, nullptr, &err);
    // No byte gives more than one UTF-16 unit, except pairs that give two.
    std::vector<UChar> units(bytes.size() + 16);
    const char* src = bytes.data();
    UChar* dst = units.data();
    err = U_ZERO_ERROR;
    ucnv_toUnicode(cnv.get(), &dst, units.data() + units.size(), &src, bytes.data() + bytes.size(),
                   nullptr, true, &err);
    const std::size_t count = static_cast<std::size_t>(dst - units.data());
    // Each unit gives at most three bytes of UTF-8, a pair four.
    append_with(out, count * 3, [&](char* o) {
        for (std::size_t k = 0; k < count; ++k) {
            char32_t cp = units[k];
            if (U16_IS_LEAD(units[k]) && k + 1 < count && U16_IS_TRAIL(units[k + 1])) {
                cp = U16_GET_SUPPLEMENTARY(units[k], units[k + 1]);
                ++k;
            } else if (U16_IS_SURROGATE(units[k])) {
                cp = REPLACEMENT;
            }
            o = put_utf8(o, cp);
        }
        return o;
    });
    if (U_FAILURE(err)) ++errors;
    if (stats) stats->errors += errors;
    return out;
}

bool icu_decodes_cleanly(std::string_view bytes, int id) {
    Converter cnv = open_converter(icu_name(id));
    if (!cnv) return false;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    UChar buf[4096];
    const char* src = bytes.data();
    const char* end = bytes.data() + bytes.size();
    for (;;) {
        UChar* dst = buf;
        err = U_ZERO_ERROR;
        ucnv_toUnicode(cnv.get(), &dst, buf + std::size(buf), &src, end, nullptr, true, &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) continue;
        return U_SUCCESS(err);
    }
}

std::optional<std::string> encode_icu(std::string_view text, int id, std::size_t* bad) {
    // UTF-16 for ICU, remembering where each unit came from in `text`.
    std::vector<UChar> units;
    std::vector<std::size_t> origin;
    units.reserve(text.size());
    origin.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Step s = utf8_step(text, i);
        if (s.value >= 0x10000) {
            units.push_back(U16_LEAD(s.value));
            origin.push_back(i);
            units.push_back(U16_TRAIL(s.value));
        } else {
            units.push_back(static_cast<UChar>(s.value));
        }
        origin.push_back(i);
        i += s.size;
    }
    Converter cnv = open_converter(icu_name(id));
    if (!cnv) {
        if (bad) *bad = 0;
        return std::nullopt;
    }
    std::size_t failed_at = 0;
    auto out = from_unicode(cnv.get(), units, failed_at);
    if (!out) {
        if (bad) *bad = failed_at < origin.size() ? origin[failed_at] : text.size();
        return std::nullopt;
    }
    // What ICU wrote must read back as the text; else the first character that does not
    // survive on its own is the one to blame.
    std::string expected;
    for (std::size_t i = 0; i < text.size();) {
        const Step s = utf8_step(text, i);
        char buf[4];
        expected.append(buf, put_utf8(buf, s.value));
        i += s.size;
    }
    if (decode_icu(*out, id, nullptr) == expected) return out;
    std::size_t blamed = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Step s = utf8_step(text, i);
        if (!round_trips(s.value, id)) {
            blamed = i;
            break;
        }
        i += s.size;
    }
    if (bad) *bad = blamed;
    return std::nullopt;
}

} // namespace ide_vfs::encoding::detail
