#include "ide-core/regex.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "ide-core/unicode.hpp"

namespace ide_core::regex {

namespace {

constexpr uint32_t DEPTH_LIMIT = 1'000'000;
constexpr uint32_t HEAP_LIMIT_KIB = 128 * 1024;
// JIT code runs on its own stack; the default 32 KiB is too small for long subjects.
constexpr std::size_t JIT_STACK_START = 64 * 1024;
constexpr std::size_t JIT_STACK_MAX = 8 * 1024 * 1024;

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* ctx) const { pcre2_compile_context_free(ctx); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* ctx) const { pcre2_match_context_free(ctx); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct JitStackFree {
    void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

using CodePtr = std::unique_ptr<pcre2_code, CodeFree>;
using CompileContextPtr = std::unique_ptr<pcre2_compile_context, CompileContextFree>;
using MatchContextPtr = std::unique_ptr<pcre2_match_context, MatchContextFree>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataFree>;
using JitStackPtr = std::unique_ptr<pcre2_jit_stack, JitStackFree>;

// A JIT stack may serve one match at a time, so each thread has its own; the
// shared match context asks for it through this callback. Null means PCRE2's
// small default stack.
pcre2_jit_stack* thread_jit_stack(void*) {
    thread_local JitStackPtr stack(pcre2_jit_stack_create(JIT_STACK_START, JIT_STACK_MAX, nullptr));
    return stack.get();
}

std::string error_message(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return fmt::format("PCRE2 error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

bool is_word_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

struct Regex::Compiled {
    std::string pattern;
    CodePtr code;
    // The pattern with a callout at its start, where it could be wrapped.
    CodePtr timed;
    // Read-only once built, so every thread can use it.
    MatchContextPtr match_context;
    std::size_t capture_count = 0;
    std::size_t size = 0;
    Starts starts;
};

std::optional<std::string_view> Match::group(std::string_view subject, std::size_t i) const {
    if (i >= groups.size() || !groups[i]) return std::nullopt;
    auto [b, e] = *groups[i];
    if (b > e || e > subject.size()) return std::nullopt;
    return subject.substr(b, e - b);
}

ide_core::Result<Regex> Regex::compile(std::string_view pattern, Options options) {
    auto re = try_compile(pattern, options);
    if (re) return *std::move(re);
    if (!re.error().offset)
        return ide_core::fail(ErrorKind::Internal, std::move(re.error().message));
    return ide_core::fail(ErrorKind::InvalidInput,
                          fmt::format("invalid regular expression at offset {}: {}",
                                      *re.error().offset, re.error().message));
}

namespace {

// What the compiled pattern says of where matches begin. A first code unit beyond ASCII that
// may fold case is taken as no set at all: its other case may begin with another byte.
Starts starts_of(const pcre2_code* code, bool may_fold) {
    Starts out;
    uint32_t options = 0;
    uint32_t type = 0;
    if (pcre2_pattern_info(code, PCRE2_INFO_ALLOPTIONS, &options) == 0 &&
        (options & PCRE2_ANCHORED) != 0) {
        out.kind = Starts::Kind::anchored;
        return out;
    }
    // Without its start-up checks the engine tries every character.
    if ((options & PCRE2_NO_START_OPTIMIZE) != 0 ||
        pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &type) != 0)
        return out;
    if (type == 2) {
        out.kind = Starts::Kind::line_start;
        return out;
    }
    uint32_t unit = 0;
    if (type == 1 && pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &unit) == 0) {
        if (unit >= 0x80 && may_fold) return out;
        out.kind = Starts::Kind::bytes;
        out.bytes.set(unit & 0xFF);
        // Its other ASCII case, which a caseless first unit also starts at.
        if ((unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z'))
            out.bytes.set(unit ^ 0x20);
        return out;
    }
    const uint8_t* bitmap = nullptr;
    if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &bitmap) == 0 && bitmap != nullptr) {
        out.kind = Starts::Kind::bytes;
        for (std::size_t b = 0; b < 256; ++b) {
            if ((bitmap[b / 8] >> (b % 8)) & 1) out.bytes.set(b);
        }
    }
    return out;
}

// The items PCRE2 reads only at the very start of a pattern, which must stay in front of the
// callout: names without a value, then those taking a number.
constexpr std::string_view START_ITEMS[] = {"UTF",
                                            "UCP",
                                            "NO_AUTO_POSSESS",
                                            "NO_DOTSTAR_ANCHOR",
                                            "NO_JIT",
                                            "NO_START_OPT",
                                            "NOTEMPTY",
                                            "NOTEMPTY_ATSTART",
                                            "CR",
                                            "LF",
                                            "CRLF",
                                            "ANYCRLF",
                                            "ANY",
                                            "NUL",
                                            "BSR_ANYCRLF",
                                            "BSR_UNICODE"};
constexpr std::string_view START_LIMITS[] = {
    "LIMIT_HEAP=", "LIMIT_MATCH=", "LIMIT_DEPTH=", "LIMIT_RECURSION="};

bool start_item(std::string_view name) {
    if (std::find(std::begin(START_ITEMS), std::end(START_ITEMS), name) != std::end(START_ITEMS))
        return true;
    return std::any_of(std::begin(START_LIMITS), std::end(START_LIMITS), [&](std::string_view l) {
        return name.starts_with(l) && name.size() > l.size() &&
               name.find_first_not_of("0123456789", l.size()) == std::string_view::npos;
    });
}

// `pattern` with a callout before everything but its leading start-of-pattern items, the rest in
// a group of its own: the callout is then reached once for every start the engine tries.
std::string wrapped_with_start_callout(std::string_view pattern) {
    std::size_t i = 0;
    while (pattern.substr(i).starts_with("(*")) {
        const std::size_t close = pattern.find(')', i);
        if (close == std::string_view::npos || !start_item(pattern.substr(i + 2, close - i - 2)))
            break;
        i = close + 1;
    }
    return fmt::format("{}(?C1)(?:{})", pattern.substr(0, i), pattern.substr(i));
}

// Whether two compiled patterns have the same groups and group names.
bool same_groups(const pcre2_code* a, const pcre2_code* b) {
    uint32_t ca = 0, cb = 0, na = 0, nb = 0, ea = 0, eb = 0;
    PCRE2_SPTR ta = nullptr;
    PCRE2_SPTR tb = nullptr;
    pcre2_pattern_info(a, PCRE2_INFO_CAPTURECOUNT, &ca);
    pcre2_pattern_info(b, PCRE2_INFO_CAPTURECOUNT, &cb);
    pcre2_pattern_info(a, PCRE2_INFO_NAMECOUNT, &na);
    pcre2_pattern_info(b, PCRE2_INFO_NAMECOUNT, &nb);
    pcre2_pattern_info(a, PCRE2_INFO_NAMEENTRYSIZE, &ea);
    pcre2_pattern_info(b, PCRE2_INFO_NAMEENTRYSIZE, &eb);
    if (ca != cb || na != nb || ea != eb) return false;
    if (na == 0) return true;
    pcre2_pattern_info(a, PCRE2_INFO_NAMETABLE, &ta);
    pcre2_pattern_info(b, PCRE2_INFO_NAMETABLE, &tb);
    return ta != nullptr && tb != nullptr && std::memcmp(ta, tb, std::size_t{na} * ea) == 0;
}

// The system's monotonic clock (the steady clock's), read coarsely: a few nanoseconds a reading.
std::chrono::steady_clock::time_point coarse_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

// Reached at every start the engine tries (and at callouts of the pattern's own, which are
// otherwise ignored). Every call reads the clock: one start may take up to the match limit.
int start_callout(pcre2_callout_block* block, void* data) {
    const auto& stop = *static_cast<const Regex::Scanner::Stop*>(data);
    // An error code, never a value that reads as no match.
    if (stop.flag != nullptr && stop.flag->load(std::memory_order_relaxed))
        return PCRE2_ERROR_CALLOUT;
    if (stop.first != nullptr && *stop.first == SIZE_MAX) *stop.first = block->start_match;
    // A positive value fails this start alone, at once; the engine goes on to the next.
    if (stop.pass_over != nullptr && (*stop.pass_over)(block->start_match)) return 1;
    if (stop.reached != nullptr) *stop.reached = block->start_match;
    const auto now = stop.now != nullptr ? (*stop.now)() : coarse_now();
    return now >= stop.at ? PCRE2_ERROR_CALLOUT : 0;
}

} // namespace

std::expected<Regex, CompileError> Regex::try_compile(std::string_view pattern, Options options) {
    const auto out_of_memory = [] {
        return std::unexpected(
            CompileError{"out of memory compiling a regular expression", std::nullopt});
    };
    CompileContextPtr ccontext(pcre2_compile_context_create(nullptr));
    if (!ccontext) return out_of_memory();
    pcre2_set_newline(ccontext.get(), PCRE2_NEWLINE_LF);

    // \C could split a UTF-8 character, so it is refused.
    uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;
    flags |= options.multiline ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;
    if (options.case_insensitive) flags |= PCRE2_CASELESS;
    if (options.offset_limit) flags |= PCRE2_USE_OFFSET_LIMIT;

    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                               &error_code, &error_offset, ccontext.get()));
    if (!code) return std::unexpected(CompileError{error_message(error_code), error_offset});
    // JIT is only a speed-up; without it the interpreter does the same work. It is left out where
    // it would answer differently.
    if (options.jit && !may_hold_verb(pattern))
        (void)pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    CodePtr timed;
    if (options.start_callout) {
        const std::string wrapped = wrapped_with_start_callout(pattern);
        timed.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(wrapped.data()), wrapped.size(),
                                  flags, &error_code, &error_offset, ccontext.get()));
        // A wrap that reads otherwise (an open \Q, a comment that takes the closing parenthesis)
        // fails to compile or changes the groups; the pattern then has no callout.
        if (timed && !same_groups(code.get(), timed.get())) timed.reset();
        if (timed && options.jit && !may_hold_verb(pattern))
            (void)pcre2_jit_compile(timed.get(), PCRE2_JIT_COMPLETE);
    }

    MatchContextPtr mcontext(pcre2_match_context_create(nullptr));
    if (!mcontext) return out_of_memory();
    pcre2_set_match_limit(mcontext.get(), MATCH_LIMIT);
    pcre2_set_depth_limit(mcontext.get(), DEPTH_LIMIT);
    pcre2_set_heap_limit(mcontext.get(), HEAP_LIMIT_KIB);
    pcre2_jit_stack_assign(mcontext.get(), thread_jit_stack, nullptr);

    uint32_t captures = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
    std::size_t size = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_SIZE, &size);

    auto compiled = std::make_shared<Compiled>();
    compiled->pattern = std::string(pattern);
    compiled->code = std::move(code);
    compiled->timed = std::move(timed);
    compiled->match_context = std::move(mcontext);
    compiled->capture_count = captures;
    compiled->size = size;
    compiled->starts = starts_of(compiled->code.get(),
                                 options.case_insensitive || pattern.find("(?") != pattern.npos);
    return Regex(std::move(compiled));
}

namespace {

// One pcre2_match at `start` of a subject already known to be valid UTF-8,
// `start` on a character boundary: a match, none, or the error code the engine gave up with.
std::expected<std::optional<Match>, int> match_once(const pcre2_code* code,
                                                    pcre2_match_context* mcontext,
                                                    pcre2_match_data* data,
                                                    std::string_view subject, std::size_t start) {
    const auto subject_ptr = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc =
        pcre2_match(code, subject_ptr, subject.size(), start, PCRE2_NO_UTF_CHECK, data, mcontext);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        // The JIT stack is small; the interpreter keeps its frames on the heap under the limits.
        rc = pcre2_match(code, subject_ptr, subject.size(), start,
                         PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data, mcontext);
    }
    if (rc == PCRE2_ERROR_NOMATCH || rc == 0) return std::nullopt;
    if (rc < 0) return std::unexpected(rc);

    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    const uint32_t pairs = pcre2_get_ovector_count(data);
    Match m;
    m.groups.resize(pairs);
    for (uint32_t i = 0; i < pairs; ++i) {
        const PCRE2_SIZE b = ovector[2 * i];
        const PCRE2_SIZE e = ovector[2 * i + 1];
        if (i < static_cast<uint32_t>(rc) && b != PCRE2_UNSET && e != PCRE2_UNSET)
            m.groups[i] = {{b, e}};
    }
    if (!m.groups[0]) return std::nullopt;
    m.start = m.groups[0]->first;
    m.end = m.groups[0]->second;
    // \K inside a lookaround can report a start past the end; such a match is not a span.
    if (m.start > m.end) m.start = m.end;
    return std::optional<Match>(std::move(m));
}

GaveUp gave_up(int rc) {
    switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
        return {fmt::format("{} (match limit {})", error_message(rc), MATCH_LIMIT), true};
    case PCRE2_ERROR_DEPTHLIMIT:
        return {fmt::format("{} (depth limit {})", error_message(rc), DEPTH_LIMIT)};
    case PCRE2_ERROR_HEAPLIMIT:
        return {fmt::format("{} (heap limit {} KiB)", error_message(rc), HEAP_LIMIT_KIB)};
    default:
        return {error_message(rc)};
    }
}

bool on_boundary(std::string_view subject, std::size_t pos) {
    return pos >= subject.size() || (static_cast<unsigned char>(subject[pos]) & 0xC0) != 0x80;
}

std::size_t next_boundary(std::string_view subject, std::size_t pos) {
    if (pos >= subject.size()) return subject.size() + 1;
    return pos + unicode::decode_at(subject, pos).size;
}

} // namespace

std::optional<ValidUtf8> ValidUtf8::check(std::string_view text) {
    if (!unicode::is_valid_utf8(text)) return std::nullopt;
    return ValidUtf8(text);
}

std::optional<Match> Regex::find_at(std::string_view subject, std::size_t start) const {
    return try_find_at(subject, start).value_or(std::nullopt);
}

std::optional<Match> Regex::find_at(ValidUtf8 subject, std::size_t start) const {
    return try_find_at(subject, start).value_or(std::nullopt);
}

std::expected<std::optional<Match>, GaveUp> Regex::try_find_at(std::string_view subject,
                                                               std::size_t start) const {
    if (!unicode::is_valid_utf8(subject)) return std::nullopt;
    return try_find_at(ValidUtf8::trusted(subject), start);
}

std::expected<std::optional<Match>, GaveUp> Regex::try_find_at(ValidUtf8 valid,
                                                               std::size_t start) const {
    const std::string_view subject = valid.view();
    if (start > subject.size()) return std::nullopt;
    // A match cannot begin inside a character; search from the next one.
    while (!on_boundary(subject, start))
        ++start;
    MatchDataPtr data(pcre2_match_data_create_from_pattern(compiled_->code.get(), nullptr));
    if (!data) return std::unexpected(gave_up(PCRE2_ERROR_NOMEMORY));
    auto m = match_once(compiled_->code.get(), compiled_->match_context.get(), data.get(), subject,
                        start);
    if (!m) return std::unexpected(gave_up(m.error()));
    return std::move(*m);
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
    if (!unicode::is_valid_utf8(subject)) return {};
    return find_all(ValidUtf8::trusted(subject));
}

std::vector<Match> Regex::find_all(ValidUtf8 valid) const {
    const std::string_view subject = valid.view();
    std::vector<Match> out;
    MatchDataPtr data(pcre2_match_data_create_from_pattern(compiled_->code.get(), nullptr));
    if (!data) return out;
    std::size_t pos = 0;
    std::optional<std::size_t> last_end;
    while (pos <= subject.size()) {
        auto found = match_once(compiled_->code.get(), compiled_->match_context.get(), data.get(),
                                subject, pos);
        if (!found || !*found) break;
        auto& m = *found;
        if (m->start == m->end && last_end == m->end) {
            // An empty match right where the previous match ended is not reported.
            pos = next_boundary(subject, m->end);
            continue;
        }
        last_end = m->end;
        const bool empty = m->start == m->end;
        const std::size_t end = m->end;
        out.push_back(std::move(*m));
        pos = empty || end <= pos ? next_boundary(subject, std::max(end, pos)) : end;
    }
    return out;
}

std::optional<GaveUp>
Regex::for_each_from(std::string_view subject, std::size_t start,
                     const std::function<std::optional<std::size_t>(const Match&)>& next) const {
    if (start > subject.size() || !unicode::is_valid_utf8(subject)) return std::nullopt;
    MatchDataPtr data(pcre2_match_data_create_from_pattern(compiled_->code.get(), nullptr));
    if (!data) return gave_up(PCRE2_ERROR_NOMEMORY);
    std::size_t pos = start;
    while (true) {
        while (!on_boundary(subject, pos))
            ++pos;
        auto m = match_once(compiled_->code.get(), compiled_->match_context.get(), data.get(),
                            subject, pos);
        if (!m) return gave_up(m.error());
        if (!*m) return std::nullopt;
        const std::optional<std::size_t> after = next(**m);
        if (!after || *after <= pos || *after > subject.size()) return std::nullopt;
        pos = *after;
    }
}

bool Regex::is_match(std::string_view subject) const {
    return find_at(subject, 0).has_value();
}

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
    const std::string owned(name);
    int n = pcre2_substring_number_from_name(compiled_->code.get(),
                                             reinterpret_cast<PCRE2_SPTR>(owned.c_str()));
    if (n < 0) return std::nullopt;
    return static_cast<std::size_t>(n);
}

std::size_t Regex::group_count() const {
    return compiled_->capture_count;
}

std::size_t Regex::compiled_size() const {
    return compiled_->size;
}

std::size_t Regex::min_length() const {
    uint32_t length = 0;
    if (pcre2_pattern_info(compiled_->code.get(), PCRE2_INFO_MINLENGTH, &length) != 0) return 0;
    return length;
}

std::optional<unsigned char> Regex::required_byte() const {
    uint32_t type = 0;
    uint32_t unit = 0;
    if (pcre2_pattern_info(compiled_->code.get(), PCRE2_INFO_LASTCODETYPE, &type) != 0 ||
        type != 1 || pcre2_pattern_info(compiled_->code.get(), PCRE2_INFO_LASTCODEUNIT, &unit) != 0)
        return std::nullopt;
    return static_cast<unsigned char>(unit);
}

const Starts& Regex::starts() const {
    return compiled_->starts;
}

bool Regex::stops_part_way() const {
    return compiled_->timed != nullptr;
}

Regex::Scanner::Scanner(const Regex& regex)
    : compiled_(regex.compiled_),
      data_(pcre2_match_data_create_from_pattern(compiled_->code.get(), nullptr)),
      context_(nullptr) {}

Regex::Scanner::~Scanner() {
    pcre2_match_data_free(static_cast<pcre2_match_data*>(data_));
    pcre2_match_context_free(static_cast<pcre2_match_context*>(context_));
}

std::expected<std::optional<std::pair<std::size_t, std::size_t>>, GaveUp>
Regex::Scanner::find(std::string_view subject, std::size_t start) {
    return find(subject, start, Bounds{});
}

std::expected<std::optional<std::pair<std::size_t, std::size_t>>, GaveUp>
Regex::Scanner::find(std::string_view subject, std::size_t start, const Bounds& bounds) {
    auto* data = static_cast<pcre2_match_data*>(data_);
    if (data == nullptr) return std::unexpected(gave_up(PCRE2_ERROR_NOMEMORY));
    const auto subject_ptr = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const bool stops = bounds.stop != nullptr && compiled_->timed != nullptr;
    const pcre2_code* code = stops ? compiled_->timed.get() : compiled_->code.get();
    pcre2_match_context* context = compiled_->match_context.get();
    if (bounds.match_limit != MATCH_LIMIT || bounds.last_start || stops || context_ != nullptr) {
        if (context_ == nullptr) {
            context_ = pcre2_match_context_copy(context);
            if (context_ == nullptr) return std::unexpected(gave_up(PCRE2_ERROR_NOMEMORY));
        }
        context = static_cast<pcre2_match_context*>(context_);
        pcre2_set_match_limit(context, std::min(bounds.match_limit, MATCH_LIMIT));
        pcre2_set_offset_limit(context, bounds.last_start.value_or(PCRE2_UNSET));
        // On this scanner's own copy: the shared context is read by every thread.
        pcre2_set_callout(context, stops ? start_callout : nullptr,
                          stops ? const_cast<Stop*>(bounds.stop) : nullptr);
    }
    // The retry without JIT keeps the same context, so the same Stop and its time.
    int rc =
        pcre2_match(code, subject_ptr, subject.size(), start, PCRE2_NO_UTF_CHECK, data, context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        if (stops && bounds.stop->first != nullptr) *bounds.stop->first = Stop::RETRIED;
        rc = pcre2_match(code, subject_ptr, subject.size(), start,
                         PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data, context);
    }
    if (rc == PCRE2_ERROR_CALLOUT && stops) {
        GaveUp out = gave_up(rc);
        out.stopped = true;
        return std::unexpected(std::move(out));
    }
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) return std::unexpected(gave_up(rc));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    if (ovector[0] == PCRE2_UNSET || ovector[1] == PCRE2_UNSET) return std::nullopt;
    // \K inside a lookaround can report a start past the end.
    return std::pair<std::size_t, std::size_t>{std::min(ovector[0], ovector[1]), ovector[1]};
}

namespace {

bool ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// An escaped ASCII sign or blank: the character itself.
bool escaped_literal(char c) {
    return c >= 0x20 && c < 0x7f && !ascii_alnum(c);
}

// Past the class opening at `i`, or npos when it does not close. `strict` refuses what may
// hold a line break or take what the class leaves out: negation, POSIX classes, control
// characters and escapes other than \d, \w, \h and signs.
std::size_t past_class(std::string_view p, std::size_t i, bool strict) {
    std::size_t j = i + 1;
    if (j < p.size() && p[j] == '^') {
        if (strict) return std::string_view::npos;
        ++j;
    }
    if (j < p.size() && p[j] == ']') ++j;
    while (j < p.size()) {
        const char c = p[j];
        if (c == '\\') {
            if (j + 1 >= p.size()) return std::string_view::npos;
            const char e = p[j + 1];
            if (strict && !escaped_literal(e) && e != 'd' && e != 'w' && e != 'h')
                return std::string_view::npos;
            j += 2;
            continue;
        }
        if (c == '[' && j + 1 < p.size() &&
            (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=')) {
            if (strict) return std::string_view::npos;
            const std::size_t close = p.find(std::string{p[j + 1], ']'}, j + 2);
            if (close == std::string_view::npos) return close;
            j = close + 2;
            continue;
        }
        if (c == ']') return j + 1;
        if (strict && static_cast<unsigned char>(c) < 0x20) return std::string_view::npos;
        ++j;
    }
    return std::string_view::npos;
}

// The length of a group opener at `i` that neither looks behind, nor asserts an absence, nor
// sets options other than `i`: "(", "(?:", "(?=", "(?|", "(?i)", "(?i:", or a named group's
// "(?<", "(?P<", "(?'"; 0 for any other.
std::size_t plain_opener(std::string_view p, std::size_t i) {
    const std::string_view rest = p.substr(i);
    if (rest.size() < 2 || rest[1] != '?') return rest.size() >= 2 && rest[1] == '*' ? 0 : 1;
    for (std::string_view opener : {"(?:", "(?=", "(?|", "(?i)", "(?i:", "(?P<", "(?'"}) {
        if (rest.starts_with(opener)) return opener.size();
    }
    if (rest.size() >= 4 && rest[2] == '<' && (ascii_alnum(rest[3]) || rest[3] == '_')) return 3;
    return 0;
}

} // namespace

bool holds_within_lines(std::string_view p) {
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
        switch (c) {
        case '\\': {
            if (i + 1 >= p.size()) return false;
            const char e = p[i + 1];
            if (!escaped_literal(e) && e != 'd' && e != 'w' && e != 'h' && e != 'b' && e != 'B')
                return false;
            i += 2;
            break;
        }
        case '[':
            i = past_class(p, i, true);
            if (i == std::string_view::npos) return false;
            break;
        case '(': {
            const std::size_t n = plain_opener(p, i);
            if (n == 0) return false;
            i += n;
            break;
        }
        case '$':
            return false;
        case '*':
        case '+':
        case '?':
        case '}':
            // A possessive quantifier gives nothing back, so what follows a line can starve it.
            if (i + 1 < p.size() && p[i + 1] == '+') return false;
            ++i;
            break;
        default:
            ++i;
        }
    }
    return true;
}

namespace {

// Past the group opening at `i` (nested groups, classes and escapes skipped), or npos.
std::size_t past_group(std::string_view p, std::size_t i) {
    int depth = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '[') {
            i = past_class(p, i, false);
            if (i == std::string_view::npos) return i;
        } else if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            ++i;
            if (--depth == 0) return i;
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

} // namespace

bool may_hold_verb(std::string_view p) {
    // Read as text: what escapes, quotes, classes and callout strings take in PCRE2's syntax is
    // easy to misread (`\c[`, `(?C"[")`), and a wrong reading sends a verb to the JIT.
    return p.find("(*") != std::string_view::npos;
}

bool may_set_caseless(std::string_view p) {
    // Read as text, as may_hold_verb is: the letters of an option setting, in any order, up to
    // the `)` or `:` that ends it. Letters PCRE2 does not know make it refuse the pattern.
    for (std::size_t at = p.find("(?"); at != std::string_view::npos; at = p.find("(?", at + 1)) {
        std::size_t j = at + 2;
        bool caseless = false;
        while (j < p.size() && (ascii_alnum(p[j]) || p[j] == '^' || p[j] == '-')) {
            caseless = caseless || p[j] == 'i';
            ++j;
        }
        if (caseless && j < p.size() && (p[j] == ')' || p[j] == ':')) return true;
    }
    return false;
}

bool may_fold_letter(std::string_view p, char letter) {
    if (may_set_caseless(p)) return true;
    const char other = static_cast<char>(letter ^ 0x20);
    if (p.find(letter) != std::string_view::npos && p.find(other) != std::string_view::npos)
        return true;
    for (std::size_t at = p.find('\\'); at != std::string_view::npos && at + 1 < p.size();
         at = p.find('\\', at + 2)) {
        // Escapes of one character this does not decode: by number, by code point, and the
        // control escape, which spells letters too (`\c!` is `a`).
        const char e = p[at + 1];
        if (e == 'x' || e == 'o' || e == 'N' || e == 'c' || (e >= '0' && e <= '9')) return true;
    }
    return false;
}

std::optional<std::string> required_ascii(std::string_view p) {
    std::string best;
    std::string run;
    const auto flush = [&] {
        if (run.size() > best.size()) best = run;
        run.clear();
    };
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        switch (c) {
        case '\\': {
            if (i + 1 >= p.size()) return std::nullopt;
            const char e = p[i + 1];
            if (escaped_literal(e)) {
                run += e;
            } else if (std::string_view("dDwWsShHvVbB").find(e) != std::string_view::npos) {
                flush();
            } else {
                return std::nullopt;
            }
            i += 2;
            break;
        }
        case '[':
            flush();
            i = past_class(p, i, false);
            if (i == std::string_view::npos) return std::nullopt;
            break;
        case '(': {
            flush();
            const std::string_view rest = p.substr(i);
            const bool known =
                !rest.starts_with("(*") &&
                (!rest.starts_with("(?") || rest.starts_with("(?:") || rest.starts_with("(?=") ||
                 rest.starts_with("(?!") || rest.starts_with("(?<") || rest.starts_with("(?P<") ||
                 rest.starts_with("(?'") || rest.starts_with("(?|") || rest.starts_with("(?>"));
            if (!known) return std::nullopt;
            i = past_group(p, i);
            if (i == std::string_view::npos) return std::nullopt;
            break;
        }
        case '|':
        case ')':
            return std::nullopt;
        case '*':
        case '?':
        case '{':
            // The character before may be absent.
            if (!run.empty()) run.pop_back();
            flush();
            if (c == '{') {
                const std::size_t close = p.find('}', i);
                if (close == std::string_view::npos) return std::nullopt;
                i = close + 1;
            } else {
                ++i;
            }
            break;
        case '+':
            // The character before is there, but what follows it may come after a repeat.
            flush();
            ++i;
            break;
        case '^':
        case '$':
        case '.':
            flush();
            ++i;
            break;
        default:
            if (static_cast<unsigned char>(c) >= 0x80) {
                flush();
            } else {
                run += c;
            }
            ++i;
        }
    }
    flush();
    if (best.empty()) return std::nullopt;
    return best;
}

const std::string& Regex::pattern() const {
    return compiled_->pattern;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    const std::vector<Match> matches = find_all(subject);
    if (matches.empty()) return std::string(subject);

    std::string out;
    out.reserve(subject.size());
    const auto append_group = [&](const Match& m, std::string_view ref) {
        std::optional<std::size_t> index;
        const bool numeric = !ref.empty() && ref.size() <= 18 &&
                             ref.find_first_not_of("0123456789") == std::string_view::npos;
        if (numeric) {
            std::size_t n = 0;
            for (char c : ref)
                n = n * 10 + static_cast<std::size_t>(c - '0');
            index = n;
        } else {
            index = group_index(ref);
        }
        if (!index) return;
        if (auto text = m.group(subject, *index)) out.append(*text);
    };

    std::size_t copied = 0;
    for (const Match& m : matches) {
        out.append(subject.substr(copied, m.start - copied));
        std::size_t i = 0;
        while (i < replacement.size()) {
            const char c = replacement[i];
            if (c != '$' || i + 1 >= replacement.size()) {
                out.push_back(c);
                ++i;
                continue;
            }
            if (replacement[i + 1] == '$') {
                out.push_back('$');
                i += 2;
                continue;
            }
            if (replacement[i + 1] == '{') {
                const std::size_t close = replacement.find('}', i + 2);
                if (close == std::string_view::npos) {
                    // No closing brace: the dollar is plain text.
                    out.push_back('$');
                    ++i;
                    continue;
                }
                append_group(m, replacement.substr(i + 2, close - (i + 2)));
                i = close + 1;
                continue;
            }
            std::size_t j = i + 1;
            while (j < replacement.size() && is_word_byte(replacement[j]))
                ++j;
            if (j == i + 1) {
                out.push_back('$');
                ++i;
                continue;
            }
            append_group(m, replacement.substr(i + 1, j - (i + 1)));
            i = j;
        }
        copied = m.end;
    }
    out.append(subject.substr(copied));
    return out;
}

Regex Regex::fixed(std::string_view pattern, Options options) {
    auto re = compile(pattern, options);
    if (!re) {
        std::fprintf(stderr, "bad built-in pattern %.*s: %s\n", static_cast<int>(pattern.size()),
                     pattern.data(), re.error().message.c_str());
        std::abort();
    }
    return *std::move(re);
}

} // namespace ide_core::regex
