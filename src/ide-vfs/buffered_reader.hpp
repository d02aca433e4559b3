#pragma once
// Buffered reading of lines and counted bytes from a descriptor, or from anything that reads
// like read(2), for the framed protocols on pipes and sockets.
//
//   BufferedReader in(fd, 64 * 1024);
//   in.read_line()          "Content-Length: 2\r\n", the last line without its "\n" too
//   in.read_line(max)       the same, Stop::Long past `max` bytes
//   in.read_exact(2, &body) the next two bytes appended to `body` (nullptr drops them)

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace ide_vfs {

class BufferedReader {
public:
    // Bytes read, 0 at end of input, -1 with errno on error.
    using ReadFn = std::function<ssize_t(char*, std::size_t)>;
    // What stopped a read. Each stays: once seen, the source is not read again.
    enum class Stop : std::uint8_t { End, Error, Long };

    // Reads of at most `chunk` bytes; EINTR is retried.
    BufferedReader(ReadFn read, std::size_t chunk);
    BufferedReader(int fd, std::size_t chunk);

    // One line with its line feed; a last line without one counts too. End when nothing is
    // left. A line of more than `max` bytes (its line feed counted) is Long: no more than
    // `max` bytes and one read are held for it.
    std::expected<std::string, Stop> read_line(std::size_t max = SIZE_MAX);
    // Exactly `n` bytes, appended to `*into` unless it is null; a short input is End. The
    // bytes are taken as they arrive, so a large `n` costs nothing until it is sent.
    std::expected<void, Stop> read_exact(std::uint64_t n, std::string* into);

private:
    // Appends one read to the buffer; false when the source stopped.
    bool fill();

    ReadFn read_;
    std::size_t chunk_size_;
    std::unique_ptr<char[]> chunk_;
    std::string buf_;
    std::size_t pos_ = 0;
    std::optional<Stop> stopped_;
};

} // namespace ide_vfs
