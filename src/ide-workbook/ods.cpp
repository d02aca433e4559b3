// OpenDocument spreadsheets (ods): content.xml read at open for the sheet names, and again for
// each sheet asked for. Repeated rows and columns that hold values are written out (up to the
// cell cap and the text budget); repeated empty ones only move the position, so they stay
// sparse.

#include <charconv>
#include <utility>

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

// One pass over content.xml: every table's name, and the cells of the one table asked for
// (none when only the names are wanted), handed to a sink as each row ends.
class ContentHandler : public xml::Handler {
public:
    static constexpr std::size_t NAMES_ONLY = SIZE_MAX;
    ContentHandler(std::size_t target, CellSink* sink, std::size_t text_budget,
                   std::uint64_t held_bound)
        : target_(target), sink_(sink), text_budget_(text_budget), held_bound_(held_bound) {}

    std::vector<std::string> names;
    // Set when the table asked for has ended (the parse stops there), or has failed.
    bool done = false;
    std::optional<std::string> table_error;

    void start(xml::Name name, const xml::Attrs& attrs) override {
        if (name.ns == NS_TABLE) {
            if (name.local == "table") {
                if (++table_depth_ == 1) {
                    if (names.size() >= MAX_SHEETS) return stop("too many sheets");
                    names.emplace_back(attrs.get(NS_TABLE, "name").value_or(""));
                    reading_ = names.size() - 1 == target_;
                }
            } else if (table_depth_ != 1 || !reading_) {
                return;
            } else if (name.local == "table-row") {
                const auto n = repeat(attrs, "number-rows-repeated");
                if (!n) fail_sheet("row number out of range");
                row_repeat_ = n.value_or(1);
                runs_.clear();
                row_cells_ = 0;
                sink_->release(std::exchange(runs_text_, 0));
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
                    n = std::min(n, MAX_SPACES);
                    if (!room(n)) return fail_sheet(past_text_budget(text_budget_));
                    text_.append(n, ' ');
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
                if (table_depth_-- == 1 && reading_) finish("table read");
            } else if (table_depth_ != 1 || !reading_) {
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
        if (in_cell_ && in_p_ > 0 && annotation_ == 0) {
            // One cell's text is held whole before it is handed on.
            if (text_.size() + s.size() > held_bound_)
                return stop_past("content.xml", text_.size() + s.size(), held_bound_);
            if (!room(s.size())) return fail_sheet(past_text_budget(text_budget_));
            text_ += s;
        }
    }

private:
    // A cell's text counts against the budget before the cell is whole.
    bool room(std::size_t more) const {
        return more <= text_budget_ - std::min(text_budget_, text_.size());
    }

    // A run of equal cells in the current row, held once however long it is.
    struct Run {
        std::uint64_t col, count;
        Cell value;
    };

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
        if (!failed_ && !std::holds_alternative<Empty>(value_)) {
            std::uint64_t placed = 0;
            for (std::uint64_t i = 0; i < col_repeat_; ++i) {
                if (i > 0 && ++repeated_ > MAX_REPEATED_CELLS) {
                    fail_sheet(fmt::format("more than {} repeated cells", MAX_REPEATED_CELLS));
                    break;
                }
                if (!in_range(col_, i)) {
                    fail_sheet("column number out of range");
                    break;
                }
                if (row_cells_ + placed >= MAX_CELLS) {
                    fail_sheet("too many cells");
                    break;
                }
                ++placed;
            }
            // The run's one copy is held until the row ends.
            const std::size_t held = text_bytes(value_);
            if (placed > 0 && !sink_->charge(held)) {
                fail_sheet(sink_->past_text());
            } else if (placed > 0) {
                runs_.push_back({col_, placed, std::move(value_)});
                row_cells_ += placed;
                runs_text_ += held;
            }
        }
        col_ = advance(col_, col_repeat_);
    }

    void end_row() {
        if (row_cells_ > 0 && !failed_) {
            for (std::uint64_t r = 0; r < row_repeat_ && !failed_; ++r) {
                if (r > 0 && (repeated_ += row_cells_) > MAX_REPEATED_CELLS) {
                    fail_sheet(fmt::format("more than {} repeated cells", MAX_REPEATED_CELLS));
                    break;
                }
                if (!in_range(row_, r)) {
                    fail_sheet("row number out of range");
                    break;
                }
                add_row(static_cast<std::uint32_t>(row_ + r));
            }
        }
        runs_.clear();
        row_cells_ = 0;
        sink_->release(std::exchange(runs_text_, 0));
        row_ = advance(row_, row_repeat_);
    }

    void add_row(std::uint32_t row) {
        for (const Run& run : runs_) {
            for (std::uint64_t k = 0; k < run.count; ++k) {
                if (sink_->add(row, static_cast<std::uint32_t>(run.col + k), run.value)) continue;
                if (sink_->stopped()) return finish("stopped");
                return fail_sheet(sink_->over_budget() ? sink_->past_text()
                                                       : std::string("too many cells"));
            }
        }
    }

    // The table asked for fails; nothing more of the document is wanted.
    void fail_sheet(std::string message) {
        if (failed_) return;
        failed_ = true;
        table_error = std::move(message);
        finish("table failed");
    }

    void finish(std::string why) {
        done = true;
        stop(std::move(why));
    }

    std::size_t target_;
    CellSink* sink_;
    std::size_t text_budget_;
    std::uint64_t held_bound_;
    int table_depth_ = 0;
    bool reading_ = false, failed_ = false;
    // Positions and runs count past 2^32: runs of empty rows and columns only move them, and a
    // cell with a value out there is refused rather than misplaced.
    std::uint64_t row_ = 0, col_ = 0;
    std::uint64_t row_repeat_ = 1, col_repeat_ = 1;
    std::vector<Run> runs_;
    std::uint64_t row_cells_ = 0; // cells the runs of this row place
    std::size_t runs_text_ = 0;
    std::size_t repeated_ = 0;
    bool in_cell_ = false, need_text_ = false, error_ = false;
    int paragraphs_ = 0, in_p_ = 0, annotation_ = 0;
    std::string text_;
    Cell value_;
};

// content.xml is parsed whole once at open for the sheet names (and its damage); a sheet's
// cells are read when asked for by a pass that stops at its table's end.
class OdsReader : public Reader {
public:
    explicit OdsReader(const ReadLimits& limits) : limits_(limits) {}

    ide_core::Status load(std::string bytes) {
        bytes_ = std::move(bytes);
        auto zip = Zip::open(bytes_, ODS_FORMAT);
        if (!zip) return std::unexpected(zip.error());
        if (zip->contains("mimetype")) {
            auto mime = zip->read("mimetype");
            if (!mime) return std::unexpected(mime.error());
            if (*mime != MIMETYPE)
                return fail(ODS_FORMAT, "not a spreadsheet document ({})", *mime);
        }
        // Every table is read from content.xml.
        limits_.sheet_text = grown_budget(limits_.sheet_text, limits_, zip->size("content.xml"));
        ContentHandler handler(ContentHandler::NAMES_ONLY, nullptr, limits_.sheet_text,
                               limits_.part_bytes);
        if (auto st =
                xml::parse_entry(*zip, "content.xml", handler, ODS_FORMAT, limits_.part_bytes);
            !st)
            return st;
        names_ = std::move(handler.names);
        zip_ = std::move(*zip);
        return {};
    }

    Format format() const override { return Format::Ods; }
    const std::vector<std::string>& sheet_names() const override { return names_; }
    std::uint64_t inflated_bytes() const override { return zip_->size("content.xml"); }

    ide_core::Result<Range> range(std::size_t index) const override {
        return read_range(limits_, 0, budget(),
                          [&](CellSink& sink) { return read_table(index, sink); });
    }

    ide_core::Result<bool> each_cell(std::size_t index, const CellVisitor& visit) const override {
        return hand_on(limits_, 0, budget(), visit,
                       [&](CellSink& sink) { return read_table(index, sink); });
    }

private:
    ide_core::Status read_table(std::size_t index, CellSink& sink) const {
        ContentHandler handler(index, &sink, limits_.sheet_text, limits_.part_bytes);
        xml::Parser parser(handler, ODS_FORMAT);
        parser.bound_held("content.xml", limits_.part_bytes);
        ide_core::Status parsed;
        auto read = zip_->read_pieces("content.xml", [&](std::string_view piece) {
            parsed = parser.feed(piece, false);
            return parsed.has_value();
        });
        if (handler.table_error) return fail(ODS_FORMAT, "{}", *handler.table_error);
        if (handler.done) return {};
        if (!parsed) return parsed;
        if (!read) return read;
        if (auto st = parser.feed({}, true); !st) return st;
        return fail(ODS_FORMAT, "sheet not read");
    }

    ReadLimits limits_;
    std::string bytes_;
    std::optional<Zip> zip_; // over `bytes_`
    std::vector<std::string> names_;
};

} // namespace

Opened open_ods(std::string bytes, const ReadLimits& limits) {
    auto reader = std::make_unique<OdsReader>(limits);
    if (auto st = reader->load(std::move(bytes)); !st) return std::unexpected(st.error());
    return reader;
}

} // namespace ide_workbook::detail
