/*
 * Trims Unicode white space from UTF-8 text and lowers or compares ASCII letters without
 * consulting the locale. Trimming asks one recogniser for the byte length of the space at a
 * position and steps by that length. The trimmed views point into the caller's buffer, so they
 * must not outlive it.
 */
#pragma once
// Small text helpers shared by the detection and the classifier.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace ide_kiv_project::text {

// Length of the Unicode White_Space character at `i`, or 0.
inline std::size_t space_len(std::string_view s, std::size_t i) {
    // `i` must be below s.size(). The cast keeps bytes such as 0xE2 from comparing as negative
    // where char is signed.
    auto b = static_cast<unsigned char>(s[i]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
    // substr stops at the end of the text, so a sequence cut short compares unequal instead of
    // being read past the end.
    auto at = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
    if (at("\xC2\x85") || at("\xC2\xA0")) return 2;
    if (at("\xE1\x9A\x80") || at("\xE2\x80\xA8") || at("\xE2\x80\xA9") || at("\xE2\x80\xAF") ||
        at("\xE2\x81\x9F") || at("\xE3\x80\x80")) {
        return 3;
    }
    if (s.size() - i >= 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        auto c = static_cast<unsigned char>(s[i + 2]);
        if (c >= 0x80 && c <= 0x8A) return 3;
    }
    return 0;
}

inline std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = space_len(s, i);
        if (n == 0) break;
        i += n;
    }
    return s.substr(i);
}

// Both ends, Unicode white space.
inline std::string_view trim(std::string_view s) {
    s = trim_start(s);
    // Walk forward so multi-byte characters are never split; `end` follows the last non-space.
    std::size_t end = 0;
    // For "a b " `end` goes to 1, then 3, and the last space leaves it there. Text of spaces alone
    // keeps 0 and gives an empty view.
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = space_len(s, i);
        if (n == 0) {
            auto b = static_cast<unsigned char>(s[i]);
            // The lead byte gives the length, so 0xE4 means 3; a stray continuation byte counts as
            // 1 so that the walk still advances.
            n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            // A character cut off at the end would otherwise push `end` past the text.
            n = std::min(n, s.size() - i);
            end = i + n;
        }
        i += n;
    }
    return s.substr(0, end);
}

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

inline bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace ide_kiv_project::text
