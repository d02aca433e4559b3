#include "ide-kiv-rules/rules/cfg.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include <sys/stat.h>

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-rules/rules/common.hpp"
#include "ide-vfs/encoding.hpp"

namespace ide_kiv_rules::rules::cfg {

namespace fs = std::filesystem;
using corpus::Corpus;
using corpus::SourceFile;
using corpus::Zone;
using ide_core::regex::Match;
using ide_core::regex::Regex;

namespace {

std::string float_text(double v) {
    if (v == 0) return "0";
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

bool trimmed_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string clean_text(std::string_view s) {
    std::string out = ide_core::unicode::replace_all(s, "\u00A0", " ");
    out = ide_core::unicode::replace_all(out, "\u3000", " ");
    std::size_t a = 0, b = out.size();
    while (a < b && trimmed_space(out[a]))
        ++a;
    while (b > a && trimmed_space(out[b - 1]))
        --b;
    return out.substr(a, b - a);
}

std::string shown(std::string_view s) {
    return ide_core::unicode::truncate_chars(s, 20);
}

const std::string& at(const std::vector<RowTexts>& rows, std::size_t r, std::uint32_t c) {
    static const std::string EMPTY;
    if (r >= rows.size()) return EMPTY;
    const RowTexts& row = rows[r];
    const auto it =
        std::lower_bound(row.begin(), row.end(), c,
                         [](const auto& cell, std::uint32_t col) { return cell.first < col; });
    return it != row.end() && it->first == c ? it->second : EMPTY;
}

// The header rule on one sheet, fed its first four rows and then its data cells in row-major
// order, so that the data rows need not be held.
class HeaderCheck {
public:
    explicit HeaderCheck(const std::vector<RowTexts>& h);
    // The data rows count only once the four header rows pass.
    bool wants_data() const { return wants_data_; }
    // A data cell (a 0-based row past the header), after every cell before it; `text()` gives
    // its text, asked only where it counts.
    template <typename Text> void cell(std::uint32_t row, std::uint32_t col, const Text& text);
    std::vector<Problem> take() { return std::move(out_); }

private:
    std::vector<Problem> out_;
    bool wants_data_ = false;
    // Columns whose data cells say nothing more: named, remarks, or reported once.
    std::unordered_set<std::uint32_t> settled_;
    std::optional<std::uint32_t> row_;
    bool skip_row_ = false;
};

HeaderCheck::HeaderCheck(const std::vector<RowTexts>& h) {
    static const Regex KEY_NAME = Regex::fixed("^[A-Za-z_][A-Za-z0-9_]*$");
    std::vector<Problem>& out = out_;
    const std::string& a1 = at(h, 0, 0);
    const std::string& key = at(h, 0, 1);
    if (!a1.starts_with("///key"))
        out.push_back(
            {1, fill("第1行 A 列应为 `///key`（B 列写主键列名），实际 `{}`", {shown(a1)})});
    if (key.empty())
        out.push_back({1, "第1行 B 列必须填主键字段名"});
    else if (key == "key")
        out.push_back({1, "主键名不能叫 key（与 ///key 标记撞名）"});
    else if (!KEY_NAME.is_match(key))
        out.push_back({1, fill("主键名只能是字母数字下划线: {}", {key})});
    const std::string& a2 = at(h, 1, 0);
    if (!a2.starts_with("///Filter"))
        out.push_back({2, fill("第2行 A 列应为 `///Filter...`（其后各列填 C/S/CS/N），实际 `{}`",
                               {shown(a2)})});
    const std::string& a3 = at(h, 2, 0);
    if (a3 != "///" + key)
        out.push_back({3, fill("第3行 A 列 `{}` 与第1行 B 列主键名 `{}` 不一致（应为 `///{}`）",
                               {shown(a3), key, key})});
    const std::string& a4 = at(h, 3, 0);
    if (!a4.starts_with("//"))
        out.push_back({4, fill("第4行 A 列应以 `//` 开头（中文说明行），实际 `{}`", {shown(a4)})});
    if (!out.empty()) return;

    // Columns B on whose Filter or field name is not empty, in order: a column with neither
    // has nothing to report, so only the texts the rows hold are walked.
    std::vector<std::uint32_t> headed;
    for (std::size_t r = 1; r <= 2 && r < h.size(); ++r)
        for (const auto& [c, text] : h[r])
            if (c > 0 && !text.empty()) headed.push_back(c);
    std::sort(headed.begin(), headed.end());
    headed.erase(std::unique(headed.begin(), headed.end()), headed.end());
    std::unordered_map<std::string, std::uint64_t> first_column;
    for (const std::uint32_t c : headed) {
        const std::string n = std::to_string(std::uint64_t{c} + 1);
        const std::string& filter = at(h, 1, c);
        const std::string& name = at(h, 2, c);
        if (name.empty()) {
            if (!filter.empty())
                out.push_back({2, fill("第{}列 有 Filter `{}` 但第3行没有字段名", {n, filter})});
            continue;
        }
        if (name.starts_with("//"))
            out.push_back(
                {3, fill("第{}列 列名 `{}` 以 // 开头（挡不住导出）；不导出请把 Filter 设为 N",
                         {n, shown(name)})});
        else if (name.find_first_of("* \t\n\v\f\r") != std::string::npos)
            out.push_back({3, fill("第{}列 列名 `{}` 含 * 或空白", {n, shown(name)})});
        if (auto it = first_column.find(name); it != first_column.end())
            out.push_back({3, fill("第{}列 列名 `{}` 重复（第 {} 列与第 {} 列）",
                                   {n, shown(name), std::to_string(it->second), n})});
        if (!filter.empty() && filter != "C" && filter != "S" && filter != "CS" && filter != "N")
            out.push_back(
                {2, fill("第{}列 Filter 取值 `{}` 非法（只能 C/S/CS/N，区分大小写；空=CS）",
                         {n, filter})});
        first_column.emplace(name, std::uint64_t{c} + 1);
        settled_.insert(c);
    }
    if (!out.empty()) return;

    if (h.size() > 3)
        for (const auto& [c, text] : h[3])
            if (c > 0 && !text.empty() && at(h, 2, c).empty() && at(h, 1, c).empty())
                settled_.insert(c);
    wants_data_ = true;
}

template <typename Text>
void HeaderCheck::cell(std::uint32_t row, std::uint32_t col, const Text& text) {
    if (row != row_) {
        row_ = row;
        skip_row_ = false;
    }
    // A row whose A column starts with "//" is a comment; A comes first in its row.
    if (skip_row_) return;
    if (col == 0) {
        skip_row_ = std::string_view(text()).starts_with("//");
        return;
    }
    if (settled_.contains(col) || std::string_view(text()).empty()) return;
    settled_.insert(col);
    out_.push_back({row + 1, fill("第{}列 没有字段名（第3行为空）也没有说明（第4行为空）"
                                  "却填了内容（多半忘写表头；备注列请在第4行写说明）",
                                  {std::to_string(std::uint64_t{col} + 1)})});
}

// `s` past what `clean_text` turns into spaces and trims at its start.
std::string_view past_leading_space(std::string_view s) {
    while (true) {
        if (!s.empty() && trimmed_space(s[0]))
            s.remove_prefix(1);
        else if (s.starts_with("\u00A0"))
            s.remove_prefix(2);
        else if (s.starts_with("\u3000"))
            s.remove_prefix(3);
        else
            return s;
    }
}

// The text a cell's variant holds, when it holds one.
const std::string* held_string(const ide_workbook::Cell& cell) {
    if (const auto* s = std::get_if<std::string>(&cell)) return s;
    if (const auto* d = std::get_if<ide_workbook::DateTimeIso>(&cell)) return &d->text;
    if (const auto* d = std::get_if<ide_workbook::DurationIso>(&cell)) return &d->text;
    return nullptr;
}

// All the data check asks of a data cell's text: empty, starting with "//" (a comment row's
// A column), or anything else; told without making the text, which a cell naming a long
// shared string would copy again and again.
std::string_view data_text(const ide_workbook::Cell& cell) {
    if (text_empty(cell)) return "";
    const std::string* s = held_string(cell);
    // Numbers, truth values, dates and errors always give a text, never one starting with "//".
    if (!s) return "x";
    return past_leading_space(*s).starts_with("//") ? "//" : "x";
}

// The header text one sheet may hold: far above any real table's four header rows; a sheet
// past it is dropped as an unreadable sheet is.
constexpr std::size_t HEADER_TEXT_BYTES = std::size_t{16} << 20;

// One sheet's stored cells in row-major order as the header rule takes them: the first four
// rows kept, the rest handed on. A sheet after the first is examined only when its A1 says
// "///key", so the pass stops at its first cell otherwise.
struct SheetPass {
    explicit SheetPass(bool first_sheet) : first(first_sheet) {}
    bool first; // the first readable sheet: examined whatever its A1
    std::vector<RowTexts> head = std::vector<RowTexts>(4);
    std::size_t head_bytes = 0;
    std::optional<HeaderCheck> check;
    bool any = false, unkeyed = false, out_of_order = false, too_big = false;
    std::uint32_t row = 0, col = 0;

    bool take(const ide_workbook::StoredCell& c) {
        if (c.row >= head.size())
            return take_at(c.row, c.col, [&] { return std::string(data_text(c.value)); });
        return take_at(c.row, c.col, [&] { return cell_text(c.value); });
    }
    // A cell by its place and its text, made at most once and only where it counts.
    template <typename Text> bool take_at(std::uint32_t r, std::uint32_t c, Text&& text) {
        if (any && (r < row || (r == row && c <= col))) {
            out_of_order = true;
            return false;
        }
        row = r;
        col = c;
        std::optional<std::string> made;
        const auto text_once = [&]() -> const std::string& {
            if (!made) made = text();
            return *made;
        };
        if (!std::exchange(any, true) && !first &&
            !(r == 0 && c == 0 && text_once().starts_with("///key"))) {
            unkeyed = true;
            return false;
        }
        if (r < head.size()) {
            text_once();
            return keep_head(r, c, std::move(*made));
        }
        if (!check) check.emplace(head);
        if (check->wants_data()) check->cell(r, c, text_once);
        return true;
    }
    bool keep_head(std::uint32_t r, std::uint32_t c, std::string t) {
        if (t.empty()) return true;
        head_bytes += t.size();
        if (head_bytes > HEADER_TEXT_BYTES) {
            too_big = true;
            return false;
        }
        head[r].emplace_back(c, std::move(t));
        return true;
    }
};

// What one sheet's cells gave: an error, a later sheet left at its first cell, or the whole
// sheet read (`keyed`: its A1 says "///key"). An unreadable sheet left out for a bound says
// which (a sheet left out for what it holds is not said).
struct SheetOutcome {
    enum class Kind : std::uint8_t { Unreadable, Unkeyed, Whole } kind = Kind::Unreadable;
    bool keyed = false;
    std::vector<Problem> problems;
    std::optional<ide_workbook::PastBound> past = std::nullopt;
};

SheetOutcome left_out(std::optional<ide_workbook::PastBound> past) {
    return {SheetOutcome::Kind::Unreadable, false, {}, past};
}

SheetOutcome outcome_of(SheetPass& pass) {
    if (pass.too_big)
        return left_out(ide_workbook::PastBound{ide_workbook::PastBound::What::SheetText,
                                                pass.head_bytes, HEADER_TEXT_BYTES});
    if (pass.unkeyed) return {SheetOutcome::Kind::Unkeyed, false, {}};
    if (!pass.check) pass.check.emplace(pass.head);
    return {SheetOutcome::Kind::Whole, at(pass.head, 0, 0).starts_with("///key"),
            pass.check->take()};
}

// A stored cell of a sheet held to be put in order, in 8 bytes: its place (an xlsx sheet's:
// 20 bits of row, 14 of column), the order it came in (below the reader's cap of a sheet's
// cells), and all the data check asks of its text (`HELD_*`), or for a header row's cell
// `HELD_HEAD` (its text held beside, by its order). Sorted as numbers, cells come in row-major
// order and, of equal places, in the order they came.
using HeldCell = std::uint64_t;
constexpr std::uint64_t HELD_EMPTY = 0, HELD_COMMENT = 1, HELD_OTHER = 2, HELD_HEAD = 3;
constexpr std::uint32_t HELD_ROWS = 1u << 20, HELD_COLS = 1u << 14, HELD_ORDERS = 1u << 25;
static_assert(HELD_ORDERS > 20'000'000);

HeldCell held_cell(std::uint32_t row, std::uint32_t col, std::uint32_t order, std::uint64_t what) {
    return std::uint64_t{row} << 41 | std::uint64_t{col} << 27 | std::uint64_t{order} << 2 | what;
}
std::uint32_t held_row(HeldCell c) {
    return static_cast<std::uint32_t>(c >> 41);
}
std::uint32_t held_col(HeldCell c) {
    return static_cast<std::uint32_t>(c >> 27) & (HELD_COLS - 1);
}
std::uint32_t held_order(HeldCell c) {
    return static_cast<std::uint32_t>(c >> 2) & (HELD_ORDERS - 1);
}
bool same_place(HeldCell a, HeldCell b) {
    return a >> 27 == b >> 27;
}

std::uint64_t held_text(const ide_workbook::Cell& value) {
    const std::string_view t = data_text(value);
    return t.empty() ? HELD_EMPTY : t == "//" ? HELD_COMMENT : HELD_OTHER;
}

} // namespace

HeldSheets::Share::~Share() {
    release();
}

void HeldSheets::Share::release() {
    if (!sheets_) return;
    std::lock_guard lock(sheets_->mutex_);
    sheets_->held_ -= std::exchange(bytes_, 0);
    if (std::exchange(alone_, false)) sheets_->alone_ = false;
    sheets_->freed_.notify_all();
}

bool HeldSheets::Share::grow(std::uint64_t bytes) {
    std::lock_guard lock(sheets_->mutex_);
    if (!alone_ && (sheets_->alone_ || sheets_->held_ + bytes > sheets_->limit_)) return false;
    sheets_->held_ += bytes;
    bytes_ += bytes;
    return true;
}

HeldSheets::Share HeldSheets::share() {
    return Share(this, false);
}

HeldSheets::Share HeldSheets::alone() {
    std::unique_lock lock(mutex_);
    // Those that hold bytes never wait for more: each gives its share back once refused.
    freed_.wait(lock, [&] { return held_ == 0 && !alone_; });
    alone_ = true;
    return Share(this, true);
}

std::uint64_t HeldSheets::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

HeldSheets& held_sheets_budget() {
    static HeldSheets sheets(std::uint64_t{768} << 20);
    return sheets;
}

namespace {

// A sheet whose cells come out of row order (no writer puts them so), put in order as a range
// puts them (the last of equal places kept), holding 8 bytes a cell and the header rows' texts,
// the header texts within the same bound as an ordered sheet's, then taken by a pass as an
// ordered sheet is. What it holds is charged to the workbook's budget, and taken from the held
// sheets' budget as it grows: sheets held side by side while they fit there, a sheet that does
// not fit beside the others read again once it is alone. Room for the cells is set aside once,
// from what the sheet's part could hold: only what is written is resident, and nothing is
// copied as it grows.
SheetOutcome read_unordered(const ide_workbook::Workbook& wb, std::size_t s,
                            std::uint64_t part_bytes, bool first) {
    using ide_workbook::PastBound;
    HeldSheets::Share share = held_sheets_budget().share();
    std::vector<HeldCell> cells;
    std::vector<std::pair<std::uint32_t, std::string>> head; // (order, text)
    std::size_t head_bytes = 0;
    std::uint64_t charged = 0;
    std::optional<PastBound> past;
    bool refused = false, beyond = false;
    // What is held, with what sorting it adds (nothing: it sorts in place), charged in steps.
    const auto hold = [&] {
        const std::uint64_t held =
            cells.size() * sizeof(HeldCell) + head.size() * sizeof(head[0]) + head_bytes;
        if (held <= charged) return true;
        const std::uint64_t step = std::max<std::uint64_t>(held - charged, 1 << 20);
        charged += step;
        if (!wb.charge(step)) {
            past = PastBound{PastBound::What::WorkbookText, wb.charged(), wb.budget()};
            return false;
        }
        if (!share.grow(step)) {
            refused = true;
            return false;
        }
        return true;
    };
    const auto read_all = [&] {
        // The shortest stored cell, "<c><v>1</v></c>", is 15 bytes of its part.
        if (part_bytes > 0)
            cells.reserve(static_cast<std::size_t>(
                std::min<std::uint64_t>(part_bytes / 15 + 16, HELD_ORDERS)));
        return wb.each_cell(s, [&](const ide_workbook::StoredCell& c) {
            const auto order = static_cast<std::uint32_t>(cells.size());
            if (c.row >= HELD_ROWS || c.col >= HELD_COLS || order + 1 >= HELD_ORDERS) {
                beyond = true; // past what an xlsx sheet holds: the reader refuses it first
                return false;
            }
            if (c.row < 4) {
                cells.push_back(held_cell(c.row, c.col, order, HELD_HEAD));
                head.emplace_back(order, cell_text(c.value));
                head_bytes += head.back().second.size();
                if (head_bytes > HEADER_TEXT_BYTES) return false;
            } else {
                cells.push_back(held_cell(c.row, c.col, order, held_text(c.value)));
            }
            return cells.size() % 4096 != 0 || hold();
        });
    };
    auto read = read_all();
    if (refused) {
        // Not beside the others: given back, then read again alone.
        cells = {};
        head = {};
        head_bytes = 0;
        wb.release(std::exchange(charged, 0));
        share.release();
        share = held_sheets_budget().alone();
        refused = false;
        read = read_all();
    }
    const auto done = [&](SheetOutcome outcome) {
        wb.release(charged);
        return outcome;
    };
    if (head_bytes > HEADER_TEXT_BYTES)
        return done(left_out(PastBound{PastBound::What::SheetText, head_bytes, HEADER_TEXT_BYTES}));
    if (past) return done(left_out(past));
    if (!read) return done(left_out(ide_workbook::past_bound(read.error())));
    if (beyond || !*read || !hold()) return done(left_out(past));
    std::sort(cells.begin(), cells.end());
    SheetPass pass(first);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const HeldCell c = cells[i];
        if (i + 1 < cells.size() && same_place(cells[i + 1], c)) continue;
        const auto text = [&] {
            switch (c & 3) {
            case HELD_HEAD: {
                const auto it = std::lower_bound(
                    head.begin(), head.end(), held_order(c),
                    [](const auto& h, std::uint32_t order) { return h.first < order; });
                return std::move(it->second);
            }
            case HELD_EMPTY:
                return std::string();
            case HELD_COMMENT:
                return std::string("//");
            default:
                return std::string("x");
            }
        };
        if (!pass.take_at(held_row(c), held_col(c), text)) break;
    }
    return done(outcome_of(pass));
}

SheetOutcome read_sheet(const ide_workbook::Workbook& wb, std::size_t s, bool first) {
    SheetPass pass(first);
    const auto read =
        wb.each_cell(s, [&](const ide_workbook::StoredCell& c) { return pass.take(c); });
    if (!read) return left_out(ide_workbook::past_bound(read.error()));
    if (!pass.out_of_order) return outcome_of(pass);
    const auto source = wb.source(s);
    return read_unordered(wb, s, source ? source->bytes : 0, first);
}

// What stands at a workbook's path when it is left out unread, in the words every file left
// out is said with; none for a regular file within the bound.
std::optional<std::string> left_out_unread(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt; // the reader tells why
    const std::uint64_t bound = ide_kiv_project::MAX_WORKBOOK_FILE_BYTES;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (!S_ISREG(st.st_mode)) {
        ide_kiv_api::whole_file::report_left_out({path, 0, ide_kiv_project::NOT_REGULAR});
        return "不是普通文件";
    }
    if (size <= bound) return std::nullopt;
    ide_kiv_api::whole_file::report_left_out({path, size, bound});
    return fill("太大（{} MB，超过 {} MB）",
                {ide_kiv_project::megabytes_up(size), std::to_string(bound >> 20)});
}

// Each sheet is streamed, never held as a range, and a sheet part that several sheets name is
// read once.
// The first readable sheet is examined and so read whole: which sheet that is depends on
// reading each one to its end. Past the workbook's budget the later sheets are not examined.
// Every sheet left out for a bound, the later ones past the workbook's budget included, is
// said in the log; a workbook all of whose sheets were read is told read within its bounds.
Book read_book(const fs::path& path) {
    Book book;
    if (auto why = left_out_unread(path)) {
        book.error = std::move(why);
        return book;
    }
    auto wb = ide_workbook::Workbook::open(path);
    if (!wb) {
        book.error = wb.error().message;
        if (const auto past = ide_workbook::past_bound(wb.error()))
            ide_kiv_api::whole_file::report_left_out({path, past->bytes, past->bound});
        return book;
    }
    book.sheet_names = wb->sheet_names();
    std::unordered_map<std::string, SheetOutcome> seen;
    bool first = true;
    std::optional<ide_workbook::PastBound> workbook_past;
    bool any_left_out = false;
    for (std::size_t s = 0; s < book.sheet_names.size(); ++s) {
        if (workbook_past) {
            say_left_out(path, book.sheet_names[s], *workbook_past);
            continue;
        }
        const auto source = wb->source(s);
        if (!source) continue;
        auto it = seen.find(source->id);
        if (it == seen.end()) it = seen.emplace(source->id, read_sheet(*wb, s, first)).first;
        const SheetOutcome& outcome = it->second;
        // Each sheet of a part left out is said, as each would have had its findings.
        if (const auto& past = outcome.past) {
            any_left_out = true;
            say_left_out(path, book.sheet_names[s], *past);
            if (past->what == ide_workbook::PastBound::What::WorkbookText) workbook_past = past;
        }
        if (outcome.kind == SheetOutcome::Kind::Unreadable) continue;
        const bool was_first = std::exchange(first, false);
        if (!was_first && !outcome.keyed) continue;
        book.sheets.push_back({book.sheet_names[s], was_first, outcome.problems});
    }
    if (!any_left_out)
        ide_kiv_api::whole_file::report_read_within(path, ide_kiv_api::whole_file::WHOLE_WORKBOOK);
    return book;
}

// What the header rule and the sheet names take of one ".xlsx" configuration workbook: kept
// with the workbook while its stamp proves it unchanged.
const Book& book_of(const corpus::BookFile& file) {
    return file.derived<Book>([&] { return read_book(fs::path(file.path)); });
}

// The ".xlsx" workbooks (exact extension) among `books`, by their places there.
std::vector<std::size_t> xlsx_books(const Corpus& corpus) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < corpus.books.size(); ++i)
        if (corpus.books[i].rel.ends_with(".xlsx")) out.push_back(i);
    return out;
}

// Each of `which` made or taken over, side by side: those not kept are read, all at once.
void make_books(const Corpus& corpus, const std::vector<std::size_t>& which) {
    parallel_each(which.size(), [&](std::size_t k) { (void)book_of(corpus.books[which[k]]); });
}

struct SheetNames {
    std::unordered_set<std::string> names;
};
struct SourceStems {
    std::map<std::string, std::vector<std::string>> stems;
};
template <bool Client> struct ProductNames {
    std::optional<std::unordered_set<std::string>> names;
};

template <bool Client> ProductNames<Client> collect_products(const Corpus& corpus) {
    const std::string& dir = Client ? corpus.dirs.client_kiv_config : corpus.dirs.server_config;
    ProductNames<Client> out;
    if (dir.empty()) return out;
    std::unordered_set<std::string> names;
    for (const fs::path& p : Corpus::walk_lua_files(corpus::under(corpus.root, dir))) {
        std::string name = stem(p.filename().string());
        if (ide_core::unicode::is_valid_utf8(name)) names.insert(std::move(name));
    }
    if (!names.empty()) out.names = std::move(names);
    return out;
}

} // namespace

std::string cell_text(const ide_workbook::Cell& cell) {
    namespace wb = ide_workbook;
    struct Visit {
        std::string operator()(const wb::Empty&) const { return {}; }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return float_text(v); }
        std::string operator()(const std::string& s) const { return clean_text(s); }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(const wb::DateTime& d) const { return float_text(d.serial); }
        std::string operator()(const wb::DateTimeIso& d) const { return clean_text(d.text); }
        std::string operator()(const wb::DurationIso& d) const { return clean_text(d.text); }
        std::string operator()(wb::CellError e) const { return std::string(wb::error_literal(e)); }
    };
    return std::visit(Visit{}, cell);
}

bool text_empty(const ide_workbook::Cell& cell) {
    const std::string* s = held_string(cell);
    if (!s) return std::holds_alternative<ide_workbook::Empty>(cell);
    // Empty once cleaned: made only of what `clean_text` turns into spaces and trims.
    return past_leading_space(*s).empty();
}

void say_left_out(const fs::path& path, const std::string& sheet,
                  const ide_workbook::PastBound& past) {
    std::optional<std::string> cause;
    if (past.what == ide_workbook::PastBound::What::SharedStrings) cause = "共享字符串";
    ide_kiv_api::whole_file::report_left_out({path, past.bytes, past.bound, sheet, cause});
}

std::string left_out_notice(std::string_view program, const std::string& path,
                            const ide_kiv_api::whole_file::LeftOut& left) {
    if (left.sheet && left.cause)
        return fill("{}: {} 的工作表 {} 未检查：{}太大（{} MB，超过 {} MB）",
                    {std::string(program), path, *left.sheet, *left.cause,
                     ide_kiv_project::megabytes_up(left.size), std::to_string(left.bound >> 20)});
    return ide_kiv_project::left_out_notice(program, {path, left.size, left.bound, left.sheet});
}

std::string text_at(const ide_workbook::Range& range, std::uint32_t row, std::uint32_t col) {
    const ide_workbook::Cell* c = range.at(row, col);
    return c ? cell_text(*c) : std::string();
}

std::vector<RowTexts> rows_text(const ide_workbook::Range& range, std::uint32_t first,
                                std::uint32_t last) {
    std::vector<RowTexts> rows(last >= first ? std::size_t{last} - first + 1 : 0);
    for (const ide_workbook::StoredCell& c : range.cells()) {
        if (c.row < first) continue;
        if (c.row > last) break; // row-major: nothing further is in the span
        std::string t = cell_text(c.value);
        if (!t.empty()) rows[c.row - first].emplace_back(c.col, std::move(t));
    }
    return rows;
}

std::vector<DataRow> data_rows(const ide_workbook::Range& range, std::uint32_t first) {
    std::vector<DataRow> rows;
    for (const ide_workbook::StoredCell& c : range.cells()) {
        if (c.row < first) continue;
        std::string t = cell_text(c.value);
        if (t.empty()) continue;
        if (rows.empty() || rows.back().row != c.row + 1) rows.push_back({c.row + 1, {}});
        rows.back().cells.emplace_back(c.col, std::move(t));
    }
    return rows;
}

std::vector<Problem> header_check(const std::vector<RowTexts>& h,
                                  const std::vector<DataRow>& data) {
    HeaderCheck check(h);
    if (check.wants_data())
        for (const DataRow& row : data)
            for (const auto& [c, text] : row.cells)
                check.cell(row.row - 1, c, [&]() -> const std::string& { return text; });
    return check.take();
}

const std::unordered_set<std::string>& sheet_names(const Corpus& corpus) {
    return corpus
        .lazy<SheetNames>([&] {
            SheetNames s;
            const auto which = xlsx_books(corpus);
            make_books(corpus, which);
            for (const std::size_t i : which) {
                const Book& book = book_of(corpus.books[i]);
                s.names.insert(book.sheet_names.begin(), book.sheet_names.end());
            }
            return s;
        })
        .names;
}

const std::map<std::string, std::vector<std::string>>& source_stems(const Corpus& corpus) {
    return corpus
        .lazy<SourceStems>([&] {
            SourceStems s;
            for (const std::string& rel : corpus.workbooks)
                s.stems[stem(file_name(rel))].push_back(rel);
            return s;
        })
        .stems;
}

const std::optional<std::unordered_set<std::string>>& product_names(const Corpus& corpus,
                                                                    bool client) {
    if (client)
        return corpus.lazy<ProductNames<true>>([&] { return collect_products<true>(corpus); })
            .names;
    return corpus.lazy<ProductNames<false>>([&] { return collect_products<false>(corpus); }).names;
}

bool key_unknown_applies(const Corpus& corpus, const SourceFile& f) {
    const auto under = [&](const std::string& dir) {
        return !dir.empty() && f.rel.starts_with(dir);
    };
    return f.ext == "lua" && f.zone != Zone::serverProduct && f.zone != Zone::clientProduct &&
           (under(corpus.dirs.server_dev) || under(corpus.dirs.client_kiv_dev));
}

void key_unknown(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    static const Regex CONFIG_INDEX =
        Regex::fixed(R"re((?:^|[^\w.])config\s*\[\s*(?:"([^"\n]*)"|'([^'\n]*)')\s*\])re");
    static const Regex CFG_ASSIGN = Regex::fixed(
        R"re((?:^|[^\w.])(?:CFG|CFG_KEY|CFGKEY|CFG_NAME)\s*=\s*(?:"([^"\n]*)"|'([^'\n]*)'))re");
    const std::string& cdev = corpus.dirs.client_kiv_dev;
    const bool client = !cdev.empty() && f.rel.starts_with(cdev);
    const auto& names = product_names(corpus, client);
    if (!names) return;
    const std::string side = client ? "客户端" : "服务端";
    const std::string letter = client ? "C" : "S";
    std::set<std::pair<std::uint32_t, std::string>> reported;
    const std::string& view = f.nocomment();
    for (const Regex* re : {&CONFIG_INDEX, &CFG_ASSIGN}) {
        const bool checked = each_match(*re, view, "cfg.key-unknown", f, out, [&](const Match& m) {
            const auto g = m.groups[1] ? m.groups[1] : m.groups[2];
            const std::string key = view.substr(g->first, g->second - g->first);
            if (names->contains(key)) return;
            if (!reported.emplace(f.position(g->first).line, key).second) return;
            out.push_back(span_hit(
                f,
                fill("配置键 `{}` 在{}转表产物目录里没有同名文件（键必须等于产物文件基名）",
                     {key, side}),
                fill("核对源表文件名；该表若 Filter 全是 {} 以外的端就不会产出{}产物；"
                     "确为非产物的局部变量请在 .kiv/rules.toml 里豁免",
                     {letter, side}),
                g->first, g->second));
        });
        if (!checked) return;
    }
}

bool product_applies(const Corpus&, const SourceFile& f) {
    return f.ext == "lua" && (f.zone == Zone::serverProduct || f.zone == Zone::clientProduct);
}

void product_no_source(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    constexpr std::string_view TOOL_SIGNATURE = "---kiv工作台";
    std::size_t end = 0;
    for (int line = 0; line < 3; ++line) {
        end = f.text().find('\n', end + (line == 0 ? 0 : 1));
        if (end == std::string::npos) break;
    }
    const std::string_view head_lines = std::string_view(f.text()).substr(0, end);
    const std::string head = ide_core::unicode::truncate_chars(f.text(), 400);
    const bool signed_by_tool = head_lines.find(TOOL_SIGNATURE) != std::string_view::npos;
    if (!signed_by_tool && head.find("Created by 沐远舟") != std::string::npos) return;
    std::vector<std::string> problems;
    if (!signed_by_tool)
        problems.push_back(
            fill("文件头没有转表工具签名 `{}`（像是手写/手改的产物）", {TOOL_SIGNATURE}));
    const std::string name = stem(file_name(f.rel));
    if (!source_stems(corpus).contains(name) && !sheet_names(corpus).contains(name))
        problems.push_back(fill("在 {} 下找不到同名源表 {}.xlsx/.xls（sheet 名里也没有）",
                                {corpus.dirs.config_src, name}));
    if (problems.empty()) return;
    std::string message;
    for (const std::string& p : problems)
        message += (message.empty() ? "" : "；") + p;
    out.push_back(Hit::file(
        message, "产物不能手写：改源表后用转表工具重转；确为手写占位请在 .kiv/rules.toml 里豁免"));
}

void header(const Corpus& corpus, registry::Pairs& out) {
    constexpr std::string_view HINT = "按 4 行表头结构修正（判定同 ZT_raw.lua，ZT 会拒转）";
    // Only the workbooks the run keeps findings of: a save's check reads none.
    std::vector<std::size_t> which = xlsx_books(corpus);
    std::erase_if(which, [&](std::size_t i) { return !out.wants(corpus.books[i].rel); });
    make_books(corpus, which);
    for (const std::size_t i : which) {
        const std::string& rel = corpus.books[i].rel;
        const Book& book = book_of(corpus.books[i]);
        if (book.error) {
            out.emplace_back(rel, Hit::file(fill("xlsx 无法打开: {}", {*book.error}),
                                            "确认不是被 Excel 占用的半成品文件"));
            continue;
        }
        for (const Book::Sheet& sheet : book.sheets) {
            const std::string prefix = sheet.first ? std::string() : fill("[页 {}] ", {sheet.name});
            for (const Problem& p : sheet.problems) {
                Hit h = Hit::file(prefix + p.text, HINT);
                h.line = p.row;
                out.emplace_back(rel, std::move(h));
            }
        }
    }
}

std::string lua_unescape(std::string_view inside) {
    static const Regex ESCAPE = Regex::fixed(R"(\\(\d{1,3}|.))");
    if (inside.find('\\') == std::string_view::npos) return std::string(inside);
    std::string bytes;
    std::size_t copied = 0;
    for (const Match& m : ESCAPE.find_all(inside)) {
        bytes.append(inside.substr(copied, m.start - copied));
        const std::string_view g = *m.group(inside, 1);
        if (g[0] >= '0' && g[0] <= '9') {
            int v = 0;
            for (char c : g)
                v = v * 10 + (c - '0');
            bytes.push_back(static_cast<char>(std::min(v, 255)));
        } else if (g == "n") {
            bytes.push_back('\n');
        } else if (g == "t") {
            bytes.push_back('\t');
        } else if (g == "r") {
            bytes.push_back('\r');
        } else {
            bytes.append(g);
        }
        copied = m.end;
    }
    bytes.append(inside.substr(copied));
    if (ide_core::unicode::is_valid_utf8(bytes)) return bytes;
    namespace enc = ide_vfs::encoding;
    const std::string_view b = bytes;
    if (b.starts_with("\xEF\xBB\xBF")) return enc::decode_without_bom(b.substr(3), enc::UTF_8());
    if (b.starts_with("\xFF\xFE")) return enc::decode_without_bom(b.substr(2), enc::UTF_16LE());
    if (b.starts_with("\xFE\xFF")) return enc::decode_without_bom(b.substr(2), enc::UTF_16BE());
    return enc::decode_without_bom(b, enc::GB18030());
}

std::vector<ZtEntry> zt_entries(std::string_view text) {
    static const Regex LIST_START = Regex::fixed(R"(\breturn\s*\{)");
    static const Regex ITEM =
        Regex::fixed(R"re(\{([^{}]*)\}|("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'))re");
    static const Regex OPTIONAL = Regex::fixed(R"(\boptional\s*=\s*true\b)");
    const auto start = LIST_START.find_at(text, 0);
    if (!start) return {};
    const std::string_view body = text.substr(start->end);
    // Compiled once: a list holds hundreds of entries.
    static const Regex NAME_FIELD =
        Regex::fixed(R"re(\bname\s*=\s*("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'))re");
    static const Regex FILE_FIELD =
        Regex::fixed(R"re(\bfile\s*=\s*("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'))re");
    const auto field = [](std::string_view inside, const Regex& re) {
        std::optional<std::string> value;
        if (auto m = re.find_at(inside, 0)) {
            const std::string_view quoted = *m->group(inside, 1);
            value = lua_unescape(quoted.substr(1, quoted.size() - 2));
        }
        return value;
    };
    std::vector<ZtEntry> out;
    for (const Match& m : ITEM.find_all(body)) {
        if (auto inside = m.group(body, 1)) {
            auto name = field(*inside, NAME_FIELD);
            if (!name) continue;
            auto file = field(*inside, FILE_FIELD);
            out.push_back({*name, file ? *file : *name, OPTIONAL.is_match(*inside)});
        } else {
            const std::string_view quoted = *m.group(body, 2);
            std::string name = lua_unescape(quoted.substr(1, quoted.size() - 2));
            out.push_back({name, name, false});
        }
    }
    return out;
}

void zt_unmanaged(const Corpus& corpus, registry::Pairs& out) {
    const std::string& tool = corpus.dirs.convert_tool;
    if (tool.empty()) return;
    const std::string list_path = fill("{}lua/Envir/Extension/ZT/tables/_list.lua", {tool});
    const std::string list_dir = list_path.substr(0, list_path.rfind('/'));
    const SourceFile* list = corpus.get(list_path);
    if (!list) return;
    struct ZtList {
        std::vector<ZtEntry> entries;
    };
    static constexpr corpus::DerivedKey<ZtList> ZT_LIST;
    const std::vector<ZtEntry>& entries =
        list->derived<ZT_LIST>([&] { return ZtList{zt_entries(list->nocomment())}; }).entries;
    if (entries.empty()) return;
    // The list's names, once a workbook the run keeps asks.
    std::unordered_set<std::string> names;
    for (const std::string& rel : corpus.workbooks) {
        if (!rel.ends_with(".xlsx") || !out.wants(rel)) continue;
        if (names.empty())
            for (const ZtEntry& e : entries)
                names.insert(e.name);
        std::string table = file_name(rel);
        while (table.ends_with(".xlsx"))
            table.resize(table.size() - 5);
        if (table.starts_with("模板_") || names.contains(table)) continue;
        out.emplace_back(
            rel, Hit::file(fill("源表 `{}` 没登记进 ZT 的 tables/_list.lua：转表时 ZT "
                                "不管它，静默走旧逻辑（只导首页、不校验，还可能覆盖本机占位产物）",
                                {table}),
                           fill("在 {} 加 { name = \"{}\", file = \"<ASCII 文件名>\" }，并写 "
                                "tables/<file>.lua 的 ZT.define；确不接入 ZT 请在 "
                                ".kiv/rules.toml 里豁免",
                                {list_path, table})));
    }
    // The rest is found in the list alone.
    if (!out.wants(list_path)) return;
    const auto& stems = source_stems(corpus);
    auto ascii = [](const std::string& file) {
        return std::all_of(file.begin(), file.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    // Whether each schema file exists: one the run's walk found is; the others are asked
    // side by side, as a list holds a thousand tables. Only asked whether it exists: a name
    // with ".." may look outside, never more.
    std::vector<char> schema_found(entries.size(), 0);
    std::vector<std::size_t> ask;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZtEntry& e = entries[i];
        if (e.optional || !ascii(e.file)) continue;
        if (corpus.get(fill("{}/{}.lua", {list_dir, e.file})))
            schema_found[i] = 1;
        else
            ask.push_back(i);
    }
    parallel_each(ask.size(), [&](std::size_t k) {
        const ZtEntry& e = entries[ask[k]];
        std::error_code ec;
        const fs::path schema = corpus.root / fs::path(fill("{}/{}.lua", {list_dir, e.file}));
        schema_found[ask[k]] = fs::is_regular_file(schema, ec) && !ec;
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZtEntry& e = entries[i];
        if (!e.optional && !stems.contains(e.name))
            out.emplace_back(list_path,
                             Hit::file(fill("_list.lua 登记的表 `{}` 在 {} 下找不到同名源表 "
                                            "xlsx/xls（拒转或改名漏改）",
                                            {e.name, corpus.dirs.config_src}),
                                       "补回源表，或改 name；源表暂不存在的写 optional = true"));
        if (!ascii(e.file)) {
            out.emplace_back(list_path,
                             Hit::file(fill("`{}` 的 file `{}` 不是 ASCII（ZT 加载 schema 要求 "
                                            "ASCII 文件名，否则该表整表拒转）",
                                            {e.name, e.file}),
                                       "tables/ 下用英文文件名并改 file"));
            continue;
        }
        if (e.optional) continue;
        if (!schema_found[i])
            out.emplace_back(
                list_path,
                Hit::file(
                    fill("`{}` 的 schema 文件 tables/{}.lua 不存在（整表拒转）", {e.name, e.file}),
                    fill("补写 tables/{}.lua，或暂不接入就写 optional = true", {e.file})));
    }
}

} // namespace ide_kiv_rules::rules::cfg
