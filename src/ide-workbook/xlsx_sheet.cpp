/*
 * Turns one worksheet part into cells, either gathered in a range or handed one by one to a
 * visitor. The faster way lets the XML parser read up to <sheetData> and a scanner read the rows
 * and cells inside; the other uses the parser throughout. Both drive the same handler, which
 * tracks the position, collects a cell's text and converts it when the cell ends. When the scanner
 * cannot deal with a part, the parser reads it again from the start, unless the caller allowed
 * only the scanner. Shared strings past their budget fail the sheet before either begins.
 */
#include "ide-workbook/xlsx_sheet.hpp"

#include <charconv>

#include "ide-workbook/quick_part.hpp"
#include "ide-workbook/sheet_scan.hpp"
#include "ide-workbook/xml.hpp"

namespace ide_workbook::detail {

namespace {

constexpr std::string_view SHEET_FORMAT = "xlsx";

// "B12" -> column 1, row 11; either part may be missing.
struct CellRef {
    std::optional<std::uint32_t> row, col;
};
// Reads letters as base 26 with A = 1 and Z = 26, then the row digits: in "AB12", 1 * 26 + 2 = 28
// gives column 27, and 12 gives row 11. An empty string yields a reference with neither part, not
// a failure.
std::optional<CellRef> parse_ref(std::string_view s) {
    CellRef ref;
    std::size_t i = 0;
    std::uint64_t col = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
        // Tested at each letter, so the 64-bit value cannot overflow however long the text is.
        if (col > 0xFFFFFFFFu) return std::nullopt;
    }
    // At least one letter makes `col` 1 or more, so the subtraction cannot wrap.
    if (i > 0) ref.col = static_cast<std::uint32_t>(col - 1);
    if (i < s.size()) {
        auto row = parse_u32(s.substr(i));
        // Rows are written from 1. Zero is refused, as subtracting one from it would wrap.
        if (!row || *row == 0) return std::nullopt;
        ref.row = *row - 1;
    }
    return ref;
}

// The cells of a sheet part, from the XML parser's events or from the scanner's rows and
// cells; both go through the same steps below.
class SheetHandler : public xml::Handler, public sheet_scan::Events {
public:
    // With `visit`, the cells go there instead of into a range.
    SheetHandler(const Shared& shared, std::size_t bytes, std::size_t text_budget,
                 const CellVisitor* visit)
        : sink(text_budget, shared.text, visit, shared.workbook), shared_(shared), bytes_(bytes) {}
    CellSink sink;
    // Set when the scanner is to take over at <sheetData>.
    QuickBody body;

    void start(xml::Name name, const xml::Attrs& attrs) override {
        const auto local = name.local;
        if (local == "c") {
            start_cell(attrs);
        } else if (local == "v") {
            start_value();
        } else if (local == "t") {
            start_text();
        } else if (local == "is") {
            start_inline();
        } else if (local == "rPh") {
            // Counts how deep the parser is inside phonetic runs, whose <t> elements are reading
            // aids and not part of the cell's text.
            ++phonetic_;
        } else if (local == "row") {
            start_row(attrs);
        } else if (local == "dimension") {
            reserve(attrs.get("ref").value_or(""));
        } else if (local == "sheetData") {
            // No dimension: guess from the part's size (cells with row markup take about 32 bytes).
            if (!sink.reserved()) sink.reserve(bytes_ / 32, bytes_ / 15);
            // Also reached when the parser works alone, in which case body.parser was never set.
            body.started();
        }
    }

    void end(xml::Name name) override {
        const auto local = name.local;
        if (local == "v" || local == "t") {
            // Stops collecting but keeps `value_`, which is converted only at the end of the cell.
            capture_ = false;
        } else if (local == "c") {
            if (in_cell_) end_cell();
        } else if (local == "is") {
            in_is_ = false;
        } else if (local == "rPh") {
            --phonetic_;
        }
    }

    void text(std::string_view s) override {
        // Drops text outside the collected elements, such as a formula in <f>.
        if (!capture_) return;
        // Tested before appending, as the text of one element may arrive in several pieces.
        if (value_.size() + s.size() > held_bound_)
            return stop_past(part_, value_.size() + s.size(), held_bound_);
        value_ += s;
    }
    // One cell's text is held whole before it is handed on: within `bound` bytes.
    void bound_held(std::string_view part, std::uint64_t bound) {
        // Kept as a view, so the part's name has to outlive the handler.
        part_ = part;
        held_bound_ = bound;
    }

    // Returning false tells the scanner to stop, with the cause left in `error`.
    bool row(std::span<const sheet_scan::Attr> attrs) override {
        start_row(attrs);
        return !error;
    }

    // The events the parser gives for `<c>`, its value element and `</c>`.
    bool cell(std::span<const sheet_scan::Attr> attrs, sheet_scan::Content content,
              std::string_view s) override {
        start_cell(attrs);
        if (error) return false;
        if (content == sheet_scan::Content::Value) {
            start_value();
            text(s);
            capture_ = false;
        } else if (content == sheet_scan::Content::Inline) {
            // Stands in for <is><t>, so that the scanner's inline text passes the same conditions
            // as the parser's.
            start_inline();
            start_text();
            text(s);
            capture_ = false;
            in_is_ = false;
        }
        if (in_cell_) end_cell();
        return !error;
    }

private:
    // The smallest cell, <c><v>1</v></c>, takes 15 bytes.
    void reserve(std::string_view ref) {
        const auto colon = ref.find(':');
        if (colon == std::string_view::npos) return;
        const auto a = parse_ref(ref.substr(0, colon)), b = parse_ref(ref.substr(colon + 1));
        // A dimension that is incomplete or runs backwards is ignored, which leaves the guess at
        // <sheetData> to reserve the space.
        if (!a || !b || !a->row || !a->col || !b->row || !b->col || *b->row < *a->row ||
            *b->col < *a->col)
            return;
        // A1:C10 gives 10 * 3 = 30 cells. The dimension is only what the file claims, so the most
        // cells its size could hold is passed along with it.
        sink.reserve(std::uint64_t{*b->row - *a->row + 1} * (*b->col - *a->col + 1), bytes_ / 15);
    }

    void start_value() {
        if (in_cell_) {
            capture_ = true;
            value_.clear();
        }
    }
    void start_text() {
        if (in_is_ && phonetic_ == 0) capture_ = true;
    }
    void start_inline() {
        in_is_ = true;
        // Cleared once for the whole <is> and not for each <t>, so the runs of a rich string join
        // up: "ab" and "cd" give "abcd".
        value_.clear();
    }

    // Attributes as (local name, value) pairs, from the parser or the scanner.
    template <typename Attrs> void start_row(const Attrs& attrs) {
        std::optional<std::string_view> r;
        for (const auto& [name, value] : attrs) {
            if (name == "r") {
                r = value;
                break;
            }
        }
        if (r) {
            auto row = parse_u32(*r);
            // Rows are written from 1, so zero is refused before the subtraction could wrap.
            if (!row || *row == 0) return stop(fmt::format("bad row number {}", *r));
            row_ = *row - 1;
        } else {
            // A row without a number follows the one before it: after r="5", kept as 4, the next
            // is 5.
            row_ = next_row_;
        }
        next_row_ = row_ + 1;
        next_col_ = 0;
    }

    template <typename Attrs> void start_cell(const Attrs& attrs) {
        in_cell_ = true;
        value_.clear();
        cell_row_ = row_;
        cell_col_ = next_col_;
        // A cell without a `t` attribute is a number. The type is held as a string of its own
        // because end_cell needs it after the attributes are gone.
        type_copy_.assign("n");
        style_ = 0;
        std::optional<std::string_view> written;
        for (const auto& [name, value] : attrs) {
            if (name == "r") {
                auto ref = parse_ref(value);
                if (!ref) return stop(fmt::format("bad cell reference {}", value));
                // A half that is missing keeps the running position: "C" means column 2 of the
                // current row.
                if (ref->row) cell_row_ = *ref->row;
                if (ref->col) cell_col_ = *ref->col;
                written = value;
            } else if (name == "t") {
                type_copy_.assign(value);
            } else if (name == "s") {
                style_ = parse_u32(value).value_or(0);
            }
        }
        // Also a cell placed after the last column or in a row past the last one.
        if (!OOXML_LIMITS.holds(cell_row_, cell_col_))
            return stop(beyond_limits(
                written ? std::string(*written) : cell_name(cell_row_, cell_col_), OOXML_LIMITS));
        // A cell without a reference goes right of this one: after C3 it is D3. `row_` stays as it
        // was, even if the reference named another row.
        next_col_ = cell_col_ + 1;
    }

    void end_cell() {
        in_cell_ = false;
        Cell cell = Empty{};
        std::optional<std::string_view> shared_text;
        const std::string_view t = type_copy_;
        // Comes before the test for empty text, so an empty inline string stays a text cell and
        // does not become an empty one.
        if (t == "inlineStr") {
            cell = unescape_ooxml(std::move(value_));
        } else if (value_.empty()) {
            // No cached value: an empty cell.
        } else if (t == "s") {
            auto index = parse_u32(value_);
            if (!index || *index >= shared_.strings.size())
                return stop(fmt::format("shared string index {} out of range", value_));
            shared_text = shared_.strings[*index];
        } else if (t == "str") {
            cell = unescape_ooxml(std::move(value_));
        } else if (t == "b") {
            // Other text than these two spellings of false counts as true.
            cell = value_ != "0" && value_ != "false";
        } else if (t == "e") {
            auto e = error_from_text(value_);
            if (!e) return stop(fmt::format("unknown error value {}", value_));
            cell = *e;
        } else if (t == "d") {
            // Stays in its ISO form: neither the style nor the 1904 system is applied to it.
            cell = DateTimeIso{std::move(value_)};
        } else {
            // Takes "n" and also types not named above.
            double v = 0;
            const auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), v);
            // The number has to fill the whole text, so "12abc" fails and is not read as 12.
            if (ec != std::errc{} || end != value_.data() + value_.size())
                return stop(fmt::format("bad number {}", value_));
            if (shared_.styles.is_date(style_))
                cell = DateTime{shared_.date1904 ? v + DAYS_1900_TO_1904 : v};
            else
                cell = v;
        }
        // The text may have been moved out above. Clearing brings the string back to a known state
        // for the next cell.
        value_.clear();
        const bool added = shared_text ? sink.add_text(cell_row_, cell_col_, *shared_text)
                                       : sink.add(cell_row_, cell_col_, std::move(cell));
        if (!added)
            stop(sink.stopped()       ? "stopped"
                 : sink.over_budget() ? sink.past_text()
                                      : "too many cells");
    }

    const Shared& shared_;
    std::size_t bytes_;
    std::string_view part_;
    // No limit until bound_held is called, which both readers do before feeding the part.
    std::uint64_t held_bound_ = UINT64_MAX;
    // Positions from 0; the `next_` ones serve rows and cells that carry no reference.
    std::uint32_t row_ = 0, next_row_ = 0, next_col_ = 0;
    std::uint32_t cell_row_ = 0, cell_col_ = 0, style_ = 0;
    std::string type_copy_;
    std::string value_;
    bool in_cell_ = false, capture_ = false, in_is_ = false;
    int phonetic_ = 0;
};

ide_core::Result<Range> read_with_parser(const Zip& zip, std::string_view part,
                                         const Shared& shared, const ReadLimits& limits,
                                         const CellVisitor* visit) {
    SheetHandler handler(shared, zip.size(part), limits.sheet_text, visit);
    handler.bound_held(part, limits.part_bytes);
    xml::Parser parser(handler, SHEET_FORMAT);
    parser.bound_held(std::string(part), limits.part_bytes);
    ide_core::Status parsed;
    // A parse error makes the callback stop the reading, so `parsed` is looked at first: it holds
    // the real cause.
    auto read = zip.read_pieces(part, [&](std::string_view piece) {
        parsed = parser.feed(piece, false);
        return parsed.has_value();
    });
    if (!parsed) return std::unexpected(parsed.error());
    if (!read) return std::unexpected(read.error());
    // The empty last feed tells the parser that the input is over, so that a document cut short
    // can be reported.
    if (auto st = parser.feed({}, true); !st) return std::unexpected(st.error());
    return handler.sink.finish();
}

// The scanner reads the rows and cells inside <sheetData>.
std::optional<ide_core::Result<Range>> read_quick(const Zip& zip, std::string_view part,
                                                  const Shared& shared, const ReadLimits& limits,
                                                  const CellVisitor* visit) {
    // A handler of its own, so nothing half read here reaches the parser's later attempt except
    // cells already given to `visit`.
    SheetHandler handler(shared, zip.size(part), limits.sheet_text, visit);
    handler.bound_held(part, limits.part_bytes);
    xml::Parser parser(handler, SHEET_FORMAT);
    parser.bound_held(std::string(part), limits.part_bytes);
    // Has to be set before the part is fed, because the handler calls on `body` when it meets
    // <sheetData>.
    handler.body.parser = &parser;
    // Namespace prefixes may be declared before <sheetData>, in markup only the parser saw, so the
    // scanner asks it about them.
    sheet_scan::Scanner scanner(
        [&](std::string_view prefix) { return parser.prefix_bound(prefix); });
    const auto read = read_quick_part(
        zip, part, {"<sheetData", 2, limits.part_bytes}, parser, handler, SHEET_FORMAT,
        handler.body, [&](std::string_view text) { return scanner.scan(text, handler); });
    // Two different failures: an empty result asks for the parser to take over, while an error
    // inside is final and is not tried again.
    if (!read) return std::nullopt;
    if (!*read) return std::unexpected(read->error());
    return handler.sink.finish();
}

// A shared string table past the budget fails every sheet, before the part is read.
ide_core::Status within_budget(const Shared& shared, const ReadLimits& limits) {
    if (auto st = shared.within_strings_budget(SHEET_FORMAT); !st) return st;
    // The strings can be within their own budget and still exceed what one sheet may hold.
    if (shared.text > limits.sheet_text)
        return fail(SHEET_FORMAT, "{}", past_text_budget(limits.sheet_text));
    return {};
}

} // namespace

ide_core::Result<Range> read_xlsx_sheet(const Zip& zip, std::string_view part, const Shared& shared,
                                        SheetScan scan, const ReadLimits& limits) {
    if (auto st = within_budget(shared, limits); !st) return std::unexpected(st.error());
    if (scan != SheetScan::Parser) {
        // An error from the scanner is returned as well; only an empty result leads on to the
        // parser.
        if (auto quick = read_quick(zip, part, shared, limits, nullptr)) return std::move(*quick);
        if (scan == SheetScan::QuickOnly)
            return fail(SHEET_FORMAT, "sheet part {} needs the XML parser", part);
    }
    return read_with_parser(zip, part, shared, limits, nullptr);
}

ide_core::Result<bool> each_xlsx_sheet_cell(const Zip& zip, std::string_view part,
                                            const Shared& shared, SheetScan scan,
                                            const ReadLimits& limits, const CellVisitor& visit) {
    if (auto st = within_budget(shared, limits); !st) return std::unexpected(st.error());
    // When the parser takes over from the scanner, it reads the part again from its start and
    // gives first the cells the scanner already handed on: those are passed over.
    std::size_t handed = 0, again = 0;
    // Kept apart from the errors, since a visitor's stop also comes back from the readers as a
    // failure.
    bool stopped = false;
    const CellVisitor counted = [&](const StoredCell& cell) {
        // If the scanner handed on 100 cells before giving up, the parser's first 100 are dropped
        // and the 101st is the next one visited. This relies on both readers giving the same cells
        // in the same order.
        if (again > 0) {
            --again;
            return true;
        }
        ++handed;
        stopped = !visit(cell);
        return !stopped;
    };
    if (scan != SheetScan::Parser) {
        if (auto quick = read_quick(zip, part, shared, limits, &counted)) {
            // Tested before the error, so a stop the visitor asked for returns false and is not
            // reported as a failure.
            if (stopped) return false;
            if (!*quick) return std::unexpected(quick->error());
            return true;
        }
        if (scan == SheetScan::QuickOnly)
            return fail(SHEET_FORMAT, "sheet part {} needs the XML parser", part);
    }
    // Set only now: during the scan it has to be 0, or cells would be skipped on their first pass.
    again = handed;
    auto read = read_with_parser(zip, part, shared, limits, &counted);
    if (stopped) return false;
    if (!read) return std::unexpected(read.error());
    return true;
}

} // namespace ide_workbook::detail
