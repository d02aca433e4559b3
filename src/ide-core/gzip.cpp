/*
 * Packs and unpacks gzip data in memory through zlib. Unpacking treats its input as possibly
 * damaged and returns errors, with a cap on the output size; packing reports its failures by
 * exceptions.
 */
#include "ide-core/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>

namespace ide_core {

Result<std::string> gunzip(std::span<const std::uint8_t> data, std::size_t max_size) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer; 15 is the largest
    // window, so any smaller one is accepted too.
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
        // Checked after each block of at most 64 KiB, so `out` passes the limit by no more than
        // one block. Exactly `max_size` bytes are allowed.
        if (out.size() > max_size) {
            inflateEnd(&zs);
            return fail(ErrorKind::InvalidInput, "gzip data inflates past its limit");
        }
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break; // truncated input
    }
    // Bytes left over after the end of the stream count as damage, just as a missing end does.
    bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!whole) return fail(ErrorKind::InvalidInput, "damaged gzip data");
    return out;
}

std::string gzip(std::string_view data, int level) {
    // A window no wider than the data: small inputs set up and clear less.
    int window = 9;
    // For 1000 bytes, 512 is too small and 1024 is enough, so the window becomes 10.
    while (window < 15 && (std::size_t{1} << window) < data.size())
        ++window;
    z_stream zs{};
    if (int rc = deflateInit2(&zs, level, Z_DEFLATED, window + 16, 8, Z_DEFAULT_STRATEGY);
        rc != Z_OK) {
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        throw std::invalid_argument("gzip: compression level out of range");
    }
    // Room for the worst case, so one pass ends the stream; returned without the slack.
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    std::size_t in_left = data.size(), out_left = out.size();
    int rc = Z_OK;
    while (rc == Z_OK) {
        // zlib counts in `uInt`: larger buffers go in slices.
        zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, UINT_MAX));
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out_left, UINT_MAX));
        const uInt given_in = zs.avail_in, given_out = zs.avail_out;
        // Z_FINISH may be given only with the last slice, the one that holds all the remaining
        // input.
        rc = deflate(&zs, in_left == given_in ? Z_FINISH : Z_NO_FLUSH);
        in_left -= given_in - zs.avail_in;
        out_left -= given_out - zs.avail_out;
    }
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::logic_error("gzip: the stream outgrew deflateBound");
    out.resize(out.size() - out_left);
    out.shrink_to_fit();
    return out;
}

} // namespace ide_core
