/*
 * Builds a zip archive in memory and returns it as one string. For each entry the writer appends a
 * local header, the name and the body to the output, and a matching directory record to a second
 * string, which follows the last body and is closed by the end record. Bodies are stored as given
 * or deflated through zlib. There are no zip64 records, so counts and name lengths must fit 16
 * bits, sizes and offsets 32.
 */
#include "zip_writer.hpp"

#include <zlib.h>

namespace ide_workbook::testkit {

namespace {

void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Negative window bits leave out zlib's own header and checksum, since a zip entry holds the bare
// deflate stream. The buffer is deflateBound long so that one call with Z_FINISH can end the
// stream; total_out then gives the length to keep.
std::string raw_deflate(const std::string& data, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace

std::string write_zip(const std::vector<ZipEntry>& entries) {
    std::string out, central;
    for (const auto& e : entries) {
        const std::string body = e.deflate ? raw_deflate(e.data, e.level) : e.data;
        const auto crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        // A claimed size replaces the uncompressed size in both headers; the CRC and the
        // compressed size still describe the real data.
        const std::uint32_t size =
            e.claimed_size.value_or(static_cast<std::uint32_t>(e.data.size()));
        // Taken before the local header is appended, so that the directory record points at its
        // first byte.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint16_t method = e.deflate ? 8 : 0;
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, method);
        put32(out, 0);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(body.size()));
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += body;

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, method);
        put32(central, 0);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(body.size()));
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += e.name;
    }
    const auto cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

} // namespace ide_workbook::testkit
