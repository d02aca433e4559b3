/*
 * Drives BufferedReader with scripted sources and then with a real pipe. Each table row gives a
 * chunk size, the steps of the source and a list of operations; every outcome, a stop included, is
 * turned into a string, so one comparison of lists checks the whole row. The rows that go on after
 * a stop show that it stays.
 */
#include "ide-vfs/buffered_reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ide-vfs/path.hpp"

namespace {

using ide_vfs::BufferedReader;

// What one call of the source does: hand out bytes ("" is end of input) or fail with errno.
struct Step {
    std::string bytes;
    // When this is not 0 the step fails and its bytes are ignored.
    int error = 0;
};
const Step INTR{"", EINTR};
// The underscore is needed because EIO itself is a macro from <cerrno>.
const Step EIO_{"", EIO};

// A source that plays `steps` in order (a step's bytes may take several reads when the
// buffer is smaller), then reports end of input.
BufferedReader::ReadFn script(std::vector<Step> steps) {
    // The position lives in the closure, so each call of script() gives a source that starts at
    // the first step.
    return [steps = std::move(steps), at = std::size_t{0},
            off = std::size_t{0}](char* buf, std::size_t len) mutable -> ssize_t {
        if (at == steps.size()) return 0;
        const Step& s = steps[at];
        if (s.error != 0) {
            ++at;
            errno = s.error;
            return -1;
        }
        // An empty step gives 0 here and is then passed over, so another read would reach the step
        // after it. The row "end of input stays" relies on this to notice a reader that asks
        // again.
        std::size_t n = std::min(len, s.bytes.size() - off);
        std::memcpy(buf, s.bytes.data() + off, n);
        off += n;
        if (off == s.bytes.size()) {
            ++at;
            off = 0;
        }
        return static_cast<ssize_t>(n);
    };
}

std::string shown(BufferedReader::Stop stop) {
    switch (stop) {
    case BufferedReader::Stop::End:
        return "<end>";
    case BufferedReader::Stop::Long:
        return "<long>";
    default:
        return "<error>";
    }
}

TEST(BufferedReader, LinesAndCountedBytes) {
    // Operations: "line", "line:M" (at most M bytes), "N" (N bytes kept), "-N" (N bytes
    // dropped).
    struct Case {
        // Printed when the row fails.
        const char* name;
        std::size_t chunk;
        std::vector<Step> steps;
        std::vector<std::string> ops;
        // One entry for each operation: the bytes it returned, or the stop in angle brackets.
        std::vector<std::string> want;
    } cases[] = {
        {"CRLF lines keep their ends",
         64,
         {{"a\r\nb\r\n"}},
         {"line", "line", "line"},
         {"a\r\n", "b\r\n", "<end>"}},
        {"a line split across reads",
         64,
         {{"Cont"}, {"ent-Length: 2\r"}, {"\n"}},
         {"line", "line"},
         {"Content-Length: 2\r\n", "<end>"}},
        {"a line longer than the buffer",
         3,
         {{"abcdefg\nh\n"}},
         {"line", "line"},
         {"abcdefg\n", "h\n"}},
        {"end of input inside a line",
         64,
         {{"a\nlast"}},
         {"line", "line", "line"},
         {"a\n", "last", "<end>"}},
        {"EINTR is retried",
         64,
         {INTR, {"a\n"}, INTR, {"b"}, INTR, {"\n"}},
         {"line", "line", "line"},
         {"a\n", "b\n", "<end>"}},
        // The step after the error is never read.
        {"an error stops the read, even inside a line",
         64,
         {{"a\npart"}, EIO_, {"more\n"}},
         {"line", "line", "line"},
         {"a\n", "<error>", "<error>"}},
        {"end of input stays", 64, {{""}, {"a\n"}}, {"line", "line"}, {"<end>", "<end>"}},
        {"a body after its header, across reads",
         4,
         {{"H\r\n\r\nbo"}, {"dy!"}, {"x\n"}},
         {"line", "line", "5", "line"},
         {"H\r\n", "\r\n", "body!", "x\n"}},
        {"dropped bytes", 2, {{"abcdef\n"}}, {"-3", "line"}, {"", "def\n"}},
        {"a short body", 64, {{"abc"}}, {"5"}, {"<end>"}},
        {"an error inside a body", 64, {{"ab"}, EIO_}, {"5"}, {"<error>"}},
        {"no bytes asked", 64, {}, {"0", "line"}, {"", "<end>"}},
        {"a line as long as its bound", 2, {{"abc\nd"}}, {"line:4", "line:4"}, {"abc\n", "d"}},
        // No more lines once the bound is passed, whatever comes after.
        {"a line past its bound stops the reader",
         2,
         {{"ab\nlonger line\nx\n"}},
         {"line", "line:4", "line"},
         {"ab\n", "<long>", "<long>"}},
        {"no line feed within the bound", 64, {{"aaaaaaaa"}}, {"line:4"}, {"<long>"}},
        {"a line past its bound after shorter ones",
         3,
         {{"a\nbc\nlong line\n"}},
         {"line:3", "line:3", "line:3"},
         {"a\n", "bc\n", "<long>"}},
    };
    for (const auto& c : cases) {
        // A new reader and source for each row, as a stop is never cleared.
        BufferedReader in(script(c.steps), c.chunk);
        std::vector<std::string> got;
        for (const std::string& op : c.ops) {
            if (op.starts_with("line")) {
                // The bound starts after the five characters of "line:".
                auto line = op == "line" ? in.read_line() : in.read_line(std::stoul(op.substr(5)));
                got.push_back(line ? *line : shown(line.error()));
                continue;
            }
            // The sign only chooses whether the bytes are kept: "-3" skips three bytes and records
            // an empty string, just as "0" does.
            const long n = std::stol(op);
            std::string bytes;
            auto done =
                in.read_exact(static_cast<std::uint64_t>(std::labs(n)), n < 0 ? nullptr : &bytes);
            got.push_back(done ? bytes : shown(done.error()));
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(BufferedReader, ReadsADescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ide_vfs::path::UniqueFd rd(fds[0]);
    {
        // The write end has to be closed before the reads below: a pipe reports end of input only
        // when no write end is open, and until then the last read would block.
        ide_vfs::path::UniqueFd wr(fds[1]);
        ASSERT_TRUE(ide_vfs::path::write_all(wr.get(), "one\r\ntwo"));
    }
    // Two bytes at a time, the first line takes three reads, "on", "e\r" and "\nt", and leaves the
    // "t" buffered for the second.
    BufferedReader in(rd.get(), 2);
    EXPECT_EQ(in.read_line(), "one\r\n");
    EXPECT_EQ(in.read_line(), "two");
    EXPECT_EQ(in.read_line(), std::unexpected(BufferedReader::Stop::End));
}

} // namespace
