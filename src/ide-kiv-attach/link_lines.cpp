// Cutting what a link reads into lines, holding at most one bounded line and one read.

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "ide-kiv-attach/link.hpp"

namespace ide_kiv_attach {

namespace {

constexpr std::string_view SKIPPED = "kiv-attach-dap: 调试代理发来的一行超过 {} 字节，已跳过\n";

} // namespace

LineCutter::LineCutter(LineEnd end, LineLimits limits) : end_(end), limits_(std::move(limits)) {}

std::span<char> LineCutter::space() {
    if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(limits_.chunk);
    pos_ = 0;
    len_ = 0;
    return {chunk_.get(), limits_.chunk};
}

void LineCutter::filled(std::size_t n) {
    len_ = std::min(n, limits_.chunk);
}

std::optional<std::string> LineCutter::next() {
    while (pos_ < len_) {
        std::string_view rest(chunk_.get() + pos_, len_ - pos_);
        std::size_t nl = rest.find('\n');
        std::string_view piece = rest.substr(0, nl);
        pos_ += nl == std::string_view::npos ? rest.size() : nl + 1;
        if (skipping_) {
            if (nl != std::string_view::npos) skipping_ = false;
            continue;
        }
        // A short line that lies whole in this read needs no copy of its own.
        if (nl != std::string_view::npos && line_.empty() && extra_cr_ == 0 &&
            piece.size() <= limits_.line)
            return take(piece);
        keep(piece);
        if (nl == std::string_view::npos) continue;
        if (skipping_) {
            skipping_ = false; // over-long, and already at its end
            continue;
        }
        return take(line_);
    }
    return std::nullopt;
}

std::optional<std::string> LineCutter::rest() {
    if (skipping_) {
        skipping_ = false;
        return std::nullopt;
    }
    if (line_.empty() && extra_cr_ == 0) return std::nullopt;
    return take(line_);
}

void LineCutter::drop() {
    std::string().swap(line_);
    extra_cr_ = 0;
    skipping_ = false;
    pos_ = len_ = 0;
}

void LineCutter::keep(std::string_view piece) {
    std::size_t room = limits_.line - line_.size();
    std::string_view fits = piece.substr(0, room);
    if (line_.size() + fits.size() > line_.capacity()) {
        // Grow as usual, but never past the longest line we keep.
        line_.reserve(
            std::min(limits_.line, std::max(line_.size() + fits.size(), 2 * line_.capacity())));
    }
    line_.append(fits);
    // Past the limit only carriage returns may still come: they may yet be the terminator's.
    std::string_view over = piece.substr(fits.size());
    if (over.find_first_not_of('\r') != std::string_view::npos) return skip();
    extra_cr_ += over.size();
    if (end_ == LineEnd::OneCr && extra_cr_ > 1) skip();
}

void LineCutter::skip() {
    std::string().swap(line_);
    extra_cr_ = 0;
    skipping_ = true;
    if (limits_.skipped) {
        limits_.skipped();
    } else {
        fmt::print(stderr, SKIPPED, limits_.line);
    }
}

std::string LineCutter::take(std::string_view line) {
    if (end_ == LineEnd::AllCr) {
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    } else if (extra_cr_ == 0 && line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    std::string text = ide_vfs::path::display(line);
    // A long line's room goes back; a short one's is kept for the next.
    if (line_.capacity() > limits_.chunk) {
        std::string().swap(line_);
    } else {
        line_.clear();
    }
    extra_cr_ = 0;
    return text;
}

} // namespace ide_kiv_attach
