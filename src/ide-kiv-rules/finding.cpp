/*
 * Fills "{}" placeholders in message templates and estimates the heap memory held by a list of
 * quick fixes.
 */
#include "ide-kiv-rules/finding.hpp"

#include "ide-kiv-model/memory.hpp"

namespace ide_kiv_rules {

std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    auto next = args.begin();
    std::size_t i = 0;
    while (i < tmpl.size()) {
        // Once the arguments run out, "{}" is copied as it stands: "{} of {}" with only "a" gives
        // "a of {}". Surplus arguments are dropped, and braces inside an argument are not scanned
        // again.
        if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && next != args.end()) {
            out += *next++;
            i += 2;
        } else {
            out += tmpl[i++];
        }
    }
    return out;
}

std::size_t fixes_heap(const std::vector<QuickFix>& fixes) {
    namespace est = ide_kiv_model::memory;
    return est::heap(fixes, [](const QuickFix& fix) {
        return est::heap(fix.title) + est::heap(fix.edits, [](const FixEdit& edit) {
                   // An edit of another kind than Replace adds no text of its own to the sum.
                   const auto* r = std::get_if<Replace>(&edit);
                   return r ? est::heap(r->text) : std::size_t{0};
               });
    });
}

} // namespace ide_kiv_rules
