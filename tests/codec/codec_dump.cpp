// Reads lines "<label> <hex bytes>" and prints, per line, the hex of the UTF-8
// text that decode_without_bom gives for those bytes in that encoding ("?" for
// an unknown label). Lets a script compare the decoders with another decoder.

#include <cstdio>
#include <iostream>
#include <string>

#include "ide-vfs/encoding.hpp"

namespace {

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

int main() {
    std::ios::sync_with_stdio(false);
    static const char digits[] = "0123456789abcdef";
    std::string line;
    std::string bytes;
    std::string out;
    while (std::getline(std::cin, line)) {
        const std::size_t space = line.find(' ');
        const std::string label = line.substr(0, space);
        const std::string hex = space == std::string::npos ? "" : line.substr(space + 1);
        const auto* enc = ide_vfs::encoding::for_label(label);
        if (!enc) {
            std::cout << "?\n";
            continue;
        }
        bytes.clear();
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            const int hi = nibble(hex[i]);
            const int lo = nibble(hex[i + 1]);
            if (hi < 0 || lo < 0) break;
            bytes.push_back(static_cast<char>(hi * 16 + lo));
        }
        const std::string text = ide_vfs::encoding::decode_without_bom(bytes, *enc);
        out.clear();
        for (const unsigned char c : text) {
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
        std::cout << out << '\n';
    }
    return 0;
}
