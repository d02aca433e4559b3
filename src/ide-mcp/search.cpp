#include "ide-mcp/search.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "ide-core/glob.hpp"
#include "ide-core/unicode.hpp"
#include "ide-mcp/files.hpp"
#include "ide-mcp/kiv_tools_impl.hpp"
#include "ide-mcp/paging.hpp"

namespace ide_mcp {

namespace {

namespace fs = std::filesystem;
using ide_kiv_project::KivProject;
using ide_kiv_project::classify::Zone;
using nlohmann::json;

constexpr std::string_view TOOL = "kiv.search";
constexpr std::string_view DESCRIPTION =
    "在工程的文本文件里搜索（按各区域编码解码），跳过排除区（美术资源、凭证、.kiv/local 等）、二进制和超过 2MB "
    "的文件。返回 路径:行号: 内容。";

constexpr std::uint64_t DEFAULT_RESULTS = 50;
constexpr std::uint64_t MAX_RESULTS = 500;
constexpr std::uintmax_t MAX_FILE_BYTES = 2'097'152;
constexpr std::size_t HIT_CHARS = 300;

// The engine's budget for one line. A pattern that needs more is reported, not skipped.
constexpr std::uint32_t MATCH_LIMIT = 10'000'000;
constexpr std::uint32_t DEPTH_LIMIT = 1'000'000;
constexpr std::uint32_t HEAP_LIMIT_KIB = 128 * 1024;
constexpr std::size_t JIT_STACK_START = 64 * 1024;
constexpr std::size_t JIT_STACK_MAX = 8 * 1024 * 1024;

constexpr std::array<std::string_view, 3> SKIPPED_DIRS = {".git", "target", "node_modules"};
constexpr std::array<Zone, 4> SKIPPED_ZONES = {Zone::kivLocal, Zone::foreign, Zone::engineConfig, Zone::credential};
constexpr std::array<std::string_view, 30> BINARY_EXTENSIONS = {
    "png", "jpg", "jpeg", "gif", "bmp", "dds", "tga",   "webp", "zip", "rar", "7z",  "gz",  "exe", "dll", "so",
    "dylib", "mp3", "wav", "ogg", "mp4", "xls", "xlsx", "ttf", "otf", "pak", "db", "mir", "wil", "wzl", "wzx",
};

constexpr std::string_view STOP_FULL = "达到 max_results";
constexpr std::string_view STOP_FILES = "文件太多";
constexpr std::string_view STOP_TIME = "超时";
constexpr std::string_view NO_MATCH_PAGE = "这一段没有匹配";
constexpr std::string_view NO_MATCH = "没有匹配（搜了 {} 个文件；排除区、二进制和超过 2MB 的文件不在内）";
constexpr std::string_view STOPPED_NOTE = "\n[搜索提前结束：{}；complete=false，用 nextCursor 继续]";
constexpr std::string_view RESUME_LOST =
    "cursor 指向的文件已经不在搜索范围里（文件被改动或删除）。从头再查一次（不带 cursor）。";

ToolError invalid(std::string message) { return ToolError(ErrorCode::INVALID_ARGS, std::move(message)); }

std::string pcre2_text(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return fmt::format("PCRE2 error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// ---------------------------------------------------------------------------------------------
// The compiled pattern. PCRE2 is used directly: the search must tell a line that does not match
// from a line on which the engine gave up, and must know the compiled size.

struct CodeFree {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct JitStackFree {
    void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

// A limit the engine ran into, named for the agent.
struct LimitHit {
    std::string text;
};

class Pattern {
public:
    // The error text when the pattern does not compile or compiles too large.
    static std::expected<Pattern, std::string> compile(std::string_view pattern, bool caseless,
                                                       std::size_t max_bytes) {
        std::unique_ptr<pcre2_compile_context, CompileContextFree> ccontext(pcre2_compile_context_create(nullptr));
        if (!ccontext) return std::unexpected(std::string("out of memory"));
        pcre2_set_newline(ccontext.get(), PCRE2_NEWLINE_LF);
        // \C could cut a character in half and leave a hit that is no UTF-8.
        std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;
        if (caseless) flags |= PCRE2_CASELESS;
        int error = 0;
        PCRE2_SIZE offset = 0;
        Pattern out;
        out.code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                                      &offset, ccontext.get()));
        if (!out.code_) return std::unexpected(fmt::format("{} at offset {}", pcre2_text(error), offset));
        std::size_t size = 0;
        pcre2_pattern_info(out.code_.get(), PCRE2_INFO_SIZE, &size);
        if (size > max_bytes) {
            return std::unexpected(
                fmt::format("compiled pattern takes {} bytes, more than the limit of {} bytes", size, max_bytes));
        }
        // JIT is only a speed-up; the interpreter does the same work under the same limits.
        (void)pcre2_jit_compile(out.code_.get(), PCRE2_JIT_COMPLETE);
        out.jit_stack_.reset(pcre2_jit_stack_create(JIT_STACK_START, JIT_STACK_MAX, nullptr));
        out.mcontext_.reset(pcre2_match_context_create(nullptr));
        out.data_.reset(pcre2_match_data_create(1, nullptr));
        if (!out.mcontext_ || !out.data_) return std::unexpected(std::string("out of memory"));
        pcre2_set_match_limit(out.mcontext_.get(), MATCH_LIMIT);
        pcre2_set_depth_limit(out.mcontext_.get(), DEPTH_LIMIT);
        pcre2_set_heap_limit(out.mcontext_.get(), HEAP_LIMIT_KIB);
        if (out.jit_stack_) pcre2_jit_stack_assign(out.mcontext_.get(), nullptr, out.jit_stack_.get());
        return out;
    }

    // The start of the first match at or after `start` in valid UTF-8 `subject`, none, or the
    // limit the engine hit.
    std::expected<std::optional<std::size_t>, LimitHit> find(std::string_view subject, std::size_t start) {
        auto run = [&](std::uint32_t options) {
            return pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                               PCRE2_NO_UTF_CHECK | options, data_.get(), mcontext_.get());
        };
        int rc = run(0);
        // The JIT stack is bounded; the interpreter keeps its frames on the heap under the limits.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = run(PCRE2_NO_JIT);
        if (rc == PCRE2_ERROR_NOMATCH) return std::optional<std::size_t>();
        if (rc >= 0) return std::optional<std::size_t>(pcre2_get_ovector_pointer(data_.get())[0]);
        return std::unexpected(LimitHit{limit_text(rc)});
    }

private:
    static std::string limit_text(int rc) {
        switch (rc) {
            case PCRE2_ERROR_MATCHLIMIT: return fmt::format("{} (match limit {})", pcre2_text(rc), MATCH_LIMIT);
            case PCRE2_ERROR_DEPTHLIMIT: return fmt::format("{} (depth limit {})", pcre2_text(rc), DEPTH_LIMIT);
            case PCRE2_ERROR_HEAPLIMIT:
                return fmt::format("{} (heap limit {} KiB)", pcre2_text(rc), HEAP_LIMIT_KIB);
            default: return pcre2_text(rc);
        }
    }

    std::unique_ptr<pcre2_code, CodeFree> code_;
    std::unique_ptr<pcre2_match_context, MatchContextFree> mcontext_;
    std::unique_ptr<pcre2_match_data, MatchDataFree> data_;
    std::unique_ptr<pcre2_jit_stack, JitStackFree> jit_stack_;
};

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
    if (auto ok = args_object(args, "SearchArgs"); !ok) return std::unexpected(std::move(ok.error()));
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
    if (*cursor && !ide_core::unicode::trim_white_space(**cursor).empty()) out.cursor = std::move(*cursor);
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
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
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
    return std::find(BINARY_EXTENSIONS.begin(), BINARY_EXTENSIONS.end(), lower) != BINARY_EXTENSIONS.end();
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

// One call's run over the tree.
class Search {
public:
    Search(const KivProject& project, const ToolContext& context, const SearchLimits& limits, Pattern& pattern,
           const std::optional<ide_core::glob::Glob>& glob, const SearchArgs& args)
        : project_(project),
          context_(context),
          limits_(limits),
          pattern_(pattern),
          glob_(glob),
          max_hits_(args.max_results),
          // A literal without line breaks cannot span lines, so a file can be searched in one pass.
          whole_text_(!args.regex && args.query.find_first_of("\r\n") == std::string::npos) {}

    void resume_at(Position position) { pending_ = std::move(position); }

    // Walks from `root`; a ToolError ends the call.
    std::expected<void, ToolError> run(const std::string& root) {
        started_ = limits_.now();
        std::vector<std::string> stack{root};
        while (!stack.empty() && !stop_reason_) {
            std::string dir = std::move(stack.back());
            stack.pop_back();
            const auto entries = list_dir(dir);
            for (auto it = entries.rbegin(); it != entries.rend() && !stop_reason_; ++it) {
                std::string path = join(dir, it->name);
                unsigned char type = it->type;
                if (type == DT_UNKNOWN) {
                    struct stat st {};
                    if (::lstat(path.c_str(), &st) != 0) continue;
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
                }
                // A link is never followed: it could lead out of the project.
                if (type == DT_LNK) continue;
                if (type == DT_DIR) {
                    if (std::find(SKIPPED_DIRS.begin(), SKIPPED_DIRS.end(), it->name) != SKIPPED_DIRS.end()) continue;
                    if (project_.classifier->excluded(fs::path(path))) continue;
                    stack.push_back(std::move(path));
                    continue;
                }
                if (auto done = visit_file(path, it->name); !done) return done;
            }
        }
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
    std::expected<void, ToolError> visit_file(const std::string& path_text, std::string_view name) {
        const fs::path path(path_text);
        const auto& classifier = *project_.classifier;
        const Zone zone = classifier.zone(path);
        if (std::find(SKIPPED_ZONES.begin(), SKIPPED_ZONES.end(), zone) != SKIPPED_ZONES.end()) return {};
        if (spelled_private(project_.root, path)) return {};
        if (classifier.excluded(path)) return {};
        if (binary_extension(name)) return {};
        std::string rel = rel_of(project_.root, path);
        if (glob_ && !glob_->matches(rel)) return {};

        struct stat st {};
        if (::lstat(path_text.c_str(), &st) != 0) {
            ++unreadable_;
            return {};
        }
        if (static_cast<std::uintmax_t>(st.st_size) > MAX_FILE_BYTES) {
            ++too_large_;
            return {};
        }

        std::uint64_t skip = 0;
        if (pending_) {
            if (rel != pending_->file) return {};
            skip = pending_->line;
            pending_.reset();
        }
        if (context_.cancel.is_cancelled()) return std::unexpected(ToolError::cancelled());
        // The resume file keeps its own start line, so a page that stops here repeats no hit.
        if (limits_.now() - started_ > limits_.max_time) return stop(STOP_TIME, std::move(rel), skip);
        if (++files_ > limits_.max_files) return stop(STOP_FILES, std::move(rel), skip);

        auto loaded = load(classifier, path);
        if (!loaded) {
            ++unreadable_;
            return {};
        }
        if (loaded->binary) return {};
        std::string text = std::move(loaded->text);
        // Matching skips the engine's own UTF-8 check, so the text must be valid.
        if (!ide_core::unicode::is_valid_utf8(text)) text = lossy_utf8(text);
        return whole_text_ ? scan_whole(text, rel, skip) : scan_lines(text, rel, skip);
    }

    std::expected<void, ToolError> stop(std::string_view reason, std::string rel, std::uint64_t line) {
        stop_reason_ = reason;
        next_ = Position{std::move(rel), line};
        return {};
    }

    ToolError limit_error(const LimitHit& hit, const std::string& rel, std::uint64_t line) const {
        return invalid(fmt::format("正则无效：{}，在 {}:{}", hit.text, rel, line));
    }

    // Records the hit on line `index` (0-based); stops the call when the page is full.
    void add_hit(const std::string& rel, std::uint64_t index, std::string_view line) {
        hits_.push_back(Hit{rel, index + 1,
                            ide_core::unicode::truncate_chars(ide_core::unicode::trim_white_space(line), HIT_CHARS)});
        if (hits_.size() >= max_hits_) (void)stop(STOP_FULL, rel, index + 1);
    }

    // Each line alone: a carriage return before a line feed is no part of it, and a final line
    // feed starts no empty last line.
    std::expected<void, ToolError> scan_lines(std::string_view text, const std::string& rel, std::uint64_t skip) {
        std::size_t pos = 0;
        for (std::uint64_t i = 0; pos < text.size(); ++i) {
            const std::size_t nl = text.find('\n', pos);
            const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
            std::string_view line = text.substr(pos, end - pos);
            if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            pos = nl == std::string_view::npos ? text.size() : nl + 1;
            if (i < skip) continue;
            auto found = pattern_.find(line, 0);
            if (!found) return std::unexpected(limit_error(found.error(), rel, i + 1));
            if (!*found) continue;
            add_hit(rel, i, line);
            if (stop_reason_) return {};
        }
        return {};
    }

    // A literal without line breaks: one pass over the whole text, each match then widened to
    // its line. Gives the same hits as scan_lines.
    std::expected<void, ToolError> scan_whole(std::string_view text, const std::string& rel, std::uint64_t skip) {
        std::size_t line_start = 0;
        std::uint64_t index = 0;
        while (index < skip && line_start < text.size()) {
            const std::size_t nl = text.find('\n', line_start);
            if (nl == std::string_view::npos) return {};
            line_start = nl + 1;
            ++index;
        }
        while (line_start < text.size()) {
            auto found = pattern_.find(text, line_start);
            if (!found) return std::unexpected(limit_error(found.error(), rel, index + 1));
            if (!*found) return {};
            const std::size_t at = **found;
            const auto before = text.substr(line_start, at - line_start);
            const auto breaks = static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
            if (breaks > 0) {
                index += breaks;
                line_start = text.rfind('\n', at - 1) + 1;
            }
            const std::size_t nl = text.find('\n', at);
            const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
            std::string_view line = text.substr(line_start, end - line_start);
            if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            add_hit(rel, index, line);
            if (stop_reason_ || nl == std::string_view::npos) return {};
            line_start = nl + 1;
            ++index;
        }
        return {};
    }

    const KivProject& project_;
    const ToolContext& context_;
    const SearchLimits& limits_;
    Pattern& pattern_;
    const std::optional<ide_core::glob::Glob>& glob_;
    const std::uint64_t max_hits_;
    const bool whole_text_;

    std::chrono::steady_clock::time_point started_{};
    std::optional<Position> pending_;
    std::vector<Hit> hits_;
    std::optional<std::string_view> stop_reason_;
    Position next_;
    std::uint64_t files_ = 0;
    std::uint64_t too_large_ = 0;
    std::uint64_t unreadable_ = 0;
};

Position position_of(const json& value) {
    Position out;
    if (!value.is_object()) return out;
    if (auto file = value.find("file"); file != value.end() && file->is_string()) out.file = file->get<std::string>();
    if (auto line = value.find("line"); line != value.end()) {
        if (line->is_number_unsigned()) out.line = line->get<std::uint64_t>();
        else if (line->is_number_integer() && line->get<std::int64_t>() >= 0) out.line = line->get<std::uint64_t>();
    }
    return out;
}

}  // namespace

ToolResult search(const ToolContext& context, const json& args, const std::shared_ptr<const KivProject>& project,
                  const SearchLimits& limits) {
    auto parsed = read_args(args);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const SearchArgs& a = *parsed;
    if (a.query.empty()) return std::unexpected(invalid("query 不能为空"));

    auto pattern = Pattern::compile(a.regex ? a.query : escape_literal(a.query), a.ignore_case,
                                    limits.max_compiled_bytes);
    if (!pattern) return std::unexpected(invalid(fmt::format("正则无效：{}", pattern.error())));

    std::optional<ide_core::glob::Glob> glob;
    if (a.glob) {
        auto compiled = ide_core::glob::Glob::compile(*a.glob, ide_core::glob::Flavor::StarCrossesSlash);
        if (!compiled) return std::unexpected(invalid(fmt::format("glob 无效：{}", compiled.error().message)));
        glob = std::move(*compiled);
    }

    std::string root = project->root.native();
    if (a.path) {
        auto resolved = resolve(project->root, *a.path);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        root = resolved->native();
    }

    const std::string print = paging::fingerprint(
        {a.query, a.regex ? "true" : "false", a.ignore_case ? "true" : "false", a.path.value_or(""), a.glob.value_or("")});
    Search run(*project, context, limits, *pattern, glob, a);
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
    if (run.stop_reason()) next = paging::encode(TOOL, print, json{{"file", run.next().file}, {"line", run.next().line}});
    paging::mark(structured, next);
    return ToolOutput{std::move(text), std::move(structured)};
}

std::shared_ptr<Tool> search_tool(std::shared_ptr<const KivProject> project) {
    json schema = object_schema({
        {"query", typed_prop("string", "要找的文本；regex 为 true 时是正则")},
        {"regex", typed_prop("boolean")},
        {"ignore_case", typed_prop("boolean")},
        {"path", typed_prop("string", "只搜这个子目录（相对工程根）")},
        {"glob", typed_prop("string", "路径过滤，例如 **/*.lua")},
        {"max_results", typed_prop("integer", "默认 50，最多 500")},
        {"cursor", paging::cursor_prop()},
    },
                                {"query"});
    ToolSpec spec(std::string(TOOL), ToolLevel::read, "搜索文本", fmt::format("{}{}", DESCRIPTION, PAGING_NOTE),
                  std::move(schema));
    return blocking_tool(std::move(spec), std::move(project),
                         [](const ToolContext& context, const json& args, const std::shared_ptr<const KivProject>& p) {
                             return search(context, args, p);
                         });
}

ide_core::Status register_search_tool(ToolRegistry& registry, std::shared_ptr<const KivProject> project) {
    return registry.register_tool(search_tool(std::move(project)));
}

}  // namespace ide_mcp
