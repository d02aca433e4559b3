/*
 * Opens workbooks of four formats behind one handle and turns the error messages of its size
 * bounds back into figures. Opening picks a reader by format, or tries them in turn, and the
 * handle keeps it in a shared pointer to const. Reads check the sheet index, then the workbook's
 * budget, and only then go to the reader. The budget lives in the reader, so copies of a handle
 * charge and release the same count. The error parsing matches exact wording, so a message and its
 * parser must change together.
 */
#include "ide-workbook/workbook.hpp"

#include <charconv>

#include "ide-vfs/path.hpp"
#include "ide-workbook/reader.hpp"

namespace ide_workbook {

using ide_core::Result;

// Takes the extension without its dot and in lower case: "XLSX" gives nullopt, on which
// Workbook::open tries the readers in turn.
std::optional<Format> format_for_extension(std::string_view ext) {
    if (ext == "xls" || ext == "xla") return Format::Xls;
    if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return Format::Xlsx;
    if (ext == "xlsb") return Format::Xlsb;
    if (ext == "ods") return Format::Ods;
    return std::nullopt;
}

namespace {

detail::Opened open_bytes(std::string bytes, Format format, const ReadLimits& limits) {
    switch (format) {
    case Format::Xls:
        return detail::open_xls(std::move(bytes), limits);
    case Format::Xlsx:
        return detail::open_xlsx(std::move(bytes), detail::SheetScan::Quick, limits);
    case Format::Xlsb:
        return detail::open_xlsb(std::move(bytes), limits);
    case Format::Ods:
        return detail::open_ods(std::move(bytes), limits);
    }
    // Reached only by a value outside the enumerators, which is read as xlsx; format_name falls
    // back to the same. With no default case, compilers can warn when a new format is left out of
    // the switch.
    return detail::open_xlsx(std::move(bytes), detail::SheetScan::Quick, limits);
}

// A file past the bound is refused from its size, before any byte is read.
Result<std::string> read_workbook(const std::filesystem::path& path) {
    auto bytes = ide_vfs::path::read_file(path.string(), detail::MAX_FILE_SIZE);
    // The size error is told from other failures by its text alone, so both calls must be given
    // the same bound. Other errors pass through unchanged.
    if (!bytes &&
        bytes.error().message == ide_vfs::path::too_large_error(detail::MAX_FILE_SIZE).message)
        return detail::fail("workbook", "file larger than {} bytes", detail::MAX_FILE_SIZE);
    return bytes;
}

std::string_view format_name(Format format) {
    switch (format) {
    case Format::Xls:
        return "xls";
    case Format::Xlsx:
        return "xlsx";
    case Format::Xlsb:
        return "xlsb";
    case Format::Ods:
        return "ods";
    }
    return "xlsx";
}

// The whole text must be one decimal number: an empty string, a sign, a space, a trailing
// character or a value past 64 bits gives nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// "12.3" MB (rounded up to a tenth) as tenths.
std::optional<std::uint64_t> parse_tenths(std::string_view s) {
    const auto dot = s.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto whole = parse_u64(s.substr(0, dot));
    const auto tenth = parse_u64(s.substr(dot + 1));
    // The cap on the whole part keeps the later product of tenths and MIB within 64 bits, as ten
    // times 2^20 is less than 2^24. A figure without a point, such as "400", was refused above.
    if (!whole || !tenth || *tenth > 9 || *whole > (UINT64_MAX >> 24)) return std::nullopt;
    return *whole * 10 + *tenth;
}
constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

// "more than N bytes of text in <where>" -> N.
std::optional<std::uint64_t> bound_of(std::string_view text, std::string_view where) {
    constexpr std::string_view BEFORE = "more than ";
    const std::string after = fmt::format(" bytes of text in {}", where);
    if (!text.starts_with(BEFORE) || !text.ends_with(after)) return std::nullopt;
    return parse_u64(text.substr(BEFORE.size(), text.size() - BEFORE.size() - after.size()));
}

// "the shared strings hold more than N bytes of text (their part inflates to M bytes)".
std::optional<PastBound> strings_bound(std::string_view text) {
    constexpr std::string_view FIRST = "the shared strings hold more than ",
                               MIDDLE = " bytes of text (their part inflates to ", LAST = " bytes)";
    if (!text.starts_with(FIRST) || !text.ends_with(LAST)) return std::nullopt;
    // What is left between the fixed ends is "N", the middle words and "M".
    const std::string_view figures =
        text.substr(FIRST.size(), text.size() - FIRST.size() - LAST.size());
    const auto middle = figures.find(MIDDLE);
    if (middle == std::string_view::npos) return std::nullopt;
    const auto bound = parse_u64(figures.substr(0, middle));
    const auto bytes = parse_u64(figures.substr(middle + MIDDLE.size()));
    if (!bound || !bytes) return std::nullopt;
    // The message gives the bound first and the part's size second; PastBound takes them the other
    // way round.
    return PastBound{PastBound::What::SharedStrings, *bytes, *bound};
}

std::optional<PastBound> part_bound(std::string_view text) {
    constexpr std::string_view FIRST = "工作簿的 ", SIZE = " 太大（", MIDDLE = " MB，超过 ",
                               LAST = " MB）";
    if (!text.starts_with(FIRST) || !text.ends_with(LAST)) return std::nullopt;
    // Searched from the end, so that a part name holding the same words does not cut the figures
    // short. A match that begins inside the opening words is refused, since the two share a space.
    const auto size = text.rfind(SIZE);
    if (size == std::string_view::npos || size < FIRST.size()) return std::nullopt;
    const std::string_view figures =
        text.substr(size + SIZE.size(), text.size() - size - SIZE.size() - LAST.size());
    const auto middle = figures.find(MIDDLE);
    if (middle == std::string_view::npos) return std::nullopt;
    // "400.1" gives 4001 tenths, and so 4000 * MIB / 10 + 1 = 419,430,401 bytes, the least size
    // shown as 400.1. "64.0" gives 640 tenths, and so exactly 67,108,864 bytes.
    const auto bytes = parse_tenths(figures.substr(0, middle));
    const auto bound = parse_tenths(figures.substr(middle + MIDDLE.size()));
    if (!bytes || !bound) return std::nullopt;
    // The least size that rounds up to the figure given, and bounds are whole tenths.
    return PastBound{PastBound::What::Part, *bytes == 0 ? 0 : (*bytes - 1) * MIB / 10 + 1,
                     *bound * MIB / 10};
}

} // namespace

// Gives nullopt for an error that is not one of the bounds' own: another kind, an unknown prefix
// such as "workbook", or figures that do not parse. A caller can thus pass it the error of any
// failed read.
std::optional<PastBound> past_bound(const ide_core::IdeError& error) {
    if (error.kind != ide_core::ErrorKind::InvalidInput) return std::nullopt;
    const std::string_view message = error.message;
    // Tried before the prefix is looked for, because this message carries no format name in front.
    if (auto part = part_bound(message)) return part;
    const auto colon = message.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view format = message.substr(0, colon);
    if (format != "xls" && format != "xlsx" && format != "xlsb" && format != "ods")
        return std::nullopt;
    const std::string_view text = message.substr(colon + 2);
    if (auto strings = strings_bound(text)) return strings;
    // The message names only the bound, so the size reported is the least one past it: 1000 gives
    // 1001. The check against UINT64_MAX keeps that sum from wrapping to zero.
    if (auto bound = bound_of(text, "one sheet"); bound && *bound < UINT64_MAX)
        return PastBound{PastBound::What::SheetText, *bound + 1, *bound};
    if (auto bound = bound_of(text, "the workbook's sheets"); bound && *bound < UINT64_MAX)
        return PastBound{PastBound::What::WorkbookText, *bound + 1, *bound};
    return std::nullopt;
}

namespace {

// A read of a workbook already past its budget fails before the sheet is read.
ide_core::Status within_workbook_budget(const detail::Reader& reader) {
    // The message built here is one that past_bound reads back as WorkbookText, which needs
    // format_name to give a prefix from its list.
    if (!reader.budget().past()) return {};
    return detail::fail(format_name(reader.format()), "{}",
                        detail::past_workbook_budget(reader.budget().bound()));
}

} // namespace

Result<Workbook> Workbook::from_bytes(std::string bytes, Format format, const ReadLimits& limits) {
    auto reader = open_bytes(std::move(bytes), format, limits);
    if (!reader) return std::unexpected(reader.error());
    (*reader)->grow_budget(limits);
    // Copies of the Workbook share this reader and with it one budget: what one copy charges, the
    // others see.
    return Workbook(std::shared_ptr<const detail::Reader>(std::move(*reader)));
}

Result<Workbook> Workbook::open(const std::filesystem::path& path, Format format,
                                const ReadLimits& limits) {
    auto bytes = read_workbook(path);
    if (!bytes) return std::unexpected(bytes.error());
    return from_bytes(std::move(*bytes), format, limits);
}

Result<Workbook> Workbook::open(const std::filesystem::path& path, const ReadLimits& limits) {
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    // A known extension settles the format: if that reader fails, its error is returned and no
    // other is tried.
    if (auto format = format_for_extension(ext)) return open(path, *format, limits);
    // Otherwise the first reader that accepts the bytes wins, in the order of the list. The errors
    // of the readers that refuse are dropped, and one general error is returned if none accepts.
    auto bytes = read_workbook(path);
    if (!bytes) return std::unexpected(bytes.error());
    for (const Format f : {Format::Xls, Format::Xlsx, Format::Xlsb, Format::Ods}) {
        // Each reader keeps its own copy; the file is read once.
        if (auto wb = from_bytes(*bytes, f, limits)) return wb;
    }
    return ide_core::fail(ide_core::ErrorKind::InvalidInput, "Cannot detect file format");
}

Format Workbook::format() const {
    return reader_->format();
}

const std::vector<std::string>& Workbook::sheet_names() const {
    return reader_->sheet_names();
}

Result<Range> Workbook::range(std::size_t index) const {
    if (index >= reader_->sheet_names().size())
        return ide_core::fail(ide_core::ErrorKind::NotFound,
                              fmt::format("no sheet at index {}", index));
    // Checked after the index, so a sheet that does not exist is NotFound even when the budget is
    // spent.
    if (auto st = within_workbook_budget(*reader_); !st) return std::unexpected(st.error());
    return reader_->range(index);
}

Result<bool> Workbook::each_cell(std::size_t index, const CellVisitor& visit) const {
    if (index >= reader_->sheet_names().size())
        return ide_core::fail(ide_core::ErrorKind::NotFound,
                              fmt::format("no sheet at index {}", index));
    if (auto st = within_workbook_budget(*reader_); !st) return std::unexpected(st.error());
    return reader_->each_cell(index, visit);
}

Result<SheetSource> Workbook::source(std::size_t index) const {
    if (index >= reader_->sheet_names().size())
        return ide_core::fail(ide_core::ErrorKind::NotFound,
                              fmt::format("no sheet at index {}", index));
    // Not held to the workbook's budget, unlike range and each_cell, so it can still be asked once
    // that is spent.
    return reader_->source(index);
}

// Reads the sheet whole before the first visit, so a failed read hands on no cells. False means
// that the visitor stopped early, which is not an error; true means that it saw every cell, or
// that there were none.
Result<bool> detail::Reader::each_cell(std::size_t index, const CellVisitor& visit) const {
    auto whole = range(index);
    if (!whole) return std::unexpected(whole.error());
    for (const StoredCell& c : whole->cells())
        if (!visit(c)) return false;
    return true;
}

std::uint64_t Workbook::budget() const {
    return reader_->budget().bound();
}

std::uint64_t Workbook::charged() const {
    return reader_->budget().charged();
}

// Const on the handle, yet it changes the count that all copies share. Charges made here weigh on
// later reads just as the sheets' own text does, until they are released.
bool Workbook::charge(std::uint64_t bytes) const {
    return reader_->budget().charge(bytes);
}

void Workbook::release(std::uint64_t bytes) const {
    reader_->budget().release(bytes);
}

// Names the sheet by its position, such as "#2" for index 2. The index is not checked here;
// Workbook::source has done so.
Result<SheetSource> detail::Reader::source(std::size_t index) const {
    return SheetSource{fmt::format("#{}", index), 0};
}

// Names are compared exactly, case included, and the first match wins if two sheets share one. The
// read goes through the overload by index, and so through its budget check.
Result<Range> Workbook::range(std::string_view name) const {
    const auto& names = reader_->sheet_names();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return range(i);
    return ide_core::fail(ide_core::ErrorKind::NotFound, fmt::format("no sheet named {}", name));
}

} // namespace ide_workbook
