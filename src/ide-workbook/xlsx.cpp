// Office Open XML workbooks (xlsx, xlsm, xlam): the workbook part found through the package
// relationships, sheets through relative or absolute targets, shared strings, cell styles
// for dates, and each sheet's cells read when its range is asked for.

#include "ide-workbook/ooxml.hpp"
#include "ide-workbook/reader.hpp"
#include "ide-workbook/xlsx_sheet.hpp"
#include "ide-workbook/xml.hpp"
#include "ide-workbook/zip.hpp"

namespace ide_workbook::detail {

namespace {

constexpr std::string_view FORMAT = "xlsx";

bool truthy(std::string_view s) {
    return s == "1" || s == "true";
}

class WorkbookHandler : public xml::Handler {
public:
    std::vector<Package::Listed> sheets;
    bool date1904 = false;

    void start(xml::Name name, const xml::Attrs& attrs) override {
        if (name.local == "sheet") {
            if (sheets.size() >= MAX_SHEETS) return stop("too many sheets");
            sheets.push_back({std::string(attrs.get("name").value_or("")),
                              std::string(attrs.get("id").value_or(""))});
        } else if (name.local == "workbookPr") {
            date1904 = truthy(attrs.get("date1904").value_or(""));
        }
    }
    void end(xml::Name) override {}
};

// Stops once the strings pass `budget` bytes: every sheet fails then, and the rest of the
// table is not wanted. What the strings take to hold is charged to the workbook's budget as
// they are read; past it, the rest is not wanted either. One string longer than `held_bound`
// fails the workbook.
class SharedStringsHandler : public xml::Handler {
public:
    SharedStringsHandler(std::size_t budget, Budget& workbook, std::string_view part,
                         std::uint64_t held_bound)
        : budget_(budget), held_(workbook), part_(part), held_bound_(held_bound) {}
    SharedStrings strings;
    std::size_t bytes = 0;
    bool past_workbook = false;
    bool over_budget() const { return bytes > budget_ || past_workbook; }

    void start(xml::Name name, const xml::Attrs&) override {
        if (name.local == "si") {
            current_.clear();
            in_si_ = true;
        } else if (name.local == "rPh") {
            ++phonetic_;
        } else if (name.local == "t" && in_si_ && phonetic_ == 0) {
            in_t_ = true;
        }
    }
    void end(xml::Name name) override {
        if (name.local == "si") {
            const std::string text = unescape_ooxml(std::move(current_));
            strings.add(text);
            current_ = {};
            in_si_ = false;
            bytes += text.size();
            if (!held_.update(strings.held())) past_workbook = true;
            if (over_budget()) stop("the shared strings pass the budget");
        } else if (name.local == "rPh") {
            --phonetic_;
        } else if (name.local == "t") {
            in_t_ = false;
        }
    }
    void text(std::string_view s) override {
        if (!in_t_) return;
        if (current_.size() + s.size() > held_bound_)
            return stop_past(part_, current_.size() + s.size(), held_bound_);
        // Escapes only shorten a string, so one past the budget here is past it.
        if (s.size() > budget_ - std::min(budget_, bytes + current_.size())) {
            bytes = budget_ + 1;
            return stop("the shared strings pass the budget");
        }
        current_ += s;
    }

private:
    std::size_t budget_;
    HeldCharge held_;
    std::string_view part_;
    std::uint64_t held_bound_;
    std::string current_;
    bool in_si_ = false, in_t_ = false;
    int phonetic_ = 0;
};

class StylesHandler : public xml::Handler {
public:
    DateStyles styles;

    void start(xml::Name name, const xml::Attrs& attrs) override {
        if (name.local == "cellXfs") {
            in_xfs_ = true;
        } else if (name.local == "xf" && in_xfs_) {
            styles.add_xf(parse_u32(attrs.get("numFmtId").value_or("0")).value_or(0));
        } else if (name.local == "numFmt") {
            if (auto id = parse_u32(attrs.get("numFmtId").value_or("")))
                styles.add_format(*id, attrs.get("formatCode").value_or(""));
        }
    }
    void end(xml::Name name) override {
        if (name.local == "cellXfs") in_xfs_ = false;
    }

private:
    bool in_xfs_ = false;
};

class XlsxReader : public Reader {
public:
    XlsxReader(SheetScan scan, const ReadLimits& limits) : scan_(scan), limits_(limits) {}

    ide_core::Status load(std::string bytes) {
        pkg_.shared.workbook = &budget();
        if (auto st = pkg_.open(std::move(bytes), "xl/workbook.xml", FORMAT, limits_.part_bytes);
            !st)
            return st;
        if (pkg_.main.ends_with(".bin")) return fail(FORMAT, "the workbook part is binary (xlsb)");
        WorkbookHandler book;
        if (auto st = pkg_.parse(pkg_.main, book, true); !st) return st;
        if (auto st = pkg_.add_sheets(std::move(book.sheets)); !st) return st;
        pkg_.shared.date1904 = book.date1904;

        const auto strings = pkg_.related("sharedStrings", "sharedStrings.xml");
        if (strings) pkg_.shared.part_bytes = pkg_.zip.size(*strings);
        grow_budget(limits_);
        HeldCharge held(budget());
        held.update(pkg_.held());
        if (strings) {
            SharedStringsHandler handler(pkg_.sheet_limits(limits_, std::nullopt).sheet_text,
                                         budget(), *strings, limits_.part_bytes);
            if (auto st = pkg_.parse(*strings, handler, false); !st && !handler.over_budget())
                return st;
            pkg_.shared.text = handler.bytes;
            if (!handler.over_budget()) {
                handler.strings.shrink();
                pkg_.shared.strings = std::move(handler.strings);
            }
        }
        if (const auto styles = pkg_.related("styles", "styles.xml")) {
            StylesHandler handler;
            if (auto st = pkg_.parse(*styles, handler, true); !st) return st;
            pkg_.shared.styles = std::move(handler.styles);
        }
        pkg_.shared.styles.finish();
        held.update(pkg_.held());
        return {};
    }

    Format format() const override { return Format::Xlsx; }
    const std::vector<std::string>& sheet_names() const override { return pkg_.names; }
    std::uint64_t inflated_bytes() const override { return pkg_.inflated_bytes(); }

    ide_core::Result<Range> range(std::size_t index) const override {
        auto part = pkg_.sheet_part(index);
        if (!part) return std::unexpected(part.error());
        return read_xlsx_sheet(pkg_.zip, *part, pkg_.shared, scan_,
                               pkg_.sheet_limits(limits_, *part));
    }

    ide_core::Result<bool> each_cell(std::size_t index, const CellVisitor& visit) const override {
        auto part = pkg_.sheet_part(index);
        if (!part) return std::unexpected(part.error());
        return each_xlsx_sheet_cell(pkg_.zip, *part, pkg_.shared, scan_,
                                    pkg_.sheet_limits(limits_, *part), visit);
    }

    ide_core::Result<SheetSource> source(std::size_t index) const override {
        auto part = pkg_.sheet_part(index);
        if (!part) return std::unexpected(part.error());
        return SheetSource{std::string(*part), pkg_.zip.size(*part)};
    }

private:
    SheetScan scan_;
    ReadLimits limits_;
    Package pkg_;
};

} // namespace

Opened open_xlsx(std::string bytes, SheetScan scan, const ReadLimits& limits) {
    auto reader = std::make_unique<XlsxReader>(scan, limits);
    if (auto st = reader->load(std::move(bytes)); !st) return std::unexpected(st.error());
    return reader;
}

} // namespace ide_workbook::detail
