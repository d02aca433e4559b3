/*
 * Reads a workbook's shared strings into one list, by a quick scanner where it can and by the XML
 * parser otherwise. Both feed the same handler: the parser through start, end and text events that
 * build up an entry, the scanner with whole entries. Both end in `add_entry`, which decodes
 * escapes, counts bytes and charges the workbook's budget. When the scanner gives up, its
 * handler's charge is released and the part is read again from the start with a new handler, so
 * nothing is counted twice.
 */
#include "ide-workbook/xlsx_strings.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "ide-workbook/ooxml.hpp"
#include "ide-workbook/quick_part.hpp"
#include "ide-workbook/sheet_scan.hpp"
#include "ide-workbook/xml.hpp"

namespace ide_workbook::detail {

namespace {

// The entries from the parser's events, or whole from the scanner; both end in `add_entry`.
class SharedStringsHandler : public xml::Handler, public sheet_scan::StringEvents {
public:
    SharedStringsHandler(std::size_t budget, Budget& workbook, std::string_view part,
                         std::uint64_t held_bound)
        : budget_(budget), held_(workbook), part_(part), held_bound_(held_bound) {}
    SharedStrings strings;
    std::size_t bytes = 0;
    bool past_workbook = false;
    // A total equal to the budget still fits.
    bool over_budget() const { return bytes > budget_ || past_workbook; }
    // Set when the scanner is to take over at <sst>.
    QuickBody body;

    // Text counts only in a <t> inside an entry and outside phonetic runs, so the texts of rich
    // runs join into one string.
    void start(xml::Name name, const xml::Attrs&) override {
        if (name.local == "si") {
            current_.clear();
            in_si_ = true;
        } else if (name.local == "rPh") {
            ++phonetic_;
        } else if (name.local == "t" && in_si_ && phonetic_ == 0) {
            in_t_ = true;
        } else if (name.local == "sst") {
            body.started();
        }
    }
    void end(xml::Name name) override {
        if (name.local == "si") {
            // Added even when no text came: cells refer to strings by position, so <si/> must take
            // an index.
            add_entry(current_);
            current_ = {};
            in_si_ = false;
        } else if (name.local == "rPh") {
            --phonetic_;
        } else if (name.local == "t") {
            in_t_ = false;
        }
    }
    void text(std::string_view s) override {
        if (!in_t_) return;
        // Checked before appending, as the text of one entry can arrive in several pieces.
        if (current_.size() + s.size() > held_bound_)
            return stop_past(part_, current_.size() + s.size(), held_bound_);
        if (!within_budget(current_.size() + s.size())) return;
        current_ += s;
    }

    // The scanner's entries are within `held_bound` (a longer one is left to the parser,
    // which tells how far it went), so only the budget is left to check.
    bool entry(std::string_view text) override {
        if (!text.empty() && !within_budget(text.size())) return false;
        add_entry(text);
        return !error;
    }

    // What a quick read that the parser takes over charged.
    void release() { held_.update(0); }

private:
    // Escapes only shorten a string, so one past the budget here is past it.
    bool within_budget(std::size_t entry) {
        // Written as a subtraction that cannot wrap: budget 15 with 10 bytes read leaves 5.
        if (entry <= budget_ - std::min(budget_, bytes)) return true;
        // The refused string is never added, so the count is set past the budget for `over_budget`
        // to report it.
        bytes = budget_ + 1;
        stop("the shared strings pass the budget");
        return false;
    }

    void add_entry(std::string_view raw) {
        std::size_t size = raw.size();
        // Without "_x" there is no escape to decode, which saves a copy.
        if (raw.find("_x") == std::string_view::npos) {
            strings.add(raw);
        } else {
            const std::string text = unescape_ooxml(std::string(raw));
            strings.add(text);
            // The decoded length counts: _x0041_ is seven bytes here but one in the string.
            size = text.size();
        }
        bytes += size;
        // Passes the total held so far, not the entry's share.
        if (!held_.update(strings.held())) past_workbook = true;
        if (over_budget()) stop("the shared strings pass the budget");
    }

    std::size_t budget_;
    HeldCharge held_;
    std::string_view part_;
    std::uint64_t held_bound_;
    std::string current_;
    bool in_si_ = false, in_t_ = false;
    // A depth and not a flag, so nested phonetic runs end with the outermost.
    int phonetic_ = 0;
};

StringsRead finish(SharedStringsHandler& handler) {
    StringsRead out;
    out.bytes = handler.bytes;
    out.over_budget = handler.over_budget();
    if (!out.over_budget)
        out.strings = std::move(handler.strings);
    else
        handler.release(); // dropped: what they held is free again
    return out;
}

} // namespace

ide_core::Result<StringsRead> read_shared_strings(const Zip& zip, std::string_view part,
                                                  std::string_view format, std::size_t budget,
                                                  Budget& workbook, std::uint64_t held_bound,
                                                  SheetScan scan) {
    if (scan != SheetScan::Parser) {
        SharedStringsHandler handler(budget, workbook, part, held_bound);
        xml::Parser parser(handler, format);
        parser.bound_held(std::string(part), held_bound);
        handler.body.parser = &parser;
        sheet_scan::StringsScanner scanner(
            [&](std::string_view prefix) { return parser.prefix_bound(prefix); },
            static_cast<std::size_t>(std::min<std::uint64_t>(held_bound, SIZE_MAX)));
        const auto read = read_quick_part(
            zip, part, {"<sst", 1, held_bound}, parser, handler, format, handler.body,
            [&](std::string_view text) { return scanner.scan(text, handler); });
        if (read) {
            // A stop for the budget also ends the read with an error, but it is a result for the
            // caller and goes to `finish`.
            if (!*read && !handler.over_budget()) return std::unexpected(read->error());
            return finish(handler);
        }
        // Comes before both ways on, so neither the error below nor the second read carries the
        // abandoned charge.
        handler.release();
        if (scan == SheetScan::QuickOnly)
            return fail(format, "shared strings part {} needs the XML parser", part);
    }
    SharedStringsHandler handler(budget, workbook, part, held_bound);
    if (auto st = xml::parse_entry(zip, part, handler, format, held_bound);
        !st && !handler.over_budget())
        return std::unexpected(st.error());
    return finish(handler);
}

} // namespace ide_workbook::detail
