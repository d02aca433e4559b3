#include "ide-mcp/search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "ide-core/glob.hpp"
#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-mcp/arguments.hpp"
#include "ide-mcp/guards.hpp"
#include "ide-mcp/kiv_tools_impl.hpp"
#include "ide-mcp/loading.hpp"
#include "ide-mcp/paging.hpp"
#include "ide-mcp/paths.hpp"
#include "ide-mcp/search_match.hpp"
#include "ide-vfs/encoding.hpp"
#include "ide-vfs/path.hpp"

namespace ide_mcp {

namespace {

namespace fs = std::filesystem;
using ide_kiv_project::KivProject;
using ide_kiv_project::classify::Zone;
using nlohmann::json;

constexpr std::string_view TOOL = "kiv.search";
constexpr std::string_view DESCRIPTION = "在工程的文本文件里搜索（按各区域编码解码），跳过排除区（"
                                         "美术资源、凭证、.kiv/local 等）、二进制和超过 2MB "
                                         "的文件。返回 路径:行号: 内容。";

constexpr std::uint64_t DEFAULT_RESULTS = 50;
constexpr std::uint64_t MAX_RESULTS = 500;
constexpr std::uintmax_t MAX_FILE_BYTES = 2'097'152;
// Files loaded and searched ahead of the one whose hits are being taken, per core.
constexpr std::size_t FILES_AHEAD_PER_CORE = 8;

constexpr std::array<std::string_view, 3> SKIPPED_DIRS = {".git", "target", "node_modules"};
constexpr std::array<Zone, 4> SKIPPED_ZONES = {Zone::kivLocal, Zone::foreign, Zone::engineConfig,
                                               Zone::credential};
constexpr std::array<std::string_view, 30> BINARY_EXTENSIONS = {
    "png", "jpg",  "jpeg", "gif", "bmp", "dds",   "tga", "webp", "zip", "rar",
    "7z",  "gz",   "exe",  "dll", "so",  "dylib", "mp3", "wav",  "ogg", "mp4",
    "xls", "xlsx", "ttf",  "otf", "pak", "db",    "mir", "wil",  "wzl", "wzx",
};

constexpr std::string_view STOP_FULL = "达到 max_results";
constexpr std::string_view STOP_FILES = "文件太多";
constexpr std::string_view STOP_TIME = "超时";
constexpr std::string_view NO_MATCH_PAGE = "这一段没有匹配";
constexpr std::string_view NO_MATCH =
    "没有匹配（搜了 {} 个文件；排除区、二进制和超过 2MB 的文件不在内）";
constexpr std::string_view STOPPED_NOTE =
    "\n[搜索提前结束：{}；complete=false，用 nextCursor 继续]";
constexpr std::string_view NO_DESCRIPTORS = "打开的文件太多，搜索没有做完，稍后再试";
constexpr std::string_view RESUME_LOST =
    "cursor 指向的文件已经不在搜索范围里（文件被改动或删除）。从头再查一次（不带 cursor）。";

ToolError search_invalid(std::string message) {
    return ToolError(ErrorCode::INVALID_ARGS, std::move(message));
}

// ---------------------------------------------------------------------------------------------
// Arguments

struct SearchArgs {
    std::string query;
    bool regex = false;
    bool ignore_case = false;
    std::optional<std::string> path;
    std::optional<std::string> glob;
    std::uint64_t max_results = DEFAULT_RESULTS;
    std::optional<std::string> cursor;
};

// Members are read in ascending name order, so the first problem reported is the one a reader
// walking the object meets first; a missing query is reported after the types.
Checked<SearchArgs> read_args(const json& args) {
    if (auto ok = args_object(args, "SearchArgs"); !ok)
        return std::unexpected(std::move(ok.error()));
    SearchArgs out;
    auto cursor = arg_opt_string(args, "cursor");
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    auto glob = arg_opt_string(args, "glob");
    if (!glob) return std::unexpected(std::move(glob.error()));
    auto ignore_case = arg_flag(args, "ignore_case");
    if (!ignore_case) return std::unexpected(std::move(ignore_case.error()));
    auto max_results = arg_opt_count(args, "max_results");
    if (!max_results) return std::unexpected(std::move(max_results.error()));
    auto path = arg_opt_string(args, "path");
    if (!path) return std::unexpected(std::move(path.error()));
    if (args.contains("query")) {
        auto query = arg_string(args, "query");
        if (!query) return std::unexpected(std::move(query.error()));
        out.query = std::move(*query);
    }
    auto regex = arg_flag(args, "regex");
    if (!regex) return std::unexpected(std::move(regex.error()));
    if (!args.contains("query")) {
        auto missing = arg_string(args, "query");
        return std::unexpected(std::move(missing.error()));
    }

    out.regex = *regex;
    out.ignore_case = *ignore_case;
    out.path = std::move(*path);
    out.glob = std::move(*glob);
    if (*max_results) out.max_results = std::clamp<std::uint64_t>(**max_results, 1, MAX_RESULTS);
    if (*cursor && !ide_core::unicode::trim_white_space(**cursor).empty())
        out.cursor = std::move(*cursor);
    return out;
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Descriptors

// Files and directories a call has open to be read at once, whatever the cores: a file is
// opened as it is about to be read and closed once read, never held while it waits its turn.
constexpr std::ptrdiff_t OPEN_PER_CALL = 4;
// Directories a call holds open for their files' openat(2), and all calls together; files of
// any other directory are opened by their whole path.
constexpr int HELD_DIRS_PER_CALL = 4;
constexpr int MAX_HELD_DIRS = 32;
std::atomic<int> held_dirs = 0;
// The longest pause between tries while the process has no descriptor left.
constexpr auto LONGEST_PAUSE = std::chrono::milliseconds(16);

bool out_of_descriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

// The call's places for open descriptors. Not std::counting_semaphore: libstdc++ 12's release
// wakes a sleeper only where the count was zero, so with two asleep, two releases in a row wake
// one, the other sleeps on beside a free place, and the call never ends.
class Slots {
public:
    explicit Slots(std::ptrdiff_t count) : free_(count) {}
    void acquire() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [this] { return free_ > 0; });
        --free_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++free_;
        }
        freed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::ptrdiff_t free_;
};

// One of the call's places for an open descriptor, taken until reset.
class Slot {
public:
    Slot() = default;
    explicit Slot(Slots& slots) : slots_(&slots) { slots.acquire(); }
    Slot(Slot&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
    Slot& operator=(Slot&& other) noexcept {
        if (this != &other) {
            reset();
            slots_ = std::exchange(other.slots_, nullptr);
        }
        return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { reset(); }
    void reset() {
        if (slots_) slots_->release();
        slots_ = nullptr;
    }

private:
    Slots* slots_ = nullptr;
};

// A descriptor opened in one of the call's slots; closed before the slot is given back.
struct Opened {
    Slot slot;
    ide_vfs::path::UniqueFd fd;
    int error = 0; // errno where it could not be opened
    // Closes it and gives its slot back.
    void reset() {
        fd.reset();
        slot.reset();
    }
    // The process had no descriptor left for the whole wait.
    bool exhausted() const { return !fd && out_of_descriptors(error); }
};

// A directory held open for its files' openat(2): by the walk while it walks it, and by each of
// its files until that file is opened.
class HeldDir {
public:
    HeldDir(ide_vfs::path::UniqueFd fd, std::atomic<int>& held) : fd_(std::move(fd)), held_(held) {}
    HeldDir(const HeldDir&) = delete;
    HeldDir& operator=(const HeldDir&) = delete;
    ~HeldDir() {
        held_.fetch_sub(1);
        held_dirs.fetch_sub(1);
    }
    int fd() const { return fd_.get(); }

private:
    ide_vfs::path::UniqueFd fd_;
    std::atomic<int>& held_;
};

// The descriptors of one call.
class Descriptors {
public:
    Descriptors(const SearchLimits& limits, const std::atomic<bool>& done)
        : limits_(limits), done_(done) {}

    // Opens `path` within `dir` (AT_FDCWD: a whole path) in one of the call's slots. While the
    // process has no descriptor left it tries again, for up to the limits' wait, unless the page
    // has ended meanwhile.
    Opened open(int dir, const char* path, int flags) {
        Opened out;
        out.slot = Slot(slots_);
        const auto give_up = limits_.descriptor_now() + limits_.descriptor_wait;
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            const int fd = limits_.open_at(dir, path, flags | O_CLOEXEC);
            if (fd >= 0) {
                out.fd = ide_vfs::path::UniqueFd(fd);
                return out;
            }
            out.error = errno;
            if (out.error == EINTR) continue;
            if (!out_of_descriptors(out.error) || done_.load(std::memory_order_relaxed) ||
                limits_.descriptor_now() >= give_up)
                break;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, LONGEST_PAUSE);
        }
        out.slot.reset();
        return out;
    }

    // `dir` held open for its files, where the call and the process hold few enough; else none.
    std::shared_ptr<const HeldDir> hold(const std::string& dir) {
        const bool room = held_.fetch_add(1) < HELD_DIRS_PER_CALL;
        if (held_dirs.fetch_add(1) < MAX_HELD_DIRS && room) {
            const int fd = limits_.open_at(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) return std::make_shared<HeldDir>(ide_vfs::path::UniqueFd(fd), held_);
        }
        held_.fetch_sub(1);
        held_dirs.fetch_sub(1);
        return nullptr;
    }

private:
    const SearchLimits& limits_;
    const std::atomic<bool>& done_;
    Slots slots_{OPEN_PER_CALL};
    std::atomic<int> held_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The walk

struct Entry {
    enum class Kind : std::uint8_t { file, dir, passed_over };
    std::string name;
    unsigned char type = DT_UNKNOWN; // as listed, or as lstat tells where the listing does not
    Kind kind = Kind::passed_over;
};

unsigned char type_of(mode_t mode) {
    return S_ISDIR(mode) ? DT_DIR : S_ISLNK(mode) ? DT_LNK : S_ISREG(mode) ? DT_REG : DT_UNKNOWN;
}

// lstat(2) of the entry `name` of `dir`, by name within it where it is held open (`held` >= 0).
bool lstat_entry(const std::string& dir, int held, const std::string& name, struct stat& st) {
    if (held >= 0) return ::fstatat(held, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return ::lstat(join(dir, name).c_str(), &st) == 0;
}

// A directory's entries in walk order, each told apart as a file, a directory to enter or one
// to pass over, with what the checks of its files decide once for the whole directory. Made
// ahead of the walk on any thread, or by the walk itself when it gets there first; shared by the
// walk's files.
class Listing {
public:
    Listing(std::string dir, const KivProject& project)
        : dir_(std::move(dir)), classes_(project.classifier->directory(fs::path(dir_))),
          rel_(project.root, fs::path(dir_)), spelling_(project.root, fs::path(dir_)) {}

    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    const std::string& dir() const { return dir_; }

    // Makes the entries unless another thread has begun to.
    void make_ahead(Descriptors& descriptors) {
        int waiting = WAITING;
        if (state_.compare_exchange_strong(waiting, MAKING)) make(descriptors);
    }

    // The entries, made here or waited for.
    const std::vector<Entry>& take(Descriptors& descriptors) {
        make_ahead(descriptors);
        while (state_.load(std::memory_order_acquire) != MADE)
            std::this_thread::yield();
        return entries_;
    }

    // Set once the entries are made.
    const std::vector<Entry>& entries() const { return entries_; }
    // Whether it could not be listed because the process had no descriptor left; set with them.
    bool exhausted() const { return exhausted_; }
    const ide_kiv_project::classify::DirectoryClass& classes() const { return classes_; }
    const EntryRel& rel() const { return rel_; }
    const PrivateSpelling& spelling() const { return spelling_; }

private:
    static constexpr int WAITING = 0;
    static constexpr int MAKING = 1;
    static constexpr int MADE = 2;

    void make(Descriptors& descriptors) {
        // A directory that cannot be listed has no entries.
        Opened opened = descriptors.open(AT_FDCWD, dir_.c_str(), O_RDONLY | O_DIRECTORY);
        exhausted_ = opened.exhausted();
        if (opened.fd) {
            auto listing = ide_vfs::path::Dir::adopt(std::move(opened.fd));
            for (auto& e : listing.entries())
                entries_.push_back(Entry{std::move(e.name), e.type});
            for (Entry& entry : entries_) {
                if (entry.type == DT_UNKNOWN) {
                    struct stat st {};
                    if (!listing.stat_at(entry.name, st, false)) continue;
                    entry.type = type_of(st.st_mode);
                }
                classify(entry);
            }
        }
        opened.reset();
        state_.store(MADE, std::memory_order_release);
    }

    void classify(Entry& entry) const {
        // A link is never followed: it could lead out of the project.
        if (entry.type == DT_LNK) return;
        if (entry.type != DT_DIR) {
            entry.kind = Entry::Kind::file;
            return;
        }
        if (std::find(SKIPPED_DIRS.begin(), SKIPPED_DIRS.end(), entry.name) != SKIPPED_DIRS.end())
            return;
        if (classes_.excluded(entry.name)) return;
        entry.kind = Entry::Kind::dir;
    }

    std::string dir_;
    ide_kiv_project::classify::DirectoryClass classes_;
    EntryRel rel_;
    PrivateSpelling spelling_;
    std::atomic<int> state_ = WAITING;
    bool exhausted_ = false;
    std::vector<Entry> entries_;
};

bool binary_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    // Every extension in the list is ASCII, so a name that is not UTF-8 never equals one.
    std::string_view ext = name.substr(dot + 1);
    return std::any_of(BINARY_EXTENSIONS.begin(), BINARY_EXTENSIONS.end(), [&](auto binary) {
        return ide_core::unicode::equals_ascii_ci(ext, binary);
    });
}

struct Hit {
    std::string path;
    std::uint64_t line = 0;
    std::string text;
};

struct Position {
    std::string file;
    std::uint64_t line = 0;
};

// ---------------------------------------------------------------------------------------------
// One call's run over the tree. The walk lists directories in order; the checks of each file it
// reaches, its loading, decoding and search run in parallel, a few files per core ahead of the
// one whose counts and hits are being taken, which goes file by file in walk order. Whatever was
// searched beyond the point where the page ends is dropped, so the page, its counts and its
// cursor are those of a walk done one file at a time. The clock is read for a file only once
// every file before it has been taken, whichever thread gets there: once as the walk reaches it
// (not for the first file of the page, which always gets at least one line), then at each place
// between lines where its search asks, in order. A search running ahead does not read it and
// goes on; the readings it owes are made when its file comes due. So the clock is read in walk
// order, and as often as the files' texts say, however many threads there are. A file or folder
// that could not be opened for want of descriptors ends the call where the walk takes it, so a
// page that ends before it is answered as ever.

// A file the walk reached: one to check, to pass over, to search, or one it only counts.
struct Work {
    enum class Kind : std::uint8_t {
        unchecked,
        passed_over,
        file,
        too_large,
        unreadable,
        exhausted, // no descriptor was left to open it, or the folder it would be in
    };
    Kind kind = Kind::unchecked;
    std::shared_ptr<const Listing> listing; // the file's directory
    std::size_t entry = 0;                  // the file's place among its entries
    // The directory held open for the file's openat(2), until the file is opened.
    std::shared_ptr<const HeldDir> dir;
    std::string rel;
    Opened file;            // opened by the checks, where it could be, until it is read
    struct stat status {};  // as the checks read it, links not followed
    std::uint64_t skip = 0; // lines of the resume file searched by the page before
    std::uint64_t seq = 0;  // its place in the walk
    // Set by the parallel stage.
    bool unreadable = false;
    FileHits found;
    // The lines before which its search asked whether to go on, in order.
    std::vector<std::uint64_t> asked;
    // Set by whichever thread holds the file when it comes due: the clock readings made for it
    // (the first as the walk reached it, then one for each of `asked`), and what they said.
    std::size_t readings = 0;
    bool late = false; // the time limit had passed when the walk reached it
    std::optional<std::uint64_t> stop_before;
};

class Search {
public:
    Search(const KivProject& project, const ToolContext& context, const SearchLimits& limits,
           const LineMatcher& matcher, const std::optional<ide_core::glob::Glob>& glob,
           const SearchArgs& args)
        : project_(project), context_(context), limits_(limits), matcher_(matcher), glob_(glob),
          max_hits_(args.max_results), descriptors_(limits, done_) {}

    void resume_at(Position position) { pending_ = std::move(position); }

    // Walks from `root`; a ToolError ends the call.
    std::expected<void, ToolError> run(const std::string& root) {
        started_ = limits_.now();
        // The engine ends a line's call at the time limit too, on the line budget's clock, and
        // at once on cancellation or once the page has ended.
        bounds_.until = limits_.line_budget.read() + limits_.max_time;
        bounds_.halt = &halt_;
        const auto cancelled =
            context_.cancel.on_cancel([this] { halt_.store(true, std::memory_order_relaxed); });
        const auto ahead = FILES_AHEAD_PER_CORE *
                           static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
        // Isolated, so that while this call waits it takes up no other call's tasks.
        tbb::this_task_arena::isolate([&] {
            enter(root);
            tbb::parallel_pipeline(
                ahead,
                tbb::make_filter<void, std::unique_ptr<Work>>(tbb::filter_mode::serial_in_order,
                                                              [&](tbb::flow_control& control) {
                                                                  std::unique_ptr<Work> work;
                                                                  if (!done_.load())
                                                                      work = next_work();
                                                                  if (!work) control.stop();
                                                                  return work;
                                                              }) &
                    tbb::make_filter<std::unique_ptr<Work>, std::unique_ptr<Work>>(
                        tbb::filter_mode::parallel,
                        [&](std::unique_ptr<Work> work) {
                            if (work->kind == Work::Kind::unchecked) check(*work, true);
                            search_file(*work);
                            // Nothing stays open while the file waits to be taken.
                            work->file.reset();
                            work->dir.reset();
                            return work;
                        }) &
                    tbb::make_filter<std::unique_ptr<Work>, void>(
                        tbb::filter_mode::serial_in_order,
                        [&](std::unique_ptr<Work> work) { take(*work); }));
            // Listings made ahead for a page that has ended are not needed any more.
            done_.store(true);
            halt_.store(true);
            prefetch_.wait();
        });
        walk_dir_.reset();
        if (error_) return std::unexpected(std::move(*error_));
        return {};
    }

    const std::vector<Hit>& hits() const { return hits_; }
    const std::optional<std::string_view>& stop_reason() const { return stop_reason_; }
    const Position& next() const { return next_; }
    bool resume_pending() const { return pending_.has_value(); }
    std::uint64_t files_searched() const { return files_; }
    std::uint64_t too_large() const { return too_large_; }
    std::uint64_t unreadable() const { return unreadable_; }

private:
    // The walk's next file in its order, none at its end. While a resume file is pending, files
    // are checked here, since which of them is the resume file depends on the checks before.
    std::unique_ptr<Work> next_work() {
        for (;;) {
            while (left_ == 0) {
                walk_dir_.reset();
                if (stack_.empty()) return nullptr;
                listing_ = std::move(stack_.back());
                stack_.pop_back();
                left_ = listing_->take(descriptors_).size();
                if (listing_->exhausted()) {
                    // The walk cannot go on past a folder it could not list.
                    stack_.clear();
                    auto work = std::make_unique<Work>();
                    work->kind = Work::Kind::exhausted;
                    work->seq = handed_on_++;
                    return work;
                }
                // Held only from when the walk reaches it: only the directories whose files are
                // on their way are held, however many wait to be walked.
                if (left_ > 0) walk_dir_ = descriptors_.hold(listing_->dir());
            }
            const std::size_t at = --left_;
            const Entry& entry = listing_->entries()[at];
            if (entry.kind == Entry::Kind::passed_over) continue;
            if (entry.kind == Entry::Kind::dir) {
                enter(join(listing_->dir(), entry.name));
                continue;
            }
            auto work = std::make_unique<Work>();
            work->listing = listing_;
            work->entry = at;
            work->dir = walk_dir_;
            if (pending_) {
                // Files before the resume file are passed over unopened.
                check(*work, false);
                if (work->kind == Work::Kind::passed_over) continue;
                if (work->kind == Work::Kind::file) {
                    if (work->rel != pending_->file) continue;
                    work->skip = pending_->line;
                    pending_.reset();
                }
            }
            work->seq = handed_on_++;
            return work;
        }
    }

    // Pushes a directory to walk and has its listing made ahead, so that listing directories
    // keeps no core waiting.
    void enter(std::string dir) {
        auto listing = std::make_shared<Listing>(std::move(dir), project_);
        stack_.push_back(listing);
        prefetch_.run([this, listing] {
            if (!done_.load(std::memory_order_relaxed)) listing->make_ahead(descriptors_);
        });
    }

    // The file's checks before it is loaded, in their order; runs on any thread. What depends
    // only on the directory was decided with its listing; the file is opened by name within its
    // directory and sized from what was opened, or, unless `open`, only looked up.
    void check(Work& work, bool open) {
        work.kind = Work::Kind::passed_over;
        const Listing& listing = *work.listing;
        const std::string& name = listing.entries()[work.entry].name;
        const Zone zone = listing.classes().zone(name);
        if (std::find(SKIPPED_ZONES.begin(), SKIPPED_ZONES.end(), zone) != SKIPPED_ZONES.end())
            return;
        if (listing.spelling().of(listing.rel(), name)) return;
        if (listing.classes().excluded(name)) return;
        if (binary_extension(name)) return;
        thread_local std::string rel;
        listing.rel().of(name, rel);
        if (glob_ && !glob_->matches(rel)) return;
        struct stat& st = work.status;
        if (open && !open_entry(work)) {
            work.kind = Work::Kind::exhausted;
            return;
        }
        if (!work.file.fd && !lstat_entry(listing.dir(), held_fd(work), name, st)) {
            work.kind = Work::Kind::unreadable;
            return;
        }
        if (static_cast<std::uintmax_t>(st.st_size) > MAX_FILE_BYTES) {
            work.kind = Work::Kind::too_large;
            work.file.reset();
            return;
        }
        work.kind = Work::Kind::file;
        work.rel = rel;
    }

    static int held_fd(const Work& work) { return work.dir ? work.dir->fd() : -1; }

    // Opens a file listed as regular, not following a link nor waiting on a pipe swapped in
    // since, and takes its status from what was opened; it stays closed where it cannot be, and
    // anything else is not opened at all. False only where the process had no descriptor left.
    bool open_entry(Work& work) {
        const Entry& entry = work.listing->entries()[work.entry];
        if (entry.type != DT_REG) return true;
        constexpr int FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
        // By the whole path where the directory could not be held open.
        work.file =
            work.dir
                ? descriptors_.open(work.dir->fd(), entry.name.c_str(), FLAGS)
                : descriptors_.open(AT_FDCWD, join(work.listing->dir(), entry.name).c_str(), FLAGS);
        if (work.file.exhausted()) return false;
        if (work.file.fd && ::fstat(work.file.fd.get(), &work.status) != 0) work.file.reset();
        return true;
    }

    // Whether every file before this one has been taken.
    bool due(const Work& work) const { return due_.load(std::memory_order_acquire) == work.seq; }

    // The clock readings the file owes, made in order; only for a file that is due.
    void read_clock(Work& work) {
        const auto out_of_time = [&] { return limits_.now() - started_ > limits_.max_time; };
        if (work.readings == 0) {
            work.readings = 1;
            // The first file the page reaches gets at least one line before the limit counts.
            if (reached_) work.late = out_of_time();
            reached_ = true;
        }
        while (!work.late && !work.stop_before && work.readings - 1 < work.asked.size()) {
            const std::uint64_t line = work.asked[work.readings - 1];
            ++work.readings;
            if (out_of_time()) work.stop_before = line;
        }
    }

    // Runs on any thread; files past the end of the page, or of a cancelled call, are not
    // loaded.
    void search_file(Work& work) {
        if (work.kind != Work::Kind::file || done_.load(std::memory_order_relaxed) ||
            context_.cancel.is_cancelled())
            return;
        if (due(work)) {
            read_clock(work);
            if (work.late) return;
        }
        const std::string& name = work.listing->entries()[work.entry].name;
        if (!work.file.fd && !open_entry(work)) {
            work.kind = Work::Kind::exhausted;
            return;
        }
        work.dir.reset();
        const auto rule = work.listing->classes().encoding(name);
        auto loaded =
            load_opened_unless(work.file.fd.get(), work.status,
                               rule ? std::optional<std::string_view>(rule->label) : std::nullopt,
                               [&](std::string_view bytes) { return !matcher_.may_hold(bytes); });
        work.file.reset();
        if (!loaded) {
            work.unreadable = true;
            return;
        }
        // A file whose bytes cannot hold a hit is not decoded.
        if (!*loaded) return;
        if ((*loaded)->binary) return;
        // The decoders make valid UTF-8, which the matching relies on without checking it.
        const BetweenLines between = [&](std::uint64_t line) {
            work.asked.push_back(line);
            if (done_.load(std::memory_order_relaxed) || halt_.load(std::memory_order_relaxed))
                return true;
            if (!due(work)) return false;
            read_clock(work);
            return work.late || work.stop_before;
        };
        work.found = matcher_.search((*loaded)->text, work.skip, LineMatcher::Method::best, between,
                                     bounds_);
    }

    // Takes the file's counts and hits, in walk order; the next file is due after it.
    void take(Work& work) {
        take_counts(work);
        due_.store(work.seq + 1, std::memory_order_release);
    }

    void take_counts(Work& work) {
        if (done_.load()) return;
        switch (work.kind) {
        case Work::Kind::passed_over:
        case Work::Kind::unchecked:
            return;
        case Work::Kind::too_large:
            ++too_large_;
            return;
        case Work::Kind::unreadable:
            ++unreadable_;
            return;
        case Work::Kind::exhausted:
            return fail(ToolError(ErrorCode::UNAVAILABLE, std::string(NO_DESCRIPTORS)));
        case Work::Kind::file:
            break;
        }
        read_clock(work);
        if (context_.cancel.is_cancelled()) return fail(ToolError::cancelled());
        // The resume file keeps its own start line: the next page starts where this one stopped.
        if (work.late) return stop(STOP_TIME, std::move(work.rel), work.skip);
        if (++files_ > limits_.max_files) return stop(STOP_FILES, std::move(work.rel), work.skip);
        if (work.unreadable) {
            ++unreadable_;
            return;
        }
        // Lines from `stop_before` on were searched after the time had run out; the line the
        // time limit ended within is not finished, and the next page searches it again.
        const std::uint64_t end = std::min(work.stop_before.value_or(UINT64_MAX),
                                           work.found.stopped.value_or(UINT64_MAX));
        for (LineHit& hit : work.found.hits) {
            if (hit.index >= end) break;
            hits_.push_back(Hit{work.rel, hit.index + 1, std::move(hit.text)});
            if (hits_.size() >= max_hits_) return stop(STOP_FULL, work.rel, hit.index + 1);
        }
        if (const auto& gave_up = work.found.gave_up; gave_up && gave_up->second <= end) {
            return fail(search_invalid(fmt::format("正则无效：{}，在 {}:{}", gave_up->first.reason,
                                                   work.rel, gave_up->second)));
        }
        if (end != UINT64_MAX) stop(STOP_TIME, std::move(work.rel), end);
    }

    void stop(std::string_view reason, std::string rel, std::uint64_t line) {
        stop_reason_ = reason;
        next_ = Position{std::move(rel), line};
        done_.store(true);
        halt_.store(true);
    }

    void fail(ToolError error) {
        error_ = std::move(error);
        done_.store(true);
        halt_.store(true);
    }

    const KivProject& project_;
    const ToolContext& context_;
    const SearchLimits& limits_;
    const LineMatcher& matcher_;
    const std::optional<ide_core::glob::Glob>& glob_;
    const std::uint64_t max_hits_;

    // Set once the page has ended; the stages ahead then stop.
    std::atomic<bool> done_ = false;
    // Raised with `done_` and on cancellation: ends an engine call part way.
    std::atomic<bool> halt_ = false;
    SearchBounds bounds_;
    Descriptors descriptors_;

    // The walk: directories still to list, and the one being walked with its entries left.
    std::vector<std::shared_ptr<Listing>> stack_;
    tbb::task_group prefetch_;
    std::shared_ptr<Listing> listing_;
    std::shared_ptr<const HeldDir> walk_dir_;
    std::size_t left_ = 0;
    std::optional<Position> pending_;
    std::uint64_t handed_on_ = 0;

    // The place in the walk of the file to be taken next; only the thread holding that file reads
    // the clock, and `reached_`.
    std::atomic<std::uint64_t> due_ = 0;
    bool reached_ = false;
    std::chrono::steady_clock::time_point started_{};
    std::vector<Hit> hits_;
    std::optional<std::string_view> stop_reason_;
    std::optional<ToolError> error_;
    Position next_;
    std::uint64_t files_ = 0;
    std::uint64_t too_large_ = 0;
    std::uint64_t unreadable_ = 0;
};

Position position_of(const json& value) {
    Position out;
    if (!value.is_object()) return out;
    if (auto file = value.find("file"); file != value.end() && file->is_string())
        out.file = file->get<std::string>();
    if (auto line = value.find("line"); line != value.end()) {
        if (line->is_number_unsigned())
            out.line = line->get<std::uint64_t>();
        else if (line->is_number_integer() && line->get<std::int64_t>() >= 0)
            out.line = line->get<std::uint64_t>();
    }
    return out;
}

} // namespace

ToolResult search(const ToolContext& context, const json& args,
                  const std::shared_ptr<const KivProject>& project, const SearchLimits& limits) {
    auto parsed = read_args(args);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const SearchArgs& a = *parsed;
    if (a.query.empty()) return std::unexpected(search_invalid("query 不能为空"));

    auto matcher =
        LineMatcher::compile({a.query, a.regex, a.ignore_case}, limits.max_compiled_bytes,
                             a.max_results, limits.line_budget);
    if (!matcher)
        return std::unexpected(search_invalid(fmt::format("正则无效：{}", matcher.error())));

    std::optional<ide_core::glob::Glob> glob;
    if (a.glob) {
        auto compiled =
            ide_core::glob::Glob::compile(*a.glob, ide_core::glob::Flavor::StarCrossesSlash);
        if (!compiled)
            return std::unexpected(
                search_invalid(fmt::format("glob 无效：{}", compiled.error().message)));
        glob = std::move(*compiled);
    }

    std::string root = project->root.native();
    if (a.path) {
        auto resolved = resolve(project->root, *a.path);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        root = resolved->native();
    }

    const std::string print =
        paging::fingerprint({a.query, a.regex ? "true" : "false", a.ignore_case ? "true" : "false",
                             a.path.value_or(""), a.glob.value_or("")});
    Search run(*project, context, limits, *matcher, glob, a);
    if (a.cursor) {
        auto position = paging::decode(TOOL, print, *a.cursor);
        if (!position) return std::unexpected(std::move(position.error()));
        run.resume_at(position_of(*position));
    }

    if (auto ok = run.run(root); !ok) return std::unexpected(std::move(ok.error()));
    if (!run.stop_reason() && run.resume_pending()) {
        ToolError error(ErrorCode::INVALID_ARGS, std::string(RESUME_LOST));
        error.retry = std::string(retry::AFTER_READ);
        return std::unexpected(std::move(error));
    }

    std::string text;
    json matches = json::array();
    for (const auto& hit : run.hits()) {
        if (!text.empty()) text += '\n';
        text += fmt::format("{}:{}: {}", hit.path, hit.line, hit.text);
        matches.push_back(json{{"line", hit.line}, {"path", hit.path}, {"text", hit.text}});
    }
    if (run.hits().empty()) {
        text = run.stop_reason() ? std::string(NO_MATCH_PAGE)
                                 : fmt::format(fmt::runtime(NO_MATCH), run.files_searched());
    }
    if (run.stop_reason()) text += fmt::format(fmt::runtime(STOPPED_NOTE), *run.stop_reason());

    json structured{
        {"matches", std::move(matches)},
        {"filesSearched", run.files_searched()},
        {"truncated", run.stop_reason().has_value()},
        {"skipped", json{{"tooLarge", run.too_large()}, {"unreadable", run.unreadable()}}},
    };
    std::optional<std::string> next;
    if (run.stop_reason())
        next =
            paging::encode(TOOL, print, json{{"file", run.next().file}, {"line", run.next().line}});
    paging::mark(structured, next);
    return ToolOutput{std::move(text), std::move(structured)};
}

std::shared_ptr<Tool> search_tool(std::shared_ptr<const KivProject> project) {
    json schema = object_schema(
        {
            {"query", typed_prop("string", "要找的文本；regex 为 true 时是正则")},
            {"regex", typed_prop("boolean")},
            {"ignore_case", typed_prop("boolean")},
            {"path", typed_prop("string", "只搜这个子目录（相对工程根）")},
            {"glob", typed_prop("string", "路径过滤，例如 **/*.lua")},
            {"max_results", typed_prop("integer", "默认 50，最多 500")},
            {"cursor", paging::cursor_prop()},
        },
        {"query"});
    ToolSpec spec(std::string(TOOL), ToolLevel::read, "搜索文本",
                  fmt::format("{}{}", DESCRIPTION, PAGING_NOTE), std::move(schema));
    return blocking_tool(
        std::move(spec), std::move(project),
        [](const ToolContext& context, const json& args,
           const std::shared_ptr<const KivProject>& p) { return search(context, args, p); });
}

ide_core::Status register_search_tool(ToolRegistry& registry,
                                      std::shared_ptr<const KivProject> project) {
    return registry.register_tool(search_tool(std::move(project)));
}

} // namespace ide_mcp
