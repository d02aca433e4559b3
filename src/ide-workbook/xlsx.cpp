// Office Open XML workbooks (xlsx, xlsm, xlam): the workbook part found through the package
// relationships, sheets through relative or absolute targets, shared strings (xlsx_strings),
// cell styles for dates, and each sheet's cells read when its range is asked for.

#include "ide-workbook/ooxml.hpp"
#include "ide-workbook/reader.hpp"
#include "ide-workbook/xlsx_sheet.hpp"
#include "ide-workbook/xlsx_strings.hpp"
#include "ide-workbook/xml.hpp"
#include "ide-workbook/zip.hpp"

namespace ide_workbook::detail {

namespace {

constexpr std::string_view FORMAT = "xlsx";

// The two true spellings of an XML boolean. Other text counts as false, including the empty string
// that stands in for a missing attribute.
bool truthy(std::string_view s) {
    return s == "1" || s == "true";
}

// Matches on local names, so the namespace prefix a producer chose makes no difference. The
// relationship attribute r:id is found as "id" for the same reason.
class WorkbookHandler : public xml::Handler {
public:
    std::vector<Package::Listed> sheets;
    bool date1904 = false;

    void start(xml::Name name, const xml::Attrs& attrs) override {
        if (name.local == "sheet") {
            // Tested before adding, so the list never grows past MAX_SHEETS.
            if (sheets.size() >= MAX_SHEETS) return stop("too many sheets");
            sheets.push_back({std::string(attrs.get("name").value_or("")),
                              std::string(attrs.get("id").value_or(""))});
        } else if (name.local == "workbookPr") {
            date1904 = truthy(attrs.get("date1904").value_or(""));
        }
    }
    void end(xml::Name) override {}
};

class StylesHandler : public xml::Handler {
public:
    DateStyles styles;

    void start(xml::Name name, const xml::Attrs& attrs) override {
        if (name.local == "cellXfs") {
            // `xf` elements also occur under cellStyleXfs. A cell's `s` attribute is a position in
            // cellXfs, so counting the others would shift the styles.
            in_xfs_ = true;
        } else if (name.local == "xf" && in_xfs_) {
            // A missing or unreadable id becomes 0, yet the entry is still added: the positions of
            // the later ones depend on it.
            styles.add_xf(parse_u32(attrs.get("numFmtId").value_or("0")).value_or(0));
        } else if (name.local == "numFmt") {
            // A format without a readable id is passed over, since no style could refer to it.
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

// load() must succeed before the other methods are used. It fills `pkg_` with names, strings and
// styles, while the sheets themselves are read anew on each request.
class XlsxReader : public Reader {
public:
    XlsxReader(SheetScan scan, const ReadLimits& limits) : scan_(scan), limits_(limits) {}

    ide_core::Status load(std::string bytes) {
        // The sheet code is handed only `pkg_.shared`, so this pointer is how its sink reaches the
        // workbook's budget.
        pkg_.shared.workbook = &budget();
        if (auto st = pkg_.open(std::move(bytes), "xl/workbook.xml", FORMAT, limits_); !st)
            return st;
        // The counterpart of the test in XlsbReader::load, which accepts only a main part ending
        // in .bin.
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
            // The most bytes the table's text may take. It also tells below which of the two
            // budgets was passed.
            const std::uint64_t most = pkg_.strings_budget(limits_, *strings);
            auto read = read_shared_strings(pkg_.zip, *strings, FORMAT, most, budget(),
                                            limits_.part_bytes, scan_);
            if (!read) return std::unexpected(read.error());
            // Recorded even when the table is left off, since the sheet code compares it with its
            // own text limit.
            pkg_.shared.text = read->bytes;
            // Left off at their own budget or at the workbook's: either way no sheet is read.
            if (read->over_budget)
                pkg_.shared.strings_past = read->bytes > most ? most : budget().bound();
            else
                pkg_.shared.strings = std::move(read->strings);
        }
        if (const auto styles = pkg_.related("styles", "styles.xml")) {
            StylesHandler handler;
            if (auto st = pkg_.parse(*styles, handler, true); !st) return st;
            pkg_.shared.styles = std::move(handler.styles);
        }
        // Also runs for a workbook without a styles part, after whatever styles there are have
        // been moved in.
        pkg_.shared.styles.finish();
        // Charged anew, now that the strings and styles are in place.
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

    // Gives false when the visitor stopped the reading and true when the cells were all handed on.
    // Failures come back as errors.
    ide_core::Result<bool> each_cell(std::size_t index, const CellVisitor& visit) const override {
        auto part = pkg_.sheet_part(index);
        if (!part) return std::unexpected(part.error());
        return each_xlsx_sheet_cell(pkg_.zip, *part, pkg_.shared, scan_,
                                    pkg_.sheet_limits(limits_, *part), visit);
    }

    // Tells which part the sheet comes from and the size the package gives for it, without reading
    // the part.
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
    // A reader whose load failed is dropped here, so callers only ever get a loaded one.
    if (auto st = reader->load(std::move(bytes)); !st) return std::unexpected(st.error());
    return reader;
}

} // namespace ide_workbook::detail
