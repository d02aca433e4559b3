// Office Open XML workbooks (xlsx, xlsm, xlam): the workbook part found through the package
// relationships, sheets through relative or absolute targets, shared strings, cell styles
// for dates, and each sheet's cells read when its range is asked for.

#include <charconv>

#include "ide-workbook/ooxml.hpp"
#include "ide-workbook/reader.hpp"
#include "ide-workbook/xml.hpp"
#include "ide-workbook/zip.hpp"

namespace ide_workbook::detail {

namespace {

constexpr std::string_view FORMAT = "xlsx";

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool truthy(std::string_view s) { return s == "1" || s == "true"; }

// "B12" -> column 1, row 11; either part may be missing.
struct CellRef {
    std::optional<std::uint32_t> row, col;
};
std::optional<CellRef> parse_ref(std::string_view s) {
    CellRef ref;
    std::size_t i = 0;
    std::uint64_t col = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
        if (col > 0xFFFFFFFFu) return std::nullopt;
    }
    if (i > 0) ref.col = static_cast<std::uint32_t>(col - 1);
    if (i < s.size()) {
        auto row = parse_u32(s.substr(i));
        if (!row || *row == 0) return std::nullopt;
        ref.row = *row - 1;
    }
    return ref;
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

class SharedStringsHandler : public xml::Handler {
public:
    std::vector<std::string> strings;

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
        } else if (name.local == "rPh") {
            --phonetic_;
        } else if (name.local == "t") {
            in_t_ = false;
        }
    }
    void text(std::string_view s) override {
        if (in_t_) current_ += s;
    }

private:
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

class SheetHandler : public xml::Handler {
public:
    SheetHandler(const Shared& shared, std::size_t bytes) : shared_(shared), bytes_(bytes) {}
    CellSink sink;

    void start(xml::Name name, const xml::Attrs& attrs) override {
        const auto local = name.local;
        if (local == "c") {
            start_cell(attrs);
        } else if (local == "v") {
            if (in_cell_) {
                capture_ = true;
                value_.clear();
            }
        } else if (local == "t") {
            if (in_is_ && phonetic_ == 0) capture_ = true;
        } else if (local == "is") {
            in_is_ = true;
            value_.clear();
        } else if (local == "rPh") {
            ++phonetic_;
        } else if (local == "row") {
            start_row(attrs);
        } else if (local == "dimension") {
            reserve(attrs.get("ref").value_or(""));
        } else if (local == "sheetData" && !sink.reserved()) {
            // No dimension: guess from the part's size (cells with row markup take about 32 bytes).
            sink.reserve(bytes_ / 32, bytes_ / 15);
        }
    }

    void end(xml::Name name) override {
        const auto local = name.local;
        if (local == "v" || local == "t") {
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
        if (capture_) value_ += s;
    }

private:
    // The smallest cell, <c><v>1</v></c>, takes 15 bytes.
    void reserve(std::string_view ref) {
        const auto colon = ref.find(':');
        if (colon == std::string_view::npos) return;
        const auto a = parse_ref(ref.substr(0, colon)), b = parse_ref(ref.substr(colon + 1));
        if (!a || !b || !a->row || !a->col || !b->row || !b->col || *b->row < *a->row || *b->col < *a->col) return;
        sink.reserve(std::uint64_t{*b->row - *a->row + 1} * (*b->col - *a->col + 1), bytes_ / 15);
    }

    void start_row(const xml::Attrs& attrs) {
        if (auto r = attrs.get("r")) {
            auto row = parse_u32(*r);
            if (!row || *row == 0) return stop(fmt::format("bad row number {}", *r));
            row_ = *row - 1;
        } else {
            row_ = next_row_;
        }
        next_row_ = row_ + 1;
        next_col_ = 0;
    }

    void start_cell(const xml::Attrs& attrs) {
        in_cell_ = true;
        value_.clear();
        cell_row_ = row_;
        cell_col_ = next_col_;
        type_copy_.assign("n");
        style_ = 0;
        for (const auto& [name, value] : attrs) {
            if (name == "r") {
                auto ref = parse_ref(value);
                if (!ref) return stop(fmt::format("bad cell reference {}", value));
                if (ref->row) cell_row_ = *ref->row;
                if (ref->col) cell_col_ = *ref->col;
            } else if (name == "t") {
                type_copy_.assign(value);
            } else if (name == "s") {
                style_ = parse_u32(value).value_or(0);
            }
        }
        next_col_ = cell_col_ + 1;
    }

    void end_cell() {
        in_cell_ = false;
        Cell cell = Empty{};
        const std::string_view t = type_copy_;
        if (t == "inlineStr") {
            cell = unescape_ooxml(std::move(value_));
        } else if (value_.empty()) {
            // No cached value: an empty cell.
        } else if (t == "s") {
            auto index = parse_u32(value_);
            if (!index || *index >= shared_.strings.size())
                return stop(fmt::format("shared string index {} out of range", value_));
            cell = shared_.strings[*index];
        } else if (t == "str") {
            cell = unescape_ooxml(std::move(value_));
        } else if (t == "b") {
            cell = value_ != "0" && value_ != "false";
        } else if (t == "e") {
            auto e = error_from_text(value_);
            if (!e) return stop(fmt::format("unknown error value {}", value_));
            cell = *e;
        } else if (t == "d") {
            cell = DateTimeIso{std::move(value_)};
        } else {
            double v = 0;
            const auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), v);
            if (ec != std::errc{} || end != value_.data() + value_.size())
                return stop(fmt::format("bad number {}", value_));
            if (shared_.styles.is_date(style_))
                cell = DateTime{shared_.date1904 ? v + DAYS_1900_TO_1904 : v};
            else
                cell = v;
        }
        value_.clear();
        if (!sink.add(cell_row_, cell_col_, std::move(cell))) stop("too many cells");
    }

    const Shared& shared_;
    std::size_t bytes_;
    std::uint32_t row_ = 0, next_row_ = 0, next_col_ = 0;
    std::uint32_t cell_row_ = 0, cell_col_ = 0, style_ = 0;
    std::string type_copy_;
    std::string value_;
    bool in_cell_ = false, capture_ = false, in_is_ = false;
    int phonetic_ = 0;
};

class XlsxReader : public Reader {
public:
    ide_core::Status load(std::string bytes) {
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
            SharedStringsHandler handler;
            if (auto st = xml::parse(**strings, handler, FORMAT); !st) return st;
            pkg_.shared.strings = std::move(handler.strings);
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

    ide_core::Result<Range> range(std::size_t index) const override {
        auto part = pkg_.sheet_part(index);
        if (!part) return std::unexpected(part.error());
        // Streamed: the sheet's XML is parsed as it inflates, never held whole.
        SheetHandler handler(pkg_.shared, pkg_.zip.size(*part));
        xml::Parser parser(handler, FORMAT);
        ide_core::Status parsed;
        auto read = pkg_.zip.read_pieces(*part, [&](std::string_view piece) {
            parsed = parser.feed(piece, false);
            return parsed.has_value();
        });
        if (!parsed) return std::unexpected(parsed.error());
        if (!read) return std::unexpected(read.error());
        if (auto st = parser.feed({}, true); !st) return std::unexpected(st.error());
        return handler.sink.finish();
    }

private:
    Package pkg_;
};

}  // namespace

Opened open_xlsx(std::string bytes) {
    auto reader = std::make_unique<XlsxReader>();
    if (auto st = reader->load(std::move(bytes)); !st) return std::unexpected(st.error());
    return reader;
}

}  // namespace ide_workbook::detail
