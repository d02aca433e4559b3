/*
 * Turns a source of byte chunks into lines and counted bytes. Both reads take from buf_ at pos_
 * and call fill() only when the buffered bytes do not suffice. The reason for stopping is kept in
 * stopped_, after which fill() no longer touches the source.
 */
#include "ide-vfs/buffered_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ide_vfs {

// A chunk of 0 becomes 1, because a read of no bytes returns 0 and would pass for end of input.
BufferedReader::BufferedReader(ReadFn read, std::size_t chunk)
    : read_(std::move(read)), chunk_size_(std::max<std::size_t>(chunk, 1)),
      chunk_(std::make_unique_for_overwrite<char[]>(chunk_size_)) {}

BufferedReader::BufferedReader(int fd, std::size_t chunk)
    : BufferedReader([fd](char* buf, std::size_t len) { return ::read(fd, buf, len); }, chunk) {}

bool BufferedReader::fill() {
    if (stopped_) return false;
    // What was taken goes, so a reader of many lines keeps no more than the one it is on.
    if (pos_ > 0) {
        // read_line() counts `scanned` from pos_, so its value survives this shift.
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    for (;;) {
        ssize_t n = read_(chunk_.get(), chunk_size_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            stopped_ = Stop::Error;
            return false;
        }
        if (n == 0) {
            stopped_ = Stop::End;
            return false;
        }
        buf_.append(chunk_.get(), static_cast<std::size_t>(n));
        return true;
    }
}

std::expected<std::string, BufferedReader::Stop> BufferedReader::read_line(std::size_t max) {
    std::size_t scanned = 0; // bytes after pos_ known to hold no line feed
    for (;;) {
        if (stopped_ == Stop::Long) return std::unexpected(Stop::Long);
        std::size_t nl = buf_.find('\n', pos_ + scanned);
        // With max 4, "abc\n" has its line feed at distance 3 and passes; "abcd\n" has it at 4 and
        // ends as Long below.
        if (nl != std::string::npos && nl - pos_ < max) {
            std::string line = buf_.substr(pos_, nl + 1 - pos_);
            pos_ = nl + 1;
            return line;
        }
        scanned = buf_.size() - pos_;
        if (scanned >= max) {
            stopped_ = Stop::Long;
            return std::unexpected(Stop::Long);
        }
        if (!fill()) {
            if (*stopped_ == Stop::Error) return std::unexpected(Stop::Error);
            if (pos_ == buf_.size()) return std::unexpected(Stop::End);
            std::string line = buf_.substr(pos_);
            pos_ = buf_.size();
            return line;
        }
    }
}

std::expected<void, BufferedReader::Stop> BufferedReader::read_exact(std::uint64_t n,
                                                                     std::string* into) {
    while (n > 0) {
        // On a stop, bytes already appended to *into stay there.
        if (pos_ == buf_.size() && !fill()) return std::unexpected(*stopped_);
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, buf_.size() - pos_));
        if (into) into->append(buf_, pos_, take);
        pos_ += take;
        n -= take;
    }
    return {};
}

} // namespace ide_vfs
