// Binary Office workbooks (xlsb): the same package as xlsx with parts made of records (a
// variable-length type and size, then the body). The short cell records carry no column:
// they sit one column right of the cell before them.

#include <functional>

#include "ide-workbook/ooxml.hpp"
#include "ide-workbook/reader.hpp"
#include "ide-workbook/zip.hpp"

namespace ide_workbook::detail {

namespace {

constexpr std::string_view XLSB_FORMAT = "xlsb";

namespace biff12 {
// Types as the varint decoding yields them, with the continuation bits taken out: 0x9C is stored
// as the two bytes 9C 01. The plain and short cell records are not listed here: read_sheet tests
// for them by range.
constexpr std::uint32_t ROW_HDR = 0x00, SST_ITEM = 0x13, FMT = 0x2C, XF = 0x2F, CELL_RSTRING = 0x3E,
                        BEGIN_SHEET_DATA = 0x91, END_SHEET_DATA = 0x92, WB_PROP = 0x99,
                        BUNDLE_SH = 0x9C, BEGIN_CELL_XFS = 0x269, END_CELL_XFS = 0x26A;
}

// A cursor over one record body; reads past its end fail the cursor.
class Body {
public:
    explicit Body(std::string_view d) : d_(d) {}
    bool ok() const { return ok_; }
    // Reads `n` bytes, lowest first, by going from the last one down: 34 12 with n = 2 gives 0x12,
    // then 0x1234. A failed read returns 0 and makes each later read fail too, so callers may read
    // several fields in a row and ask ok() once at the end.
    std::uint32_t uint(std::size_t n) {
        // `pos_` never passes the end, so the subtraction cannot wrap.
        if (!ok_ || d_.size() - pos_ < n) {
            ok_ = false;
            return 0;
        }
        std::uint32_t v = 0;
        for (std::size_t i = n; i-- > 0;)
            v = v << 8 | static_cast<unsigned char>(d_[pos_ + i]);
        pos_ += n;
        return v;
    }
    double real() {
        // Fails in the same lasting way as uint().
        if (!ok_ || d_.size() - pos_ < 8) {
            ok_ = false;
            return 0;
        }
        const double v = le_f64(d_, pos_);
        pos_ += 8;
        return v;
    }
    // XLWideString: a count of UTF-16 code units, then the units; all ones is a null string.
    std::string wide() {
        // An empty result has three causes: an empty string, a null one, or a failure. Only the
        // failure clears ok().
        const std::uint32_t count = uint(4);
        if (!ok_ || count == 0xFFFFFFFF) return {};
        // Compares in whole units instead of doubling an unchecked count: with 5 bytes left, 2
        // units fit and a count of 3 fails.
        if ((d_.size() - pos_) / 2 < count) {
            ok_ = false;
            return {};
        }
        auto text = utf16le_to_utf8(d_.substr(pos_, std::size_t{count} * 2));
        pos_ += std::size_t{count} * 2;
        return text;
    }

private:
    std::string_view d_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

struct XlsbRecord {
    std::uint32_t type;
    // A view into the buffer the record was read from, valid only as long as that buffer is
    // unchanged.
    std::string_view body;
};

// Walks the records of a part that is already whole in memory; each_record below does the same for
// a part still inflating.
class XlsbRecords {
public:
    explicit XlsbRecords(std::string_view s) : s_(s) {}
    bool damaged = false;
    // Gives nullopt at the end and on damage alike, so a caller has to look at `damaged` once its
    // loop is over.
    std::optional<XlsbRecord> next() {
        if (pos_ == s_.size()) return std::nullopt;
        std::uint32_t type = 0, size = 0;
        // The order matters: the size follows the type, and the body is measured from where the
        // size ended.
        if (!varint(type, 2) || !varint(size, 4) || s_.size() - pos_ < size) {
            damaged = true;
            return std::nullopt;
        }
        XlsbRecord r{type, s_.substr(pos_, size)};
        pos_ += size;
        return r;
    }

private:
    // Seven bits a byte, lowest group first, the high bit saying that another byte follows: 9C 01
    // gives 0x1C | 1 << 7 = 0x9C.
    bool varint(std::uint32_t& out, int max_bytes) {
        out = 0;
        for (int i = 0; i < max_bytes; ++i) {
            if (pos_ == s_.size()) return false;
            const auto b = static_cast<unsigned char>(s_[pos_++]);
            out |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) return true;
        }
        // The last byte allowed still announced another one.
        return false;
    }
    std::string_view s_;
    std::size_t pos_ = 0;
};

// A record's header at the start of `s`: its type, its body's size and the header's bytes;
// nullopt when `s` ends inside it, or (with `bad` set) when it is damaged.
struct RecordHeader {
    std::uint32_t type, size;
    std::size_t bytes;
};
std::optional<RecordHeader> record_header(std::string_view s, bool& bad) {
    RecordHeader h{0, 0, 0};
    // Fills the type, then the size, through pointers into `h`, with the same encoding as
    // XlsbRecords::varint. Unlike there, running out of bytes is no damage, since the next piece
    // may bring the rest.
    for (auto [out, most] : {std::pair{&h.type, 2}, std::pair{&h.size, 4}}) {
        for (int i = 0;; ++i) {
            // Tested before the end of the input, so an overlong number is reported at once,
            // without waiting for more bytes.
            if (i == most) {
                bad = true;
                return std::nullopt;
            }
            if (h.bytes == s.size()) return std::nullopt;
            const auto b = static_cast<unsigned char>(s[h.bytes++]);
            *out |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) break;
        }
    }
    return h;
}

// The records of a part handed to `take` as the part inflates, holding at once no more than a
// piece and one record, itself within `bound` bytes (past it, the part's error). `take`
// returns false to stop, which is no error; `damaged` tells a part that ends inside a record.
ide_core::Status each_record(const Zip& zip, std::string_view part, std::uint64_t bound,
                             const std::function<bool(const XlsbRecord&)>& take, bool& damaged) {
    // The start of a record whose rest has not arrived yet. While it is empty, records are read
    // straight from the piece.
    std::string pending;
    bool stopped = false;
    std::optional<ide_core::Status> failed;
    auto read = zip.read_pieces(part, [&](std::string_view piece) {
        if (!pending.empty()) pending += piece;
        // Taken after the append, which may move the buffer of `pending`.
        const std::string_view in = pending.empty() ? piece : std::string_view(pending);
        std::size_t used = 0;
        for (;;) {
            bool bad = false;
            const auto h = record_header(in.substr(used), bad);
            if (bad) {
                damaged = true;
                return false;
            }
            // Tested as soon as the size is known, before the body is collected, so that `pending`
            // does not grow towards a body that will be refused.
            if (h && h->size > bound) {
                failed = ide_core::fail(ide_core::ErrorKind::InvalidInput,
                                        part_too_large(part, h->size, bound));
                return false;
            }
            // Waits for the next piece when the header or the body is incomplete: with a 2-byte
            // header, a 10-byte body and 8 bytes left, 8 - 2 = 6 is less than 10.
            if (!h || in.size() - used - h->bytes < h->size) break;
            // The body points into the piece or into `pending`, so `take` must not keep it after
            // it returns.
            const XlsbRecord r{h->type, in.substr(used + h->bytes, h->size)};
            used += h->bytes + h->size;
            if (!take(r)) {
                stopped = true;
                return false;
            }
        }
        // `in` may be a view of `pending` itself: the tail is first copied into a new string, and
        // only then replaces the old one.
        pending = std::string(in.substr(used));
        return true;
    });
    // The causes noted in the callback come before the result of read_pieces, so that a stop asked
    // for here is not taken for a read error. Damage returns success: the caller has to test
    // `damaged`, which is only ever set here and must start out false.
    if (failed) return *failed;
    if (stopped || damaged) return {};
    if (!read) return read;
    // Bytes left after the last piece are a record that was never completed.
    if (!pending.empty()) damaged = true;
    return {};
}

// load() has to succeed before sheets are asked for: it fills the names, strings and styles in
// `pkg_`, which read_sheet then only reads. Cells are not kept here, so each request inflates the
// sheet part again.
class XlsbReader : public Reader {
public:
    explicit XlsbReader(const ReadLimits& limits) : limits_(limits) {}

    ide_core::Status load(std::string bytes) {
        pkg_.shared.workbook = &budget();
        if (auto st = pkg_.open(std::move(bytes), "xl/workbook.bin", XLSB_FORMAT, limits_); !st)
            return st;
        // The counterpart of the test in XlsxReader::load, which refuses a main part ending in
        // .bin.
        if (!pkg_.main.ends_with(".bin"))
            return fail(XLSB_FORMAT, "the workbook part is not binary");
        auto book = pkg_.read_small(pkg_.main);
        if (!book) return std::unexpected(book.error());
        XlsbRecords records(*book);
        std::vector<Package::Listed> sheets;
        while (auto r = records.next()) {
            Body b(r->body);
            if (r->type == biff12::BUNDLE_SH) {
                // Two 4-byte fields that are not used here stand before the two strings. They must
                // still be read to move the cursor.
                b.uint(4);
                b.uint(4);
                std::string rel = b.wide();
                std::string name = b.wide();
                // One test covers all four reads, since a failure lasts.
                if (!b.ok()) return fail(XLSB_FORMAT, "damaged sheet record");
                if (sheets.size() >= MAX_SHEETS) return fail(XLSB_FORMAT, "too many sheets");
                sheets.push_back({std::move(name), std::move(rel)});
            } else if (r->type == biff12::WB_PROP) {
                // The lowest bit chooses the 1904 date system. A record too short for the field
                // reads as 0, which leaves the 1900 system.
                pkg_.shared.date1904 = b.uint(4) & 1;
            }
        }
        // The loop ends the same way on damage as at the end of the part, so this has to come
        // after it.
        if (records.damaged) return fail(XLSB_FORMAT, "damaged workbook part");
        // The names and relationship ids were copied into `sheets`, so the part's bytes can go.
        // `records` still points into them and must not be used from here on.
        book = {};
        if (auto st = pkg_.add_sheets(std::move(sheets)); !st) return st;

        const auto strings = pkg_.related("sharedStrings", "sharedStrings.bin");
        if (strings) pkg_.shared.part_bytes = pkg_.zip.size(*strings);
        grow_budget(limits_);
        HeldCharge held(budget());
        held.update(pkg_.held());
        if (strings) {
            // The most bytes of string text the table may come to, counted in UTF-8 as decoded.
            const std::uint64_t most = pkg_.strings_budget(limits_, *strings);
            HeldCharge strings_held(budget());
            bool damaged = false, bad_string = false, past_workbook = false;
            auto st = each_record(
                pkg_.zip, *strings, limits_.part_bytes,
                [&](const XlsbRecord& r) {
                    if (r.type != biff12::SST_ITEM) return true;
                    Body b(r.body);
                    // A flags byte stands before the text. Whatever follows the text in the record
                    // is left unread.
                    b.uint(1);
                    const std::string s = b.wide();
                    if (!b.ok()) {
                        bad_string = true;
                        return false;
                    }
                    // Counted before the test, so the total ends up above `most` when the budget
                    // is passed. That is how the code after the loop recognises this case, as
                    // each_record reports a stop as success.
                    pkg_.shared.text += s.size();
                    // Every sheet fails past the budget: the rest of the table is not wanted.
                    if (pkg_.shared.text > most) return false;
                    pkg_.shared.strings.add(s);
                    // A refused charge means that the workbook's own budget is passed, even though
                    // the text is still within `most`.
                    past_workbook = !strings_held.update(pkg_.shared.strings.held());
                    return !past_workbook;
                },
                damaged);
            if (!st) return st;
            if (bad_string) return fail(XLSB_FORMAT, "damaged shared string");
            if (damaged) return fail(XLSB_FORMAT, "damaged shared strings part");
            // Past their budget, or the workbook's, the strings serve no sheet: dropped.
            if (pkg_.shared.text > most || past_workbook) {
                // Notes which of the two bounds was passed. The load itself goes on, so the sheet
                // names stay available, and read_sheet fails later through within_strings_budget.
                pkg_.shared.strings_past = pkg_.shared.text > most ? most : budget().bound();
                pkg_.shared.strings = {};
                strings_held.update(0);
            }
        }
        if (const auto styles = pkg_.related("styles", "styles.bin")) {
            auto style_bytes = pkg_.read_small(*styles);
            if (!style_bytes) return std::unexpected(style_bytes.error());
            XlsbRecords st(*style_bytes);
            // XF records also occur in the list of named cell styles. A cell's style number counts
            // only those between the begin and end records of the cell list, so others must not be
            // added.
            bool in_xfs = false;
            while (auto r = st.next()) {
                Body b(r->body);
                if (r->type == biff12::BEGIN_CELL_XFS) {
                    in_xfs = true;
                } else if (r->type == biff12::END_CELL_XFS) {
                    in_xfs = false;
                } else if (r->type == biff12::XF && in_xfs) {
                    // Skips one 2-byte field to reach the number format id. A record too short for
                    // it still adds an entry with format 0, so the entries after it keep their
                    // positions.
                    b.uint(2);
                    pkg_.shared.styles.add_xf(b.uint(2));
                } else if (r->type == biff12::FMT) {
                    const std::uint32_t id = b.uint(2);
                    const std::string code = b.wide();
                    // A damaged format is passed over and does not fail the workbook.
                    if (b.ok()) pkg_.shared.styles.add_format(id, code);
                }
            }
            if (st.damaged) return fail(XLSB_FORMAT, "damaged styles part");
        }
        // Runs after the last format and style have been added, and also when the workbook has no
        // styles part.
        pkg_.shared.styles.finish();
        // Charged anew, now that the strings and styles are in place.
        held.update(pkg_.held());
        return {};
    }

    Format format() const override { return Format::Xlsb; }
    const std::vector<std::string>& sheet_names() const override { return pkg_.names; }
    std::uint64_t inflated_bytes() const override { return pkg_.inflated_bytes(); }

    // range and each_cell share read_sheet and differ only in the sink that receives the cells.
    ide_core::Result<Range> range(std::size_t index) const override {
        return read_range(limits_of(index), pkg_.shared.text, budget(),
                          [&](CellSink& sink) { return read_sheet(index, sink); });
    }

    ide_core::Result<bool> each_cell(std::size_t index, const CellVisitor& visit) const override {
        return hand_on(limits_of(index), pkg_.shared.text, budget(), visit,
                       [&](CellSink& sink) { return read_sheet(index, sink); });
    }

private:
    ReadLimits limits_of(std::size_t index) const {
        auto part = pkg_.sheet_part(index);
        // An index without a part gets the general limits. The error itself comes from read_sheet,
        // which looks the part up again.
        return part ? pkg_.sheet_limits(limits_, *part) : limits_;
    }

    // The sheet's cells into `sink`, in the order its records hold them.
    ide_core::Status read_sheet(std::size_t index, CellSink& sink) const {
        auto part = pkg_.sheet_part(index);
        if (!part) return std::unexpected(part.error());
        if (auto st = pkg_.shared.within_strings_budget(XLSB_FORMAT); !st) return st;
        // A sink that is past its budget before its first cell fails here, before the part is
        // inflated.
        if (sink.over_budget()) return fail(XLSB_FORMAT, "{}", sink.past_text());
        std::uint32_t row = 0;
        // The column of the cell before, or -1 at the start of a row, so that a short record there
        // lands in column 0. It is signed and wide enough for both -1 and a full 32-bit column.
        std::int64_t prev_col = -1;
        bool ended = false, damaged = false;
        ide_core::Status outcome;
        const auto take_record = [&](const XlsbRecord& r) -> ide_core::Status {
            const std::uint32_t type = r.type;
            // Ends the reading without error: each_record is told to stop and the rest of the part
            // is not looked at.
            if (type == biff12::END_SHEET_DATA) {
                ended = true;
                return {};
            }
            if (type == biff12::ROW_HDR) {
                Body b(r.body);
                // Rows and columns are stored from 0, so nothing is subtracted as it is for xlsx
                // references.
                row = b.uint(4);
                if (!b.ok()) return fail(XLSB_FORMAT, "damaged row record");
                prev_col = -1;
                return {};
            }
            // 0x01-0x0B carry a column, 0x0C-0x12 are their short forms, 0x3E a rich string.
            const bool full = (type >= 0x01 && type <= 0x0B) || type == biff12::CELL_RSTRING;
            const bool shortened = type >= 0x0C && type <= 0x12;
            // Other records between the cells are passed over and do not move the column.
            if (!full && !shortened) return {};
            Body b(r.body);
            // After a full record in column 4, two short ones land in columns 5 and 6.
            const std::uint32_t col = full ? b.uint(4) : static_cast<std::uint32_t>(prev_col + 1);
            // Only the low 24 bits are the style number.
            const std::uint32_t style = b.uint(4) & 0xFFFFFF;
            // Set for blank cells as well, because the next short record counts from them.
            prev_col = col;
            Cell cell = Empty{};
            // Text from the shared table goes to the sink through add_text, apart from the other
            // values.
            std::optional<std::string_view> shared_text;
            // A number becomes a date only through its style. Serials of the 1904 system are moved
            // to the 1900 one, so that all dates handed on count from the same start.
            auto number = [&](double v) -> Cell {
                if (pkg_.shared.styles.is_date(style))
                    return DateTime{pkg_.shared.date1904 ? v + DAYS_1900_TO_1904 : v};
                return v;
            };
            // Maps a short form to its full counterpart: 0x0C - 0x0B = 0x01 and 0x12 - 0x0B =
            // 0x07.
            switch (full ? type : type - 0x0B) {
            case 0x01:
                break; // blank
            case 0x02: {
                // The value may come out as an integer or a double. It is handed on as it is
                // unless the style makes it a date, which needs a double.
                Cell v = rk_value(b.uint(4));
                if (pkg_.shared.styles.is_date(style))
                    cell = number(std::holds_alternative<double>(v)
                                      ? std::get<double>(v)
                                      : static_cast<double>(std::get<std::int64_t>(v)));
                else
                    cell = std::move(v);
                break;
            }
            case 0x03:
            // Types 0x08 to 0x0B are formula cells. Their cached result is read just like the
            // plain value of the paired type, and the formula after it is left unread.
            case 0x0B: {
                const auto code = static_cast<std::uint8_t>(b.uint(1));
                auto e = error_from_code(code);
                // A record that is too short also yields code 0. Testing ok() leaves that case to
                // the damage report below.
                if (!e && b.ok()) return fail(XLSB_FORMAT, "unknown error code {}", code);
                if (e) cell = *e;
                break;
            }
            case 0x04:
            case 0x0A:
                cell = b.uint(1) != 0;
                break;
            case 0x05:
            case 0x09:
                cell = number(b.real());
                break;
            case 0x06:
            case 0x08:
                cell = b.wide();
                break;
            case 0x07: {
                const std::uint32_t i = b.uint(4);
                // Tested only after a good read, so a cut-off record is reported as damaged and
                // not as a bad index.
                if (b.ok() && i >= pkg_.shared.strings.size())
                    return fail(XLSB_FORMAT, "shared string index {} out of range", i);
                if (b.ok()) shared_text = pkg_.shared.strings[i];
                break;
            }
            case biff12::CELL_RSTRING:
                b.uint(1);
                cell = b.wide();
                break;
            default:
                break;
            }
            // The one test for all the reads above. It must come before the cell is handed on, as
            // failed reads have left zeros behind.
            if (!b.ok())
                return fail(XLSB_FORMAT, "damaged cell record in sheet {}", pkg_.names[index]);
            if (!OOXML_LIMITS.holds(row, col))
                return fail(XLSB_FORMAT, "{}", beyond_limits(cell_name(row, col), OOXML_LIMITS));
            if (shared_text ? sink.add_text(row, col, *shared_text)
                            : sink.add(row, col, std::move(cell)))
                return {};
            // A refused cell has one of three causes, asked for in this order. Each gives a
            // failing status, which ends the sheet.
            if (sink.stopped()) return fail(XLSB_FORMAT, "stopped");
            if (sink.over_budget()) return fail(XLSB_FORMAT, "{}", sink.past_text());
            return fail(XLSB_FORMAT, "sheet {} holds too many cells", pkg_.names[index]);
            return {};
        };
        auto read = each_record(
            pkg_.zip, *part, limits_.part_bytes,
            [&](const XlsbRecord& r) {
                // The callback can only say go on or stop, so the status is kept outside for the
                // code after the loop.
                outcome = take_record(r);
                return outcome && !ended;
            },
            damaged);
        if (!read) return read;
        // A failed cell looks like a plain stop to each_record, so `read` is good in that case and
        // the cause is found here.
        if (!outcome) return outcome;
        if (damaged) return fail(XLSB_FORMAT, "sheet {} is truncated", pkg_.names[index]);
        return {};
    }

    ReadLimits limits_;
    Package pkg_;
};

} // namespace

Opened open_xlsb(std::string bytes, const ReadLimits& limits) {
    auto reader = std::make_unique<XlsbReader>(limits);
    // A reader whose load failed is dropped here, so callers only ever get a loaded one.
    if (auto st = reader->load(std::move(bytes)); !st) return std::unexpected(st.error());
    return reader;
}

} // namespace ide_workbook::detail
