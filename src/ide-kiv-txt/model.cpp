/*
 * Answers questions about an already parsed script by walking its plain vectors; nothing is
 * cached, so each call costs a fresh pass over what it needs.
 */
#include "ide-kiv-txt/model.hpp"

#include <algorithm>

#include "ide-core/unicode.hpp"

namespace ide_kiv_txt::model {

namespace uni = ide_core::unicode;

DirectiveKind directive_from_name(std::string_view upper) {
    return ide_core::names::from_name(DIRECTIVE_NAMES, upper).value_or(DirectiveKind::Other);
}

// The pointers refer into this document and dangle once it is destroyed or its item vectors
// change.
std::vector<const Item*> TxtDoc::all_items() const {
    std::vector<const Item*> out;
    for (const Item& item : items)
        out.push_back(&item);
    for (const Section& s : sections)
        for (const Item& item : s.items)
            out.push_back(&item);
    return out;
}

std::string_view TxtDoc::line_text(std::size_t line) const {
    if (line >= line_starts.size()) return {};
    // The last line has no following start, so it runs to the end of the text.
    std::size_t end = line + 1 < line_starts.size() ? line_starts[line + 1] : text.size();
    std::string_view s = std::string_view(text).substr(line_starts[line], end - line_starts[line]);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The ASCII pass runs over all sections first, so such a match wins even over an earlier section
// that matches only by full lower case.
const Section* TxtDoc::section(std::string_view label) const {
    for (const Section& s : sections)
        if (uni::equals_ascii_ci(s.label, label)) return &s;
    const std::string key = uni::lower_full(label);
    for (const Section& s : sections)
        if (uni::lower_full(s.label) == key) return &s;
    return nullptr;
}

bool TxtDoc::has_content() const {
    if (!sections.empty()) return true;
    return std::any_of(items.begin(), items.end(), [](const Item& item) {
        const Directive* d = item.directive();
        return d && (d->kind == DirectiveKind::Call || d->kind == DirectiveKind::Include ||
                     d->kind == DirectiveKind::Define || d->kind == DirectiveKind::AutoRun);
    });
}

} // namespace ide_kiv_txt::model
