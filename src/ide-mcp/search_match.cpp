#include "ide-mcp/search_match.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>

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
// How many start positions of a line are tried at once when some start needs more than its
// share of the line's budget.
constexpr std::size_t WINDOW = 16;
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

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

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

// ---------------------------------------------------------------------------------------------
// LineMatcher

std::expected<LineMatcher, std::string> LineMatcher::compile(const SearchQuery& query,
                                                             std::size_t max_compiled_bytes,
                                                             std::uint64_t cap, LineBudget budget) {
    const std::string pattern = query.regex ? query.text : escape_literal(query.text);
    auto regex = compile_pattern(
        pattern, {.case_insensitive = query.ignore_case, .offset_limit = true}, max_compiled_bytes);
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
    if (out.whole_ && !out.take_required(query)) out.whole_.reset();
    out.screen_ = screen_for(query);
    return out;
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
    const char c = static_cast<char>(*byte);
    const bool may_fold =
        query.ignore_case || (query.regex && query.text.find("(?i") != std::string::npos);
    if (!may_fold || !ascii_letter(c)) {
        if (may_fold && *byte >= 0x80) return false;
        required_ = {c, c};
        required_count_ = 1;
        return true;
    }
    required_ = {lower_byte(c), static_cast<char>(lower_byte(c) - ('a' - 'A'))};
    required_count_ = 2;
    return true;
}

// What the whole-text loop gives each place it tries: no more than any line's share of its
// budget, so that a run the loop gets through holds no line that would give up alone.
std::uint32_t LineMatcher::whole_share() const {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
        std::min({budget_.per_byte, budget_.base, WHOLE_SHARE}), 1, MATCH_LIMIT));
}

bool LineMatcher::may_hold(std::string_view bytes) const {
    return !screen_ || screen_->find(bytes) != std::string_view::npos;
}

std::uint64_t LineMatcher::line_budget(std::uint64_t bytes) const {
    return saturating_add(budget_.base, saturating_mul(budget_.per_byte, bytes));
}

// Whether one line holds a match, within the line's budget.
class LineMatcher::LineTest {
public:
    LineTest(const LineMatcher& matcher, const WithinLine& within)
        : matcher_(matcher), starts_(matcher.regex_.starts()), within_(within),
          scanner_(matcher.regex_) {
        if (starts_.kind == Starts::Kind::bytes && starts_.bytes.count() <= 2) {
            for (std::size_t b = 0; b < 256 && few_count_ < 2; ++b) {
                if (starts_.bytes.test(b)) few_[few_count_++] = static_cast<char>(b);
            }
        }
    }

    // The work charged to the last line tested, with the call it could not pay for.
    std::uint64_t charged() const { return wanted_; }

    std::expected<bool, GaveUp> operator()(std::string_view line, std::uint64_t index) {
        line_ = line;
        index_ = index;
        calls_ = 0;
        charged_ = 0;
        wanted_ = 0;
        const std::size_t n = line.size();
        budget_ = matcher_.line_budget(n);
        const std::uint64_t all = count_starts(0, n);
        // The engine's own call, as without a budget, where the budget pays for it.
        if (saturating_mul(all, MATCH_LIMIT) <= std::min(budget_, CALL_WORK))
            return answer(call(0, std::nullopt, MATCH_LIMIT, all));
        if (!matcher_.windows_ || starts_.kind == Starts::Kind::anchored ||
            starts_.kind == Starts::Kind::line_start) {
            // A retry would try what the engine passes over, or answer otherwise: the whole
            // budget at once.
            const auto share = std::clamp<std::uint64_t>((budget_ + all - 1) / all, 1, MATCH_LIMIT);
            return answer(call(0, std::nullopt, share, all));
        }
        // First one call over the line, each start given an even share of most of the budget, as
        // a search without the split did: it does no more than the engine's own call would, and
        // where no start needs more it answers at once; trying the starts a run at a time would
        // have the engine redo, for the first start of each run, what it does once a call over
        // the rest of the line (`\w+.*==` looking back for `==`). An eighth is kept for the
        // split where some start needs more.
        const auto first = std::clamp<std::uint64_t>(budget_ / 8 * 7 / all, 1, MATCH_LIMIT);
        auto whole = call(0, std::nullopt, first, all);
        if (!whole) return std::unexpected(std::move(whole.error()));
        if (*whole) return **whole;
        // An even share of a quarter of the budget left for each start, a run of starts at a
        // time; the rest for the runs tried again and the starts that need more.
        const std::uint64_t left = budget_ > charged_ ? budget_ - charged_ : 0;
        const auto share = std::clamp<std::uint64_t>(left / 4 / all, 1, MATCH_LIMIT);
        std::uint64_t run = per_call(share, 0);
        for (std::size_t from = 0; from <= n;) {
            const auto [last, count] = nth_start(from, run);
            const auto began = std::chrono::steady_clock::now();
            auto found = call(from, last, share, count);
            if (!found) return std::unexpected(std::move(found.error()));
            if (*found && **found) return true;
            if (*found) {
                // A run the engine got through quickly is followed by a longer one: what the
                // engine does once a call (a look for a required text over the rest of the
                // line) is then paid a few times a line, not once a run.
                const bool quick = std::chrono::steady_clock::now() - began < RUN_TIME;
                run = quick ? saturating_mul(run, 2) : std::max<std::uint64_t>(run / 2, 1);
            } else {
                if (share == MATCH_LIMIT) return std::unexpected(limit_);
                auto again = windows(from, last, share);
                if (!again) return std::unexpected(std::move(again.error()));
                if (*again) return true;
            }
            from = after(last);
        }
        return false;
    }

private:
    using Starts = ide_core::regex::Starts;
    // The most work one engine call may be charged, and the most starts times the bytes each
    // may run over, so that a line's calls stay short enough for the search to be ended between
    // them: the engine counts no work of its own for some steps, such as giving back a
    // character of a repeat.
    static constexpr std::uint64_t CALL_WORK = 32ULL * MATCH_LIMIT;
    static constexpr std::uint64_t CALL_BYTES = 1ULL << 28;
    static constexpr std::chrono::milliseconds RUN_TIME{20};

    // How many starts from `from` on one call tries, each given `share`.
    std::uint64_t per_call(std::uint64_t share, std::size_t from) const {
        return std::max<std::uint64_t>(
            std::min(CALL_WORK / share, CALL_BYTES / (line_.size() - from + 1)), 1);
    }

    // An engine call's answer: a match or none, or nullopt where some start needed more than
    // the limit (kept in `limit_`); a refusal of the call ends the line.
    using Answer = std::expected<std::optional<bool>, GaveUp>;

    std::expected<bool, GaveUp> answer(Answer found) const {
        if (!found) return std::unexpected(std::move(found.error()));
        if (!*found) return std::unexpected(limit_);
        return **found;
    }

    // One engine call over the starts from `from` up to `last` (npos: the line's end), `count` of
    // them, each given `limit`, charged limit × count.
    Answer call(std::size_t from, std::optional<std::size_t> last, std::uint64_t limit,
                std::uint64_t count) {
        const std::uint64_t charge = saturating_mul(limit, count);
        wanted_ = saturating_add(charged_, charge);
        // The first call is made whatever it costs; a retry is made only after a refusal.
        if (wanted_ > budget_ && calls_ > 0) return std::unexpected(limit_);
        if (calls_++ > 0 && within_) {
            if (auto stop = within_(index_)) return std::unexpected(std::move(*stop));
        }
        charged_ = wanted_;
        auto found = scanner_.find(
            line_, from, {.match_limit = static_cast<std::uint32_t>(limit), .last_start = last});
        if (found) return std::optional<bool>(found->has_value());
        if (!found.error().match_limit) return std::unexpected(std::move(found.error()));
        limit_ = std::move(found.error());
        return std::optional<bool>();
    }

    // The starts from `from` to `last` tried again WINDOW at a time, and in a window where one
    // needs more, one at a time.
    std::expected<bool, GaveUp> windows(std::size_t from, std::size_t last, std::uint64_t share) {
        while (from <= last) {
            const auto [end, count] =
                nth_start(from, std::min<std::uint64_t>(per_call(share, from), WINDOW));
            const std::size_t window_last = std::min(end, last);
            auto found = call(from, window_last, share, count);
            if (!found) return std::unexpected(std::move(found.error()));
            if (*found && **found) return true;
            if (!*found) {
                for (std::size_t at = from; at <= window_last; at = after(at)) {
                    if (!may_start(at)) continue;
                    auto alone = one_start(at, share);
                    if (!alone) return std::unexpected(std::move(alone.error()));
                    if (*alone) return true;
                }
            }
            from = after(window_last);
        }
        return false;
    }

    // One start, its limit doubled while it needs more, up to the engine's own, and the budget
    // pays for it.
    std::expected<bool, GaveUp> one_start(std::size_t at, std::uint64_t limit) {
        for (;;) {
            auto found = call(at, at, limit, 1);
            if (!found) return std::unexpected(std::move(found.error()));
            if (*found) return **found;
            if (limit >= MATCH_LIMIT) return std::unexpected(limit_);
            limit = std::min<std::uint64_t>(limit * 2, MATCH_LIMIT);
        }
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

    // The starts the engine may try from `from` up to `last`, at least one.
    std::uint64_t count_starts(std::size_t from, std::size_t last) const {
        const std::string_view part = line_.substr(from, last - from);
        std::uint64_t n = 0;
        switch (starts_.kind) {
        case Starts::Kind::anchored:
            return 1;
        case Starts::Kind::line_start:
            return 1 + static_cast<std::uint64_t>(std::count(part.begin(), part.end(), '\n'));
        case Starts::Kind::bytes:
            if (few_count_ > 0) {
                for (std::size_t k = 0; k < few_count_; ++k)
                    n += static_cast<std::uint64_t>(std::count(part.begin(), part.end(), few_[k]));
            } else {
                for (char c : part)
                    n += starts_.bytes.test(static_cast<unsigned char>(c)) ? 1 : 0;
            }
            return std::max<std::uint64_t>(n, 1);
        case Starts::Kind::anywhere:
            for (char c : part)
                n += continuation_byte(c) ? 0 : 1;
            return n + 1;
        }
        return n + 1;
    }

    // The place of the `k`-th start from `from` on (the line's end where there are fewer), and
    // how many starts that takes in.
    std::pair<std::size_t, std::uint64_t> nth_start(std::size_t from, std::uint64_t k) const {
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
    const WithinLine& within_;
    Regex::Scanner scanner_;
    std::array<char, 2> few_{};
    std::size_t few_count_ = 0;
    // The line being tested.
    std::string_view line_;
    std::uint64_t index_ = 0;
    std::uint64_t budget_ = 0;
    std::uint64_t charged_ = 0;
    std::uint64_t wanted_ = 0;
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
                             const BetweenLines& between, const WithinLine& within) const {
    FileHits out;
    const std::size_t pos = line_start(text, skip);
    if (pos == std::string_view::npos) return out;
    Scan scan{text, skip, between, out, LineTest(*this, within), skip};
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
        auto found = scan.test(line, index);
        if (!found) {
            scan.out.gave_up.emplace(std::move(found.error()), index + 1);
            scan.out.charged = scan.test.charged();
            return false;
        }
        if (*found && !add(scan.out, index, line)) return false;
    }
    return true;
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
            auto confirmed = scan.test(line, index);
            if (!confirmed) {
                scan.out.gave_up.emplace(std::move(confirmed.error()), index + 1);
                scan.out.charged = scan.test.charged();
                return;
            }
            if (*confirmed && !add(scan.out, index, line)) return;
            if (nl == std::string_view::npos) return;
            pos = nl + 1;
            counted = pos;
            ++index;
        }
        pos = run.end;
    }
}

} // namespace ide_mcp
