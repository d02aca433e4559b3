#include "ide-kiv-rules/finding.hpp"

namespace ide_kiv_rules {

std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    auto next = args.begin();
    std::size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && next != args.end()) {
            out += *next++;
            i += 2;
        } else {
            out += tmpl[i++];
        }
    }
    return out;
}

} // namespace ide_kiv_rules
