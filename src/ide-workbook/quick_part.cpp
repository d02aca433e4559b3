/*
 * Inflates one zip part piece by piece and routes its bytes through three stages: the XML parser
 * up to the body's start tag, the scanner for the body, the parser again for the rest. `pending`
 * carries what a piece boundary cut off, and the stage only moves forward. The read callback
 * returns false to stop early; `unusual` and `parsed` then decide between nullopt and a status.
 */
#include "ide-workbook/quick_part.hpp"

#include <algorithm>
#include <string>

#include "ide-core/unicode.hpp"

namespace ide_workbook::detail {

namespace {

// Text the scanner may hold back (a prelude before the body, one item of it); more than that
// is unusual, and the parser takes the part.
constexpr std::size_t MAX_PENDING = std::size_t{4} << 20;

} // namespace

std::optional<ide_core::Status>
read_quick_part(const Zip& zip, std::string_view part, const QuickPart& shape, xml::Parser& parser,
                xml::Handler& handler, std::string_view format, const QuickBody& body,
                const std::function<sheet_scan::Result(std::string_view)>& scan) {
    enum class Stage { Prelude, Body, Epilogue } stage = Stage::Prelude;
    const std::string_view open = shape.open;
    // The parser would fail a part for holding more than its bound of an item at once.
    const std::size_t max_pending =
        static_cast<std::size_t>(std::min<std::uint64_t>(MAX_PENDING, shape.held_bound));
    std::string pending;
    // `searched` is how much prelude text was searched, or the tag's offset while its '>' is
    // missing; `body_newlines` sums those of earlier scans.
    std::size_t searched = 0, body_newlines = 0;
    bool unusual = false;
    ide_core::Status parsed;

    // Feeds blocks of up to 4096, so 10000 newlines go as 4096, 4096 and 1808; ends early when the
    // parser fails.
    auto feed_newlines = [&](std::size_t n) {
        static const std::string NEWLINES(4096, '\n');
        while (n > 0 && parsed) {
            const std::size_t k = std::min(n, NEWLINES.size());
            parsed = parser.feed(std::string_view(NEWLINES).substr(0, k), false);
            n -= k;
        }
    };
    // Finds the end of the body's start tag and feeds the parser up to there.
    auto prelude = [&]() -> bool {
        const std::string_view text = pending;
        // Steps back open.size() - 1 bytes so that a tag split between pieces is found: with
        // "<sheetData" and 100 bytes searched, from 91.
        const std::size_t at =
            text.find(open, searched >= open.size() ? searched - open.size() + 1 : 0);
        if (at == std::string_view::npos) {
            searched = text.size();
            return true;
        }
        searched = at;
        const std::size_t close = text.find('>', at + open.size());
        if (close == std::string_view::npos) return true;
        const char after = text[at + open.size()];
        // A longer name that merely begins like the tag, or a self-closing tag, is left to the
        // parser alone.
        if ((after != ' ' && after != '\t' && after != '\n' && after != '>') ||
            text[close - 1] == '/') {
            unusual = true;
            return false;
        }
        parsed = parser.feed(text.substr(0, close + 1), false);
        const std::string_view encoding = parser.declared_encoding();
        // The feed above ran the handler, which fills `body`. Nothing was erased from `pending`
        // yet, so both offsets count from the part's start; a match inside a comment or a '>'
        // inside an attribute value makes them differ.
        if (!parsed || body.start != close + 1 || body.depth != shape.depth ||
            !(encoding.empty() || ide_core::unicode::lower_ascii(encoding) == "utf-8")) {
            unusual = true;
            return false;
        }
        pending.erase(0, close + 1);
        stage = Stage::Body;
        return true;
    };

    auto read = zip.read_pieces(part, [&](std::string_view piece) {
        if (stage == Stage::Epilogue) {
            parsed = parser.feed(piece, false);
            return parsed.has_value();
        }
        // In the body a piece is scanned where it lies; only an item it cuts off is kept.
        const bool whole_piece = stage == Stage::Body && pending.empty();
        if (!whole_piece) pending.append(piece);
        if (stage == Stage::Prelude && !prelude()) return false;
        if (stage == Stage::Body) {
            const std::string_view text = whole_piece ? piece : std::string_view(pending);
            const auto scanned = scan(text);
            // Counted before `pending` changes, as `text` may view it.
            const auto newlines = static_cast<std::size_t>(std::count(
                text.begin(), text.begin() + static_cast<std::ptrdiff_t>(scanned.consumed), '\n'));
            switch (scanned.outcome) {
            case sheet_scan::Outcome::Unusual:
                unusual = true;
                return false;
            case sheet_scan::Outcome::Stopped:
                parsed = std::unexpected(handler.failure(format));
                return false;
            case sheet_scan::Outcome::More:
                if (whole_piece)
                    pending.assign(text.substr(scanned.consumed));
                else
                    pending.erase(0, scanned.consumed);
                body_newlines += newlines;
                break;
            case sheet_scan::Outcome::Done:
                feed_newlines(body_newlines + newlines);
                // `text` may view `pending`, so the rest is fed before that is cleared.
                if (parsed) parsed = parser.feed(text.substr(scanned.consumed), false);
                pending = {};
                stage = Stage::Epilogue;
                return parsed.has_value();
            }
        }
        if (pending.size() > max_pending) {
            unusual = true;
            return false;
        }
        return true;
    });
    // `unusual` goes first: a parse error in the prelude sets it too and must give nullopt. Other
    // failures of `parsed` are returned before an incomplete read is judged.
    if (unusual) return std::nullopt;
    if (!parsed) return parsed;
    if (!read || stage != Stage::Epilogue) return std::nullopt;
    return parser.feed({}, true);
}

} // namespace ide_workbook::detail
