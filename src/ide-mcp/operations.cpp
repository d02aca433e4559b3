#include "ide-mcp/operations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-project/hash.hpp"
#include "ide-kiv-project/time.hpp"
#include "ide-vfs/buffered_reader.hpp"
#include "ide-vfs/descriptors.hpp"
#include "ide-vfs/path.hpp"
#include "ide-vfs/write_atomic.hpp"

namespace ide_mcp {

namespace {

using nlohmann::json;

// Deeper than anything the IDE writes; a line nested beyond it is unreadable.
constexpr std::size_t OPS_MAX_DEPTH = 128;

constexpr ide_core::names::Name<OpState> STATE_NAMES[] = {
    {OpState::running, "running"}, {OpState::succeeded, "succeeded"}, {OpState::failed, "failed"},
    {OpState::partial, "partial"}, {OpState::unknown, "unknown"},
};

constexpr std::string_view UNSURE_HINT =
    "不确定改动有没有写入：用 kiv.receipt.list 看这段时间的回执，再决定要不要重做（换新 key）。";

// A member that must be a string.
const std::string* required_string(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// A member that may be absent or null; anything but a string is a fault.
bool read_optional_string(const json& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

std::optional<double> required_number(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<OpError> read_error(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const std::string* code = required_string(value, "code");
    const std::string* retry = required_string(value, "retry");
    const std::string* message = required_string(value, "message");
    if (!code || !retry || !message) return std::nullopt;
    return OpError{*code, *retry, *message};
}

// How many leading bytes of `bytes` end on a whole character: a sequence that the end cuts
// short is left for the next read.
std::size_t whole_characters(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, n); ++back) {
        const auto b = static_cast<unsigned char>(bytes[n - back]);
        if ((b & 0xC0) == 0x80) continue; // a continuation byte: look further back
        const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return length > back ? n - back : n;
    }
    return n;
}

// How the journal's bytes must be UTF-8: the file as a whole, or each line on its own (a line
// that is not is passed over, as one that does not parse is).
enum class Utf8 : std::uint8_t { whole_file, per_line };

// The journal's lines, read a piece at a time. Each piece ends at a line feed when it holds
// one, so the line reader has used up its buffer whenever it reads again and starts afresh:
// it never holds more than the line it is on and one piece. Checked as a whole file, the bytes
// are checked as UTF-8 as they pass, each piece ending on a whole character, so the file is
// checked without being held; a line past `max_line` bytes is checked and passed over, not
// held.
class JournalLines {
public:
    JournalLines(int fd, std::size_t piece, std::size_t max_line, Utf8 utf8)
        : fd_(fd), max_line_(max_line), utf8_(utf8),
          // Room for a whole character in every piece.
          lines_([this](char* out, std::size_t len) { return next_piece(out, len); },
                 std::max<std::size_t>(piece, 4)) {}
    JournalLines(const JournalLines&) = delete;
    JournalLines& operator=(const JournalLines&) = delete;

    // The next line of at most `max_line` bytes, without its line break ("\n", or "\r\n");
    // none at the end, after a read error or at the first byte that is not UTF-8 when the file
    // must be UTF-8 as a whole.
    std::optional<std::string> next() {
        for (;;) {
            if (!sound()) return std::nullopt;
            auto line = lines_.read_line();
            if (!line) {
                failed_ = failed_ || line.error() == ide_vfs::BufferedReader::Stop::Error;
                return std::nullopt;
            }
            if (!sound()) return std::nullopt;
            if (std::exchange(cut_, false)) {
                // The reader holds nothing past the line feed that ended it.
                next_start_ = offset_;
                continue;
            }
            start_ = next_start_;
            next_start_ += static_cast<off_t>(line->size());
            if (line->ends_with('\n')) {
                line->pop_back();
                if (line->ends_with('\r')) line->pop_back();
            }
            if (line->size() > max_line_) continue;
            if (utf8_ == Utf8::per_line && !ide_core::unicode::is_valid_utf8(*line)) continue;
            return std::move(*line);
        }
    }

    // Where in the file the line `next` gave last begins.
    off_t start() const { return start_; }

    // Whether every byte so far was read and, checked as a whole file, is UTF-8.
    bool sound() const { return !failed_ && !invalid_; }

private:
    ssize_t next_piece(char* out, std::size_t len) {
        for (;;) {
            const ssize_t got = ::pread(fd_, out, len, offset_);
            if (got <= 0) return got;
            std::string_view bytes(out, static_cast<std::size_t>(got));
            const std::size_t lf = bytes.find('\n');
            if (line_bytes_ > max_line_) {
                // The rest of an over-long line is only checked, up to its line feed, which
                // alone is handed on to end it.
                std::size_t drop = lf == std::string_view::npos ? whole_characters(bytes) : lf;
                if (drop == 0 && lf == std::string_view::npos) drop = bytes.size();
                if (!check(bytes.substr(0, drop))) return 0;
                offset_ += static_cast<off_t>(drop);
                if (lf == std::string_view::npos) continue;
                out[0] = '\n';
                offset_ += 1;
                line_bytes_ = 0;
                cut_ = true;
                return 1;
            }
            const std::size_t last_lf = bytes.rfind('\n');
            std::size_t give =
                last_lf == std::string_view::npos ? whole_characters(bytes) : last_lf + 1;
            // Only an unfinished character at the end of the file (a read of a whole piece
            // holds at least one character) is left: it is no UTF-8.
            if (give == 0) give = bytes.size();
            if (!check(bytes.substr(0, give))) return 0;
            line_bytes_ = last_lf == std::string_view::npos ? line_bytes_ + give : 0;
            offset_ += static_cast<off_t>(give);
            return static_cast<ssize_t>(give);
        }
    }

    bool check(std::string_view bytes) {
        if (utf8_ == Utf8::whole_file && !ide_core::unicode::is_valid_utf8(bytes)) invalid_ = true;
        return !invalid_;
    }

    int fd_;
    std::size_t max_line_;
    Utf8 utf8_;
    off_t offset_ = 0;
    off_t start_ = 0;            // of the line handed out last
    off_t next_start_ = 0;       // of the line the reader gives next
    std::size_t line_bytes_ = 0; // of the line being read, handed on so far
    bool cut_ = false;           // the line just handed on ended an over-long one
    bool failed_ = false;
    bool invalid_ = false;
    ide_vfs::BufferedReader lines_;
};

// A regular file opened to read, without blocking, so that a FIFO in its place does not hang
// us. Fails only where the process has no descriptor left for it: the journal may well be
// there, so that is no reason to read it as empty.
ide_core::Result<std::optional<ide_vfs::path::UniqueFd>>
open_journal(const std::filesystem::path& path) {
    auto fd = ide_vfs::path::open_file(path.native(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd && ide_vfs::path::out_of_descriptors(fd.error())) return std::unexpected(fd.error());
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return std::move(*fd);
}

// Where a record's line lies in the file, its line break left out.
struct LinePlace {
    off_t start = 0;
    std::size_t size = 0;
};

struct Latest {
    std::vector<OperationRecord> records;
    std::vector<LinePlace> places; // of each record's line
};

// The last `keep` ids to appear, each with its latest record and that record's line, in the
// order the ids first appear. None when the file cannot be read, or is not UTF-8 as a whole
// where it has to be.
std::optional<Latest> read_latest_lines(int fd, std::size_t keep, std::size_t piece,
                                        std::size_t max_line, Utf8 utf8) {
    struct Kept {
        OperationRecord record;
        LinePlace place;
    };
    // The ids in the order they first appeared, the last `keep` of them with their latest
    // record; of the ids that fell out of that window only a hash is kept, enough to know
    // them again (they never come back into it).
    std::deque<std::string> order;
    boost::unordered_flat_map<std::string, Kept> latest;
    boost::unordered_flat_set<std::uint64_t> passed;
    const auto hash = [](std::string_view id) {
        return static_cast<std::uint64_t>(std::hash<std::string_view>{}(id));
    };
    JournalLines lines(fd, piece, max_line, utf8);
    while (auto line = lines.next()) {
        if (ide_core::unicode::trim_white_space(*line).empty()) continue;
        auto record = OperationRecord::parse(*line);
        if (!record) continue;
        const LinePlace place{lines.start(), line->size()};
        if (auto it = latest.find(record->id); it != latest.end()) {
            it->second = {std::move(*record), place};
            continue;
        }
        if (!passed.empty() && passed.contains(hash(record->id))) continue;
        if (keep == 0) {
            passed.insert(hash(record->id));
            continue;
        }
        if (order.size() == keep) {
            passed.insert(hash(order.front()));
            latest.erase(order.front());
            order.pop_front();
        }
        order.push_back(record->id);
        latest.emplace(order.back(), Kept{std::move(*record), place});
    }
    if (!lines.sound()) return std::nullopt;
    Latest out;
    out.records.reserve(order.size());
    out.places.reserve(order.size());
    for (const std::string& id : order) {
        Kept& kept = latest.at(id);
        out.records.push_back(std::move(kept.record));
        out.places.push_back(kept.place);
    }
    return out;
}

// Exactly `place`'s bytes of the file, or none.
std::optional<std::string> read_place(int fd, LinePlace place) {
    std::string out(place.size, '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::pread(fd, out.data() + done, out.size() - done,
                                    place.start + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return out;
}

// The simple form of a random version-4 UUID.
std::string fresh_instance_id() {
    std::string id;
    if (auto uuid = ide_kiv_project::kernel::new_uuid()) {
        for (char c : *uuid) {
            if (c != '-') id.push_back(c);
        }
        return id;
    }
    // The system's entropy source failed; the id only has to differ from other instances'.
    std::random_device device;
    std::mt19937_64 generator((std::uint64_t(device()) << 32) ^ device());
    std::uint64_t high = generator(), low = generator();
    high = (high & ~std::uint64_t(0xF000)) | 0x4000;
    low = (low & ~(std::uint64_t(0xC) << 60)) | (std::uint64_t(0x8) << 60);
    return fmt::format("{:016x}{:016x}", high, low);
}

std::string member_text(std::string_view key, const json& value) {
    return fmt::format("\"{}\":{}", key, ide_core::json::compact(value));
}

} // namespace

std::string_view state_name(OpState state) {
    return ide_core::names::name(STATE_NAMES, state, "unknown");
}

std::optional<OpState> state_of_name(std::string_view name) {
    return ide_core::names::from_name(STATE_NAMES, name);
}

// ---------------------------------------------------------------------------------------------
// Records

std::optional<OperationRecord> OperationRecord::parse(std::string_view line) {
    auto parsed = ide_core::json::parse_strict(line, OPS_MAX_DEPTH);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& o = *parsed;
    OperationRecord r;

    const std::string* id = required_string(o, "id");
    const std::string* tool = required_string(o, "tool");
    const std::string* args_hash = required_string(o, "argsHash");
    const std::string* client = required_string(o, "client");
    const std::string* state = required_string(o, "state");
    const std::string* owner = required_string(o, "owner");
    if (!id || !tool || !args_hash || !client || !state || !owner) return std::nullopt;
    r.id = *id;
    r.tool = *tool;
    r.args_hash = *args_hash;
    r.client = *client;
    r.owner = *owner;
    auto known = state_of_name(*state);
    if (!known) return std::nullopt;
    r.state = *known;

    auto args = o.find("args");
    if (args == o.end()) return std::nullopt;
    r.args = *args;

    auto attempt = o.find("attempt");
    if (attempt == o.end() || !attempt->is_number_unsigned() ||
        attempt->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    r.attempt = static_cast<std::uint32_t>(attempt->get<std::uint64_t>());

    auto started = required_number(o, "startedMs");
    auto updated = required_number(o, "updatedMs");
    if (!started || !updated) return std::nullopt;
    r.started_ms = *started;
    r.updated_ms = *updated;

    if (!read_optional_string(o, "key", r.key) || !read_optional_string(o, "text", r.text))
        return std::nullopt;

    if (auto it = o.find("structured"); it != o.end() && !it->is_null()) r.structured = *it;

    if (auto it = o.find("resultDropped"); it != o.end()) {
        if (!it->is_boolean()) return std::nullopt;
        r.result_dropped = it->get<bool>();
    }

    if (auto it = o.find("error"); it != o.end() && !it->is_null()) {
        r.error = read_error(*it);
        if (!r.error) return std::nullopt;
    }
    return r;
}

std::string OperationRecord::to_line() const {
    std::vector<std::string> members;
    members.push_back(member_text("id", id));
    if (key) members.push_back(member_text("key", *key));
    members.push_back(member_text("tool", tool));
    members.push_back(member_text("argsHash", args_hash));
    members.push_back(member_text("args", args));
    members.push_back(member_text("client", client));
    members.push_back(member_text("state", state_name(state)));
    members.push_back(member_text("attempt", attempt));
    members.push_back(member_text("owner", owner));
    // Held as doubles: an integral time is written with ".0", as it was read back.
    members.push_back(member_text("startedMs", json(started_ms)));
    members.push_back(member_text("updatedMs", json(updated_ms)));
    if (text) members.push_back(member_text("text", *text));
    if (structured) members.push_back(member_text("structured", *structured));
    if (result_dropped) members.push_back(member_text("resultDropped", true));
    if (error) {
        members.push_back(fmt::format("\"error\":{{{},{},{}}}", member_text("code", error->code),
                                      member_text("retry", error->retry),
                                      member_text("message", error->message)));
    }
    return fmt::format("{{{}}}", fmt::join(members, ","));
}

// ---------------------------------------------------------------------------------------------
// The log

OperationLog::OperationLog(std::filesystem::path path, std::string instance_id)
    : path_(std::move(path)), instance_id_(std::move(instance_id)) {}

std::shared_ptr<const OperationLog> OperationLog::shared(const std::filesystem::path& root) {
    static std::mutex all_lock;
    static std::map<std::vector<std::string>, std::shared_ptr<const OperationLog>> all;

    std::lock_guard hold(all_lock);
    auto key = ide_vfs::path::components(root.native());
    if (auto it = all.find(key); it != all.end()) return it->second;

    auto log = std::make_shared<const OperationLog>(root / ".kiv" / "local" / "operations.jsonl",
                                                    fresh_instance_id());
    struct stat st {};
    if (ide_vfs::path::check_no_nul(log->path().native()) &&
        ::stat(log->path().c_str(), &st) == 0 &&
        static_cast<std::uintmax_t>(st.st_size) > COMPACT_ABOVE) {
        log->compact();
    }
    all.emplace(std::move(key), log);
    return log;
}

void OperationLog::compact() const {
    std::lock_guard hold(lock_);
    compact_file(path_);
}

void OperationLog::compact_file(const std::filesystem::path& path, std::size_t keep,
                                std::size_t max_line) {
    if (!open_journal(path).value_or(std::nullopt)) return;
    // The journal lies at <root>/.kiv/local/operations.jsonl; it is replaced only where its
    // folder really lies inside the project, and never through a link of its own name.
    const std::filesystem::path dir = path.parent_path();
    auto held =
        ide_vfs::path::hold_dir_within(dir.parent_path().parent_path().native(), dir.native());
    if (!held) return;
    const std::string name = path.filename().native();
    auto fd = ide_vfs::path::open_regular_at(*held, name, O_RDONLY);
    if (!fd) return;
    // A line that is not UTF-8 (an append cut inside a character, foreign bytes) is passed
    // over: read as a whole file, one such byte would leave the file untouched and every read
    // of it paying its whole size for no records.
    auto latest = read_latest_lines(fd->get(), keep, READ_PIECE, max_line, Utf8::per_line);
    // Nothing we can read (a newer writer's lines, say): rewriting would empty the journal.
    if (!latest || latest->records.empty()) return;
    std::string content;
    for (std::size_t i = 0; i < latest->records.size(); ++i) {
        std::string line = latest->records[i].to_line();
        // The writer's line can be longer than the one read (".0" on integral times); past the
        // longest line a read takes, the record would be lost, so its own line is kept.
        if (line.size() > max_line) {
            auto own = read_place(fd->get(), latest->places[i]);
            // The file changed under us: leave it as it is rather than lose the record.
            if (!own) return;
            line = std::move(*own);
        }
        content += line;
        content += '\n';
    }
    // A failed replacement leaves the old file as it was, which is all we need.
    (void)ide_vfs::path::write_atomic_at(*held, name, content);
}

ide_core::Result<std::vector<OperationRecord>>
OperationLog::read_all(const std::filesystem::path& path) {
    auto fd = open_journal(path);
    if (!fd) return std::unexpected(fd.error());
    if (!*fd) return std::vector<OperationRecord>{};
    auto latest = read_latest_lines((*fd)->get(), std::numeric_limits<std::size_t>::max(),
                                    READ_PIECE, MAX_LINE_BYTES, Utf8::whole_file);
    if (!latest) return std::vector<OperationRecord>{};
    return std::move(latest->records);
}

std::optional<std::vector<OperationRecord>>
OperationLog::read_latest(const std::filesystem::path& path, std::size_t keep, std::size_t piece,
                          std::size_t max_line) {
    auto fd = open_journal(path).value_or(std::nullopt);
    if (!fd) return std::nullopt;
    auto latest = read_latest_lines(fd->get(), keep, piece, max_line, Utf8::whole_file);
    if (!latest) return std::nullopt;
    return std::move(latest->records);
}

OpState OperationLog::shown_state(const OperationRecord& record) const {
    if (record.state == OpState::running && record.owner != instance_id_) return OpState::unknown;
    return record.state;
}

json OperationLog::to_json(const OperationRecord& record, bool include_result) const {
    OpState shown = shown_state(record);
    bool interrupted = record.state == OpState::running && shown == OpState::unknown;
    json out = json::object();
    out["args"] = record.args;
    out["attempt"] = record.attempt;
    out["client"] = record.client;
    out["error"] = record.error ? json{{"code", record.error->code},
                                       {"message", record.error->message},
                                       {"retry", record.error->retry}}
                                : json(nullptr);
    if (shown == OpState::partial || shown == OpState::unknown) out["hint"] = UNSURE_HINT;
    out["id"] = record.id;
    if (interrupted) out["interrupted"] = true;
    out["key"] = record.key ? json(*record.key) : json(nullptr);
    if (include_result) {
        out["result"] = {{"structured", record.structured ? *record.structured : json(nullptr)},
                         {"text", record.text ? json(*record.text) : json(nullptr)}};
    }
    if (record.result_dropped) out["resultDropped"] = true;
    out["startedAt"] = ide_kiv_project::time::beijing_text(record.started_ms);
    out["state"] = state_name(shown);
    out["tool"] = record.tool;
    out["updatedAt"] = ide_kiv_project::time::beijing_text(record.updated_ms);
    return out;
}

} // namespace ide_mcp
