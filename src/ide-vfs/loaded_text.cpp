#include "ide-vfs/loaded_text.hpp"

#include <algorithm>
#include <cstring>

#include "ide-core/unicode.hpp"

namespace ide_vfs {

LoadedText load_text(std::string_view bytes, const struct stat& st,
                     std::optional<std::string_view> rule_label) {
    namespace enc = encoding;
    const enc::Encoding* rule =
        rule_label ? enc::for_label(ide_core::unicode::trim_white_space(*rule_label)) : nullptr;
    // With a rule, decoding skips the detector where the rule would replace its answer.
    enc::Decoded d = rule ? enc::decode(bytes, *rule) : enc::decode(bytes);
    const enc::Encoding* used = d.encoding;
    // A project rule names the encoding of legacy files only: a mark, a binary
    // file or text that is already Unicode keeps what decoding found.
    const bool unicode =
        used == &enc::UTF_8() || used == &enc::UTF_16LE() || used == &enc::UTF_16BE();
    if (rule && !d.bom && !d.binary && !unicode) {
        if (rule != used) d.text = enc::decode_without_bom(bytes, *rule);
        used = rule;
    }
    LoadedText out;
    out.text = std::move(d.text);
    out.encoding = enc::encoding_label(*used);
    out.mtime_ms = mtime_ms(st);
    out.bom = d.bom;
    out.binary = d.binary;
    return out;
}

bool keeps_ascii(std::string_view bytes, std::optional<std::string_view> rule_label) {
    namespace enc = encoding;
    if (rule_label) {
        const enc::Encoding* rule =
            enc::for_label(ide_core::unicode::trim_white_space(*rule_label));
        if (rule == &enc::UTF_16LE() || rule == &enc::UTF_16BE() ||
            rule == enc::for_label("iso-2022-jp"))
            return false;
    }
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return false;
    // The sample `decode` tests for binary files and UTF-16 without a mark.
    constexpr std::size_t SAMPLE = 8192;
    if (std::memchr(bytes.data(), 0, std::min(bytes.size(), SAMPLE)) != nullptr) return false;
    return std::memchr(bytes.data(), 0x1B, bytes.size()) == nullptr;
}

} // namespace ide_vfs
