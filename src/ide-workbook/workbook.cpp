#include "ide-workbook/workbook.hpp"

#include "ide-vfs/path.hpp"
#include "ide-workbook/reader.hpp"

namespace ide_workbook {

using ide_core::Result;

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
    return detail::open_xlsx(std::move(bytes), detail::SheetScan::Quick, limits);
}

// A file past the bound is refused from its size, before any byte is read.
Result<std::string> read_workbook(const std::filesystem::path& path) {
    auto bytes = ide_vfs::path::read_file(path.string(), detail::MAX_FILE_SIZE);
    if (!bytes &&
        bytes.error().message == ide_vfs::path::too_large_error(detail::MAX_FILE_SIZE).message)
        return detail::fail("workbook", "file larger than {} bytes", detail::MAX_FILE_SIZE);
    return bytes;
}

} // namespace

Result<Workbook> Workbook::from_bytes(std::string bytes, Format format, const ReadLimits& limits) {
    auto reader = open_bytes(std::move(bytes), format, limits);
    if (!reader) return std::unexpected(reader.error());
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
    if (auto format = format_for_extension(ext)) return open(path, *format, limits);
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
    return reader_->range(index);
}

Result<bool> Workbook::each_cell(std::size_t index, const CellVisitor& visit) const {
    if (index >= reader_->sheet_names().size())
        return ide_core::fail(ide_core::ErrorKind::NotFound,
                              fmt::format("no sheet at index {}", index));
    return reader_->each_cell(index, visit);
}

Result<SheetSource> Workbook::source(std::size_t index) const {
    if (index >= reader_->sheet_names().size())
        return ide_core::fail(ide_core::ErrorKind::NotFound,
                              fmt::format("no sheet at index {}", index));
    return reader_->source(index);
}

Result<bool> detail::Reader::each_cell(std::size_t index, const CellVisitor& visit) const {
    auto whole = range(index);
    if (!whole) return std::unexpected(whole.error());
    for (const StoredCell& c : whole->cells())
        if (!visit(c)) return false;
    return true;
}

Result<SheetSource> detail::Reader::source(std::size_t index) const {
    return SheetSource{fmt::format("#{}", index), 0};
}

Result<Range> Workbook::range(std::string_view name) const {
    const auto& names = reader_->sheet_names();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return reader_->range(i);
    return ide_core::fail(ide_core::ErrorKind::NotFound, fmt::format("no sheet named {}", name));
}

} // namespace ide_workbook
