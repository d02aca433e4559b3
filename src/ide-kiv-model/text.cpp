/*
 * Looks up the label, decodes, then strips the mark from the output, where it is the same three
 * bytes whatever the source encoding.
 */
#include "ide-kiv-model/text.hpp"

#include "ide-vfs/encoding.hpp"

namespace ide_kiv_model::text {

namespace enc = ide_vfs::encoding;

std::string decode(std::string_view bytes, std::optional<std::string_view> label) {
    const enc::Encoding* e = label ? enc::for_label(*label) : nullptr;
    std::string out = enc::decode_without_bom(bytes, e ? *e : enc::UTF_8());
    if (out.starts_with("\xEF\xBB\xBF")) out.erase(0, 3);
    return out;
}

} // namespace ide_kiv_model::text
