/*
 * Fills "{}" slots in one left-to-right pass, copying all other bytes; inserted values are not
 * scanned again, so braces inside them stay literal.
 */
#include "ide-kiv-model/fill.hpp"

namespace ide_kiv_model {

std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    auto next = values.begin();
    std::size_t i = 0;
    while (i < tmpl.size()) {
        if (next != values.end() && tmpl.compare(i, 2, "{}") == 0) {
            out += *next++;
            i += 2;
        } else {
            out += tmpl[i++];
        }
    }
    return out;
}

} // namespace ide_kiv_model
