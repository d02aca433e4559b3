#include "ide-mcp/search_match.hpp"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <tuple>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "ide-core/unicode.hpp"

namespace ide_mcp {

namespace {

using ide_core::regex::GaveUp;
using ide_core::regex::Regex;

constexpr std::size_t HIT_TEXT_CHARS = 300;
// How long a line may be, or how far past its last required byte, and still share the engine's
// loop with the line after it: the loop tries every place in such a stretch, where the line
// alone is turned down at its last required byte (or at once, without one). A pattern that needs
// more bytes than this is tested line by line, since the loop would try as many places at the
// end of every line.
constexpr std::size_t TAIL_BYTES = 64;
// How far a run of lines goes before it ends at the next line end, so that the engine's loop
// over it does a bounded amount of work before the search is asked whether to go on.
constexpr std::size_t RUN_BYTES = 16 * 1024;
// The most work the whole-text loop gives one place it tries.
constexpr std::uint64_t WHOLE_SHARE = 4096;
using ide_core::regex::MATCH_LIMIT;

std::string hit_text(std::string_view line) {
    return ide_core::unicode::truncate_chars(ide_core::unicode::trim_white_space(line),
                                             HIT_TEXT_CHARS);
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

std::expected<Regex, std::string>
compile_pattern(std::string_view pattern, ide_core::regex::Options options, std::size_t max_bytes) {
    auto re = Regex::try_compile(pattern, options);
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

char lower_byte(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// How often a byte turns up in source text, roughly: the rarer, the better to look for first.
int commonness(char c) {
    constexpr std::string_view BY_FREQUENCY = "etaoinsrhldcumfpgwybvkxjqz";
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return 200; // UTF-8 and GBK text is full of them
    if (c == ' ') return 255;
    if (c == '\t' || c == '\n' || c == '\r') return 180;
    const char lower = lower_byte(c);
    if (const auto at = BY_FREQUENCY.find(lower); at != std::string_view::npos)
        return (c == lower ? 250 : 130) - static_cast<int>(at) * 5;
    if (c >= '0' && c <= '9') return 150;
    if (std::string_view("_.,;()=\"'-:").find(c) != std::string_view::npos) return 160;
    return 100;
}

// The longest run of `text` that an ASCII-caseless byte search may look for in place of a
// caseless match of it: ASCII without k and s, whose other cases include non-ASCII letters
// (U+212A KELVIN SIGN, U+017F LONG S).
std::string_view ascii_fold_run(std::string_view text) {
    std::string_view best;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool breaks = i == text.size() || static_cast<unsigned char>(text[i]) >= 0x80 ||
                            lower_byte(text[i]) == 'k' || lower_byte(text[i]) == 's';
        if (!breaks) continue;
        if (i - start > best.size()) best = text.substr(start, i - start);
        start = i + 1;
    }
    return best;
}

// The bytes one of which a match holds where the engine requires `byte`.
struct RequiredCases {
    std::array<char, 2> bytes{};
    std::size_t count = 0;
};

// The bytes to look for where the engine requires `byte`, erring towards more: the engine may
// match it in another case without saying so, for an option setting naming `i` as for a class of
// a letter in both cases (`b[Cc]`). A letter that may fold is looked for in both cases; none where
// a byte cannot stand for its other cases: one beyond ASCII, and k and s (whose other cases
// include U+212A KELVIN SIGN and U+017F LONG S), where the flag or an option setting may fold.
std::optional<RequiredCases> required_cases(unsigned char byte, const SearchQuery& query,
                                            const Regex& regex) {
    const char c = static_cast<char>(byte);
    const bool folds = query.ignore_case || ide_core::regex::may_set_caseless(regex.pattern());
    if (ascii_letter(c)) {
        if (folds && (lower_byte(c) == 'k' || lower_byte(c) == 's')) return std::nullopt;
        if (folds || ide_core::regex::may_fold_letter(regex.pattern(), c))
            return RequiredCases{{lower_byte(c), static_cast<char>(lower_byte(c) - ('a' - 'A'))},
                                 2};
    } else if (byte >= 0x80 && folds) {
        return std::nullopt;
    }
    return RequiredCases{{c, c}, 1};
}

// The byte search that every hit of the query needs, if there is one worth making.
std::shared_ptr<const ByteFinder> screen_for(const SearchQuery& query) {
    std::optional<std::string> needed;
    if (!query.regex) {
        const bool ascii = std::all_of(query.text.begin(), query.text.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) needed = query.text;
    } else {
        needed = ide_core::regex::required_ascii(query.text);
    }
    if (!needed) return nullptr;
    std::string_view run = *needed;
    if (query.ignore_case) run = ascii_fold_run(run);
    if (run.size() < 2) return nullptr;
    return std::make_shared<const ByteFinder>(run, query.ignore_case);
}

// Where line `skip` (0-based) starts, or npos when the text has no such line.
std::size_t line_start(std::string_view text, std::uint64_t skip) {
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < skip; ++i) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) return std::string_view::npos;
        pos = nl + 1;
    }
    return pos < text.size() ? pos : std::string_view::npos;
}

// The line starting at `pos`, without its line feed and a carriage return before it, and where
// its line feed is (npos for a last line without one).
std::pair<std::string_view, std::size_t> line_at(std::string_view text, std::size_t pos) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return {line, nl};
}

// Where the line holding `at` starts, `at` being at or after `from`, a line start.
std::size_t start_of_line(std::string_view text, std::size_t from, std::size_t at) {
    const void* nl = ::memrchr(text.data() + from, '\n', at - from);
    return nl == nullptr ? from
                         : static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
}

// The line feeds in `text`.
std::uint64_t count_lines(std::string_view text) {
    std::uint64_t n = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Each byte lane counts up to 255 line feeds, then the lanes are summed.
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= text.size()) {
        __m128i lanes = zero;
        for (int k = 0; k < 255 && i + 16 <= text.size(); ++k, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, feed));
        }
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        n += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < text.size(); ++i)
        n += text[i] == '\n' ? 1 : 0;
    return n;
}

// The last place of any of `bytes` in `text`, npos without one.
std::size_t last_of(std::string_view text, std::span<const char> bytes) {
    std::size_t last = std::string_view::npos;
    for (char b : bytes) {
        const void* at = ::memrchr(text.data(), b, text.size());
        if (at == nullptr) continue;
        const auto place = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
        if (last == std::string_view::npos || place > last) last = place;
    }
    return last;
}

// The next place of any of one or two bytes, each byte's next place kept, so that a byte that
// is far away is not looked for again on every call.
class NextRequired {
public:
    NextRequired(std::string_view text, std::span<const char> bytes) : text_(text), bytes_(bytes) {}

    // The first place at or after `from`, npos without one.
    std::size_t at_or_after(std::size_t from) {
        std::size_t best = std::string_view::npos;
        for (std::size_t k = 0; k < bytes_.size(); ++k) {
            std::size_t& next = next_[k];
            if (next != std::string_view::npos && (next < from || !known_[k])) {
                const void* at = from < text_.size() ? std::memchr(text_.data() + from, bytes_[k],
                                                                   text_.size() - from)
                                                     : nullptr;
                next = at == nullptr
                           ? std::string_view::npos
                           : static_cast<std::size_t>(static_cast<const char*>(at) - text_.data());
                known_[k] = true;
            }
            best = std::min(best, next);
        }
        return best;
    }

private:
    std::string_view text_;
    std::span<const char> bytes_;
    std::array<std::size_t, 2> next_{0, 0};
    std::array<bool, 2> known_{false, false};
};

// What the engine searches in one go: the lines from `start` up to `end` (a line start, or the
// text's end); the lines before `start` hold no hit.
struct Run {
    std::size_t start;
    std::size_t end;
};

// Where the line from `pos` ends, and where the next one starts.
std::pair<std::size_t, std::size_t> line_end(std::string_view text, std::size_t pos) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    if (nl == nullptr) return {text.size(), text.size()};
    const auto at = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
    return {at, at + 1};
}

// The run from `pos` (a line start): the lines that hold a required byte, one after another,
// up to the first that goes on more than TAIL_BYTES past its last one, or past RUN_BYTES. A
// line without one is left out: alone, the engine turns it down at once. Without required bytes,
// every line, RUN_BYTES at a time.
Run run_from(std::string_view text, std::size_t pos, std::span<const char> required,
             NextRequired& next) {
    if (required.empty()) {
        if (text.size() - pos <= RUN_BYTES) return {pos, text.size()};
        return {pos, line_end(text, pos + RUN_BYTES).second};
    }
    std::size_t at = next.at_or_after(pos);
    if (at == std::string_view::npos) return {text.size(), text.size()};
    const std::size_t start = start_of_line(text, pos, at);
    for (;;) {
        const auto [end, after] = line_end(text, at);
        const std::size_t last = at + last_of(text.substr(at, end - at), required);
        if (end - last > TAIL_BYTES || after >= text.size() || after - start >= RUN_BYTES)
            return {start, after};
        at = next.at_or_after(after);
        if (at == std::string_view::npos ||
            std::memchr(text.data() + after, '\n', at - after) != nullptr)
            return {start, after};
    }
}

bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Whether what follows a pattern's first item answers the same for two starts that reach the
// same place: no alternatives, back references, \G, quoting, verbs, option settings or groups
// other than plain ones and lookarounds. Judged from the text alone, erring towards false.
bool plain_tail(std::string_view tail) {
    // Possessive, or a quantifier of the first item's repeat.
    if (!tail.empty() && std::string_view("+*?{").find(tail[0]) != std::string_view::npos)
        return false;
    if (tail.find('|') != std::string_view::npos) return false;
    for (std::size_t k = 0; k < tail.size(); ++k) {
        const std::string_view at = tail.substr(k);
        if (at.starts_with('\\') && at.size() > 1) {
            if (std::string_view("123456789gkGQ").find(at[1]) != std::string_view::npos)
                return false;
            ++k;
        } else if (at.starts_with("(*")) {
            return false;
        } else if (at.starts_with("(?") && !at.starts_with("(?:") && !at.starts_with("(?=") &&
                   !at.starts_with("(?!") && !at.starts_with("(?<=") && !at.starts_with("(?<!")) {
            return false;
        }
    }
    return true;
}

// Past a repeat by `+` or `*`, greedy or lazy, at `i`; npos where there is none.
std::size_t past_repeat(std::string_view p, std::size_t i) {
    if (i >= p.size() || (p[i] != '+' && p[i] != '*')) return std::string_view::npos;
    return i + 1 < p.size() && p[i + 1] == '?' ? i + 2 : i + 1;
}

// Past a repeat with no upper bound at `i`: `+`, `*` or `{n,}`, greedy or lazy; npos where there
// is none.
std::size_t past_open_repeat(std::string_view p, std::size_t i) {
    if (i >= p.size() || p[i] != '{') return past_repeat(p, i);
    std::size_t j = i + 1;
    while (j < p.size() && std::isdigit(static_cast<unsigned char>(p[j])))
        ++j;
    if (j == i + 1 || j + 1 >= p.size() || p[j] != ',' || p[j + 1] != '}')
        return std::string_view::npos;
    j += 2;
    return j < p.size() && p[j] == '?' ? j + 1 : j;
}

// The single-character item a pattern begins with, repeated by `+` or `*` (greedy or lazy), as
// the pattern of that item alone, where a plain tail follows; none otherwise.
std::optional<std::string> leading_repeat(std::string_view p) {
    std::size_t i = 0;
    if (p.starts_with('.')) {
        i = 1;
    } else if (p.size() >= 2 && p[0] == '\\' &&
               std::string_view("wWdDsShH").find(p[1]) != std::string_view::npos) {
        i = 2;
    } else if (p.starts_with('[')) {
        // A plain class: no escape, nested class or POSIX name.
        std::size_t j = 1;
        if (j < p.size() && p[j] == '^') ++j;
        if (j < p.size() && p[j] == ']') ++j;
        while (j < p.size() && p[j] != ']') {
            if (p[j] == '\\' || p[j] == '[') return std::nullopt;
            ++j;
        }
        if (j >= p.size()) return std::nullopt;
        i = j + 1;
    } else {
        return std::nullopt;
    }
    const std::size_t rest = past_repeat(p, i);
    if (rest == std::string_view::npos || !plain_tail(p.substr(rest))) return std::nullopt;
    return std::string(p.substr(0, i));
}

// The words a pattern begins with, where `.` repeated without an upper bound (greedy or lazy)
// and a plain tail follow them, as a pattern of its own; none otherwise. The words are literal
// characters, escaped punctuation and word boundaries, after option settings at the pattern's
// start (not `x`, under which blanks and `#` are not literal): a fixed number of characters, so
// that a later start at them reaches the dots no sooner.
std::optional<std::string> literal_before_dots(std::string_view p) {
    std::size_t i = 0;
    if (p.starts_with("(?")) {
        i = 2;
        while (i < p.size() && std::string_view("imnsJU^-").find(p[i]) != std::string_view::npos)
            ++i;
        if (i >= p.size() || p[i] != ')') return std::nullopt;
        ++i;
    }
    bool literal = false;
    for (; i < p.size() && p[i] != '.'; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c == '\\') {
            if (i + 1 >= p.size()) return std::nullopt;
            const auto e = static_cast<unsigned char>(p[i + 1]);
            ++i;
            if (e == 'b' || e == 'B') continue;
            // Classes, anchors, references, quoting and escaped characters by number.
            if (e >= 0x80 || std::isalnum(e)) return std::nullopt;
        } else if (c < 0x20 || c == 0x7f ||
                   std::string_view("^$[]|()?*+{}").find(p[i]) != std::string_view::npos) {
            return std::nullopt;
        }
        literal = true;
    }
    if (!literal) return std::nullopt;
    const std::size_t rest = past_open_repeat(p, i + 1);
    if (i >= p.size() || rest == std::string_view::npos || !plain_tail(p.substr(rest)))
        return std::nullopt;
    return std::string(p.substr(0, i));
}

// The time a thread's CPU clock shows.
std::chrono::steady_clock::duration cpu_clock(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

// Ends lines' engine calls from outside them: one thread for the process raises a searching
// thread's stop flag, which the engine reads at every callout, once the line it tests has had its
// allowance of that thread's CPU time, the search's time limit (wall time) has come, or the search
// was halted (cancelled, or its page ended). A thread's CPU clock is read by the watch alone: once
// when it first finds a line still running, and again only once the wall time since then says the
// allowance may have passed. What ran before the first reading is charged as wall time.
class Watch {
public:
    using Clock = std::chrono::steady_clock;

    // Why a line's flag was raised.
    enum class Why : std::uint8_t { none, allowance, bounds };

    struct Slot {
        std::atomic<bool> stop = false;
        std::mutex lock;
        clockid_t cpu{};
        // The line being tested, under `lock`.
        bool active = false;
        Clock::time_point started{};
        Clock::time_point until{};
        Clock::duration allowance{};
        const std::atomic<bool>* halt = nullptr;
        Why why = Why::none;
        // The watch's reading of the CPU clock: when it was read, the line's time before it (as
        // wall time), and when to read it again.
        bool read = false;
        Clock::duration before{};
        Clock::duration cpu_at{};
        Clock::time_point due{};
    };

    // What the line took, as far as known, and why its flag was raised.
    struct Ended {
        Clock::duration charged{};
        Why why = Why::none;
    };

    static Watch& get() {
        // Never destroyed: its thread may be waiting when the process exits.
        static Watch* const watch = new Watch;
        return *watch;
    }

    // The calling thread's slot.
    Slot& slot() {
        thread_local std::shared_ptr<Slot> own = [this] {
            auto made = std::make_shared<Slot>();
            if (::pthread_getcpuclockid(::pthread_self(), &made->cpu) != 0)
                made->cpu = CLOCK_THREAD_CPUTIME_ID;
            std::lock_guard guard(mutex_);
            slots_.push_back(made);
            if (!started_) {
                started_ = true;
                std::thread([this] { run(); }).detach();
            }
            return made;
        }();
        return *own;
    }

    void begin(Slot& slot, Clock::time_point until, Clock::duration allowance,
               const std::atomic<bool>* halt) {
        {
            std::lock_guard guard(slot.lock);
            slot.stop.store(false, std::memory_order_relaxed);
            slot.active = true;
            slot.started = Clock::now();
            slot.until = until;
            slot.allowance = allowance;
            slot.halt = halt;
            slot.why = Why::none;
            slot.read = false;
        }
        if (idle_.load() && idle_.exchange(false)) {
            std::lock_guard guard(mutex_);
            wake_.notify_all();
        }
    }

    Ended end(Slot& slot) {
        std::lock_guard guard(slot.lock);
        slot.active = false;
        const Clock::duration charged =
            slot.read ? slot.before + cpu_time(slot) - slot.cpu_at : Clock::now() - slot.started;
        return {charged, slot.why};
    }

private:
    // How often the watch looks at running lines: within this a cancellation ends a line's call.
    static constexpr std::chrono::milliseconds POLL{50};
    // Looks without a running line before the watch sleeps until the next begins.
    static constexpr int IDLE_POLLS = 40;

    static Clock::duration cpu_time(const Slot& slot) { return cpu_clock(slot.cpu); }

    static void raise(Slot& slot, Why why) {
        slot.why = why;
        slot.stop.store(true, std::memory_order_relaxed);
    }

    // Raises the flag of each running line that is due, and says when to look again; none where
    // no line is running.
    std::optional<Clock::time_point> look() {
        const auto now = Clock::now();
        std::optional<Clock::time_point> next;
        for (auto it = slots_.begin(); it != slots_.end();) {
            const std::shared_ptr<Slot> slot = it->lock();
            if (!slot) {
                it = slots_.erase(it);
                continue;
            }
            ++it;
            std::lock_guard guard(slot->lock);
            if (!slot->active || slot->stop.load(std::memory_order_relaxed)) continue;
            if ((slot->halt != nullptr && slot->halt->load()) || now >= slot->until) {
                raise(*slot, Why::bounds);
                continue;
            }
            if (!slot->read) {
                slot->read = true;
                slot->before = now - slot->started;
                slot->cpu_at = cpu_time(*slot);
                slot->due = slot->started + slot->allowance;
            }
            if (now >= slot->due) {
                const auto charged = slot->before + cpu_time(*slot) - slot->cpu_at;
                if (charged >= slot->allowance) {
                    raise(*slot, Why::allowance);
                    continue;
                }
                slot->due = now + (slot->allowance - charged);
            }
            const auto soonest = std::min({now + POLL, slot->due, slot->until});
            next = next ? std::min(*next, soonest) : soonest;
        }
        return next;
    }

    void run() {
        std::unique_lock guard(mutex_);
        int quiet = 0;
        for (;;) {
            const auto next = look();
            quiet = next ? 0 : quiet + 1;
            if (quiet < IDLE_POLLS) {
                wake_.wait_until(guard, next.value_or(Clock::now() + POLL));
                continue;
            }
            // A line begun after the look above finds the watch idle and wakes it.
            idle_.store(true);
            if (look()) {
                idle_.store(false);
                continue;
            }
            wake_.wait(guard, [this] { return !idle_.load(); });
            quiet = 0;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::weak_ptr<Slot>> slots_;
    bool started_ = false;
    std::atomic<bool> idle_ = false;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// ByteFinder

ByteFinder::ByteFinder(std::string_view needle, bool ascii_caseless)
    : needle_(needle), caseless_(ascii_caseless) {
    if (caseless_) std::transform(needle_.begin(), needle_.end(), needle_.begin(), lower_byte);
    if (needle_.size() < 2) return;
    std::array<std::size_t, 2> rarest{0, 1};
    const auto rank = [&](std::size_t i) { return commonness(needle_[i]); };
    if (rank(1) < rank(0)) std::swap(rarest[0], rarest[1]);
    for (std::size_t i = 2; i < needle_.size(); ++i) {
        if (rank(i) < rank(rarest[0])) {
            rarest[1] = rarest[0];
            rarest[0] = i;
        } else if (rank(i) < rank(rarest[1])) {
            rarest[1] = i;
        }
    }
    first_ = std::min(rarest[0], rarest[1]);
    second_ = std::max(rarest[0], rarest[1]);
}

bool ByteFinder::matches_at(const char* at) const {
    if (!caseless_) return std::memcmp(at, needle_.data(), needle_.size()) == 0;
    for (std::size_t i = 0; i < needle_.size(); ++i) {
        if (lower_byte(at[i]) != needle_[i]) return false;
    }
    return true;
}

std::size_t ByteFinder::find(std::string_view haystack, std::size_t from) const {
    const std::size_t n = needle_.size();
    if (n == 0) return from <= haystack.size() ? from : std::string_view::npos;
    if (from > haystack.size() || haystack.size() - from < n) return std::string_view::npos;
    const char* base = haystack.data();
    const std::size_t last = haystack.size() - n; // the last place a match may begin
    std::size_t at = from;
    if (n == 1 && !caseless_) {
        const void* hit = std::memchr(base + at, needle_[0], haystack.size() - at);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base)
                   : std::string_view::npos;
    }
#if defined(__SSE2__)
    if (n >= 2) {
        // Sixteen places at a time, tested on the needle's two rarest bytes; letters are compared
        // with the case bit set when caseless.
        const char b1 = needle_[first_];
        const char b2 = needle_[second_];
        const bool fold1 = caseless_ && ascii_letter(b1);
        const bool fold2 = caseless_ && ascii_letter(b2);
        const __m128i want1 = _mm_set1_epi8(b1);
        const __m128i want2 = _mm_set1_epi8(b2);
        const __m128i case1 = _mm_set1_epi8(fold1 ? 0x20 : 0);
        const __m128i case2 = _mm_set1_epi8(fold2 ? 0x20 : 0);
        while (at + 16 <= last + 1) {
            const __m128i v1 = _mm_or_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + first_)), case1);
            const __m128i v2 = _mm_or_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + second_)), case2);
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(v1, want1), _mm_cmpeq_epi8(v2, want2))));
            while (mask != 0) {
                const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
                if (matches_at(base + at + bit)) return at + bit;
                mask &= mask - 1;
            }
            at += 16;
        }
    }
#endif
    for (; at <= last; ++at) {
        if (matches_at(base + at)) return at;
    }
    return std::string_view::npos;
}

std::size_t ByteFinder::rfind(std::string_view haystack) const {
    const std::size_t n = needle_.size();
    if (haystack.size() < n) return std::string_view::npos;
    if (n == 0) return haystack.size();
    const char* base = haystack.data();
    const char rare = needle_[first_];
    // Candidates by the rarest byte, found from the end.
    for (std::size_t end = haystack.size() - n + first_ + 1; end > first_;) {
        const char* hit;
        if (caseless_ && ascii_letter(rare)) {
            hit = nullptr;
            for (std::size_t at = end; at-- > first_;) {
                if (lower_byte(base[at]) == rare) {
                    hit = base + at;
                    break;
                }
            }
        } else {
            hit = static_cast<const char*>(::memrchr(base + first_, rare, end - first_));
        }
        if (hit == nullptr) return std::string_view::npos;
        const auto at = static_cast<std::size_t>(hit - base) - first_;
        if (matches_at(base + at)) return at;
        end = at + first_;
    }
    return std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------
// LineMatcher

std::expected<LineMatcher, std::string> LineMatcher::compile(const SearchQuery& query,
                                                             std::size_t max_compiled_bytes,
                                                             std::uint64_t cap, LineBudget budget) {
    const std::string pattern = query.regex ? query.text : escape_literal(query.text);
    auto regex = compile_pattern(
        pattern,
        // A case-sensitive literal is found by a byte search: its lines never reach the engine.
        {.case_insensitive = query.ignore_case,
         .offset_limit = true,
         .start_callout = query.regex || query.ignore_case},
        max_compiled_bytes);
    if (!regex) return std::unexpected(std::move(regex.error()));
    LineMatcher out(*std::move(regex), cap, budget);
    out.windows_ = !query.regex || (query.text.find("(*") == std::string::npos &&
                                    query.text.find("\\G") == std::string::npos);
    const bool line_break = query.text.find_first_of("\r\n") != std::string::npos;
    if (!query.regex && !line_break) {
        // A literal without line breaks cannot reach past its line.
        if (query.ignore_case) {
            out.whole_ = out.regex_;
        } else {
            out.literal_ = std::make_shared<const ByteFinder>(query.text, false);
        }
    } else if (query.regex && out.regex_.min_length() > 0 &&
               ide_core::regex::holds_within_lines(query.text)) {
        // The same pattern with `^` at every line start; it holds no `$`.
        auto whole =
            Regex::try_compile(pattern, {.case_insensitive = query.ignore_case, .multiline = true});
        if (whole) out.whole_ = *std::move(whole);
    }
    if (query.regex && out.windows_) {
        if (auto item = leading_repeat(query.text)) {
            // Matched from within the engine's callout, so by the interpreter: JIT code would
            // run on the thread's JIT stack, which the call it is made from is using.
            auto stretch = Regex::try_compile(
                "\\G(?:" + *item + ")*+", {.case_insensitive = query.ignore_case, .jit = false});
            if (stretch) {
                // The item takes a character whatever is around it: where it takes none, its
                // repeat matches empty.
                Regex::Scanner probe(*stretch);
                for (std::size_t c = 0; c < out.stretch_ascii_.size(); ++c) {
                    const char one = static_cast<char>(c);
                    const auto taken = probe.find(std::string_view(&one, 1), 0);
                    if (!taken || !*taken || (*taken)->second != 0) out.stretch_ascii_.set(c);
                }
                out.stretch_ = *std::move(stretch);
            }
        } else if (auto words = literal_before_dots(query.text)) {
            auto before = Regex::try_compile(*words, {.case_insensitive = query.ignore_case});
            if (before) out.before_dots_ = *std::move(before);
        }
    }
    if (out.whole_ && !out.take_required(query)) out.whole_.reset();
    out.screen_ = screen_for(query);
    if (!out.screen_ && !out.literal_) out.take_needed_byte(query);
    return out;
}

// Where no text of two bytes or more is known that every match holds, the byte the engine
// requires: a line without it is turned down before the engine runs, which past some length
// looks for the byte no more and tries every start at length (`.*[^,]*,\d`).
void LineMatcher::take_needed_byte(const SearchQuery& query) {
    const auto byte = regex_.required_byte();
    if (!byte) return;
    if (const auto cases = required_cases(*byte, query, regex_)) {
        needed_ = cases->bytes;
        needed_count_ = cases->count;
    }
}

// False when `text` (decoded) cannot hold a match: it lacks the text or the byte every match
// needs.
bool LineMatcher::text_may_hold(std::string_view text) const {
    if (screen_) return screen_->find(text) != std::string_view::npos;
    for (std::size_t k = 0; k < needed_count_; ++k) {
        if (std::memchr(text.data(), needed_[k], text.size()) != nullptr) return true;
    }
    return needed_count_ == 0;
}

// The last place on `line` where the text or the byte every match needs begins, the line's
// length without one: every match holds it at or after the place the match was tried from, so
// no later start can match.
std::size_t LineMatcher::last_needed(std::string_view line) const {
    if (screen_) {
        const std::size_t at = screen_->rfind(line);
        return at == std::string_view::npos ? line.size() : at;
    }
    if (needed_count_ == 0) return line.size();
    std::size_t last = 0;
    bool found = false;
    for (std::size_t k = 0; k < needed_count_; ++k) {
        const void* hit = ::memrchr(line.data(), needed_[k], line.size());
        if (hit == nullptr) continue;
        last =
            std::max(last, static_cast<std::size_t>(static_cast<const char*>(hit) - line.data()));
        found = true;
    }
    return found ? last : line.size();
}

// The engine turns a line down at once when it lacks the byte every match needs, or is shorter
// than any match; the whole-text loop cannot, so it must know that byte. False when the loop
// could try many more places than the lines alone: a byte whose other cases are unknown here, or
// matches long enough that every line's end would be tried at length.
bool LineMatcher::take_required(const SearchQuery& query) {
    if (whole_->min_length() > TAIL_BYTES) return false;
    const auto byte = regex_.required_byte();
    if (byte != whole_->required_byte()) return false;
    if (!byte) return true;
    const auto cases = required_cases(*byte, query, regex_);
    if (!cases) return false;
    required_ = cases->bytes;
    required_count_ = cases->count;
    return true;
}

// What the whole-text loop gives each place it tries.
std::uint32_t LineMatcher::whole_share() const {
    return static_cast<std::uint32_t>(WHOLE_SHARE);
}

bool LineMatcher::may_hold(std::string_view bytes) const {
    return !screen_ || screen_->find(bytes) != std::string_view::npos;
}

// Whether one line holds a match, within the time the line is allowed.
class LineMatcher::LineTest {
public:
    LineTest(const LineMatcher& matcher, const SearchBounds& bounds)
        : matcher_(matcher), starts_(matcher.regex_.starts()), bounds_(bounds),
          scanner_(matcher.regex_) {
        if (matcher.stretch_) stretch_.emplace(*matcher.stretch_);
        if (starts_.kind == Starts::Kind::bytes && starts_.bytes.count() <= 2) {
            for (std::size_t b = 0; b < 256 && few_count_ < 2; ++b) {
                if (starts_.bytes.test(b)) few_[few_count_++] = static_cast<char>(b);
            }
        }
    }

    // The time the engine took over the last line tested.
    LineBudget::Duration charged() const { return spent_; }

    // Whether the line holds a match; a line the search's bounds ended gives up with `stopped`.
    // `held` is false for the first line the search takes, which the search's time limit spares.
    std::expected<bool, GaveUp> operator()(std::string_view line, bool held) {
        line_ = line;
        held_ = held;
        calls_ = 0;
        spent_ = {};
        if (!matcher_.text_may_hold(line)) return false;
        if (!matcher_.regex_.stops_part_way()) return runs(0);
        auto found = one_call();
        if (found || !found.error().match_limit) return found;
        // Where the wrapped code does the plain code's work at every start, the engine's own call
        // meets the limit too.
        if (matcher_.regex_.stops_exactly()) return found;
        // The plain pattern's JIT code may fail a start at once where the wrapped code could not
        // (a callout keeps it from failing later repeats early, at a place an earlier try of the
        // repeat failed from), so a start that met the engine's limit here may not meet it in the
        // engine's own call: that call's answer, from the line's first start, as the runs give
        // it, from the start of the last callout reached on. Their calls are charged after this
        // one.
        calls_ = 1;
        return runs(reached_);
    }

private:
    using Starts = ide_core::regex::Starts;

    // The line's answer as the engine's own call gives it, by runs of starts of the plain pattern
    // from `start` on; from a later start than the first, each call from the line's first start.
    std::expected<bool, GaveUp> runs(std::size_t start) {
        const std::string_view line = line_;
        const std::size_t n = line.size();
        // A retry would try what the engine passes over, or answer otherwise: the engine's own
        // call.
        if (!matcher_.windows_ || starts_.kind == Starts::Kind::anchored ||
            starts_.kind == Starts::Kind::line_start)
            return answer(call(0, n, MATCH_LIMIT));
        // No start past the last place of what every match needs can match.
        const std::size_t end = matcher_.last_needed(line);
        // A line of a few starts is the engine's own call.
        if (count_starts(0, end, CALL_WORK / MATCH_LIMIT + 1) <= CALL_WORK / MATCH_LIMIT)
            return answer(call(0, end, MATCH_LIMIT));
        // Runs of starts with the engine's own limit, from as many as one call may try at its
        // limit, longer while the engine gets through them quickly, shorter where it does not.
        std::uint64_t run = CALL_WORK / MATCH_LIMIT;
        Record record;
        bool from_first = start > 0;
        // The next call takes the rest of the line, due to fit the line's allowance by itself.
        bool fits = false;
        // The starts of the line up to the last run's.
        std::uint64_t covered = from_first ? count_starts(0, start) : 0;
        // Where the pattern is a literal, dots and a plain tail, a start at the literal that
        // finds nothing leaves none to later starts: the dots from there reach every place theirs
        // reach.
        std::size_t first_literal = std::string_view::npos;
        if (matcher_.before_dots_) {
            const auto at =
                matcher_.before_dots_->find_at(ide_core::regex::ValidUtf8::trusted(line), 0);
            if (at) first_literal = at->start;
        }
        for (std::size_t from = std::min(start, end); from <= end;) {
            const std::size_t began = from;
            const auto [nth, count] = nth_start(from, run);
            const std::size_t last = std::min(nth, end);
            auto found = call(from_first ? 0 : from, last, MATCH_LIMIT, fits);
            if (found && !*found && from > 0 && !from_first) {
                // The engine's own call may never have tried that start in full, having learnt
                // from an earlier one how it ends: the starts up to here in one call from the
                // line's first, which takes about as long as the runs so far, and so every
                // later call of the line.
                found = call(0, last, MATCH_LIMIT);
                from_first = true;
                record = {};
            }
            if (!found) return std::unexpected(std::move(found.error()));
            if (!*found) return std::unexpected(limit_);
            if (**found) return true;
            if (last >= end || (first_literal != std::string_view::npos && last >= first_literal))
                return false;
            from = past_covered(after(last));
            if (from > end) return false;
            covered = saturating_add(covered, count);
            // A call from the line's first start is timed as a run of every start it covers.
            const std::uint64_t timed = from_first ? covered : count;
            record.add({timed, last_call_, from_first ? line.size() : line.size() - began},
                       from_first);
            const std::uint64_t before = from_first ? covered : 0;
            const std::size_t stretch = from_first ? line.size() : line.size() - std::min(from, n);
            const Fitted fitted =
                fitted_run(record, stretch, line.size(), matcher_.budget_.time,
                           [&](std::uint64_t most, bool counted) {
                               if (most <= before) return most;
                               // No more starts than bytes left, without counting them.
                               const std::uint64_t bytes = end - from + 1;
                               return before + (bytes < most - before && !counted
                                                    ? bytes
                                                    : count_starts(from, end, most - before));
                           })
                    .value_or(Fitted{next_run(timed, last_call_)});
            // Past the allowance, where one call over the rest would fit it, that call: the line
            // then takes about what that call alone would, and gives up only where it would not
            // fit.
            fits = fitted.fits && (fitted.run == UINT64_MAX || spent_ > matcher_.budget_.time);
            const std::uint64_t next = fits ? UINT64_MAX : fitted.run;
            // From the first start, a call covers the starts before it again: at least as many
            // new ones, or it tells nothing new.
            run = next == UINT64_MAX ? next : std::max(next > before ? next - before : 0, before);
            if (run == 0) run = 1;
        }
        return false;
    }

    // The line's one engine call from its first start, ended by the engine at the line's
    // allowance or at the search's bounds, whichever comes first. No start past the last place of
    // what every match needs can match, unless the answer depends on where the call begins.
    std::expected<bool, GaveUp> one_call() {
        const std::size_t n = line_.size();
        const bool windows = matcher_.windows_ && starts_.kind != Starts::Kind::anchored &&
                             starts_.kind != Starts::Kind::line_start;
        std::size_t last = windows ? matcher_.last_needed(line_) : n;
        // Where the pattern is words, dots and a plain tail, no start after the first place of
        // the words can match where that one does not: the dots from there reach every place
        // theirs reach.
        if (windows && matcher_.before_dots_) {
            const auto at =
                matcher_.before_dots_->find_at(ide_core::regex::ValidUtf8::trusted(line_), 0);
            if (at) last = std::min(last, at->start);
        }
        const LineBudget& budget = matcher_.budget_;
        const auto began = budget.read();
        if (budget.calling) budget.calling(line_, 0, last);
        const auto until = held_ ? bounds_.until : LineBudget::TimePoint::max();
        reached_ = 0;
        const ide_core::regex::Regex::Scanner::Bounds limits{
            .match_limit = MATCH_LIMIT,
            .last_start = last >= n ? std::nullopt : std::optional<std::size_t>(last)};
        if (budget.now) {
            // A clock of the caller's own, read at every callout beside the search's flag.
            const auto allowance = began + budget.time;
            const Regex::Scanner::Stop stop{.flag = bounds_.halt,
                                            .at = std::min(allowance, until),
                                            .now = &budget.now,
                                            .reached = &reached_};
            auto bounded = limits;
            bounded.stop = &stop;
            auto found = scanner_.find(line_, 0, bounded);
            spent_ = budget.read() - began;
            if (found) return found->has_value();
            if (!found.error().stopped) return std::unexpected(std::move(found.error()));
            if (until <= allowance || (bounds_.halt != nullptr && bounds_.halt->load()))
                return std::unexpected(GaveUp{.reason = "", .stopped = true});
            return std::unexpected(GaveUp{line_work_reason()});
        }
        Watch& watch = Watch::get();
        Watch::Slot& slot = watch.slot();
        watch.begin(slot, until, budget.time, bounds_.halt);
        const Regex::Scanner::Stop stop{.flag = &slot.stop, .reached = &reached_};
        auto bounded = limits;
        bounded.stop = &stop;
        auto found = scanner_.find(line_, 0, bounded);
        const Watch::Ended ended = watch.end(slot);
        spent_ = ended.charged;
        if (found) return found->has_value();
        if (!found.error().stopped) return std::unexpected(std::move(found.error()));
        if (ended.why != Watch::Why::allowance)
            return std::unexpected(GaveUp{.reason = "", .stopped = true});
        return std::unexpected(GaveUp{line_work_reason()});
    }

    // The most work a call over all of a line's starts may be given to be one call.
    static constexpr std::uint64_t CALL_WORK = 32ULL * MATCH_LIMIT;
    // The time a run aims at (short, so that a run grown over cheap starts that meets costly ones
    // ends not long past the line's allowance), and the least time a run's length is judged by.
    static constexpr std::chrono::milliseconds RUN_TIME{10};
    static constexpr std::chrono::milliseconds MEASURABLE{1};
    static constexpr std::uint64_t MOST_GROWTH = 16;

    static double seconds(LineBudget::Duration d) {
        return std::chrono::duration<double>(d).count();
    }

    // A run of starts, the bytes of the line from its first start on, and the time it took.
    struct Timed {
        std::uint64_t count = 0;
        LineBudget::Duration took{};
        std::size_t stretch = 0;
    };

    // What a line's calls have shown: the shortest and the longest runs that took measurable
    // time, and every such run; and, while each call covers only its own starts, the time all
    // the calls took and the bytes of the line from their first starts on.
    struct Record {
        std::optional<Timed> shortest;
        std::optional<Timed> longest;
        std::vector<Timed> runs;
        double took = 0;
        double stretched = 0;

        void add(const Timed& call, bool from_first) {
            if (!from_first) {
                took += seconds(call.took);
                stretched += static_cast<double>(call.stretch);
            }
            if (call.took < MEASURABLE) return;
            if (!shortest || call.count < shortest->count) shortest = call;
            if (!longest || call.count > longest->count) longest = call;
            runs.push_back(call);
        }
    };

    // A call's time as seconds per start and per byte of its stretch, both scaled by `scale`;
    // `per_byte` unscaled tells the part of a call's time that went with its stretch.
    struct Fit {
        double per_start = 0;
        double per_byte = 0;
        double scale = 1;
    };

    // The split of the shortest and the longest runs, where the longer has at least twice the
    // starts, scaled up until no run took longer than it says: a run that met costlier starts
    // than those two is never passed over. None where the runs do not tell.
    static std::optional<Fit> fit_of(const Record& record) {
        const auto& [shortest, longest] = std::tie(record.shortest, record.longest);
        if (!shortest || !longest || longest->count < 2 * shortest->count) return std::nullopt;
        const auto [per_start, per_byte] = split(*shortest, *longest);
        double scale = 1;
        for (const Timed& run : record.runs) {
            const double said = per_start * static_cast<double>(run.count) +
                                per_byte * static_cast<double>(run.stretch);
            if (said > 0) scale = std::max(scale, seconds(run.took) / said);
        }
        return Fit{per_start, per_byte, scale};
    }

    // The next run as the fit of the runs so far tells it, and whether one call over all the
    // starts left is due to take no longer than the line's allowance by itself.
    struct Fitted {
        std::uint64_t run = 0;
        bool fits = false;
    };

    // The length of the next run, whose first start has `stretch` bytes of the line from it on,
    // from the fit of the runs so far: a call's time as a part that goes with each start and one
    // that goes with the stretch of line from its first start on (that start looking over the
    // rest of the line, on which the engine then passes over the later starts of the call). The
    // rest of the line where it is due to take no longer than a run may; else as many starts as
    // fit. A run may take RUN_TIME, or twice the part that goes with its stretch. The rest fits
    // the allowance only where the engine's own call over the whole line, as the fit and the
    // starts' part of the calls so far tell it, does. None where the runs do not tell.
    template <typename Left>
    static std::optional<Fitted> fitted_run(const Record& record, std::size_t stretch,
                                            std::size_t line_size, LineBudget::Duration allowance,
                                            const Left& starts_left) {
        const auto fit = fit_of(record);
        if (!fit) return std::nullopt;
        const double per_start = fit->per_start * fit->scale;
        const double per_byte = fit->per_byte * fit->scale;
        const double once = per_byte * static_cast<double>(stretch);
        const double allowed = std::max(seconds(RUN_TIME), 2 * once);
        const double whole = seconds(allowance);
        // The starts' part of the calls so far, and what one call over the whole line takes
        // beside the starts left.
        const double done = std::max(0.0, record.took - fit->per_byte * record.stretched);
        const double beside = per_byte * static_cast<double>(line_size) + done;
        if (per_start <= 0) return Fitted{UINT64_MAX, beside <= whole};
        // The starts that fit a time, as a count that stays clear of overflow.
        const auto fitting = [&](double time) -> std::uint64_t {
            const double fit = (time - once) / per_start;
            if (fit >= static_cast<double>(UINT64_MAX / 2)) return UINT64_MAX / 2;
            return static_cast<std::uint64_t>(std::max(fit, 0.0));
        };
        const std::uint64_t in_run = fitting(allowed);
        const std::uint64_t in_allowance = fitting(whole);
        const std::uint64_t most = std::max(in_run, in_allowance) + 1;
        std::uint64_t left = starts_left(most, false);
        const auto within = [&] { return beside + per_start * static_cast<double>(left) <= whole; };
        // The bytes left may be too many starts to fit: the starts, counted.
        if (left < most && !within()) left = starts_left(most, true);
        const bool fits = within();
        if (left <= in_run) return Fitted{UINT64_MAX, fits};
        return Fitted{std::clamp<std::uint64_t>(in_run, 1,
                                                saturating_mul(record.longest->count, MOST_GROWTH)),
                      fits};
    }

    // The time of a call as seconds per start and per byte of its stretch, from two runs:
    // neither below zero. Runs of one stretch split as a part per start and one per call.
    static std::pair<double, double> split(const Timed& shortest, const Timed& longest) {
        const double cs = seconds(shortest.took);
        const double cl = seconds(longest.took);
        const auto ks = static_cast<double>(shortest.count);
        const auto kl = static_cast<double>(longest.count);
        const auto ss = static_cast<double>(std::max<std::size_t>(shortest.stretch, 1));
        const auto sl = static_cast<double>(std::max<std::size_t>(longest.stretch, 1));
        const double d = sl * ks - ss * kl;
        double per_start = d != 0 ? (sl * cs - ss * cl) / d : -1;
        double per_byte = d != 0 ? (cl * ks - cs * kl) / d : -1;
        if (per_start < 0 || d == 0) {
            // Time that does not grow with the starts: all of it goes with the stretch.
            per_start = 0;
            per_byte = std::max(cs / ss, cl / sl);
        } else if (per_byte < 0) {
            per_start = std::max(0.0, (cl - cs) / (kl - ks));
            per_byte = 0;
        }
        return {per_start, per_byte};
    }

    // The length of the run after one of `count` starts that took `took`: as many starts as the
    // time per start says fit RUN_TIME, at least twice as many while a run fits it and at most
    // 16 times; past it, fewer, but a single start is followed by two, to tell time that goes
    // with the starts from time that does not.
    static std::uint64_t next_run(std::uint64_t count, LineBudget::Duration took) {
        if (took < MEASURABLE) return saturating_mul(count, MOST_GROWTH);
        const double scale = seconds(RUN_TIME) / seconds(took);
        if (scale >= 1) {
            return saturating_mul(count, std::clamp<std::uint64_t>(
                                             static_cast<std::uint64_t>(scale), 2, MOST_GROWTH));
        }
        if (count == 1) return 2;
        return std::max<std::uint64_t>(
            static_cast<std::uint64_t>(static_cast<double>(count) * std::max(scale, 0.25)), 1);
    }

    // An engine call's answer: a match or none, or nullopt where some start needed more than
    // the limit (kept in `limit_`); a refusal of the call ends the line.
    using Answer = std::expected<std::optional<bool>, GaveUp>;

    std::expected<bool, GaveUp> answer(Answer found) const {
        if (!found) return std::unexpected(std::move(found.error()));
        if (!*found) return std::unexpected(limit_);
        return **found;
    }

    // One engine call over the starts from `from` up to `last` (the line's end: all of them),
    // each given `limit`, its time charged to the line. Before any but the first, the line gives
    // up where its time has passed its allowance, unless the call takes the rest of the line and
    // is due to take no longer than that allowance by itself (`fits`): the line then answers as
    // that call does. The search is asked whether to go on.
    Answer call(std::size_t from, std::size_t last, std::uint64_t limit, bool fits = false) {
        if (calls_++ > 0) {
            if (!fits && spent_ > matcher_.budget_.time)
                return std::unexpected(GaveUp{line_work_reason()});
            if ((bounds_.halt != nullptr && bounds_.halt->load()) ||
                (held_ && matcher_.budget_.read() >= bounds_.until))
                return std::unexpected(GaveUp{.reason = "", .stopped = true});
        }
        const auto began = charge_clock();
        if (matcher_.budget_.calling) matcher_.budget_.calling(line_, from, last);
        auto found = scanner_.find(
            line_, from,
            {.match_limit = static_cast<std::uint32_t>(limit),
             .last_start = last >= line_.size() ? std::nullopt : std::optional<std::size_t>(last)});
        last_call_ = charge_clock() - began;
        spent_ += last_call_;
        if (found) return std::optional<bool>(found->has_value());
        if (!found.error().match_limit) return std::unexpected(std::move(found.error()));
        limit_ = std::move(found.error());
        return std::optional<bool>();
    }

    // The clock a run's calls are charged on: the searching thread's CPU time, or the line
    // budget's own clock where the caller gave one.
    LineBudget::Duration charge_clock() const {
        if (matcher_.budget_.now) return matcher_.budget_.now().time_since_epoch();
        return std::chrono::duration_cast<LineBudget::Duration>(cpu_clock(CLOCK_THREAD_CPUTIME_ID));
    }

    std::string line_work_reason() const {
        return fmt::format("line work limit exceeded ({} s)",
                           std::chrono::duration<double>(matcher_.budget_.time).count());
    }

    // The first start from `at` on that the starts before it leave open, all of which have no
    // match: a start whose previous character the pattern's leading repeat takes can match only
    // where the start before it can, since from there the repeat takes that character too and
    // reaches every place the later one reaches. Past the line's end where none is left.
    std::size_t past_covered(std::size_t at) {
        if (!stretch_ || at == 0) return at;
        std::size_t before = at - 1;
        while (before > 0 && continuation_byte(line_[before]))
            --before;
        const auto c = static_cast<unsigned char>(line_[before]);
        if (c < matcher_.stretch_ascii_.size() && !matcher_.stretch_ascii_.test(c)) return at;
        const auto taken = stretch_->find(line_, before);
        if (!taken || !*taken || (*taken)->second < at) return at;
        const std::size_t end = (*taken)->second;
        return end >= line_.size() ? line_.size() + 1 : after(end);
    }

    // The next character after the one at `at`.
    std::size_t after(std::size_t at) const {
        ++at;
        while (at < line_.size() && continuation_byte(line_[at]))
            ++at;
        return at;
    }

    bool may_start(std::size_t at) const {
        if (at >= line_.size()) return starts_.kind == Starts::Kind::anywhere;
        if (starts_.kind == Starts::Kind::bytes)
            return starts_.bytes.test(static_cast<unsigned char>(line_[at]));
        return !continuation_byte(line_[at]);
    }

    // The starts the engine may try from `from` up to `last`, at least one; counted no further
    // than past `most`.
    std::uint64_t count_starts(std::size_t from, std::size_t last,
                               std::uint64_t most = UINT64_MAX) const {
        constexpr std::size_t CHUNK = 64 * 1024;
        switch (starts_.kind) {
        case Starts::Kind::anchored:
            return 1;
        case Starts::Kind::line_start: {
            const std::string_view part = line_.substr(from, last - from);
            return 1 + static_cast<std::uint64_t>(std::count(part.begin(), part.end(), '\n'));
        }
        case Starts::Kind::bytes:
        case Starts::Kind::anywhere:
            break;
        }
        std::uint64_t n = starts_.kind == Starts::Kind::anywhere ? 1 : 0;
        for (std::size_t at = from; at < last && n <= most; at += CHUNK) {
            const std::string_view part = line_.substr(at, std::min(CHUNK, last - at));
            if (starts_.kind == Starts::Kind::anywhere) {
                for (char c : part)
                    n += continuation_byte(c) ? 0 : 1;
            } else if (few_count_ > 0) {
                for (std::size_t k = 0; k < few_count_; ++k)
                    n += static_cast<std::uint64_t>(std::count(part.begin(), part.end(), few_[k]));
            } else {
                for (char c : part)
                    n += starts_.bytes.test(static_cast<unsigned char>(c)) ? 1 : 0;
            }
        }
        return std::max<std::uint64_t>(n, 1);
    }

    // The place of the `k`-th start from `from` on (the line's end where there are fewer), and
    // how many starts that takes in.
    std::pair<std::size_t, std::uint64_t> nth_start(std::size_t from, std::uint64_t k) const {
        // The rest of the line, uncounted.
        if (k == UINT64_MAX) return {line_.size(), k};
        std::uint64_t seen = 0;
        std::size_t at = from;
        for (; at < line_.size(); ++at) {
            if (may_start(at) && ++seen == k) return {at, seen};
        }
        if (may_start(line_.size())) ++seen;
        return {line_.size(), std::max<std::uint64_t>(seen, 1)};
    }

    const LineMatcher& matcher_;
    const Starts& starts_;
    const SearchBounds& bounds_;
    Regex::Scanner scanner_;
    std::optional<Regex::Scanner> stretch_;
    std::array<char, 2> few_{};
    std::size_t few_count_ = 0;
    // The line being tested.
    std::string_view line_;
    bool held_ = true;
    // The start of the last callout the line's one call reached.
    std::size_t reached_ = 0;
    LineBudget::Duration spent_{};
    LineBudget::Duration last_call_{};
    std::size_t calls_ = 0;
    // The engine's refusal at the last call where a start needed more than its limit.
    GaveUp limit_;
};

// One file's search: where it began, what it found, and whether to go on.
struct LineMatcher::Scan {
    std::string_view text;
    std::uint64_t first; // the first line the search takes
    const BetweenLines& between;
    FileHits& out;
    LineTest test;
    std::uint64_t asked; // the last line `between` was asked about

    // True when the search stops before line `index`.
    bool pause(std::uint64_t index) {
        if (index == first || index == asked || !between) return false;
        asked = index;
        if (!between(index)) return false;
        out.stopped = index;
        return true;
    }
};

FileHits LineMatcher::search(std::string_view text, std::uint64_t skip, Method method,
                             const BetweenLines& between, const SearchBounds& bounds) const {
    FileHits out;
    const std::size_t pos = line_start(text, skip);
    if (pos == std::string_view::npos) return out;
    // A text without what every match needs gives no hit, however long its lines.
    if (!literal_ && !text_may_hold(text.substr(pos))) return out;
    Scan scan{text, skip, between, out, LineTest(*this, bounds), skip};
    if (method == Method::lines || (!literal_ && !whole_)) {
        std::uint64_t index = skip;
        scan_lines(scan, pos, text.size(), index);
    } else if (literal_) {
        scan_literal(scan, pos, skip);
    } else {
        scan_pattern(scan, pos, skip);
    }
    return out;
}

// Adds the hit; false once the page is full.
bool LineMatcher::add(FileHits& out, std::uint64_t index, std::string_view line) const {
    out.hits.push_back(LineHit{index, hit_text(line)});
    return out.hits.size() < cap_;
}

// Each line alone from the line `index` that starts at `pos`, up to `end` (a line start or the
// text's end), `index` counting on; false when the search ends.
bool LineMatcher::scan_lines(Scan& scan, std::size_t pos, std::size_t end,
                             std::uint64_t& index) const {
    for (; pos < end; ++index) {
        if (scan.pause(index)) return false;
        const auto [line, nl] = line_at(scan.text, pos);
        pos = nl == std::string_view::npos ? scan.text.size() : nl + 1;
        if (!tested(scan, scan.test(line, index != scan.first), index, line)) return false;
    }
    return true;
}

// Takes a line's answer: a hit is added; false once the page is full, or where the engine gave
// up on the line or the search's bounds ended it there.
bool LineMatcher::tested(Scan& scan, std::expected<bool, GaveUp> found, std::uint64_t index,
                         std::string_view line) const {
    if (!found) {
        if (found.error().stopped) {
            scan.out.stopped = index;
        } else {
            scan.out.gave_up.emplace(std::move(found.error()), index + 1);
            scan.out.charged = scan.test.charged();
        }
        return false;
    }
    return !*found || add(scan.out, index, line);
}

// A literal without line breaks: each occurrence widened to its line, the search going on at
// the next line.
void LineMatcher::scan_literal(Scan& scan, std::size_t pos, std::uint64_t index) const {
    const std::string_view text = scan.text;
    while (pos < text.size()) {
        const std::size_t at = literal_->find(text, pos);
        if (at == std::string_view::npos) return;
        const auto before = text.substr(pos, at - pos);
        const auto breaks = std::count(before.begin(), before.end(), '\n');
        if (breaks > 0) {
            index += static_cast<std::uint64_t>(breaks);
            pos = text.rfind('\n', at - 1) + 1;
        }
        if (scan.pause(index)) return;
        const auto [line, nl] = line_at(text, pos);
        if (!add(scan.out, index, line) || nl == std::string_view::npos) return;
        pos = nl + 1;
        ++index;
    }
}

// One match loop over each run of lines, each place given the loop's share of work; the line
// each match starts on is then tested alone, since the match may have run past the line's end.
// A run where a place needs more than that share is tested line by line.
void LineMatcher::scan_pattern(Scan& scan, std::size_t pos, std::uint64_t index) const {
    const std::string_view text = scan.text;
    Regex::Scanner whole(*whole_);
    const std::span<const char> required(required_.data(), required_count_);
    NextRequired next(text, required);
    const std::uint32_t share = whole_share();
    // `index` is the line starting at `counted`.
    std::size_t counted = pos;
    const auto count_to = [&](std::size_t at) {
        index += count_lines(text.substr(counted, at - counted));
        counted = at;
    };
    while (pos < text.size()) {
        const Run run = run_from(text, pos, required, next);
        if (run.start >= text.size()) return;
        // A run without what every match needs holds no hit, however long its lines.
        if (!text_may_hold(text.substr(run.start, run.end - run.start))) {
            pos = run.end;
            continue;
        }
        pos = run.start;
        count_to(pos);
        if (scan.pause(index)) return;
        const std::string_view subject = text.substr(0, run.end);
        while (pos < run.end) {
            auto found =
                whole.find(subject, pos, {.match_limit = share, .last_start = std::nullopt});
            if (!found) {
                count_to(pos);
                if (!scan_lines(scan, pos, run.end, index)) return;
                counted = run.end;
                break;
            }
            if (!*found) break;
            pos = start_of_line(text, pos, (*found)->first);
            count_to(pos);
            if (scan.pause(index)) return;
            const auto [line, nl] = line_at(text, pos);
            if (!tested(scan, scan.test(line, index != scan.first), index, line)) return;
            if (nl == std::string_view::npos) return;
            pos = nl + 1;
            counted = pos;
            ++index;
        }
        pos = run.end;
    }
}

} // namespace ide_mcp
