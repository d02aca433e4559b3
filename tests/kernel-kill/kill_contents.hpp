#pragma once
// The two large contents the kill test's child writes in turn.

#include <cstdint>
#include <string>

namespace ide_kiv_project_test {

constexpr std::size_t CONTENT_SIZE = 4u << 20;

// Deterministic bytes, different for each seed, the same in the child and the test.
inline std::string content(std::uint32_t seed) {
    std::string out(CONTENT_SIZE, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

inline const std::string& content_a() {
    static const std::string a = content(1);
    return a;
}

inline const std::string& content_b() {
    static const std::string b = content(2);
    return b;
}

} // namespace ide_kiv_project_test
