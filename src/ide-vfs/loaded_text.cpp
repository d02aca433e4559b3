#include "ide-vfs/loaded_text.hpp"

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

} // namespace ide_vfs
