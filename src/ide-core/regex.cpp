#include "ide-core/regex.hpp"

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
    // The pattern with its callouts, where it could be wrapped.
    CodePtr timed;
    // The wrapped code does the plain code's work at every start.
    bool exact = false;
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

// Whether `b` has `fewer` capturing groups less than `a`: the wrap's own rewriting, whose finds
// report only where a match is.
bool fewer_groups(const pcre2_code* a, const pcre2_code* b, std::size_t fewer) {
    uint32_t ca = 0, cb = 0;
    pcre2_pattern_info(a, PCRE2_INFO_CAPTURECOUNT, &ca);
    pcre2_pattern_info(b, PCRE2_INFO_CAPTURECOUNT, &cb);
    return std::size_t{cb} + fewer == ca;
}

// Past the leading start-of-pattern items of `pattern`, which must stay in front of a callout.
std::size_t past_start_items(std::string_view pattern) {
    std::size_t i = 0;
    while (pattern.substr(i).starts_with("(*")) {
        const std::size_t close = pattern.find(')', i);
        if (close == std::string_view::npos || !start_item(pattern.substr(i + 2, close - i - 2)))
            break;
        i = close + 1;
    }
    return i;
}

// `pattern` with a callout before everything but its leading start-of-pattern items, the rest in
// a group of its own: the callout is then reached once for every start the engine tries.
std::string wrapped_with_start_callout(std::string_view pattern) {
    const std::size_t i = past_start_items(pattern);
    return fmt::format("{}(?C1)(?:{})", pattern.substr(0, i), pattern.substr(i));
}

constexpr std::string_view CALLOUT = "(?C1)";

// One item of a pattern as the engine parsed it (an automatic callout's view of what follows
// it): its offset and length in the pattern's text, a quantifier included.
struct Item {
    std::size_t at = 0;
    std::size_t length = 0;
    std::uint32_t number = 0;
};

int collect_item(pcre2_callout_enumerate_block* block, void* data) {
    static_cast<std::vector<Item>*>(data)->push_back(
        {block->pattern_position, block->next_item_length, block->callout_number});
    return 0;
}

// The items of `pattern` compiled with `flags`, in the order of the text; none where it does not
// compile so.
std::optional<std::vector<Item>> items_of(std::string_view pattern, uint32_t flags,
                                          pcre2_compile_context* context) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                               flags | PCRE2_AUTO_CALLOUT, &error_code, &error_offset, context));
    if (!code) return std::nullopt;
    std::vector<Item> items;
    if (pcre2_callout_enumerate(code.get(), collect_item, &items) != 0) return std::nullopt;
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.at < b.at; });
    return items;
}

bool compiles(std::string_view pattern, uint32_t flags, pcre2_compile_context* context) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                               &error_code, &error_offset, context));
    return code != nullptr;
}

// What an item's quantifier does to the JIT's early failing of leading repeats: nothing (none,
// or a count of one); a repeat without an upper bound, which it accelerates; another count, which
// it passes over; or a count this does not follow.
enum class Repeat : std::uint8_t { none, open, counted, unknown };

// The quantifiers `text` may end with (`*`, `+`, `?`, `{n}`, `{n,}`, `{n,m}`, each perhaps lazy or
// possessive) as their lengths and kinds, the longest first: which of them is one depends on
// what the rest reads as (`\++`).
std::vector<std::pair<std::size_t, Repeat>> quantifiers_ending(std::string_view t) {
    std::vector<std::pair<std::size_t, Repeat>> out;
    const auto kind_of = [](char c) { return c == '?' ? Repeat::counted : Repeat::open; };
    const std::size_t mode = t.ends_with('?') || t.ends_with('+') ? 1 : 0;
    const std::string_view body = t.substr(0, t.size() - mode);
    if (body.ends_with('}')) {
        const std::size_t open = body.rfind('{');
        const std::string_view inside =
            open == std::string_view::npos ? "" : body.substr(open + 1, body.size() - open - 2);
        const std::size_t comma = inside.find(',');
        const std::string_view low = inside.substr(0, comma);
        const std::string_view high =
            comma == std::string_view::npos ? low : inside.substr(comma + 1);
        const auto number = [](std::string_view d) -> std::optional<int> {
            if (d.empty() || d.size() > 5 ||
                d.find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
            return std::stoi(std::string(d));
        };
        const auto from = number(low);
        const auto to = high.empty() ? std::optional<int>() : number(high);
        if (from && (high.empty() || to)) {
            Repeat kind = Repeat::counted;
            if (high.empty()) {
                kind = *from <= 1 ? Repeat::open : Repeat::unknown;
            } else if (*to == *from && *from <= 1) {
                kind = Repeat::none;
            }
            out.emplace_back(body.size() - open + mode, kind);
        }
    }
    if (mode == 1 && !body.empty() &&
        (body.back() == '*' || body.back() == '+' || body.back() == '?'))
        out.emplace_back(2, kind_of(body.back()));
    if (!t.empty() && (t.back() == '*' || t.back() == '+' || t.back() == '?'))
        out.emplace_back(1, kind_of(t.back()));
    return out;
}

// The most leading repeats the JIT fails early (PCRE2 10.42: one, then ranged ones up to this).
constexpr int EARLY_FAIL_MOST = 4;

// Where the start callout goes in one branch of a pattern, [from, to) of its text, whose items
// are `items`: directly after the last leading repeat of a single character the JIT fails early
// (that early failing stays, and the callout is reached for every place the repeats hand on),
// else at the branch's start. `exact` says whether the pattern's plain code then fails nothing
// early that the wrapped code does not, so that the two do the same work at every start.
struct Place {
    std::size_t at = 0;
    bool exact = false;
    // Capturing groups before the callout, as their openers' items: the JIT follows none of them
    // in a pattern with callouts, so the wrap makes them groups that do not capture.
    std::vector<Item> captures;
};

// Whether the pattern may refer to its groups (back references, calls, conditions), erring towards
// true: then its groups stay as they are.
bool may_refer_to_groups(std::string_view p) {
    for (std::size_t at = p.find('\\'); at != std::string_view::npos && at + 1 < p.size();
         at = p.find('\\', at + 2)) {
        const char e = p[at + 1];
        if (e == 'g' || e == 'k' || (e >= '1' && e <= '9')) return true;
    }
    for (std::size_t at = p.find("(?"); at != std::string_view::npos; at = p.find("(?", at + 1)) {
        const std::string_view rest = p.substr(at + 2);
        if (rest.empty()) break;
        const char c = rest[0];
        if (c == '(' || c == '&' || c == 'R' || c == '+' || c == '-' || (c >= '0' && c <= '9') ||
            rest.starts_with("P=") || rest.starts_with("P>"))
            return true;
    }
    return false;
}

Place place_in_branch(std::string_view pattern, std::size_t from, std::size_t to,
                      const std::vector<Item>& items, uint32_t flags,
                      pcre2_compile_context* context) {
    const bool may_refer = may_refer_to_groups(pattern);
    std::vector<Item> captures;
    const auto single = [&](std::string_view atom) {
        if (atom.empty() || atom.find("\\Q") != std::string_view::npos ||
            atom.find("\\E") != std::string_view::npos)
            return false;
        // One character whatever it matches: a lookbehind of it looks back exactly one.
        const std::string behind = fmt::format("(?<={})", atom);
        int error_code = 0;
        PCRE2_SIZE error_offset = 0;
        CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(behind.data()), behind.size(),
                                   flags & ~PCRE2_AUTO_CALLOUT, &error_code, &error_offset,
                                   context));
        uint32_t back = 0;
        return code && pcre2_pattern_info(code.get(), PCRE2_INFO_MAXLOOKBEHIND, &back) == 0 &&
               back == 1;
    };
    // The items of the branch, and where each group they open closes.
    std::vector<Item> own;
    for (const Item& item : items) {
        if (item.at >= from && item.at < to && item.length > 0) own.push_back(item);
    }
    const auto text = [&](const Item& item) { return pattern.substr(item.at, item.length); };
    int count = 0;
    int depth = 0;
    std::optional<std::size_t> after;
    bool doubt = false;
    for (std::size_t k = 0; k < own.size(); ++k) {
        const std::string_view t = text(own[k]);
        if (t.starts_with(')')) {
            if (t != ")" || depth == 0) {
                doubt = true;
                break;
            }
            --depth;
            continue;
        }
        if (t.starts_with('(')) {
            const bool capture =
                t == "(" ||
                ((t.starts_with("(?<") || t.starts_with("(?P<")) && t.ends_with('>') &&
                 t.find_first_of("=!") == std::string_view::npos) ||
                (t.starts_with("(?'") && t.ends_with('\'') && t.size() > 3);
            if (capture && may_refer) {
                doubt = true;
                break;
            }
            if (capture) captures.push_back(own[k]);
            if (!capture && t != "(?:") {
                // Lookarounds and conditions end the JIT's leading items; other groups (atomic
                // ones among them), references and settings are not followed here.
                const bool ends = t.starts_with("(?=") || t.starts_with("(?!") ||
                                  t.starts_with("(?<=") || t.starts_with("(?<!") ||
                                  t.starts_with("(?(");
                const bool setting = t.size() > 3 && t.starts_with("(?") && t.ends_with(')') &&
                                     t.find_first_not_of("imnsxJU^-", 2) == t.size() - 1 &&
                                     t.find('x') == std::string_view::npos;
                if (setting) continue;
                doubt = doubt || !ends;
                break;
            }
            // The group's items up to its close: a repeated group, or one of alternatives, ends
            // the leading items here.
            int inner = 0;
            std::optional<std::string_view> close;
            bool branches = false;
            for (std::size_t j = k + 1; j < own.size(); ++j) {
                const std::string_view u = text(own[j]);
                if (u.starts_with(')')) {
                    if (inner == 0) {
                        close = u;
                        break;
                    }
                    --inner;
                } else if (u.starts_with('(') &&
                           (u.find(')') == std::string_view::npos || u.starts_with("(?("))) {
                    ++inner;
                } else if (u == "|" && inner == 0) {
                    branches = true;
                }
            }
            if (!close || branches || depth >= 3) {
                doubt = true;
                break;
            }
            if (*close != ")") {
                const std::string_view q = close->substr(1);
                doubt = doubt || !(q == "?" || q == "*" || q == "+" || q == "??" || q == "*?" ||
                                   q == "+?" || q == "?+" || q == "*+" || q == "++");
                break;
            }
            ++depth;
            continue;
        }
        if (t == "^" || t == "$" || t == "\\b" || t == "\\B" || t == "\\A" || t == "\\z" ||
            t == "\\Z")
            continue;
        Repeat repeat = Repeat::unknown;
        for (const auto& [length, kind] : quantifiers_ending(t)) {
            if (length < t.size() && single(t.substr(0, t.size() - length))) {
                repeat = kind;
                break;
            }
        }
        if (repeat == Repeat::unknown && single(t)) repeat = Repeat::none;
        if (repeat == Repeat::unknown) {
            doubt = true;
            break;
        }
        if (repeat == Repeat::counted) count = std::max(count, 1);
        if (repeat != Repeat::open) continue;
        after = own[k].at + own[k].length;
        if (++count >= EARLY_FAIL_MOST) break;
    }
    if (depth != 0) doubt = true;
    // Nothing after the repeats but the pattern's end: the callout would be reached only where
    // a match is found.
    const bool at_end = after && std::none_of(own.begin(), own.end(),
                                              [&](const Item& item) { return item.at >= *after; });
    if (!after || at_end) return {from, !after && !doubt, {}};
    std::erase_if(captures, [&](const Item& item) { return item.at >= *after; });
    return {*after, false, std::move(captures)};
}

// `pattern` with a start callout in each of its top-level branches (place_in_branch), and
// whether the plain and the wrapped code do the same work at every start; none where the
// engine's own reading of the wrapped text differs from its reading of the pattern's, or the
// pattern holds callouts of its own.
struct Wrap {
    std::string text;
    bool exact = false;
    // Capturing groups the wrap made groups that do not capture.
    std::size_t captures = 0;
};

std::optional<Wrap> wrapped_in_branches(std::string_view pattern, uint32_t flags, bool jit,
                                        pcre2_compile_context* context) {
    const auto items = items_of(pattern, flags, context);
    if (!items) return std::nullopt;
    const std::size_t begin = past_start_items(pattern);
    // The top-level alternatives: a bar whose text before it compiles is at the top level.
    std::vector<std::size_t> bars;
    for (const Item& item : *items) {
        if (item.length == 1 && item.at >= begin && pattern[item.at] == '|' &&
            compiles(pattern.substr(0, item.at), flags, context))
            bars.push_back(item.at);
    }
    // The wrap's edits of the text: where, how many bytes it replaces, and with what.
    struct Edit {
        std::size_t at = 0;
        std::size_t length = 0;
        std::string_view with;
    };
    std::vector<Edit> edits;
    bool exact = true;
    std::size_t from = begin;
    for (std::size_t b = 0; b <= bars.size(); ++b) {
        const std::size_t to = b < bars.size() ? bars[b] : pattern.size();
        if (jit) {
            const Place place = place_in_branch(pattern, from, to, *items, flags, context);
            for (const Item& capture : place.captures)
                edits.push_back({capture.at, capture.length, "(?:"});
            edits.push_back({place.at, 0, CALLOUT});
            exact = exact && place.exact;
        } else {
            // The interpreter fails nothing early: a callout at each start.
            edits.push_back({from, 0, CALLOUT});
        }
        from = to + 1;
    }
    Wrap out;
    std::size_t copied = 0;
    for (const Edit& edit : edits) {
        out.text.append(pattern.substr(copied, edit.at - copied));
        out.text.append(edit.with);
        copied = edit.at + edit.length;
    }
    out.text.append(pattern.substr(copied));
    out.exact = exact;
    // The engine reads the wrapped text as the pattern with the edits: the same items at the same
    // places once the edits are taken out, each callout where it was put.
    const auto wrapped = items_of(out.text, flags, context);
    if (!wrapped) return std::nullopt;
    // The place in the pattern of an item at `at` of the wrapped text.
    const auto original = [&](std::size_t at) {
        std::ptrdiff_t shift = 0;
        for (const Edit& edit : edits) {
            const auto start = static_cast<std::ptrdiff_t>(edit.at) + shift;
            const auto end = start + static_cast<std::ptrdiff_t>(edit.with.size());
            if (end > static_cast<std::ptrdiff_t>(at)) break;
            shift += static_cast<std::ptrdiff_t>(edit.with.size()) -
                     static_cast<std::ptrdiff_t>(edit.length);
        }
        return static_cast<std::ptrdiff_t>(at) - shift;
    };
    // Ours are the callouts right after an inserted one's text; an item of the pattern's own may
    // be missing where one of ours stands before it (an explicit callout takes the automatic
    // one's place).
    std::vector<std::size_t> ours_at;
    {
        std::ptrdiff_t shift = 0;
        for (const Edit& edit : edits) {
            const auto start = static_cast<std::ptrdiff_t>(edit.at) + shift;
            if (edit.length == 0)
                ours_at.push_back(static_cast<std::size_t>(start) + edit.with.size());
            shift += static_cast<std::ptrdiff_t>(edit.with.size()) -
                     static_cast<std::ptrdiff_t>(edit.length);
        }
    }
    const auto ours = [&](const Item& item) {
        return item.number == 1 &&
               std::find(ours_at.begin(), ours_at.end(), item.at) != ours_at.end();
    };
    const auto inserted_before = [&](std::size_t at) {
        return std::any_of(edits.begin(), edits.end(),
                           [&](const Edit& edit) { return edit.length == 0 && edit.at == at; });
    };
    std::size_t callouts = 0;
    for (const Edit& edit : edits)
        callouts += edit.length == 0 ? 1 : 0;
    std::size_t found = 0;
    std::size_t k = 0;
    for (const Item& now : *wrapped) {
        if (ours(now)) {
            ++found;
            continue;
        }
        while (k < items->size() &&
               original(now.at) != static_cast<std::ptrdiff_t>((*items)[k].at) &&
               inserted_before((*items)[k].at))
            ++k;
        if (k >= items->size()) return std::nullopt;
        const Item& was = (*items)[k++];
        const bool rewritten = std::any_of(edits.begin(), edits.end(), [&](const Edit& edit) {
            return edit.length > 0 && edit.at == was.at;
        });
        if (original(now.at) != static_cast<std::ptrdiff_t>(was.at) ||
            now.length != (rewritten ? 3 : was.length))
            return std::nullopt;
    }
    for (; k < items->size(); ++k) {
        if (!inserted_before((*items)[k].at)) return std::nullopt;
    }
    if (found != callouts) return std::nullopt;
    out.captures = edits.size() - callouts;
    return out;
}

// Reached wherever the wrap put a callout (and at callouts of the pattern's own, which are
// otherwise ignored): it reads the stop flag, and a clock only where the caller gave one.
int start_callout(pcre2_callout_block* block, void* data) {
    const auto& stop = *static_cast<const Regex::Scanner::Stop*>(data);
    // An error code, never a value that fails only this path: a callout past the JIT's leading
    // repeats must not tell their early failing that a place holds nothing.
    if (stop.flag != nullptr && stop.flag->load(std::memory_order_relaxed))
        return PCRE2_ERROR_CALLOUT;
    if (stop.reached != nullptr) *stop.reached = block->start_match;
    if (stop.now != nullptr && (*stop.now)() >= stop.at) return PCRE2_ERROR_CALLOUT;
    return 0;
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
    bool exact = false;
    if (options.start_callout) {
        const bool jit = options.jit && !may_hold_verb(pattern);
        auto wrap = wrapped_in_branches(pattern, flags, jit, ccontext.get());
        if (!wrap) wrap = Wrap{wrapped_with_start_callout(pattern), false};
        timed.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(wrap->text.data()),
                                  wrap->text.size(), flags, &error_code, &error_offset,
                                  ccontext.get()));
        // A wrap that reads otherwise (an open \Q, a comment that takes the closing parenthesis)
        // fails to compile or changes the groups; the pattern then has no callout.
        if (timed && (wrap->captures > 0 ? !fewer_groups(code.get(), timed.get(), wrap->captures)
                                         : !same_groups(code.get(), timed.get())))
            timed.reset();
        if (timed && jit) (void)pcre2_jit_compile(timed.get(), PCRE2_JIT_COMPLETE);
        exact = timed != nullptr && wrap->exact;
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
    compiled->exact = exact;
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

bool Regex::stops_exactly() const {
    return compiled_->exact;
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
