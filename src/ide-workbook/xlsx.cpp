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
    struct Sheet {
        std::string name, rel_id;
    };
    std::vector<Sheet> sheets;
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
// table is not wanted.
class SharedStringsHandler : public xml::Handler {
public:
    explicit SharedStringsHandler(std::size_t budget) : budget_(budget) {}
    std::vector<std::string> strings;
    std::size_t bytes = 0;
    bool over_budget() const { return bytes > budget_; }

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
            strings.push_back(unescape_ooxml(std::move(current_)));
            current_ = {};
            in_si_ = false;
            bytes += strings.back().size();
            if (over_budget()) stop("the shared strings pass the budget");
        } else if (name.local == "rPh") {
            --phonetic_;
        } else if (name.local == "t") {
            in_t_ = false;
        }
    }
    void text(std::string_view s) override {
        if (!in_t_) return;
        // Escapes only shorten a string, so one past the budget here is past it.
        if (s.size() > budget_ - std::min(budget_, bytes + current_.size())) {
            bytes = budget_ + 1;
            return stop("the shared strings pass the budget");
        }
        current_ += s;
    }

private:
    std::size_t budget_;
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
        if (auto st = pkg_.open(std::move(bytes), "xl/workbook.xml", FORMAT); !st) return st;
        if (pkg_.main.ends_with(".bin")) return fail(FORMAT, "the workbook part is binary (xlsb)");
        auto text = pkg_.zip.read(pkg_.main);
        if (!text) return std::unexpected(text.error());
        WorkbookHandler book;
        if (auto st = xml::parse(*text, book, FORMAT); !st) return st;
        for (auto& sheet : book.sheets)
            if (auto st = pkg_.add_sheet(std::move(sheet.name), sheet.rel_id); !st) return st;
        pkg_.shared.date1904 = book.date1904;

        auto strings = pkg_.related("sharedStrings", "sharedStrings.xml");
        if (!strings) return std::unexpected(strings.error());
        if (*strings) {
            pkg_.shared.part_bytes = (*strings)->size();
            SharedStringsHandler handler(limits_.sheet_text);
            if (auto st = xml::parse(**strings, handler, FORMAT); !st && !handler.over_budget())
                return st;
            pkg_.shared.text = handler.bytes;
            if (!handler.over_budget()) pkg_.shared.strings = std::move(handler.strings);
        }
        auto styles = pkg_.related("styles", "styles.xml");
        if (!styles) return std::unexpected(styles.error());
        if (*styles) {
            StylesHandler handler;
            if (auto st = xml::parse(**styles, handler, FORMAT); !st) return st;
            pkg_.shared.styles = std::move(handler.styles);
        }
        pkg_.shared.styles.finish();
        return {};
    }

    Format format() const override { return Format::Xlsx; }
    const std::vector<std::string>& sheet_names() const override { return pkg_.names; }
    std::uint64_t inflated_bytes() const override { return pkg_.inflated_bytes(); }

    ide_core::Result<Range> range(std::size_t index) const override {
        auto part = pkg_.sheet_part(index);
        if (!part) return std::unexpected(part.error());
        return read_xlsx_sheet(pkg_.zip, *part, pkg_.shared, scan_, limits_);
    }

    ide_core::Result<bool> each_cell(std::size_t index, const CellVisitor& visit) const override {
        auto part = pkg_.sheet_part(index);
        if (!part) return std::unexpected(part.error());
        return each_xlsx_sheet_cell(pkg_.zip, *part, pkg_.shared, scan_, limits_, visit);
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
