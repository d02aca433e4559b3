#pragma once
// The link to the debug agent: text lines both ways, over a TCP connection or through a pair
// of files ("attach-<role>.in" we append to, "attach-<role>.out" we poll) in a shared directory.
// The reader half belongs to the agent reader thread, the writer half to the main loop.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "ide-core/error.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_attach {

struct TcpTarget {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const TcpTarget&) const = default;
};

struct FileTarget {
    std::string dir;
    std::string role;
    bool operator==(const FileTarget&) const = default;
};

using Target = std::variant<TcpTarget, FileTarget>;

// The attach argument "target"; nullopt when it does not read as a target.
std::optional<Target> read_target(const nlohmann::json& value);

// "host:port" or "dir (role)", as the user is told where we tried to attach.
std::string target_label(const Target& target);

// A line without its terminator, or nullopt at the end of the link.
using ReadResult = ide_core::Result<std::optional<std::string>>;

class LineReader {
public:
    virtual ~LineReader() = default;
    virtual ReadResult read_line() = 0;
};

class LineWriter {
public:
    virtual ~LineWriter() = default;
    // Sends the line followed by one line feed.
    virtual ide_core::Status send_line(std::string_view line) = 0;
    // Ends the link for both halves.
    virtual ide_core::Status close() = 0;
};

using Fd = ide_vfs::path::UniqueFd;

using StopFlag = std::shared_ptr<std::atomic<bool>>;

class TcpWriter final : public LineWriter {
public:
    explicit TcpWriter(Fd socket) : socket_(std::move(socket)) {}
    ide_core::Status send_line(std::string_view line) override;
    ide_core::Status close() override;

private:
    Fd socket_;
};

class TcpReader final : public LineReader {
public:
    explicit TcpReader(Fd socket) : socket_(std::move(socket)) {}
    ReadResult read_line() override;

private:
    Fd socket_;
    std::string buf_; // bytes read but not yet returned
    std::size_t pos_ = 0;
    bool ended_ = false;
};

class FileWriter final : public LineWriter {
public:
    FileWriter(std::string in_path, StopFlag stop)
        : path_(std::move(in_path)), stop_(std::move(stop)) {}
    ide_core::Status send_line(std::string_view line) override;
    ide_core::Status close() override;

private:
    std::string path_;
    StopFlag stop_;
};

class FileReader final : public LineReader {
public:
    FileReader(std::string out_path, StopFlag stop, std::uint64_t offset)
        : path_(std::move(out_path)), stop_(std::move(stop)), offset_(offset) {}
    ReadResult read_line() override;

private:
    std::string path_;
    StopFlag stop_;
    std::uint64_t offset_;
    std::string pending_;
};

struct Link {
    std::unique_ptr<LineReader> reader;
    std::unique_ptr<LineWriter> writer;
};

// Connects (5 s time-out) or prepares the file pair; the error's message is the text shown
// to the user after the target.
ide_core::Result<Link> open_link(const Target& target);
ide_core::Result<Link> open_tcp_link(const TcpTarget& target);
ide_core::Result<Link> open_file_link(const FileTarget& target);

} // namespace ide_kiv_attach
