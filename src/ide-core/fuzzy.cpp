#include "ide-core/fuzzy.hpp"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "ide-core/unicode.hpp"

// Scoring. Every matched character earns MATCH plus the bonus of its position
// in the name: WORD_START at the start of the name, after a non-alphanumeric
// character or at a lower-to-upper case change, DELIMITER after one of "/,:;|".
// The first pattern character's bonus counts FIRST_CHAR_MULTIPLIER times.
// A character that directly follows the previous match keeps the bonus of the
// run's first character (at least CONSECUTIVE), so a run from a word start
// scores like the word start all along. A gap between two matches costs
// GAP_START plus GAP_EXTENSION per further skipped character; leading and
// trailing gaps are free. The best alignment wins; the total is never below 0.
// So a run at the start or at a word start outranks the same letters spread out.

namespace ide_core::fuzzy {

namespace {

constexpr int MATCH = 16;
constexpr int WORD_START = 10;
constexpr int DELIMITER = 9;
constexpr int CONSECUTIVE = 4;
constexpr int GAP_START = 3;
constexpr int GAP_EXTENSION = 1;
constexpr int FIRST_CHAR_MULTIPLIER = 2;
constexpr int NONE = INT_MIN / 4;

constexpr char32_t NO_KEY = 0xFFFFFFFF;

enum class CharClass { Delimiter, NonWord, Lower, Upper, OtherWord };

bool is_mark(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

// The character a pattern or name character is compared by: case-folded, with
// its canonical decomposition stripped of combining marks ("É" -> "e"); NO_KEY
// for a lone combining mark.
char32_t match_key(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    if (c > 0x10FFFF) return c;
    if (is_mark(c)) return NO_KEY;
    c = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposed;
    if (U_FAILURE(status) || !nfd->getDecomposition(static_cast<UChar32>(c), decomposed)) return c;
    icu::UnicodeString base;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        UChar32 part = decomposed.char32At(i);
        if (!is_mark(static_cast<char32_t>(part))) base.append(part);
    }
    if (base.isEmpty()) return NO_KEY;
    if (base.countChar32() > 1) {
        // Several base letters (a Hangul syllable's jamo) recompose into one.
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_SUCCESS(status)) base = nfc->normalize(base, status);
        if (U_FAILURE(status) || base.isEmpty()) return c;
    }
    // Some capitals fold only with their mark ("İ"); fold the bare letter too.
    return static_cast<char32_t>(u_foldCase(base.char32At(0), U_FOLD_CASE_DEFAULT));
}

CharClass classify(char32_t c) {
    if (c < 0x80) {
        if (c >= 'a' && c <= 'z') return CharClass::Lower;
        if (c >= 'A' && c <= 'Z') return CharClass::Upper;
        if (c >= '0' && c <= '9') return CharClass::OtherWord;
    }
    if (c == '/' || c == ',' || c == ':' || c == ';' || c == '|') return CharClass::Delimiter;
    if (c < 0x80 || !unicode::is_alphanumeric(c)) return CharClass::NonWord;
    const auto code = static_cast<UChar32>(c);
    if (u_isULowercase(code)) return CharClass::Lower;
    if (u_isUUppercase(code)) return CharClass::Upper;
    return CharClass::OtherWord;
}

int position_bonus(std::size_t index, CharClass prev, CharClass cur) {
    if (index == 0) return WORD_START;
    if (cur == CharClass::Delimiter || cur == CharClass::NonWord) return 0;
    if (prev == CharClass::Delimiter) return DELIMITER;
    if (prev == CharClass::NonWord) return WORD_START;
    if (prev == CharClass::Lower && cur == CharClass::Upper) return WORD_START;
    return 0;
}

struct Unit {
    char32_t key;
    int bonus;
};

// The name as the units it is matched over: bytes of an ASCII name, else its
// extended grapheme clusters, each standing for its first character.
std::vector<Unit> name_units(std::string_view name) {
    std::vector<char32_t> firsts;
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        firsts.assign(name.begin(), name.end());
    } else {
        for (std::string_view cluster : unicode::graphemes(name))
            firsts.push_back(unicode::decode_at(cluster, 0).value);
    }
    std::vector<Unit> units;
    units.reserve(firsts.size());
    CharClass prev = CharClass::NonWord;
    for (std::size_t i = 0; i < firsts.size(); ++i) {
        const CharClass cur = classify(firsts[i]);
        char32_t key = match_key(firsts[i]);
        // A cluster that opens with a stray mark matches nothing.
        if (key == NO_KEY) key = firsts[i];
        units.push_back({key, position_bonus(i, prev, cur)});
        prev = cur;
    }
    return units;
}

std::vector<char32_t> pattern_keys(std::string_view pattern) {
    std::vector<char32_t> keys;
    for (std::size_t pos = 0; pos < pattern.size();) {
        const unicode::Scalar s = unicode::decode_at(pattern, pos);
        pos += s.size;
        const char32_t key = match_key(s.value);
        if (key != NO_KEY) keys.push_back(key);
    }
    return keys;
}

} // namespace

std::optional<int> score(std::string_view pattern, std::string_view name) {
    const std::vector<char32_t> keys = pattern_keys(pattern);
    if (keys.empty()) return 0;
    const std::vector<Unit> units = name_units(name);
    const std::size_t m = keys.size();
    const std::size_t n = units.size();

    // Cheap rejection: the pattern must be a subsequence at all.
    for (std::size_t k = 0, j = 0; k < m; ++k, ++j) {
        while (j < n && units[j].key != keys[k])
            ++j;
        if (j == n) return std::nullopt;
    }

    // best[j]: best score with the current pattern character matched at unit j;
    // run[j]: the bonus carried by the consecutive run that ends there.
    std::vector<int> best(n, NONE);
    std::vector<int> run(n, 0);
    for (std::size_t j = 0; j < n; ++j) {
        if (units[j].key != keys[0]) continue;
        best[j] = MATCH + units[j].bonus * FIRST_CHAR_MULTIPLIER;
        run[j] = units[j].bonus;
    }
    std::vector<int> next_best(n);
    std::vector<int> next_run(n);
    for (std::size_t k = 1; k < m; ++k) {
        // gapped: best previous-row score ending before j - 1, gap already charged.
        int gapped = NONE;
        for (std::size_t j = 0; j < n; ++j) {
            next_best[j] = NONE;
            next_run[j] = 0;
            if (j >= 2)
                gapped = std::max(gapped == NONE ? NONE : gapped - GAP_EXTENSION,
                                  best[j - 2] == NONE ? NONE : best[j - 2] - GAP_START);
            if (units[j].key != keys[k]) continue;
            const int bonus = units[j].bonus;
            if (gapped != NONE) {
                next_best[j] = gapped + MATCH + bonus;
                next_run[j] = bonus;
            }
            if (j >= 1 && best[j - 1] != NONE) {
                int carried = run[j - 1];
                if (bonus >= DELIMITER && bonus > carried) carried = bonus;
                const int joined = best[j - 1] + MATCH + std::max({bonus, carried, CONSECUTIVE});
                if (joined >= next_best[j]) {
                    next_best[j] = joined;
                    next_run[j] = carried;
                }
            }
        }
        best.swap(next_best);
        run.swap(next_run);
    }
    const int top = *std::max_element(best.begin(), best.end());
    if (top == NONE) return std::nullopt;
    return std::max(top, 0);
}

} // namespace ide_core::fuzzy
