#include "ide-mcp/search.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "ide-core/glob.hpp"
#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-mcp/arguments.hpp"
#include "ide-mcp/guards.hpp"
#include "ide-mcp/kiv_tools_impl.hpp"
#include "ide-mcp/loading.hpp"
#include "ide-mcp/paging.hpp"
#include "ide-mcp/paths.hpp"
#include "ide-vfs/encoding.hpp"

namespace ide_mcp {

namespace {

namespace fs = std::filesystem;
using ide_core::regex::GaveUp;
using ide_core::regex::Regex;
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
constexpr std::size_t HIT_CHARS = 300;
// Files loaded and searched ahead of the one whose hits are being taken, per core.
constexpr std::size_t FILES_AHEAD_PER_CORE = 4;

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
constexpr std::string_view RESUME_LOST =
    "cursor 指向的文件已经不在搜索范围里（文件被改动或删除）。从头再查一次（不带 cursor）。";

ToolError search_invalid(std::string message) {
    return ToolError(ErrorCode::INVALID_ARGS, std::move(message));
}

// `text` as a pattern that matches exactly it: ASCII punctuation and blanks behind a backslash,
// control characters as \x{..}; letters, digits and everything beyond ASCII as they are.
std::string escape_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            out += fmt::format("\\x{{{:x}}}", u);
        } else if (u < 0x80 && !std::isalnum(u)) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// The compiled query, or the text of its refusal. A literal is compiled too: its refusals and
// its size limit are the same as for the pattern that spells it.
std::expected<Regex, std::string> compile_query(std::string_view pattern, bool caseless,
                                                std::size_t max_bytes) {
    auto re = Regex::try_compile(pattern, {.case_insensitive = caseless});
    if (!re) {
        if (!re.error().offset) return std::unexpected(std::move(re.error().message));
        return std::unexpected(
            fmt::format("{} at offset {}", re.error().message, *re.error().offset));
    }
    if (re->compiled_size() > max_bytes) {
        return std::unexpected(
            fmt::format("compiled pattern takes {} bytes, more than the limit of {} bytes",
                        re->compiled_size(), max_bytes));
    }
    return *std::move(re);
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

// ---------------------------------------------------------------------------------------------
// The walk

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};

struct Entry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// The entries of `dir` (without "." and ".."), or none when it cannot be listed.
std::vector<Entry> list_dir(const std::string& dir) {
    std::vector<Entry> out;
    std::unique_ptr<DIR, DirClose> handle(::opendir(dir.c_str()));
    if (!handle) return out;
    while (const dirent* e = ::readdir(handle.get())) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        out.push_back(Entry{std::string(name), e->d_type});
    }
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

bool binary_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view ext = name.substr(dot + 1);
    if (!ide_core::unicode::is_valid_utf8(ext)) return false;
    const std::string lower = ide_core::unicode::lower_ascii(ext);
    return std::find(BINARY_EXTENSIONS.begin(), BINARY_EXTENSIONS.end(), lower) !=
           BINARY_EXTENSIONS.end();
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
// Matching one file's text

// A hit on line `index` (0-based), its text trimmed and cut.
struct LineHit {
    std::uint64_t index = 0;
    std::string text;
};

// One file's hits in line order, at most a page of them, and the line (1-based) after the last
// hit on which the engine gave up.
struct FileHits {
    std::vector<LineHit> hits;
    std::optional<std::pair<GaveUp, std::uint64_t>> gave_up;
};

std::string hit_text(std::string_view line) {
    return ide_core::unicode::truncate_chars(ide_core::unicode::trim_white_space(line), HIT_CHARS);
}

// The query as it is matched; shared read-only by the threads that search files.
class Matcher {
public:
    Matcher(Regex regex, const SearchArgs& args)
        : regex_(std::move(regex)), cap_(args.max_results),
          // A literal without line breaks cannot span lines, so a file can be searched in one pass.
          whole_text_(!args.regex && args.query.find_first_of("\r\n") == std::string::npos) {
        // A byte search finds what the pattern finds: both are valid UTF-8, so a match of the
        // bytes always begins on a character. Case folding needs the engine.
        if (whole_text_ && !args.ignore_case) literal_ = args.query;
    }

    // The hits of `text` (valid UTF-8) from line `skip` (0-based) on.
    FileHits search(std::string_view text, std::uint64_t skip) const {
        FileHits out;
        if (whole_text_) {
            scan_whole(text, skip, out);
        } else {
            scan_lines(text, skip, out);
        }
        return out;
    }

private:
    // Each line alone: a carriage return before a line feed is no part of it, and a final line
    // feed starts no empty last line.
    void scan_lines(std::string_view text, std::uint64_t skip, FileHits& out) const {
        std::size_t pos = 0;
        for (std::uint64_t i = 0; pos < text.size(); ++i) {
            const std::size_t nl = text.find('\n', pos);
            const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
            std::string_view line = text.substr(pos, end - pos);
            if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            pos = nl == std::string_view::npos ? text.size() : nl + 1;
            if (i < skip) continue;
            auto found = regex_.try_find_at(line, 0);
            if (!found) {
                out.gave_up.emplace(std::move(found.error()), i + 1);
                return;
            }
            if (!*found) continue;
            out.hits.push_back(LineHit{i, hit_text(line)});
            if (out.hits.size() >= cap_) return;
        }
    }

    // A literal without line breaks: one pass over the whole text, each match then widened to
    // its line. Gives the same hits as scan_lines.
    void scan_whole(std::string_view text, std::uint64_t skip, FileHits& out) const {
        std::size_t line_start = 0;
        std::uint64_t index = 0;
        while (index < skip && line_start < text.size()) {
            const std::size_t nl = text.find('\n', line_start);
            if (nl == std::string_view::npos) return;
            line_start = nl + 1;
            ++index;
        }
        if (line_start >= text.size()) return;
        // The match at `at` is a hit on its line; the next search starts on the line after it.
        const auto take = [&](std::size_t at) -> std::optional<std::size_t> {
            const auto before = text.substr(line_start, at - line_start);
            const auto breaks =
                static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
            if (breaks > 0) {
                index += breaks;
                line_start = text.rfind('\n', at - 1) + 1;
            }
            const std::size_t nl = text.find('\n', at);
            const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
            std::string_view line = text.substr(line_start, end - line_start);
            if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            out.hits.push_back(LineHit{index, hit_text(line)});
            if (out.hits.size() >= cap_ || nl == std::string_view::npos) return std::nullopt;
            line_start = nl + 1;
            ++index;
            return line_start;
        };
        if (literal_) {
            std::optional<std::size_t> from = line_start;
            while (from && *from < text.size()) {
                const void* at = ::memmem(text.data() + *from, text.size() - *from,
                                          literal_->data(), literal_->size());
                if (at == nullptr) return;
                from = take(static_cast<std::size_t>(static_cast<const char*>(at) - text.data()));
            }
            return;
        }
        auto stopped = regex_.for_each_from(
            text, line_start, [&](const ide_core::regex::Match& m) { return take(m.start); });
        if (stopped) out.gave_up.emplace(std::move(*stopped), index + 1);
    }

    Regex regex_;
    std::uint64_t cap_;
    bool whole_text_;
    std::optional<std::string> literal_;
};

// ---------------------------------------------------------------------------------------------
// One call's run over the tree. The walk and the taking of hits go file by file in walk order;
// between them, files are loaded, decoded and searched in parallel, a few per core ahead of the
// file whose hits are being taken. Whatever was searched beyond the point where the page ends
// is dropped, so the page, its counts and its cursor are those of a walk done one file at a time.

// A file the walk reached: one to search, or one it only counts.
struct Work {
    enum class Kind : std::uint8_t { file, too_large, unreadable };
    Kind kind = Kind::file;
    std::string path;
    std::string rel;
    std::uint64_t skip = 0; // lines of the resume file searched by the page before
    // Set by the parallel stage.
    bool unreadable = false;
    FileHits found;
};

class Search {
public:
    Search(const KivProject& project, const ToolContext& context, const SearchLimits& limits,
           const Matcher& matcher, const std::optional<ide_core::glob::Glob>& glob,
           const SearchArgs& args)
        : project_(project), context_(context), limits_(limits), matcher_(matcher), glob_(glob),
          max_hits_(args.max_results) {}

    void resume_at(Position position) { pending_ = std::move(position); }

    // Walks from `root`; a ToolError ends the call.
    std::expected<void, ToolError> run(const std::string& root) {
        started_ = limits_.now();
        stack_.push_back(root);
        const auto ahead = FILES_AHEAD_PER_CORE *
                           static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
        tbb::parallel_pipeline(
            ahead, tbb::make_filter<void, std::unique_ptr<Work>>(tbb::filter_mode::serial_in_order,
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
                               search_file(*work);
                               return work;
                           }) &
                       tbb::make_filter<std::unique_ptr<Work>, void>(
                           tbb::filter_mode::serial_in_order,
                           [&](std::unique_ptr<Work> work) { take(*work); }));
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
    // The walk's next file in its order, none at its end.
    std::unique_ptr<Work> next_work() {
        for (;;) {
            while (left_ == 0) {
                if (stack_.empty()) return nullptr;
                dir_ = std::move(stack_.back());
                stack_.pop_back();
                entries_ = list_dir(dir_);
                left_ = entries_.size();
            }
            const Entry& entry = entries_[--left_];
            std::string path = join(dir_, entry.name);
            unsigned char type = entry.type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::lstat(path.c_str(), &st) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            // A link is never followed: it could lead out of the project.
            if (type == DT_LNK) continue;
            if (type == DT_DIR) {
                if (std::find(SKIPPED_DIRS.begin(), SKIPPED_DIRS.end(), entry.name) !=
                    SKIPPED_DIRS.end())
                    continue;
                if (project_.classifier->excluded(fs::path(path))) continue;
                stack_.push_back(std::move(path));
                continue;
            }
            if (auto work = visit_file(std::move(path), entry.name)) return work;
        }
    }

    std::unique_ptr<Work> visit_file(std::string path_text, std::string_view name) {
        const fs::path path(path_text);
        const auto& classifier = *project_.classifier;
        const Zone zone = classifier.zone(path);
        if (std::find(SKIPPED_ZONES.begin(), SKIPPED_ZONES.end(), zone) != SKIPPED_ZONES.end())
            return nullptr;
        if (spelled_private(project_.root, path)) return nullptr;
        if (classifier.excluded(path)) return nullptr;
        if (binary_extension(name)) return nullptr;
        std::string rel = rel_of(project_.root, path);
        if (glob_ && !glob_->matches(rel)) return nullptr;

        auto work = std::make_unique<Work>();
        struct stat st {};
        if (::lstat(path_text.c_str(), &st) != 0) {
            work->kind = Work::Kind::unreadable;
            return work;
        }
        if (static_cast<std::uintmax_t>(st.st_size) > MAX_FILE_BYTES) {
            work->kind = Work::Kind::too_large;
            return work;
        }
        if (pending_) {
            if (rel != pending_->file) return nullptr;
            work->skip = pending_->line;
            pending_.reset();
        }
        work->path = std::move(path_text);
        work->rel = std::move(rel);
        return work;
    }

    // Runs on any thread; files past the end of the page are not loaded.
    void search_file(Work& work) const {
        if (work.kind != Work::Kind::file || done_.load(std::memory_order_relaxed)) return;
        auto loaded = load(*project_.classifier, fs::path(work.path));
        if (!loaded) {
            work.unreadable = true;
            return;
        }
        if (loaded->binary) return;
        std::string text = std::move(loaded->text);
        // Matching skips the engine's own UTF-8 check, so the text must be valid.
        if (!ide_core::unicode::is_valid_utf8(text)) text = lossy_utf8(text);
        work.found = matcher_.search(text, work.skip);
    }

    // Takes the file's counts and hits, in walk order.
    void take(Work& work) {
        if (done_.load()) return;
        if (work.kind == Work::Kind::too_large) {
            ++too_large_;
            return;
        }
        if (work.kind == Work::Kind::unreadable) {
            ++unreadable_;
            return;
        }
        if (context_.cancel.is_cancelled()) return fail(ToolError::cancelled());
        // The resume file keeps its own start line, so a page that stops here repeats no hit.
        if (limits_.now() - started_ > limits_.max_time)
            return stop(STOP_TIME, std::move(work.rel), work.skip);
        if (++files_ > limits_.max_files) return stop(STOP_FILES, std::move(work.rel), work.skip);
        if (work.unreadable) {
            ++unreadable_;
            return;
        }
        for (LineHit& hit : work.found.hits) {
            hits_.push_back(Hit{work.rel, hit.index + 1, std::move(hit.text)});
            if (hits_.size() >= max_hits_) return stop(STOP_FULL, work.rel, hit.index + 1);
        }
        if (const auto& gave_up = work.found.gave_up) {
            fail(search_invalid(fmt::format("正则无效：{}，在 {}:{}", gave_up->first.reason,
                                            work.rel, gave_up->second)));
        }
    }

    void stop(std::string_view reason, std::string rel, std::uint64_t line) {
        stop_reason_ = reason;
        next_ = Position{std::move(rel), line};
        done_.store(true);
    }

    void fail(ToolError error) {
        error_ = std::move(error);
        done_.store(true);
    }

    const KivProject& project_;
    const ToolContext& context_;
    const SearchLimits& limits_;
    const Matcher& matcher_;
    const std::optional<ide_core::glob::Glob>& glob_;
    const std::uint64_t max_hits_;

    // The walk: directories still to list, and the entries of the one being walked.
    std::vector<std::string> stack_;
    std::string dir_;
    std::vector<Entry> entries_;
    std::size_t left_ = 0;
    std::optional<Position> pending_;

    // Set once the page has ended; the stages ahead then stop.
    std::atomic<bool> done_ = false;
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

    auto pattern = compile_query(a.regex ? a.query : escape_literal(a.query), a.ignore_case,
                                 limits.max_compiled_bytes);
    if (!pattern)
        return std::unexpected(search_invalid(fmt::format("正则无效：{}", pattern.error())));
    const Matcher matcher(*std::move(pattern), a);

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
    Search run(*project, context, limits, matcher, glob, a);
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
