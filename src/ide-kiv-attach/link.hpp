#pragma once
// The link to the debug agent: text lines both ways, over a TCP connection or through a pair
// of files ("attach-<role>.in" we append to, "attach-<role>.out" we poll) in a shared directory.
// The reader half belongs to the agent reader thread, the writer half to the main loop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "ide-core/error.hpp"
#include "ide-vfs/path.hpp"
#include "ide-vfs/path_beneath.hpp"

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

// The game side is not trusted with our memory: links read it a bounded piece at a time, and a
// line longer than `line` bytes (its terminator aside) is dropped as it arrives, up to its line
// feed, after one `skipped` notice. Tests shrink the sizes.
struct LineLimits {
    static constexpr std::size_t LONGEST_LINE = std::size_t{64} << 20;
    std::size_t line = LONGEST_LINE;
    std::size_t chunk = std::size_t{1} << 20; // one read
    std::function<void()> skipped;            // none: one line on standard error
};

// Which carriage returns before a line feed belong to the terminator.
enum class LineEnd { OneCr, AllCr };

// Cuts the bytes read from a link into lines. The reader reads into `space` and reports the
// count with `filled`, then takes lines with `next` until it gives none.
class LineCutter {
public:
    LineCutter(LineEnd end, LineLimits limits);

    // Room for one read; only asked for once `next` has given everything read.
    std::span<char> space();
    void filled(std::size_t n);

    // The next whole line as text (invalid UTF-8 as U+FFFD), nullopt when more bytes are needed.
    std::optional<std::string> next();
    // The unfinished line when the stream ends without its line feed; nullopt when there is
    // none or it was over-long. Leaves nothing held.
    std::optional<std::string> rest();
    // Forgets the unfinished line.
    void drop();

    // Bytes of the unfinished line held now.
    std::size_t held() const { return line_.size(); }

private:
    void keep(std::string_view piece);
    void skip();
    std::string take(std::string_view line);

    LineEnd end_;
    LineLimits limits_;
    std::unique_ptr<char[]> chunk_; // the last read; [pos_, len_) not yet cut
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::string line_;           // the unfinished line, at most `limits_.line` bytes
    std::uint64_t extra_cr_ = 0; // carriage returns that came after a full `line_`
    bool skipping_ = false;      // inside an over-long line, until its line feed
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Writes block while the agent takes nothing, for as long as it takes, unless `leaving` is
// raised (the editor said goodbye or its input ended): a write still waiting `SEND_GRACE`
// after that is given up and the link shut down, since the line is then cut; every later
// send fails at once.
class TcpWriter final : public LineWriter {
public:
    static constexpr auto SEND_GRACE = std::chrono::seconds(1);
    explicit TcpWriter(Fd socket, StopFlag leaving = nullptr)
        : socket_(std::move(socket)), leaving_(std::move(leaving)) {}
    ide_core::Status send_line(std::string_view line) override;
    ide_core::Status close() override;

private:
    ide_core::Status send_all(std::string_view bytes);

    Fd socket_;
    StopFlag leaving_;
    bool abandoned_ = false;
};

class TcpReader final : public LineReader {
public:
    static constexpr std::size_t READ_BUFFER = 8192;
    explicit TcpReader(Fd socket)
        : TcpReader(std::move(socket),
                    {.line = LineLimits::LONGEST_LINE, .chunk = READ_BUFFER, .skipped = {}}) {}
    TcpReader(Fd socket, LineLimits limits)
        : socket_(std::move(socket)), lines_(LineEnd::AllCr, std::move(limits)) {}
    ReadResult read_line() override;

private:
    Fd socket_;
    LineCutter lines_;
    bool ended_ = false;
};

// The shared folder of a file link, held open from the attach: both files are opened in it by
// name, so a folder renamed away and replaced (by a link, say) takes nothing of ours elsewhere.
using SharedDir = std::shared_ptr<const ide_vfs::path::HeldDir>;

// The folder `dir` as attached to (a link given here is followed).
ide_core::Result<SharedDir> hold_shared_dir(const std::string& dir);

// Each send opens the in file anew; it and the out file must still be regular files of the
// folder with one name, else the send fails with the refusal of `open_file_link`. A folder
// removed since the attach fails every send, saying so.
class FileWriter final : public LineWriter {
public:
    FileWriter(SharedDir dir, std::string in_name, std::string out_name, StopFlag stop)
        : dir_(std::move(dir)), name_(std::move(in_name)), out_name_(std::move(out_name)),
          stop_(std::move(stop)) {}
    ide_core::Status send_line(std::string_view line) override;
    ide_core::Status close() override;

private:
    SharedDir dir_;
    std::string name_;
    std::string out_name_;
    StopFlag stop_;
};

class FileReader final : public LineReader {
public:
    FileReader(SharedDir dir, std::string out_name, StopFlag stop, std::uint64_t offset,
               LineLimits limits = {})
        : dir_(std::move(dir)), name_(std::move(out_name)), stop_(std::move(stop)), offset_(offset),
          pending_(LineEnd::OneCr, std::move(limits)) {}
    ReadResult read_line() override;

private:
    SharedDir dir_;
    std::string name_;
    StopFlag stop_;
    std::uint64_t offset_;
    LineCutter pending_;
};

struct Link {
    std::unique_ptr<LineReader> reader;
    std::unique_ptr<LineWriter> writer;
};

// Connects (5 s time-out) or prepares the file pair; the error's message is the text shown
// to the user after the target. `leaving` is the editor's goodbye, for the TCP writer.
ide_core::Result<Link> open_link(const Target& target, StopFlag leaving = nullptr);
ide_core::Result<Link> open_tcp_link(const TcpTarget& target, StopFlag leaving = nullptr);
ide_core::Result<Link> open_file_link(const FileTarget& target);

// A file of the shared folder refused for what it is (a link, a FIFO, a device, a folder, a
// file with several hard links). Its message names the file, what it is and what to do, and
// is shown as it is: no connection advice fits it.
bool is_refused_file(const ide_core::IdeError& error);

} // namespace ide_kiv_attach
