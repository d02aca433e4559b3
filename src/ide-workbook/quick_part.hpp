#pragma once
// A part whose body (the content of one element, the bulk of the part) a quick scanner reads
// as it inflates, the XML parser reading what comes before and after it. Whatever the scanner
// does not know sends the whole part back to the caller for the parser alone, so that both
// ways give the same result.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "ide-core/error.hpp"
#include "ide-workbook/sheet_scan.hpp"
#include "ide-workbook/xml.hpp"
#include "ide-workbook/zip.hpp"

namespace ide_workbook::detail {

// Where the body element's start tag ends and how deep it is, as its handler saw it from the
// parser (the handler calls `started` from its start event for that element).
struct QuickBody {
    const xml::Parser* parser = nullptr;
    std::optional<std::uint64_t> start;
    int depth = 0;
    void started() {
        if (parser && !start) {
            start = parser->event_end();
            depth = parser->depth();
        }
    }
};

struct QuickPart {
    std::string_view open; // the body element's start tag up to its attributes ("<sheetData")
    int depth = 0;         // the body element's depth
    std::uint64_t held_bound = UINT64_MAX; // what the parser may hold of the part at once
};

// The parser up to and including the body's start tag, `scan` for the body, the parser again
// from the body's end tag, fed a newline for each one the scanner passed so that its line
// numbers stay those of the part. nullopt when the scanner cannot take the part (also when the
// part is damaged: the parser alone then gives its usual error); else the parse's status, the
// handler's failure when the scanner's receiver stopped it.
std::optional<ide_core::Status>
read_quick_part(const Zip& zip, std::string_view part, const QuickPart& shape, xml::Parser& parser,
                xml::Handler& handler, std::string_view format, const QuickBody& body,
                const std::function<sheet_scan::Result(std::string_view)>& scan);

} // namespace ide_workbook::detail
