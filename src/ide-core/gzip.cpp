#include "ide-core/gzip.hpp"

#include <zlib.h>

namespace ide_core {

Result<std::string> gunzip(std::span<const std::uint8_t> data, std::size_t max_size) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return fail(ErrorKind::Internal, "inflateInit2 failed");
    std::string out;
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    char buf[1 << 16];
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.append(buf, sizeof buf - zs.avail_out);
        if (out.size() > max_size) {
            inflateEnd(&zs);
            return fail(ErrorKind::InvalidInput, "gzip data inflates past its limit");
        }
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break; // truncated input
    }
    bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!whole) return fail(ErrorKind::InvalidInput, "damaged gzip data");
    return out;
}

} // namespace ide_core
