// Legacy workbooks (xls, xla): the BIFF8 or BIFF5 workbook stream of a compound file. The
// globals give the sheets, the shared strings (with CONTINUE splits), the code page and the
// cell formats that make a number a date; each sheet's records are read when asked for.

#include "ide-vfs/encoding.hpp"
#include "ide-workbook/cfb.hpp"
#include "ide-workbook/reader.hpp"

namespace ide_workbook::detail {

namespace {

// Handed to fail and cfb_stream so that errors name the format, as in "xls: not a compound file".
constexpr std::string_view XLS_FORMAT = "xls";

namespace rec {
// EOF_ carries an underscore because EOF is a macro of the C library.
constexpr std::uint16_t FORMULA = 0x0006, EOF_ = 0x000A, FILEPASS = 0x002F, DATEMODE = 0x0022,
                        CONTINUE = 0x003C, CODEPAGE = 0x0042, BOUNDSHEET = 0x0085, MULRK = 0x00BD,
                        RSTRING = 0x00D6, XF = 0x00E0, SST = 0x00FC, LABELSST = 0x00FD,
                        NUMBER = 0x0203, LABEL = 0x0204, BOOLERR = 0x0205, STRING = 0x0207,
                        RK = 0x027E, FORMAT = 0x041E, BOF = 0x0809, DIMENSIONS = 0x0200;
}

struct Record {
    std::uint16_t type;
    // A view into the stream, without the four-byte header; it is valid as long as the stream is.
    std::string_view data;
};

// Walks records laid out as a two-byte type, a two-byte length and the data, all little-endian.
// The start position must not lie past the end of the stream, or the unsigned subtractions below
// wrap around; read_sheet checks the offset for that reason.
class Records {
public:
    Records(std::string_view stream, std::size_t pos) : s_(stream), pos_(pos) {}
    // nullopt at the end; `truncated` when a record runs past the stream.
    std::optional<Record> next() {
        // Nothing left is a proper end, while one to three bytes are the rest of a cut header and
        // count as truncated.
        if (s_.size() - pos_ < 4) {
            truncated = pos_ != s_.size();
            return std::nullopt;
        }
        const std::uint16_t type = le16(s_, pos_);
        const std::size_t len = le16(s_, pos_ + 2);
        // With 10 bytes left and a length of 7, 6 bytes follow the header and the record is cut.
        // The position stays where it is, so another call gives the same answer.
        if (s_.size() - pos_ - 4 < len) {
            truncated = true;
            return std::nullopt;
        }
        Record r{type, s_.substr(pos_ + 4, len)};
        pos_ += 4 + len;
        return r;
    }
    std::optional<std::uint16_t> peek_type() const {
        if (s_.size() - pos_ < 4) return std::nullopt;
        return le16(s_, pos_);
    }
    bool truncated = false;

private:
    std::string_view s_;
    std::size_t pos_;
};

// A record's data and the CONTINUE records after it. Strings whose characters cross into
// the next part restate their width flag there.
class Parts {
public:
    // Takes the CONTINUE records out of `records`, so the caller's next record is the one after
    // them. `skip` passes over fixed fields before the text and is capped, because substr throws
    // when it starts past the end.
    Parts(std::string_view first, Records& records, std::size_t skip) {
        parts_.push_back(first.substr(std::min(skip, first.size())));
        while (records.peek_type() == rec::CONTINUE)
            parts_.push_back(records.next()->data);
    }
    // Joins bytes across parts: for four bytes with one left in the current part, it takes one and
    // then three from the next. When the parts run out it returns false, and `out` keeps what was
    // already appended.
    bool bytes(std::size_t n, std::string& out) {
        while (n > 0) {
            if (!advance()) return false;
            const std::size_t take = std::min(n, parts_[part_].size() - pos_);
            out.append(parts_[part_].substr(pos_, take));
            pos_ += take;
            n -= take;
        }
        return true;
    }
    // Steps on to the next part when the current one is used up. That is right between strings,
    // since a part that starts with a new string has no restated width flag in front of it.
    bool at_end() { return !advance(); }
    bool skip(std::size_t n) {
        while (n > 0) {
            if (!advance()) return false;
            const std::size_t take = std::min(n, parts_[part_].size() - pos_);
            pos_ += take;
            n -= take;
        }
        return true;
    }
    // Little-endian, for up to four bytes: the loop starts from the last byte, so 34 12 gives 0x12
    // and then 0x1234.
    std::optional<std::uint32_t> uint(std::size_t n) {
        std::string b;
        if (!bytes(n, b)) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t i = n; i-- > 0;)
            v = v << 8 | static_cast<unsigned char>(b[i]);
        return v;
    }
    // An XLUnicodeString-like body: `count_size` bytes of length, flags, optional run and
    // extension sizes, characters, then the runs and extension skipped.
    std::optional<std::string> unicode(std::size_t count_size) {
        // Counts characters, not bytes; the flags decide how many bytes each takes.
        auto count = uint(count_size);
        auto flags = uint(1);
        if (!count || !flags) return std::nullopt;
        std::uint32_t runs = 0, ext = 0;
        // The run count comes before the extension size, and both come before the characters, so
        // they must be read in this order even though their contents are skipped at the end.
        if (*flags & 0x08) {
            auto r = uint(2);
            if (!r) return std::nullopt;
            runs = *r;
        }
        if (*flags & 0x04) {
            auto e = uint(4);
            if (!e) return std::nullopt;
            ext = *e;
        }
        // Bit 0 set means two bytes of UTF-16LE for a character; clear means one byte, decoded as
        // Latin-1.
        bool wide = *flags & 0x01;
        std::string out;
        for (std::uint32_t left = *count; left > 0;) {
            // The boundary is handled here and not by advance(), because in the middle of the
            // characters the next part opens with a flag byte that is not text. It can change the
            // width: a string may go on with one-byte characters after two-byte ones.
            if (pos_ == parts_[part_].size()) {
                if (part_ + 1 >= parts_.size()) return std::nullopt;
                ++part_;
                pos_ = 0;
                auto f = uint(1);
                if (!f) return std::nullopt;
                wide = *f & 0x01;
            }
            const std::size_t width = wide ? 2 : 1;
            // With 7 bytes left and wide characters, 7 / 2 gives 3 characters. The next pass then
            // finds one byte, gets 0 and gives up.
            const std::size_t here =
                std::min<std::size_t>(left, (parts_[part_].size() - pos_) / width);
            if (here == 0) return std::nullopt; // half a character at a part's end
            const auto chunk = parts_[part_].substr(pos_, here * width);
            out += wide ? utf16le_to_utf8(chunk) : latin1_to_utf8(chunk);
            pos_ += here * width;
            left -= static_cast<std::uint32_t>(here);
        }
        // The next string of a shared table starts right after these bytes, so leaving them unread
        // would shift all that follows. Each run takes four bytes, and neither block restates a
        // flag at a part's start.
        if (!skip(std::size_t{runs} * 4) || !skip(ext)) return std::nullopt;
        return out;
    }

private:
    // Loops because a part can be empty. It needs at least one part, which the constructor
    // provides; at the end it returns false and leaves the position there.
    bool advance() {
        while (pos_ == parts_[part_].size()) {
            if (part_ + 1 >= parts_.size()) return false;
            ++part_;
            pos_ = 0;
        }
        return true;
    }
    std::vector<std::string_view> parts_;
    std::size_t part_ = 0, pos_ = 0;
};

// Picks the encoding for BIFF5 text. Code pages without a match, or whose label is not known to
// the encoding library, fall back to windows-1252.
const ide_vfs::encoding::Encoding& codepage_encoding(std::uint16_t cp) {
    namespace enc = ide_vfs::encoding;
    switch (cp) {
    case 936:
        return enc::GBK();
    case 1200:
        return enc::UTF_16LE();
    case 65001:
        return enc::UTF_8();
    case 932:
        if (auto* e = enc::for_label("shift_jis")) return *e;
        break;
    case 949:
        if (auto* e = enc::for_label("euc-kr")) return *e;
        break;
    case 950:
        if (auto* e = enc::for_label("big5")) return *e;
        break;
    default:
        // 1251 becomes the label "windows-1251"; 1252 is left out because the last line returns it
        // anyway.
        if (cp >= 1250 && cp <= 1258 && cp != 1252)
            if (auto* e = enc::for_label(fmt::format("windows-{}", cp))) return *e;
        break;
    }
    return enc::WINDOWS_1252();
}

struct Globals {
    bool biff8 = true;
    bool date1904 = false;
    // Null until load() has gone through the globals; bytes_text dereferences it and must not be
    // called earlier.
    const ide_vfs::encoding::Encoding* codepage = nullptr;
    SharedStrings sst;
    std::size_t sst_bytes = 0; // past the budget, the rest of the table is not read
    DateStyles styles;

    std::string bytes_text(std::string_view b) const {
        return ide_vfs::encoding::decode_without_bom(b, *codepage);
    }
};

// Owns the workbook stream and reads sheets from it on request. load() has to succeed before
// range() or each_cell() is called, since it fills the sheet list, the styles and the strings they
// use; afterwards the reading methods are const.
class XlsReader : public Reader {
public:
    XlsReader(std::string stream, const ReadLimits& limits)
        : stream_(std::move(stream)), limits_(limits) {}

    // Goes through the globals up to their EOF record and collects names and formats raw. Decoding
    // and the choice of date styles wait until the loop is over, so they do not depend on where
    // the code page or the formats stand among the records.
    ide_core::Status load() {
        // Every sheet is read from the one stream.
        limits_.sheet_text = grown_budget(limits_.sheet_text, limits_, stream_.size());
        grow_budget(limits_);
        // What is held of the globals besides the shared strings: names, formats.
        HeldCharge held(budget()), strings_held(budget());
        std::uint64_t held_bytes = 0;
        // Past the workbook's budget every sheet fails: what only reading them needs is not
        // kept then.
        const auto hold = [&](std::size_t bytes) {
            // update() takes the running total and not the increase, so the sum is kept here.
            held_bytes += bytes;
            return held.update(held_bytes);
        };
        // An estimate for a held string: its object and eight bytes more. The characters are added
        // at each call.
        constexpr std::size_t HELD_TEXT = sizeof(std::string) + 8;
        Records records(stream_, 0);
        auto bof = records.next();
        if (!bof || bof->type != rec::BOF || bof->data.size() < 4)
            return fail(XLS_FORMAT, "no BIFF5 or BIFF8 workbook stream");
        const std::uint16_t version = le16(bof->data, 0);
        if (version != 0x0600 && version != 0x0500)
            return fail(XLS_FORMAT, "BIFF version {:#06x} not supported", version);
        g_.biff8 = version == 0x0600;
        // Used when there is no CODEPAGE record.
        std::uint16_t codepage = 1252;
        struct RawSheet {
            std::uint32_t offset;
            std::uint8_t type;
            std::string name; // BIFF8: UTF-8; BIFF5: bytes in the code page
        };
        std::vector<RawSheet> raw;
        std::vector<std::pair<std::uint32_t, std::string>> formats;
        for (;;) {
            auto r = records.next();
            if (!r) return fail(XLS_FORMAT, "workbook globals end without EOF");
            if (r->type == rec::EOF_) break;
            const auto d = r->data;
            switch (r->type) {
            case rec::FILEPASS:
                // Record contents after this point are encrypted, so reading on would give
                // nonsense.
                return fail(XLS_FORMAT, "the workbook is encrypted");
            case rec::CODEPAGE:
                if (d.size() >= 2) codepage = le16(d, 0);
                break;
            case rec::DATEMODE:
                if (d.size() >= 2) g_.date1904 = le16(d, 0) == 1;
                break;
            case rec::BOUNDSHEET: {
                if (d.size() < 7) return fail(XLS_FORMAT, "damaged BOUNDSHEET record");
                if (raw.size() >= MAX_SHEETS) return fail(XLS_FORMAT, "too many sheets");
                // The offset counts from the start of the stream. The visibility byte d[4] is not
                // read, so hidden sheets are listed like the others.
                RawSheet s{le32(d, 0), static_cast<std::uint8_t>(d[5]), {}};
                if (g_.biff8) {
                    Parts p(d, records, 6);
                    auto name = p.unicode(1);
                    if (!name) return fail(XLS_FORMAT, "damaged sheet name");
                    s.name = std::move(*name);
                } else {
                    const std::size_t len = static_cast<unsigned char>(d[6]);
                    // BIFF5 stores one length byte at 6 and the name behind it: a name of 4 bytes
                    // needs a record of 11.
                    if (d.size() < 7 + len) return fail(XLS_FORMAT, "damaged sheet name");
                    s.name = std::string(d.substr(7, len));
                }
                hold(HELD_TEXT + s.name.size());
                raw.push_back(std::move(s));
                break;
            }
            case rec::SST: {
                // When the table is skipped here, its CONTINUE records are not taken by Parts;
                // they come through the outer loop and are ignored there.
                if (!g_.biff8 || d.size() < 8 || budget().past()) break;
                Parts p(d, records, 8);
                const std::uint32_t unique = le32(d, 4);
                // Some writers overstate the count; the strings end with the records.
                for (std::uint32_t i = 0; i < unique && !p.at_end(); ++i) {
                    auto s = p.unicode(2);
                    if (!s) return fail(XLS_FORMAT, "damaged shared string table");
                    // Counts the UTF-8 size, and does so before the string is added, so the one
                    // that crosses the limit is not stored. The total stays past the limit and is
                    // later passed to read_range and hand_on.
                    g_.sst_bytes += s->size();
                    if (g_.sst_bytes > limits_.sheet_text) break;
                    g_.sst.add(*s);
                    // Past the workbook's budget every sheet fails: the rest is not wanted.
                    if (!strings_held.update(g_.sst.held())) break;
                }
                // Past their budget the strings serve no sheet: what was charged stays so.
                if (g_.sst_bytes > limits_.sheet_text) g_.sst = {};
                break;
            }
            case rec::FORMAT: {
                if (d.size() < 3 || budget().past()) break;
                const std::uint32_t id = le16(d, 0);
                if (g_.biff8) {
                    Parts p(d, records, 2);
                    // An unreadable format code is left out without failing the workbook, unlike a
                    // damaged sheet name, which ends the load.
                    if (auto code = p.unicode(2)) formats.emplace_back(id, std::move(*code));
                } else {
                    const std::size_t len = static_cast<unsigned char>(d[2]);
                    if (d.size() >= 3 + len)
                        formats.emplace_back(id, std::string(d.substr(3, len)));
                }
                if (!formats.empty()) hold(HELD_TEXT + formats.back().second.size());
                break;
            }
            case rec::XF:
                // Cells refer to a style by its position in this list, so the entries go in as the
                // stream orders them.
                if (d.size() >= 4 && hold(4)) g_.styles.add_xf(le16(d, 2));
                break;
            default:
                break;
            }
        }
        g_.codepage = &codepage_encoding(codepage);
        // Formats have to be added before finish(), and the raw list is freed after it.
        for (const auto& [id, code] : formats)
            g_.styles.add_format(id, code);
        formats = {};
        g_.styles.finish();
        // The estimate starts again from what is kept for good: the styles here, then the final
        // names in the loop below.
        held_bytes = g_.styles.held();
        for (auto& s : raw) {
            // A BIFF5 name can grow when decoded: "道具" has 4 bytes in GBK and 6 in UTF-8. The size
            // is therefore taken from the decoded name.
            names_.push_back(g_.biff8 ? std::move(s.name) : g_.bytes_text(s.name));
            held_bytes += HELD_TEXT + names_.back().size();
            sheets_.push_back({s.offset, s.type});
        }
        held.update(held_bytes);
        return {};
    }

    Format format() const override { return Format::Xls; }
    const std::vector<std::string>& sheet_names() const override { return names_; }
    // The stream is not compressed, so its own size is the answer.
    std::uint64_t inflated_bytes() const override { return stream_.size(); }

    // Shares read_sheet with each_cell; the two differ in the helper that supplies the sink, one
    // building a Range and one passing cells to a visitor.
    ide_core::Result<Range> range(std::size_t index) const override {
        return read_range(limits_, g_.sst_bytes, budget(),
                          [&](CellSink& sink) { return read_sheet(index, sink); });
    }

    ide_core::Result<bool> each_cell(std::size_t index, const CellVisitor& visit) const override {
        return hand_on(limits_, g_.sst_bytes, budget(), visit,
                       [&](CellSink& sink) { return read_sheet(index, sink); });
    }

private:
    struct Sheet {
        std::uint32_t offset;
        // The type byte of the BOUNDSHEET record; read_sheet looks for 6, a VBA module.
        std::uint8_t type;
    };

    // The sheet's cells into `sink`, in the order its records hold them.
    ide_core::Status read_sheet(std::size_t index, CellSink& sink) const {
        const Sheet& sheet = sheets_.at(index);
        // A VBA module has no cells (and no substream of its own).
        if (sheet.type == 6) return {};
        if (sink.over_budget()) return fail(XLS_FORMAT, "{}", sink.past_text());
        // Keeps the start position within what Records requires.
        if (sheet.offset >= stream_.size())
            return fail(XLS_FORMAT, "sheet {} starts past the stream", names_[index]);
        Records records(stream_, sheet.offset);
        auto bof = records.next();
        if (!bof || bof->type != rec::BOF)
            return fail(XLS_FORMAT, "sheet {} has no BOF record", names_[index]);
        int nested = 0;
        // A FORMULA whose string result follows in a STRING record.
        bool pending = false;
        std::uint16_t pending_row = 0, pending_col = 0;
        // Set when a cell lies outside the format's grid, so that the checks after the switch can
        // tell this refusal from one by the sink.
        std::optional<std::string> beyond;
        auto add = [&](std::uint32_t row, std::uint32_t col, Cell value) {
            if (!BIFF_LIMITS.holds(row, col)) {
                beyond = beyond_limits(cell_name(row, col), BIFF_LIMITS);
                return false;
            }
            return sink.add(row, col, std::move(value));
        };
        auto number = [&](std::uint16_t xf, double v) -> Cell {
            // Dates counted from 1904 are shifted to the 1900 count, so a DateTime has one meaning
            // whatever the workbook's setting.
            if (g_.styles.is_date(xf)) return DateTime{g_.date1904 ? v + DAYS_1900_TO_1904 : v};
            return v;
        };
        while (auto r = records.next()) {
            const auto d = r->data;
            if (r->type == rec::BOF) {
                ++nested; // an embedded chart
                continue;
            }
            if (r->type == rec::EOF_) {
                // A chart's BOF raises the count to 1, and its EOF compares that 1 and lowers it
                // to 0. The next EOF finds 0 and ends the sheet.
                if (nested-- == 0) return {};
                continue;
            }
            // Charts have records of the same types as cells, which must not end up in the sheet.
            if (nested > 0) continue;
            bool ok = true;
            switch (r->type) {
            // A claim of 65536 rows by 3 columns asks for 196608 cells, but a stream of 60000
            // bytes caps that at 10000. The min calls turn an end before its start into 0, where
            // plain unsigned subtraction would give a huge number.
            case rec::DIMENSIONS:
                // Only a hint for the storage: the range comes from the cells. A MULRK cell
                // takes six bytes, so the stream bounds what the claim can reserve.
                if (g_.biff8 && d.size() >= 12)
                    sink.reserve(std::uint64_t{le32(d, 4) - std::min(le32(d, 0), le32(d, 4))} *
                                     (le16(d, 10) - std::min(le16(d, 8), le16(d, 10))),
                                 stream_.size() / 6);
                break;
            case rec::NUMBER:
                if (d.size() >= 14)
                    ok = add(le16(d, 0), le16(d, 2), number(le16(d, 4), le_f64(d, 6)));
                break;
            case rec::RK:
                if (d.size() >= 10)
                    ok = add(le16(d, 0), le16(d, 2), rk_cell(le16(d, 4), le32(d, 6), number));
                break;
            case rec::MULRK: {
                if (d.size() < 6) break;
                const std::uint16_t row = le16(d, 0), first = le16(d, 2);
                // Row and first column take four bytes, the last column two, and each cell six. A
                // record of 24 bytes gives (24 - 6) / 6 = 3 cells, with styles at 4, 10 and 16.
                const std::size_t count = (d.size() - 6) / 6;
                for (std::size_t i = 0; i < count && ok; ++i)
                    ok = add(row, static_cast<std::uint32_t>(first + i),
                             rk_cell(le16(d, 4 + 6 * i), le32(d, 6 + 6 * i), number));
                break;
            }
            case rec::LABELSST:
                if (d.size() >= 10) {
                    const std::uint32_t i = le32(d, 6);
                    // Checked before the lookup; an index without a string fails the sheet instead
                    // of leaving a cell out.
                    if (i >= g_.sst.size())
                        return fail(XLS_FORMAT, "shared string index {} out of range", i);
                    ok = add(le16(d, 0), le16(d, 2), std::string(g_.sst[i]));
                }
                break;
            case rec::LABEL:
            case rec::RSTRING: {
                if (d.size() < 8) break;
                // The text starts at 6, behind row, column and style. The formatting runs of an
                // RSTRING come after it and are not read.
                auto text = label_text(d, records, 6);
                if (!text) return fail(XLS_FORMAT, "damaged LABEL record");
                ok = add(le16(d, 0), le16(d, 2), std::move(*text));
                break;
            }
            case rec::BOOLERR:
                if (d.size() >= 8) {
                    // d[7] tells the kinds apart: at 0, d[6] is a boolean, otherwise an error
                    // code.
                    if (d[7] == 0) {
                        ok = add(le16(d, 0), le16(d, 2), d[6] != 0);
                    } else {
                        auto e = error_from_code(static_cast<std::uint8_t>(d[6]));
                        if (!e)
                            return fail(XLS_FORMAT, "unknown error code {}",
                                        static_cast<int>(static_cast<unsigned char>(d[6])));
                        ok = add(le16(d, 0), le16(d, 2), *e);
                    }
                }
                break;
            case rec::FORMULA: {
                if (d.size() < 14) break;
                const std::uint16_t row = le16(d, 0), col = le16(d, 2);
                // The eight result bytes start at 6. When the top two are 0xFFFF they are no
                // ordinary number, and d[6] tells which kind of result it is.
                if (le16(d, 12) != 0xFFFF) {
                    ok = add(row, col, number(le16(d, 4), le_f64(d, 6)));
                    break;
                }
                switch (d[6]) {
                case 0:
                    // The STRING record has no position of its own, so the formula's is remembered
                    // until it comes.
                    pending = true;
                    pending_row = row;
                    pending_col = col;
                    break;
                case 1:
                    ok = add(row, col, d[8] != 0);
                    break;
                case 2: {
                    auto e = error_from_code(static_cast<std::uint8_t>(d[8]));
                    if (!e)
                        return fail(XLS_FORMAT, "unknown error code {}",
                                    static_cast<int>(static_cast<unsigned char>(d[8])));
                    ok = add(row, col, *e);
                    break;
                }
                case 3:
                    // An empty text has no STRING record after it, so the cell is added at once.
                    ok = add(row, col, std::string());
                    break;
                default:
                    break;
                }
                break;
            }
            case rec::STRING: {
                // Other records may stand between the formula and its text, as they leave
                // `pending` alone. A STRING that no formula waits for is ignored.
                if (!pending) break;
                auto text = label_text(d, records, 0);
                if (!text) return fail(XLS_FORMAT, "damaged STRING record");
                ok = add(pending_row, pending_col, std::move(*text));
                pending = false;
                break;
            }
            default:
                break;
            }
            // Sorts out why the cell was refused. The grid check comes first because the sink did
            // not see that cell; once a stop and the budget are ruled out, what remains is the
            // cell count.
            if (!ok && beyond) return fail(XLS_FORMAT, "{}", *beyond);
            if (!ok && sink.stopped()) return fail(XLS_FORMAT, "stopped");
            if (!ok && sink.over_budget()) return fail(XLS_FORMAT, "{}", sink.past_text());
            if (!ok)
                return fail(XLS_FORMAT, "sheet {} holds more than {} cells", names_[index],
                            MAX_CELLS);
        }
        // Reached when the records run out before the sheet's own EOF, whether at a cut record or
        // at the end of the stream.
        return fail(XLS_FORMAT, "sheet {} is truncated", names_[index]);
    }

    template <typename Number>
    static Cell rk_cell(std::uint16_t xf, std::uint32_t rk, const Number& number) {
        // An RK value may be an integer, but `number` works on doubles. Its result is used just
        // for dates: 45321 under a date style becomes a DateTime, while 1001 under another style
        // stays an integer and does not turn into 1001.0.
        Cell v = rk_value(rk);
        const double d = std::holds_alternative<double>(v)
                             ? std::get<double>(v)
                             : static_cast<double>(std::get<std::int64_t>(v));
        Cell n = number(xf, d);
        return std::holds_alternative<DateTime>(n) ? n : v;
    }

    // The text of a LABEL or STRING body starting at `at`: BIFF8 unicode, BIFF5 bytes.
    std::optional<std::string> label_text(std::string_view d, Records& records,
                                          std::size_t at) const {
        // In BIFF8 the text may go on in CONTINUE records, which Parts takes from `records`.
        if (g_.biff8) {
            Parts p(d, records, at);
            return p.unicode(2);
        }
        if (d.size() < at + 2) return std::nullopt;
        const std::size_t len = le16(d, at);
        // With `at` 6 and a length of 4, the text fills bytes 8 to 11 and the record needs 12.
        // BIFF5 text is taken from this one record.
        if (d.size() < at + 2 + len) return std::nullopt;
        return g_.bytes_text(d.substr(at + 2, len));
    }

    // Records and Parts hold views into this string, so it must stay unchanged while a sheet is
    // read.
    std::string stream_;
    // Not const, because load() raises the budgets to suit the size of the stream.
    ReadLimits limits_;
    Globals g_;
    // Runs parallel to sheets_: one index serves both, and load() fills them together.
    std::vector<std::string> names_;
    std::vector<Sheet> sheets_;
};

} // namespace

Opened open_xls(std::string bytes, const ReadLimits& limits) {
    // BIFF8 files name the stream "Workbook" and BIFF5 files "Book"; the version itself is taken
    // from the BOF record in load().
    auto stream = cfb_stream(bytes, {"Workbook", "Book"}, XLS_FORMAT);
    if (!stream) return std::unexpected(stream.error());
    auto reader = std::make_unique<XlsReader>(std::move(*stream), limits);
    // The reader is handed out after load() has succeeded, so its callers can count on the code
    // page, styles and sheet list being set.
    if (auto st = reader->load(); !st) return std::unexpected(st.error());
    return reader;
}

} // namespace ide_workbook::detail
