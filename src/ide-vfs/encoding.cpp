/*
 * Turns bytes into UTF-8 text and back for a fixed table of encodings, and works out which
 * encoding a file's bytes are in. ALL holds one descriptor per encoding, indexed by id; the
 * accessors, label lookup and table-based results hand out addresses inside it, so callers can
 * compare encodings by address. Labels are resolved through LABELS to an id, and
 * decode_without_bom and encode switch on that id to reach a codec. decode goes through
 * decode_with, which tries a mark, zero bytes, UTF-8 validity and then either a known legacy
 * encoding or the detector, and stops at the first that settles it.
 */
#include "ide-vfs/encoding.hpp"

#include <algorithm>
#include <cstring>

#include "ide-core/unicode.hpp"
#include "ide-vfs/codec_impl.hpp"

namespace ide_vfs::encoding {

using namespace detail;

namespace {

// The position of an entry must equal its id, because lookups index this array directly. The order
// is also what all_encodings() shows to callers.
constexpr Encoding ALL[ID_COUNT] = {
    {"UTF-8", ID_UTF8},
    {"IBM866", ID_IBM866},
    {"ISO-8859-2", ID_ISO_8859_2},
    {"ISO-8859-3", ID_ISO_8859_3},
    {"ISO-8859-4", ID_ISO_8859_4},
    {"ISO-8859-5", ID_ISO_8859_5},
    {"ISO-8859-6", ID_ISO_8859_6},
    {"ISO-8859-7", ID_ISO_8859_7},
    {"ISO-8859-8", ID_ISO_8859_8},
    {"ISO-8859-8-I", ID_ISO_8859_8_I},
    {"ISO-8859-10", ID_ISO_8859_10},
    {"ISO-8859-13", ID_ISO_8859_13},
    {"ISO-8859-14", ID_ISO_8859_14},
    {"ISO-8859-15", ID_ISO_8859_15},
    {"ISO-8859-16", ID_ISO_8859_16},
    {"KOI8-R", ID_KOI8_R},
    {"KOI8-U", ID_KOI8_U},
    {"macintosh", ID_MACINTOSH},
    {"windows-874", ID_WINDOWS_874},
    {"windows-1250", ID_WINDOWS_1250},
    {"windows-1251", ID_WINDOWS_1251},
    {"windows-1252", ID_WINDOWS_1252},
    {"windows-1253", ID_WINDOWS_1253},
    {"windows-1254", ID_WINDOWS_1254},
    {"windows-1255", ID_WINDOWS_1255},
    {"windows-1256", ID_WINDOWS_1256},
    {"windows-1257", ID_WINDOWS_1257},
    {"windows-1258", ID_WINDOWS_1258},
    {"x-mac-cyrillic", ID_X_MAC_CYRILLIC},
    {"GBK", ID_GBK},
    {"gb18030", ID_GB18030},
    {"Big5", ID_BIG5},
    {"EUC-JP", ID_EUC_JP},
    {"ISO-2022-JP", ID_ISO_2022_JP},
    {"Shift_JIS", ID_SHIFT_JIS},
    {"EUC-KR", ID_EUC_KR},
    {"UTF-16BE", ID_UTF16BE},
    {"UTF-16LE", ID_UTF16LE},
    {"x-user-defined", ID_X_USER_DEFINED},
};

// Evaluated at compile time by the static_assert below: an entry added or moved without its id
// following suit stops the build, where otherwise ALL[id] would quietly name another encoding.
constexpr bool ids_in_order() {
    for (int i = 0; i < ID_COUNT; ++i) {
        if (ALL[i].id != i) return false;
    }
    return true;
}
static_assert(ids_in_order());

// Marks a label that is recognised but refused. It is no index into ALL, so it has to be tested
// for before an id from LABELS is used.
constexpr int REPLACEMENT_ENCODING = -1;

// One spelling and the id it stands for. for_label compares with a key already folded to lower
// case, so `label` must be written in lower case here or it can't match; several labels may share
// an id.
struct Label {
    std::string_view label;
    int id;
};

// Every label of the standard.
// clang-format off
constexpr Label LABELS[] = {
    {"unicode-1-1-utf-8", ID_UTF8}, {"unicode11utf8", ID_UTF8}, {"unicode20utf8", ID_UTF8},
    {"utf-8", ID_UTF8}, {"utf8", ID_UTF8}, {"x-unicode20utf8", ID_UTF8},

    {"866", ID_IBM866}, {"cp866", ID_IBM866}, {"csibm866", ID_IBM866}, {"ibm866", ID_IBM866},

    {"csisolatin2", ID_ISO_8859_2}, {"iso-8859-2", ID_ISO_8859_2}, {"iso-ir-101", ID_ISO_8859_2},
    {"iso8859-2", ID_ISO_8859_2}, {"iso88592", ID_ISO_8859_2}, {"iso_8859-2", ID_ISO_8859_2},
    {"iso_8859-2:1987", ID_ISO_8859_2}, {"l2", ID_ISO_8859_2}, {"latin2", ID_ISO_8859_2},

    {"csisolatin3", ID_ISO_8859_3}, {"iso-8859-3", ID_ISO_8859_3}, {"iso-ir-109", ID_ISO_8859_3},
    {"iso8859-3", ID_ISO_8859_3}, {"iso88593", ID_ISO_8859_3}, {"iso_8859-3", ID_ISO_8859_3},
    {"iso_8859-3:1988", ID_ISO_8859_3}, {"l3", ID_ISO_8859_3}, {"latin3", ID_ISO_8859_3},

    {"csisolatin4", ID_ISO_8859_4}, {"iso-8859-4", ID_ISO_8859_4}, {"iso-ir-110", ID_ISO_8859_4},
    {"iso8859-4", ID_ISO_8859_4}, {"iso88594", ID_ISO_8859_4}, {"iso_8859-4", ID_ISO_8859_4},
    {"iso_8859-4:1988", ID_ISO_8859_4}, {"l4", ID_ISO_8859_4}, {"latin4", ID_ISO_8859_4},

    {"csisolatincyrillic", ID_ISO_8859_5}, {"cyrillic", ID_ISO_8859_5}, {"iso-8859-5", ID_ISO_8859_5},
    {"iso-ir-144", ID_ISO_8859_5}, {"iso8859-5", ID_ISO_8859_5}, {"iso88595", ID_ISO_8859_5},
    {"iso_8859-5", ID_ISO_8859_5}, {"iso_8859-5:1988", ID_ISO_8859_5},

    {"arabic", ID_ISO_8859_6}, {"asmo-708", ID_ISO_8859_6}, {"csiso88596e", ID_ISO_8859_6},
    {"csiso88596i", ID_ISO_8859_6}, {"csisolatinarabic", ID_ISO_8859_6}, {"ecma-114", ID_ISO_8859_6},
    {"iso-8859-6", ID_ISO_8859_6}, {"iso-8859-6-e", ID_ISO_8859_6}, {"iso-8859-6-i", ID_ISO_8859_6},
    {"iso-ir-127", ID_ISO_8859_6}, {"iso8859-6", ID_ISO_8859_6}, {"iso88596", ID_ISO_8859_6},
    {"iso_8859-6", ID_ISO_8859_6}, {"iso_8859-6:1987", ID_ISO_8859_6},

    {"csisolatingreek", ID_ISO_8859_7}, {"ecma-118", ID_ISO_8859_7}, {"elot_928", ID_ISO_8859_7},
    {"greek", ID_ISO_8859_7}, {"greek8", ID_ISO_8859_7}, {"iso-8859-7", ID_ISO_8859_7},
    {"iso-ir-126", ID_ISO_8859_7}, {"iso8859-7", ID_ISO_8859_7}, {"iso88597", ID_ISO_8859_7},
    {"iso_8859-7", ID_ISO_8859_7}, {"iso_8859-7:1987", ID_ISO_8859_7}, {"sun_eu_greek", ID_ISO_8859_7},

    {"csiso88598e", ID_ISO_8859_8}, {"csisolatinhebrew", ID_ISO_8859_8}, {"hebrew", ID_ISO_8859_8},
    {"iso-8859-8", ID_ISO_8859_8}, {"iso-8859-8-e", ID_ISO_8859_8}, {"iso-ir-138", ID_ISO_8859_8},
    {"iso8859-8", ID_ISO_8859_8}, {"iso88598", ID_ISO_8859_8}, {"iso_8859-8", ID_ISO_8859_8},
    {"iso_8859-8:1988", ID_ISO_8859_8}, {"visual", ID_ISO_8859_8},

    {"csiso88598i", ID_ISO_8859_8_I}, {"iso-8859-8-i", ID_ISO_8859_8_I}, {"logical", ID_ISO_8859_8_I},

    {"csisolatin6", ID_ISO_8859_10}, {"iso-8859-10", ID_ISO_8859_10}, {"iso-ir-157", ID_ISO_8859_10},
    {"iso8859-10", ID_ISO_8859_10}, {"iso885910", ID_ISO_8859_10}, {"l6", ID_ISO_8859_10},
    {"latin6", ID_ISO_8859_10},

    {"iso-8859-13", ID_ISO_8859_13}, {"iso8859-13", ID_ISO_8859_13}, {"iso885913", ID_ISO_8859_13},

    {"iso-8859-14", ID_ISO_8859_14}, {"iso8859-14", ID_ISO_8859_14}, {"iso885914", ID_ISO_8859_14},

    {"csisolatin9", ID_ISO_8859_15}, {"iso-8859-15", ID_ISO_8859_15}, {"iso8859-15", ID_ISO_8859_15},
    {"iso885915", ID_ISO_8859_15}, {"iso_8859-15", ID_ISO_8859_15}, {"l9", ID_ISO_8859_15},

    {"iso-8859-16", ID_ISO_8859_16},

    {"cskoi8r", ID_KOI8_R}, {"koi", ID_KOI8_R}, {"koi8", ID_KOI8_R}, {"koi8-r", ID_KOI8_R},
    {"koi8_r", ID_KOI8_R},

    {"koi8-ru", ID_KOI8_U}, {"koi8-u", ID_KOI8_U},

    {"csmacintosh", ID_MACINTOSH}, {"mac", ID_MACINTOSH}, {"macintosh", ID_MACINTOSH},
    {"x-mac-roman", ID_MACINTOSH},

    {"dos-874", ID_WINDOWS_874}, {"iso-8859-11", ID_WINDOWS_874}, {"iso8859-11", ID_WINDOWS_874},
    {"iso885911", ID_WINDOWS_874}, {"tis-620", ID_WINDOWS_874}, {"windows-874", ID_WINDOWS_874},

    {"cp1250", ID_WINDOWS_1250}, {"windows-1250", ID_WINDOWS_1250}, {"x-cp1250", ID_WINDOWS_1250},

    {"cp1251", ID_WINDOWS_1251}, {"windows-1251", ID_WINDOWS_1251}, {"x-cp1251", ID_WINDOWS_1251},

    {"ansi_x3.4-1968", ID_WINDOWS_1252}, {"ascii", ID_WINDOWS_1252}, {"cp1252", ID_WINDOWS_1252},
    {"cp819", ID_WINDOWS_1252}, {"csisolatin1", ID_WINDOWS_1252}, {"ibm819", ID_WINDOWS_1252},
    {"iso-8859-1", ID_WINDOWS_1252}, {"iso-ir-100", ID_WINDOWS_1252}, {"iso8859-1", ID_WINDOWS_1252},
    {"iso88591", ID_WINDOWS_1252}, {"iso_8859-1", ID_WINDOWS_1252}, {"iso_8859-1:1987", ID_WINDOWS_1252},
    {"l1", ID_WINDOWS_1252}, {"latin1", ID_WINDOWS_1252}, {"us-ascii", ID_WINDOWS_1252},
    {"windows-1252", ID_WINDOWS_1252}, {"x-cp1252", ID_WINDOWS_1252},

    {"cp1253", ID_WINDOWS_1253}, {"windows-1253", ID_WINDOWS_1253}, {"x-cp1253", ID_WINDOWS_1253},

    {"cp1254", ID_WINDOWS_1254}, {"csisolatin5", ID_WINDOWS_1254}, {"iso-8859-9", ID_WINDOWS_1254},
    {"iso-ir-148", ID_WINDOWS_1254}, {"iso8859-9", ID_WINDOWS_1254}, {"iso88599", ID_WINDOWS_1254},
    {"iso_8859-9", ID_WINDOWS_1254}, {"iso_8859-9:1989", ID_WINDOWS_1254}, {"l5", ID_WINDOWS_1254},
    {"latin5", ID_WINDOWS_1254}, {"windows-1254", ID_WINDOWS_1254}, {"x-cp1254", ID_WINDOWS_1254},

    {"cp1255", ID_WINDOWS_1255}, {"windows-1255", ID_WINDOWS_1255}, {"x-cp1255", ID_WINDOWS_1255},

    {"cp1256", ID_WINDOWS_1256}, {"windows-1256", ID_WINDOWS_1256}, {"x-cp1256", ID_WINDOWS_1256},

    {"cp1257", ID_WINDOWS_1257}, {"windows-1257", ID_WINDOWS_1257}, {"x-cp1257", ID_WINDOWS_1257},

    {"cp1258", ID_WINDOWS_1258}, {"windows-1258", ID_WINDOWS_1258}, {"x-cp1258", ID_WINDOWS_1258},

    {"x-mac-cyrillic", ID_X_MAC_CYRILLIC}, {"x-mac-ukrainian", ID_X_MAC_CYRILLIC},

    {"chinese", ID_GBK}, {"csgb2312", ID_GBK}, {"csiso58gb231280", ID_GBK}, {"gb2312", ID_GBK},
    {"gb_2312", ID_GBK}, {"gb_2312-80", ID_GBK}, {"gbk", ID_GBK}, {"iso-ir-58", ID_GBK},
    {"x-gbk", ID_GBK},

    {"gb18030", ID_GB18030},

    {"big5", ID_BIG5}, {"big5-hkscs", ID_BIG5}, {"cn-big5", ID_BIG5}, {"csbig5", ID_BIG5}, {"x-x-big5", ID_BIG5},

    {"cseucpkdfmtjapanese", ID_EUC_JP}, {"euc-jp", ID_EUC_JP}, {"x-euc-jp", ID_EUC_JP},

    {"csiso2022jp", ID_ISO_2022_JP}, {"iso-2022-jp", ID_ISO_2022_JP},

    {"csshiftjis", ID_SHIFT_JIS}, {"ms932", ID_SHIFT_JIS}, {"ms_kanji", ID_SHIFT_JIS},
    {"shift-jis", ID_SHIFT_JIS}, {"shift_jis", ID_SHIFT_JIS}, {"sjis", ID_SHIFT_JIS},
    {"windows-31j", ID_SHIFT_JIS}, {"x-sjis", ID_SHIFT_JIS},

    {"cseuckr", ID_EUC_KR}, {"csksc56011987", ID_EUC_KR}, {"euc-kr", ID_EUC_KR}, {"iso-ir-149", ID_EUC_KR},
    {"korean", ID_EUC_KR}, {"ks_c_5601-1987", ID_EUC_KR}, {"ks_c_5601-1989", ID_EUC_KR},
    {"ksc5601", ID_EUC_KR}, {"ksc_5601", ID_EUC_KR}, {"windows-949", ID_EUC_KR},

    // The replacement encoding turns a whole file into one U+FFFD; not offered.
    {"csiso2022kr", REPLACEMENT_ENCODING}, {"hz-gb-2312", REPLACEMENT_ENCODING},
    {"iso-2022-cn", REPLACEMENT_ENCODING}, {"iso-2022-cn-ext", REPLACEMENT_ENCODING},
    {"iso-2022-kr", REPLACEMENT_ENCODING}, {"replacement", REPLACEMENT_ENCODING},

    {"unicodefffe", ID_UTF16BE}, {"utf-16be", ID_UTF16BE},

    {"csunicode", ID_UTF16LE}, {"iso-10646-ucs-2", ID_UTF16LE}, {"ucs-2", ID_UTF16LE},
    {"unicode", ID_UTF16LE}, {"unicodefeff", ID_UTF16LE}, {"utf-16", ID_UTF16LE}, {"utf-16le", ID_UTF16LE},

    {"x-user-defined", ID_X_USER_DEFINED},
};
// clang-format on

constexpr bool is_ascii_white_space(char c) {
    // Vertical tab and the no-break space are not in this set, so a label padded with either stays
    // unknown.
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// What decode_with gives for bytes it refuses to read as text: the content is dropped, and UTF-8
// stands in so that `encoding` is non-null here too.
Decoded binary_file() {
    return {std::string(), &UTF_8(), false, true};
}

// The decoders reserve for the worst case, up to three bytes out per byte in. A decoded text
// often lives as long as its file is open or checked, so the unused room goes back.
std::string fitted(std::string text) {
    // Up to a sixteenth of the length plus 64 bytes may stay unused, which spares a reallocation
    // for little gain. With 1600 bytes of text the allowance is 164, so a capacity of 1764 is kept
    // and one of 1765 is shrunk.
    if (text.capacity() - text.size() > text.size() / 16 + 64) text.shrink_to_fit();
    return text;
}

} // namespace

namespace detail {

// Does no range check: `id` must be one of the table's own, from 0 to ID_COUNT - 1, and not
// REPLACEMENT_ENCODING.
const Encoding& by_id(int id) {
    return ALL[id];
}

} // namespace detail

// Like the accessors below, returns the table's own entry rather than a copy, so its address
// equals the one found by for_label or stored in Decoded::encoding.
const Encoding& UTF_8() {
    return ALL[ID_UTF8];
}
// The span views the static table, so it stays valid for the whole run and its elements may be
// kept by pointer.
std::span<const Encoding> all_encodings() {
    return ALL;
}
const Encoding& UTF_16LE() {
    return ALL[ID_UTF16LE];
}
const Encoding& UTF_16BE() {
    return ALL[ID_UTF16BE];
}
const Encoding& GBK() {
    return ALL[ID_GBK];
}
const Encoding& GB18030() {
    return ALL[ID_GB18030];
}
const Encoding& WINDOWS_1252() {
    return ALL[ID_WINDOWS_1252];
}

// Trims and folds the label into a small stack buffer, then searches LABELS from the top. A null
// result covers an empty label, an overlong one, an unknown one and a refused one alike.
const Encoding* for_label(std::string_view label) {
    // Trimming comes before the length test, so surrounding white space does not count towards the
    // limit of the buffer.
    while (!label.empty() && is_ascii_white_space(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && is_ascii_white_space(label.back()))
        label.remove_suffix(1);
    // Each label in LABELS fits in these 32 bytes, so anything longer can be turned away without a
    // search, and the copy below cannot run past the buffer.
    char lower[32];
    if (label.empty() || label.size() > sizeof lower) return nullptr;
    std::transform(label.begin(), label.end(), lower,
                   [](char c) { return ide_core::unicode::lower_ascii(c); });
    const std::string_view key(lower, label.size());
    for (const Label& l : LABELS) {
        // The marker is tested before the id is used as an index, since -1 lies outside ALL.
        if (l.label == key) return l.id == REPLACEMENT_ENCODING ? nullptr : &ALL[l.id];
    }
    return nullptr;
}

std::string encoding_label(const Encoding& enc) {
    // Folds ASCII letters and leaves digits and punctuation alone: "Shift_JIS" gives "shift_jis",
    // which for_label maps back to the same descriptor.
    return ide_core::unicode::lower_ascii(enc.name);
}

// Picks the decoder by id and leaves a leading mark in the text as U+FEFF; removing it is the work
// of decode_with. `errors` may be null; otherwise it receives the decoder's count of malformed
// sequences.
std::string decode_without_bom(std::string_view bytes, const Encoding& enc, std::size_t* errors) {
    DecodeStats stats;
    // A null pointer here tells the decoders that nobody wants the count.
    DecodeStats* s = errors ? &stats : nullptr;
    std::string out = [&] {
        switch (enc.id) {
        case ID_UTF8:
            return decode_utf8(bytes, s);
        case ID_UTF16BE:
            return decode_utf16(bytes, true, s);
        case ID_UTF16LE:
            return decode_utf16(bytes, false, s);
        // Both names share one decoder, so four-byte sequences are read under GBK too. The two
        // differ when writing, as encode shows.
        case ID_GBK:
        case ID_GB18030:
            return decode_gb18030(bytes, s);
        // Each byte has a character in this encoding, so nothing can be malformed and no stats are
        // passed.
        case ID_X_USER_DEFINED:
            return decode_x_user_defined(bytes);
        default:
            break;
        }
        // What the switch leaves over is either a single-byte encoding or one of the multi-byte
        // ones handed to ICU, such as Big5 or Shift_JIS.
        if (is_single_byte(enc.id)) return decode_single_byte(bytes, enc.id, s);
        return decode_icu(bytes, enc.id, s);
    }();
    if (errors) *errors = stats.errors;
    return fitted(std::move(out));
}

// Mirrors the dispatch of decode_without_bom. The Unicode encodings can write every character, so
// they are not given `bad` and leave it as it was; the others take it to report the offset of the
// first character they cannot write.
std::optional<std::string> encode(std::string_view text, const Encoding& enc, std::size_t* bad) {
    switch (enc.id) {
    case ID_UTF8:
        return encode_utf8(text);
    case ID_UTF16BE:
        return encode_utf16(text, true);
    case ID_UTF16LE:
        return encode_utf16(text, false);
    // The flag selects GBK's narrower output: the euro sign becomes the single byte 0x80 and
    // four-byte sequences are not used, so U+1F600 fails here but is written under gb18030.
    case ID_GBK:
        return encode_gb18030(text, true, bad);
    case ID_GB18030:
        return encode_gb18030(text, false, bad);
    case ID_X_USER_DEFINED:
        return encode_x_user_defined(text, bad);
    default:
        break;
    }
    if (is_single_byte(enc.id)) return encode_single_byte(text, enc.id, bad);
    return encode_icu(text, enc.id, bad);
}

// Looks at neither marks nor zero bytes, unlike decode_with. The detector decodes the text as well
// and that text is discarded here, so a caller who wants both should call decode once.
const Encoding& detect(std::string_view bytes) {
    // Empty input counts as valid and is answered here; the detector runs for bytes that fail the
    // check.
    if (valid_utf8(bytes)) return UTF_8();
    return ALL[detect_and_decode(bytes).id];
}

namespace {

// The order of the tests is the rule: each one assumes that those above it did not apply. `legacy`
// may be null, which leaves every undecided input to the detector.
Decoded decode_with(std::string_view bytes, const Encoding* legacy) {
    // Plain char may be signed, and then a byte such as 0xEF would compare as a negative number
    // and no mark would be found.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();

    // A mark settles the encoding even if what follows is malformed: EF BB BF D6 D0 becomes two
    // U+FFFD, although D6 D0 reads cleanly as GBK.
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        return {fitted(decode_utf8(bytes.substr(3), nullptr)), &UTF_8(), true, false};
    }
    // The mark is cut off before decoding, so a file of just FF FE gives empty text with `bom`
    // set. Zero bytes after a mark are kept as characters, because the binary test lies further
    // down.
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        return {fitted(decode_utf16(bytes.substr(2), false)), &UTF_16LE(), true, false};
    }
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        return {fitted(decode_utf16(bytes.substr(2), true)), &UTF_16BE(), true, false};
    }

    // Zero bytes are looked for in the first 8192 bytes and nowhere else; a file whose first zero
    // comes later goes on as text with that zero in it.
    const std::size_t sample = std::min<std::size_t>(n, 8192);
    if (std::memchr(b, 0, sample) != nullptr) {
        // Fewer than two 16-bit units are too little to tell UTF-16 from binary data.
        if (n < 4) return binary_file();
        std::size_t even = 0;
        std::size_t odd = 0;
        // Splits the zeros by their place in a pair. ASCII characters in UTF-16LE have their zero
        // at the odd offset, in UTF-16BE at the even one. A last byte without a partner is not
        // counted.
        for (std::size_t i = 0; i + 1 < sample; i += 2) {
            even += b[i] == 0;
            odd += b[i + 1] == 0;
        }
        const std::size_t half = sample / 2;
        // UTF-16 needs zeros in about three fifths of the pairs on one side and in at most one
        // pair in fifty on the other. A full sample has 4096 pairs, so that is at least 2457
        // against at most 81; with 4 bytes it is 1 against 0.
        const std::size_t threshold = 3 * half / 5;
        if (odd >= threshold && 50 * even <= half) {
            return {fitted(decode_utf16(bytes, false)), &UTF_16LE(), false, false};
        }
        // The mirror image of the test above. No input passes both, since the share demanded of
        // one side is far above what the other side allows.
        if (even >= threshold && 50 * odd <= half) {
            return {fitted(decode_utf16(bytes, true)), &UTF_16BE(), false, false};
        }
        // Zeros on both sides, or too few on either, as in ASCII with a few stray ones: not text.
        return binary_file();
    }

    // Valid UTF-8 is copied unchanged, and this check comes before `legacy`, so a known legacy
    // encoding does not override it.
    if (valid_utf8(bytes)) return {std::string(bytes), &UTF_8(), false, false};

    // The detector's statistics are the costly part of reading a legacy file; where its answer
    // would give way to the known encoding anyway, it is not asked.
    if (legacy && !detection_may_answer_utf8(bytes)) {
        return {decode_without_bom(bytes, *legacy), legacy, false, false};
    }
    // The detector hands back the text it decoded along with the id, which saves decoding the file
    // a second time.
    Detected d = detect_and_decode(bytes);
    return {fitted(std::move(d.text)), &ALL[d.id], false, false};
}

} // namespace

// With no known encoding, bytes that are not valid UTF-8 go to the detector whatever their size.
Decoded decode(std::string_view bytes) {
    return decode_with(bytes, nullptr);
}

// The result stores the address of `legacy`, so it must outlive the Decoded; pass a table entry,
// not a local copy, which would also compare unequal to the accessors.
Decoded decode(std::string_view bytes, const Encoding& legacy) {
    return decode_with(bytes, &legacy);
}

} // namespace ide_vfs::encoding
