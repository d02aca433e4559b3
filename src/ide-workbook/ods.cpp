// OpenDocument spreadsheets (ods): content.xml read once at open into every sheet's cells.
// Repeated rows and columns that hold values are written out (up to the cell cap); repeated
// empty ones only move the position, so they stay sparse.

#include <charconv>

#include "ide-workbook/reader.hpp"
#include "ide-workbook/xml.hpp"
#include "ide-workbook/zip.hpp"

namespace ide_workbook::detail {

namespace {

constexpr std::string_view ODS_FORMAT = "ods";
constexpr std::string_view NS_TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view NS_OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view NS_TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view NS_CALCEXT =
    "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";
constexpr std::string_view MIMETYPE = "application/vnd.oasis.opendocument.spreadsheet";
// Longest run of spaces one <text:s> may stand for.
constexpr std::uint32_t MAX_SPACES = 1024;

// Rows and columns are numbered up to this one.
constexpr std::uint64_t LAST_POSITION = 0xFFFFFFFFu;

// A run's length; nullopt when it does not fit in 64 bits. A count that is not a number, or
// 0, stands for one.
std::optional<std::uint64_t> repeat(const xml::Attrs& attrs, std::string_view name) {
    std::uint64_t n = 1;
    if (auto v = attrs.get(NS_TABLE, name)) {
        const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
        if (ec == std::errc::result_out_of_range) return std::nullopt;
        if (ec != std::errc{} || n == 0) n = 1;
    }
    return n;
}

// Position `at` + `offset` is a row or column number; neither wraps.
bool in_range(std::uint64_t at, std::uint64_t offset) {
    return at <= LAST_POSITION && offset <= LAST_POSITION - at;
}

// Past the last position nothing more can be placed, so a position saturates there.
std::uint64_t advance(std::uint64_t at, std::uint64_t n) {
    return n > UINT64_MAX - at ? UINT64_MAX : at + n;
}

struct Sheet {
    std::string name;
    std::optional<Range> range;
    std::string error;
};

class ContentHandler : public xml::Handler {
public:
    std::vector<Sheet> sheets;

    void start(xml::Name name, const xml::Attrs& attrs) override {
        if (name.ns == NS_TABLE) {
            if (name.local == "table") {
                if (++table_depth_ == 1) {
                    if (sheets.size() >= MAX_SHEETS) return stop("too many sheets");
                    sheets.push_back(
                        {std::string(attrs.get(NS_TABLE, "name").value_or("")), {}, {}});
                    sink_ = CellSink();
                    row_ = 0;
                    repeated_ = 0;
                    failed_ = false;
                }
            } else if (table_depth_ != 1) {
                return;
            } else if (name.local == "table-row") {
                const auto n = repeat(attrs, "number-rows-repeated");
                if (!n) fail_sheet("row number out of range");
                row_repeat_ = n.value_or(1);
                row_cells_.clear();
                col_ = 0;
            } else if (name.local == "table-cell" || name.local == "covered-table-cell") {
                start_cell(attrs);
            }
        } else if (in_cell_) {
            if (name.ns == NS_OFFICE && name.local == "annotation") {
                ++annotation_;
            } else if (annotation_ == 0 && name.ns == NS_TEXT) {
                if (name.local == "p") {
                    if (paragraphs_++ > 0) text_ += '\n';
                    ++in_p_;
                } else if (in_p_ > 0 && name.local == "s") {
                    std::uint32_t n = 1;
                    if (auto c = attrs.get(NS_TEXT, "c"))
                        std::from_chars(c->data(), c->data() + c->size(), n);
                    text_.append(std::min(n, MAX_SPACES), ' ');
                } else if (in_p_ > 0 && name.local == "tab") {
                    text_ += '\t';
                } else if (in_p_ > 0 && name.local == "line-break") {
                    text_ += '\n';
                }
            }
        }
    }

    void end(xml::Name name) override {
        if (name.ns == NS_TABLE) {
            if (name.local == "table") {
                if (table_depth_-- == 1 && !failed_) sheets.back().range = sink_.finish();
            } else if (table_depth_ != 1) {
                return;
            } else if (name.local == "table-row") {
                end_row();
            } else if (name.local == "table-cell" || name.local == "covered-table-cell") {
                end_cell();
            }
        } else if (in_cell_) {
            if (name.ns == NS_OFFICE && name.local == "annotation") {
                --annotation_;
            } else if (annotation_ == 0 && name.ns == NS_TEXT && name.local == "p") {
                --in_p_;
            }
        }
    }

    void text(std::string_view s) override {
        if (in_cell_ && in_p_ > 0 && annotation_ == 0) text_ += s;
    }

private:
    void start_cell(const xml::Attrs& attrs) {
        in_cell_ = true;
        text_.clear();
        paragraphs_ = in_p_ = annotation_ = 0;
        const auto n = repeat(attrs, "number-columns-repeated");
        if (!n) fail_sheet("column number out of range");
        col_repeat_ = n.value_or(1);
        value_ = Empty{};
        need_text_ = false;
        const auto type = attrs.get(NS_OFFICE, "value-type").value_or("");
        if (attrs.get(NS_CALCEXT, "value-type").value_or("") == "error") {
            error_ = true;
            need_text_ = true;
        } else if (type == "float" || type == "percentage" || type == "currency") {
            const auto v = attrs.get(NS_OFFICE, "value").value_or("");
            double d = 0;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
            if (ec == std::errc{} && end == v.data() + v.size()) value_ = d;
        } else if (type == "date") {
            value_ = DateTimeIso{std::string(attrs.get(NS_OFFICE, "date-value").value_or(""))};
        } else if (type == "time") {
            value_ = DurationIso{std::string(attrs.get(NS_OFFICE, "time-value").value_or(""))};
        } else if (type == "boolean") {
            value_ = attrs.get(NS_OFFICE, "boolean-value").value_or("") == "true";
        } else if (type == "string") {
            if (auto s = attrs.get(NS_OFFICE, "string-value"))
                value_ = std::string(*s);
            else
                need_text_ = true;
        }
    }

    void end_cell() {
        in_cell_ = false;
        if (need_text_) {
            if (error_) {
                auto e = error_from_text(text_);
                if (e)
                    value_ = *e;
                else
                    value_ = text_; // "Err:502" and the like: shown as written
            } else {
                value_ = text_;
            }
        }
        error_ = false;
        if (!std::holds_alternative<Empty>(value_)) {
            for (std::uint64_t i = 0; i < col_repeat_; ++i) {
                if (i > 0 && ++repeated_ > MAX_REPEATED_CELLS) {
                    fail_sheet(fmt::format("more than {} repeated cells", MAX_REPEATED_CELLS));
                    break;
                }
                if (!in_range(col_, i)) {
                    fail_sheet("column number out of range");
                    break;
                }
                if (row_cells_.size() >= MAX_CELLS) {
                    fail_sheet("too many cells");
                    break;
                }
                row_cells_.push_back({0, static_cast<std::uint32_t>(col_ + i), value_});
            }
        }
        col_ = advance(col_, col_repeat_);
    }

    void end_row() {
        if (!row_cells_.empty() && !failed_) {
            for (std::uint64_t r = 0; r < row_repeat_ && !failed_; ++r) {
                if (r > 0 && (repeated_ += row_cells_.size()) > MAX_REPEATED_CELLS) {
                    fail_sheet(fmt::format("more than {} repeated cells", MAX_REPEATED_CELLS));
                    break;
                }
                if (!in_range(row_, r)) {
                    fail_sheet("row number out of range");
                    break;
                }
                for (const auto& c : row_cells_) {
                    if (!sink_.add(static_cast<std::uint32_t>(row_ + r), c.col, c.value)) {
                        fail_sheet("too many cells");
                        break;
                    }
                }
            }
        }
        row_cells_.clear();
        row_ = advance(row_, row_repeat_);
    }

    // The sheet is left without a range; the others still read.
    void fail_sheet(std::string message) {
        if (failed_) return;
        failed_ = true;
        sheets.back().error = std::move(message);
        sink_ = CellSink();
    }

    int table_depth_ = 0;
    CellSink sink_;
    bool failed_ = false;
    // Positions and runs count past 2^32: runs of empty rows and columns only move them, and a
    // cell with a value out there is refused rather than misplaced.
    std::uint64_t row_ = 0, col_ = 0;
    std::uint64_t row_repeat_ = 1, col_repeat_ = 1;
    std::vector<StoredCell> row_cells_;
    std::size_t repeated_ = 0;
    bool in_cell_ = false, need_text_ = false, error_ = false;
    int paragraphs_ = 0, in_p_ = 0, annotation_ = 0;
    std::string text_;
    Cell value_;
};

class OdsReader : public Reader {
public:
    ide_core::Status load(std::string bytes) {
        auto zip = Zip::open(bytes, ODS_FORMAT);
        if (!zip) return std::unexpected(zip.error());
        if (zip->contains("mimetype")) {
            auto mime = zip->read("mimetype");
            if (!mime) return std::unexpected(mime.error());
            if (*mime != MIMETYPE)
                return fail(ODS_FORMAT, "not a spreadsheet document ({})", *mime);
        }
        auto content = zip->read("content.xml");
        if (!content) return std::unexpected(content.error());
        ContentHandler handler;
        if (auto st = xml::parse(*content, handler, ODS_FORMAT); !st) return st;
        for (auto& s : handler.sheets) {
            names_.push_back(std::move(s.name));
            if (s.range)
                ranges_.push_back(std::move(*s.range));
            else
                ranges_.push_back(
                    fail(ODS_FORMAT, "{}", s.error.empty() ? "sheet not read" : s.error));
        }
        return {};
    }

    Format format() const override { return Format::Ods; }
    const std::vector<std::string>& sheet_names() const override { return names_; }
    ide_core::Result<Range> range(std::size_t index) const override { return ranges_.at(index); }

private:
    std::vector<std::string> names_;
    std::vector<ide_core::Result<Range>> ranges_;
};

} // namespace

Opened open_ods(std::string bytes) {
    auto reader = std::make_unique<OdsReader>();
    if (auto st = reader->load(std::move(bytes)); !st) return std::unexpected(st.error());
    return reader;
}

} // namespace ide_workbook::detail
