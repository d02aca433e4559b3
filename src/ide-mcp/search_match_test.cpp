#include "ide-mcp/search_match.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"

namespace ide_mcp {
namespace {

constexpr std::size_t MAX_COMPILED = 1'048'576;

struct MatchCase {
    std::string name;
    std::string text;
    SearchQuery query;
    std::vector<std::uint64_t> lines; // 1-based, in order
    std::uint64_t skip = 0;
    std::uint64_t cap = 500;
};

std::vector<std::uint64_t> hit_lines(const FileHits& found) {
    std::vector<std::uint64_t> out;
    for (const LineHit& hit : found.hits)
        out.push_back(hit.index + 1);
    return out;
}

std::vector<std::string> hit_texts(const FileHits& found) {
    std::vector<std::string> out;
    for (const LineHit& hit : found.hits)
        out.push_back(hit.text);
    return out;
}

// Each case gives its lines through the whole-text loop and one line at a time alike.
void expect_both_ways(const std::vector<MatchCase>& cases) {
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto matcher = LineMatcher::compile(c.query, MAX_COMPILED, c.cap);
        ASSERT_TRUE(matcher) << matcher.error();
        const FileHits whole = matcher->search(c.text, c.skip);
        const FileHits alone = matcher->search(c.text, c.skip, LineMatcher::Method::lines);
        EXPECT_EQ(hit_lines(whole), c.lines);
        EXPECT_EQ(hit_lines(alone), c.lines);
        EXPECT_EQ(hit_texts(whole), hit_texts(alone));
        EXPECT_FALSE(whole.gave_up);
        EXPECT_FALSE(alone.gave_up);
    }
}

SearchQuery literal(std::string text, bool caseless = false) {
    return {std::move(text), false, caseless};
}

SearchQuery pattern(std::string text, bool caseless = false) {
    return {std::move(text), true, caseless};
}

// Every case through the whole-text path (where the query allows it) and through the test of
// each line alone: the same hits, and the ones expected.
TEST(SearchMatch, TheWholeTextGivesTheHitsOfEachLineAlone) {
    const std::string kelvin = "\xE2\x84\xAA";        // U+212A KELVIN SIGN
    const std::string long_s = "\xC5\xBF";            // U+017F LATIN SMALL LETTER LONG S
    const std::string sigma = "\xCF\x83";             // σ
    const std::string final_sigma = "\xCF\x82";       // ς
    const std::string capital_sigma = "\xCE\xA3";     // Σ
    const std::string sharp_s = "\xC3\x9F";           // ß
    const std::string capital_sharp = "\xE1\xBA\x9E"; // ẞ
    const std::vector<MatchCase> cases = {
        // CRLF: the carriage return before a line feed is no part of the line.
        {"crlf dollar", "ax\r\nbx\r\nxb\r\n", pattern("x$"), {1, 2}},
        {"crlf space", "x\r\nx y\r\n", pattern("x\\s"), {2}},
        {"crlf cr", "a\r\nb\rc\n", pattern("\\r"), {2}},
        {"crlf dot", "ax\r\nxy\r\n", pattern("x."), {2}},
        {"crlf literal", "ab\r\nab\n", literal("ab"), {1, 2}},
        {"crlf lookahead", "ax\r\nx\n", pattern("x(?!\\s)"), {1, 2}},
        {"crlf lookahead dot", "ax\r\nxx\n", pattern("x(?!.)"), {1, 2}},
        {"crlf possessive", "ab\r\n", pattern("a.*+\\b"), {1}},
        // A lone carriage return is part of its line.
        {"lone cr literal", "a\rb\nab\n", literal("a\rb"), {1}},
        {"lone cr dot", "a\rb\nab\n", pattern("a.b"), {1}},
        {"literal with line feed", "a\nb\n", literal("a\nb"), {}},
        // Empty matches: every line, a final line feed starting no last line.
        {"empty star", "x\n\ny\n", pattern("a*"), {1, 2, 3}},
        {"empty lookahead", "x\n\ny", pattern("(?=)"), {1, 2, 3}},
        {"empty file", "", pattern("a*"), {}},
        {"empty file literal", "", literal("a"), {}},
        {"only a line feed", "\n", pattern("^$"), {1}},
        // Anchors, at each line's ends.
        {"caret", "ab\ncab\nab", pattern("^ab"), {1, 3}},
        {"caret alone", "a\n\nb\n", pattern("^"), {1, 2, 3}},
        {"subject start", "ab\ncab\nab", pattern("\\Aab"), {1, 3}},
        {"subject end", "ab\ncab\r\nabc\n", pattern("ab\\z"), {1, 2}},
        {"word boundaries", "ab\ncab\nab c\r\n", pattern("\\bab\\b"), {1, 3}},
        {"caret after text", "ab\n", pattern("b^"), {}},
        // Lookbehind at a line start sees nothing of the line before.
        {"negative lookbehind", "xa\nb\n", pattern("(?<![^a])b"), {2}},
        {"positive lookbehind", "a\nb\nab\n", pattern("(?<=a)b"), {3}},
        {"negative lookbehind of a letter", "a\nb\n", pattern("(?<!a)b"), {2}},
        // Resuming at a cursor line.
        {"resume", "hit\nhit\nhit\n", literal("hit"), {3}, 2},
        {"resume pattern", "hit\nhit\nhit\n", pattern("h.t"), {3}, 2},
        {"resume past the end", "hit\nhit\n", literal("hit"), {}, 2},
        {"resume past a final line feed", "hit\n", pattern("h"), {}, 1},
        // One hit per line, and a page cap.
        {"one hit per line", "one two one\none\n", literal("one"), {1, 2}},
        {"cap", "a\na\na\n", pattern("a+"), {1, 2}, 0, 2},
        {"cap literal", "a\na\na\n", literal("a"), {1}, 0, 1},
        // Caseless folding as the engine folds.
        {"kelvin", kelvin + "\nK\nk\nx\n", literal("k", true), {1, 2, 3}},
        {"kelvin word", kelvin + "ELVIN\nkelvin\n", literal("KELVIN", true), {1, 2}},
        {"kelvin pattern", kelvin + "ey\n", pattern("k[a-z]y", true), {1}},
        {"long s", long_s + "\nS\ns\n", literal("s", true), {1, 2, 3}},
        {"sigma",
         sigma + "\n" + final_sigma + "\n" + capital_sigma + "\nx\n",
         literal(sigma, true),
         {1, 2, 3}},
        {"sharp s is not SS",
         "SS\nss\n" + sharp_s + "\n" + capital_sharp + "\n",
         literal(sharp_s, true),
         {3, 4}},
        {"case kept", "ABC\nabc\n", literal("abc"), {2}},
        // CJK, as the decoder makes it.
        {"cjk literal",
         "\xE4\xBD\xA0\xE5\xA5\xBD \xE4\xB8\x96\n\xE5\xA5\xBD\n",
         literal("\xE4\xBD\xA0\xE5\xA5\xBD"),
         {1}},
        {"cjk pattern",
         "\xE4\xBD\xA0\xE5\xA5\xBD \xE4\xB8\x96\n\xE5\xA5\xBD\n",
         pattern("\xE5\xA5\xBD.\xE4\xB8\x96"),
         {1}},
        {"alternatives over lines", "ab\ncd\nabx\n", pattern("b.*?d|bx"), {3}},
    };
    expect_both_ways(cases);
}

// The lines (1-based) where one engine call over the line alone, compiled as the query
// is, finds a match.
std::vector<std::uint64_t> engine_lines(const SearchQuery& query,
                                        const std::vector<std::string>& lines) {
    auto engine = ide_core::regex::Regex::try_compile(
        query.text, {.case_insensitive = query.ignore_case, .offset_limit = true});
    EXPECT_TRUE(engine);
    std::vector<std::uint64_t> out;
    if (!engine) return out;
    ide_core::regex::Regex::Scanner scanner(*engine);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto found = scanner.find(lines[i], 0);
        EXPECT_TRUE(found);
        if (found && *found) out.push_back(i + 1);
    }
    return out;
}

// The engine matches the byte every match needs in its other case, without saying so, for the
// query's flag, for an option setting naming `i` anywhere in the pattern and for a class of both
// cases: each line, by either way, and each line as a text of its own, answers as the engine's
// own call does.
TEST(SearchMatch, ARequiredByteIsLookedForInEitherCase) {
    const std::string kelvin = "\xE2\x84\xAA"; // U+212A KELVIN SIGN
    const std::string long_s = "\xC5\xBF";     // U+017F LATIN SMALL LETTER LONG S
    const std::vector<std::string> lines = {
        "local x = 1", "LOCAL ABC = 2", "foo abc", "xbC", "AA", "aa",        "LOCAL abc ABC",
        "Kx",          kelvin + "x",    "kx",      "ST",  "st", long_s + "t"};
    const std::vector<SearchQuery> queries = {
        pattern("(?si)abc"),
        pattern("(?mi)ABC"),
        pattern("(?xi)a b c"),
        pattern("(?Ui)abc"),
        pattern("(?ni)ABC"),
        pattern("(?^i)abc"),
        pattern("(?^i)\\x41\\x41"),
        pattern("(?si:local.*)"),
        pattern("(?mi:Local.*)"),
        pattern("(?is)abc"),
        pattern("(?m-si)ABC"),
        pattern("b[Cc]"),
        pattern("[Aa][Bb][Cc]"),
        pattern("[Aa]{2}"),
        pattern("LOCAL (?i)abc"),
        pattern("(?i)abc(?-i) ="),
        pattern("(?i)local(?-i) ABC"),
        pattern("(?s)(?i)abc"),
        pattern("x|(?si)abc"),
        pattern("[Kk]"),
        pattern("[Kk]x"),
        pattern("(?i)kx"),
        pattern("(?i)[Kk](?-i)x"),
        pattern("[Ss]t"),
        pattern("(?i)s(?-i)t"),
        pattern("(?i:s)t"),
        pattern("abc", true),
        pattern("local abc", true),
        pattern("Kx", true),
        pattern("St", true),
        literal("abc", true),
    };
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    for (const SearchQuery& query : queries) {
        SCOPED_TRACE(query.text + (query.ignore_case ? " (ignore case)" : ""));
        const std::vector<std::uint64_t> own = engine_lines(query, lines);
        auto matcher = LineMatcher::compile(query, MAX_COMPILED, 500);
        ASSERT_TRUE(matcher) << matcher.error();
        for (auto method : {LineMatcher::Method::best, LineMatcher::Method::lines}) {
            EXPECT_EQ(hit_lines(matcher->search(text, 0, method)), own);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const bool hit = std::find(own.begin(), own.end(), i + 1) != own.end();
                EXPECT_EQ(matcher->search(lines[i], 0, method).hits.size(), hit ? 1u : 0u)
                    << lines[i];
            }
        }
    }
}

std::string hex_digits(std::size_t n) {
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out += "0123456789abcdef"[(i * 7 + i / 16) % 16];
    return out;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Long lines that lack what a match needs, beside short ones that hold it: the whole-text loop
// searches runs of lines apart, and gives the hits of each line alone.
TEST(SearchMatch, LongLinesGiveTheHitsOfEachLineAlone) {
    const std::string hex = hex_digits(20'000);
    // Where the line holds what a match needs, alone it is tried at every place too: shorter.
    const std::string tried = hex_digits(1'000);
    const std::string cjk = repeated("\xE7\x89\xA9\xE5\x93\x81", 4'000); // 物品
    const std::string minified = repeated("a.b(c);local d=e.f;", 1'000);
    const std::string calls = "(\\w+\\.)+\\w+\\(";
    const std::string method = "(?:\\w|\\.)+:\\w+\\(";
    const std::string zs = "(?:[\\w.])*ZS";
    const std::vector<MatchCase> cases = {
        {"hex blob", "local blob = \"" + hex + "\"\nkiv.util.call(1)\n", pattern(calls), {2}},
        {"hex blob, method",
         "local blob = \"" + hex + "\"\nkiv.util:call(1)\n",
         pattern(method),
         {2}},
        {"word run without S", hex + "Z\na.ZS\n", pattern(zs), {2}},
        {"word run with S, no ZS", tried + "S\nZS\n", pattern(zs), {2}},
        {"caseless letter", tried + "z\nzs\nx\n" + hex + "s\nZs\n", pattern(zs, true), {2, 5}},
        {"byte early, long tail", "x(" + hex + "\na.b(\n", pattern(calls), {2}},
        {"byte late in a long line", hex + ".a(\nx\n", pattern(calls), {1}},
        {"cjk run", cjk + "\n" + cjk + ".x(\n", pattern(calls), {2}},
        {"cjk run, caseless", "x.y\n" + cjk + "\nA.B(\n", pattern(calls, true), {3}},
        {"minified", minified + "\n" + hex + "\n" + minified, pattern(calls), {1, 3}},
        {"runs cut by tails",
         "a.b(\nc(" + hex + "\nd.e(\nno call\n" + hex + "\nf.g(\n",
         pattern(calls),
         {1, 3, 6}},
        {"resume inside",
         "a.b(\n" + hex + "\nc.d(\n" + tried + "(\ne.f(\n",
         pattern(calls),
         {3, 5},
         2},
        {"cap", "a.b(\n" + hex + "\nc.d(\ne.f(\n", pattern(calls), {1, 3}, 0, 2},
        {"crlf", hex + "\r\na.b(\r\n" + tried + "(\r\n", pattern(calls), {2}},
        {"no final line feed", "a.b(\n" + hex + "x.y(", pattern(calls), {1, 2}},
        {"caseless literal", hex + "\nZQ_NEEDLE\n", literal("zq_needle", true), {2}},
        {"caseless within", hex + "\nA.BZ\na.bz\n", pattern("(?i)a\\.bz"), {2, 3}},
        {"long matches", hex + "(\n" + std::string(70, 'a') + "(\n", pattern("\\w{70}\\("), {1, 2}},
    };
    expect_both_ways(cases);
}

TEST(SearchMatch, AGiveUpIsReportedOnTheLineWhereEachLineAloneGivesUp) {
    // The third line holds the b the engine looks for first, so it backtracks there.
    const std::string text = "b\nab\n" + std::string(40, 'a') + "!b\nab\n";
    auto matcher = LineMatcher::compile(pattern("(a+)+b"), MAX_COMPILED, 500);
    ASSERT_TRUE(matcher);
    for (auto method : {LineMatcher::Method::best, LineMatcher::Method::lines}) {
        const FileHits found = matcher->search(text, 0, method);
        EXPECT_EQ(hit_lines(found), (std::vector<std::uint64_t>{2}));
        ASSERT_TRUE(found.gave_up);
        EXPECT_EQ(found.gave_up->second, 3u);
        EXPECT_EQ(found.gave_up->first.reason, "match limit exceeded (match limit 10000000)");
    }
}

// Lines of 64 random letters without x, every thousandth ending in X, as a generated file
// of short lines; and a PEM-style file of 64-character base64 lines.
std::string rare_byte_lines(std::size_t lines) {
    std::string out;
    std::uint32_t seed = 12345;
    for (std::size_t i = 1; i <= lines; ++i) {
        for (int k = 0; k < 63; ++k) {
            seed = seed * 1103515245 + 12345;
            out += "abcdefghijklmnopqrstuvwyz"[(seed >> 16) % 25];
        }
        out += i % 1000 == 0 ? 'X' : 'q';
        out += '\n';
    }
    return out;
}

std::string pem_lines(std::size_t lines) {
    constexpr std::string_view BASE64 =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "-----BEGIN CERTIFICATE-----\n";
    std::uint32_t seed = 777;
    for (std::size_t i = 0; i < lines; ++i) {
        for (int k = 0; k < 64; ++k) {
            seed = seed * 1103515245 + 12345;
            out += BASE64[(seed >> 16) % 64];
        }
        out += '\n';
    }
    return out + "QUJD==\n-----END CERTIFICATE-----\n";
}

TEST(SearchMatch, ShortLinesWithARareRequiredByteGiveTheHitsOfEachLineAlone) {
    const std::string rare = rare_byte_lines(3000);
    const std::string pem = pem_lines(500);
    const std::string rare_mixed = "aX\nbb\ncX " + std::string(100, 'd') + "\nXe\n" + rare;
    const std::vector<MatchCase> cases = {
        {"letter runs before X", rare, pattern("[a-z]*[a-z]*[a-z]*[a-z]*\\bX"), {}},
        {"word then X", rare, pattern("\\w+.*X"), {1000, 2000, 3000}},
        {"pem padding", pem, pattern("\\w+.*=="), {502}},
        {"pem dash", pem, pattern("\\w{2,}\\b-"), {1, 503}},
        {"tails and neighbours", rare_mixed, pattern("\\w+X"), {1, 3, 1004, 2004, 3004}},
        {"caseless", rare_mixed, pattern("x\\w", true), {4}},
    };
    expect_both_ways(cases);
}

std::string lines_of(std::string_view line, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += line;
        out += '\n';
    }
    return out;
}

// A clock that moves on by `step` at every reading.
std::function<std::chrono::steady_clock::time_point()> stepping(std::chrono::milliseconds step) {
    return [at = std::make_shared<std::chrono::steady_clock::time_point>(), step] {
        return *at += step;
    };
}

// A line budget on a clock of the test's own that charges each engine call `per_byte` for each
// byte from its first start to its last: the time of starts that each take about as long.
LineBudget charging(std::chrono::microseconds per_byte) {
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
    LineBudget budget;
    budget.now = [clock] { return *clock; };
    budget.calling = [clock, per_byte](std::string_view line, std::size_t from, std::size_t last) {
        const std::size_t to = std::min(last, line.size());
        *clock += per_byte * static_cast<std::int64_t>(to - std::min(from, to) + 1);
    };
    return budget;
}

// A clock that never moves: no line gives up for its time.
std::chrono::steady_clock::time_point frozen() {
    return {};
}

// No start of a line gets near the engine's match limit, yet all of them together take the engine
// long: the engine reads the line's clock at every start it tries, and the line gives up as soon
// as that passes its allowance, by either way; with an allowance that lets it, it is tested to
// its end.
TEST(SearchMatch, ALineIsChargedTheTimeOfItsCall) {
    const std::string a100(100, 'a');
    const std::string text = lines_of(a100, 200);
    // 25 ms a start: the line's one call would take 2.5 s.
    auto matcher = LineMatcher::compile(pattern("(a?){10}a{10}\\d"), MAX_COMPILED, 500,
                                        {.now = stepping(std::chrono::milliseconds(25))});
    ASSERT_TRUE(matcher);
    for (auto method : {LineMatcher::Method::best, LineMatcher::Method::lines}) {
        const FileHits found = matcher->search(text, 0, method);
        EXPECT_TRUE(found.hits.empty());
        ASSERT_TRUE(found.gave_up);
        EXPECT_EQ(found.gave_up->second, 1u);
        EXPECT_EQ(found.gave_up->first.reason, "line work limit exceeded (1 s)");
        EXPECT_FALSE(found.gave_up->first.match_limit);
        // Past the allowance by no more than a start, and the rest not tried.
        EXPECT_GT(found.charged, std::chrono::seconds(1));
        EXPECT_LT(found.charged, std::chrono::milliseconds(1100));
    }
    auto roomy = LineMatcher::compile(
        pattern("(a?){10}a{10}\\d"), MAX_COMPILED, 500,
        {.time = std::chrono::hours(1), .now = stepping(std::chrono::milliseconds(600))});
    ASSERT_TRUE(roomy);
    const FileHits found = roomy->search(lines_of(a100, 2) + a100 + "1\n", 0);
    EXPECT_EQ(hit_lines(found), std::vector<std::uint64_t>{3});
    EXPECT_FALSE(found.gave_up);
}

// However the starts of a line are split into calls, the answer is that of the engine's own call,
// a start needing more than the engine's match limit giving up as it does; a line whose calls
// take longer than its allowance gives up, the same by either way.
TEST(SearchMatch, RunsOfStartsAnswerAsTheEnginesOwnCall) {
    const std::string hex = hex_digits(20'000);
    struct Timed {
        std::string name;
        std::string text;
        std::string pattern;
        // How far the clock moves at each reading; with a negative step, it charges each call
        // that many milliseconds a byte it covers.
        std::chrono::milliseconds step;
        std::vector<std::uint64_t> lines;
        std::optional<std::uint64_t> gave_up;
        std::string reason;
    };
    const std::string line_work = "line work limit exceeded (1 s)";
    const std::string match_limit = "match limit exceeded (match limit 10000000)";
    const std::vector<Timed> cases = {
        // The first start backtracks along the whole word; the others are turned down at once.
        {"one costly start", "y\n" + hex + "-Z\n", "^\\w+\\w\\.|Z", {}, {2}, {}, ""},
        {"slow calls",
         "y\n" + hex + "-Z\n",
         "^\\w+\\w\\.|Z",
         std::chrono::milliseconds(-1),
         {},
         2,
         line_work},
        {"a costly start after cheap ones",
         "y\n" + std::string(500, '-') + hex + "-Z\n",
         "\\b\\w+\\w\\.|Z",
         {},
         {2},
         {},
         ""},
        // Verbs, and the engine's own options at the start, keep their place.
        {"verbs", "y\n" + hex + "-Z\n", "(*NO_START_OPT)^\\w+\\w\\.|Z", {}, {2}, {}, ""},
        {"verbs, slow calls",
         "y\n" + hex + "-Z\n",
         "(*NO_START_OPT)^\\w+\\w\\.|Z",
         std::chrono::milliseconds(-1),
         {},
         2,
         line_work},
        {"the issue's lines",
         lines_of("kakakkaaka", 10) + repeated("ka", 62) + "a\n",
         "^(?:.*?(\xE4\xB8\xAD*?.*?){1,3}^).\\d",
         {},
         {},
         11,
         match_limit},
    };
    for (const Timed& c : cases) {
        SCOPED_TRACE(c.name);
        LineBudget budget{.now = frozen};
        if (c.step.count() > 0) budget.now = stepping(c.step);
        if (c.step.count() < 0) budget = charging(-c.step);
        auto matcher = LineMatcher::compile(pattern(c.pattern), MAX_COMPILED, 500, budget);
        ASSERT_TRUE(matcher) << matcher.error();
        for (auto method : {LineMatcher::Method::best, LineMatcher::Method::lines}) {
            const FileHits found = matcher->search(c.text, 0, method);
            EXPECT_EQ(hit_lines(found), c.lines);
            EXPECT_EQ(found.gave_up ? std::optional(found.gave_up->second) : std::nullopt,
                      c.gave_up);
            if (found.gave_up) {
                EXPECT_EQ(found.gave_up->first.reason, c.reason);
            }
        }
    }
}

// A pattern that cannot take a callout (here a bar quoted by an open \\Q, which would quote a
// callout after it and the wrapping's closing parenthesis) is tried a run of starts at a time: the
// runs grow while the engine gets through them quickly; where a run twice as long takes no longer,
// the rest of the line is one call. Any other pattern is one call.
TEST(SearchMatch, RunsGrowWhileTheEngineIsQuick) {
    const std::string text = std::string(100'000, '-') + "Z\n";
    const auto still = [] { return std::chrono::steady_clock::time_point{}; };
    struct Case {
        std::string pattern;
        LineBudget budget;
        int calls;
    };
    const std::vector<Case> cases = {
        // Runs of 32, 512 and 8,192 starts, then the rest.
        {"\\w+-|Z|\\Q|", {.now = still}, 4},
        // 32 starts, 64 as quickly, then the rest.
        {"\\w+-|Z|\\Q|", {.now = stepping(std::chrono::milliseconds(50))}, 3},
        {"\\w+-|Z", {.now = still}, 1},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.pattern);
        int calls = 0;
        c.budget.calling = [&](std::string_view, std::size_t, std::size_t) { ++calls; };
        auto matcher = LineMatcher::compile(pattern(c.pattern), MAX_COMPILED, 500, c.budget);
        ASSERT_TRUE(matcher);
        EXPECT_EQ(matcher->stops_part_way(), c.calls == 1);
        const FileHits found = matcher->search(text, 0, LineMatcher::Method::lines);
        EXPECT_EQ(hit_lines(found), std::vector<std::uint64_t>{1});
        EXPECT_EQ(calls, c.calls);
    }
}

// A line on which a start meets the engine's match limit gives up as the engine's own call does.
// Where the wrapped code does the plain code's work at every start (its callout at the start, and
// nothing the plain code fails early), that call meets it there too: the line is one call. Where a
// callout follows leading repeats, the plain pattern's own calls tell.
TEST(SearchMatch, AStartThatMeetsTheMatchLimitGivesUpAsTheEnginesOwnCall) {
    const auto still = [] { return std::chrono::steady_clock::time_point{}; };
    struct Case {
        std::string name;
        std::string pattern;
        std::string line;
        bool one_call;
    };
    const std::vector<Case> cases = {
        {"the first start", "(a+)+b", std::string(26, 'a') + ";b", true},
        {"the first start, after bytes the engine skips", "(a+)+b",
         "x = " + std::string(26, 'a') + ";b", true},
        {"a later start", "(a+)+b", "aaaa;" + std::string(26, 'a') + ";b", true},
        {"a later start, behind a leading repeat", "\\w*(a+)+b",
         "aaaa;" + std::string(26, 'a') + ";b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto engine = ide_core::regex::Regex::try_compile(c.pattern, {.offset_limit = true});
        ASSERT_TRUE(engine);
        ide_core::regex::Regex::Scanner scanner(*engine);
        const auto own = scanner.find(c.line, 0);
        ASSERT_FALSE(own);
        ASSERT_TRUE(own.error().match_limit);
        int calls = 0;
        auto matcher = LineMatcher::compile(
            pattern(c.pattern), MAX_COMPILED, 500,
            {.now = still,
             .calling = [&](std::string_view, std::size_t, std::size_t) { ++calls; }});
        ASSERT_TRUE(matcher);
        ASSERT_TRUE(matcher->stops_part_way());
        const FileHits found =
            matcher->search("hit aab\n" + c.line + "\n", 0, LineMatcher::Method::lines);
        EXPECT_EQ(hit_lines(found), std::vector<std::uint64_t>{1});
        ASSERT_TRUE(found.gave_up);
        EXPECT_EQ(found.gave_up->second, 2u);
        EXPECT_EQ(found.gave_up->first.reason, own.error().reason);
        // The first line's call, then the long line's.
        if (c.one_call) {
            EXPECT_EQ(calls, 2);
        } else {
            EXPECT_GT(calls, 2);
        }
    }
}

// Whether `line` answers as the engine's own call over it does, by each way (the whole-text loop
// only with `folding`); false where that call gave up or took over 500 ms, and nothing is
// compared. Where the interpreter answers, its answer stands (the JIT's may differ from it, as
// after a leading `(?>X+?)`). `matcher`, `engine` and `interpreted` are `query` compiled, the
// last two with the engine's own limits only, the last without JIT.
bool answers_the_same(const std::string& query, bool caseless, const std::string& line,
                      bool folding, const LineMatcher& matcher,
                      const ide_core::regex::Regex& engine,
                      const ide_core::regex::Regex& interpreted) {
    ide_core::regex::Regex::Scanner scanner(engine);
    const auto began = std::chrono::steady_clock::now();
    // A carriage return before the line feed is no part of the line.
    std::string_view alone = line;
    if (alone.ends_with('\r')) alone.remove_suffix(1);
    const auto own = scanner.find(alone, 0);
    if (!own || std::chrono::steady_clock::now() - began > std::chrono::milliseconds(500))
        return false;
    ide_core::regex::Regex::Scanner reference(interpreted);
    const auto truth = reference.find(alone, 0);
    const bool matches = truth ? truth->has_value() : own->has_value();
    SCOPED_TRACE(query + (caseless ? " (ignore case)" : "") + " on " + line);
    const FileHits found = matcher.search(line + "\n", 0, LineMatcher::Method::lines);
    EXPECT_FALSE(found.gave_up);
    EXPECT_EQ(found.hits.size(), matches ? 1u : 0u);
    if (folding) {
        const FileHits whole = matcher.search(line + "\n", 0);
        EXPECT_FALSE(whole.gave_up);
        EXPECT_EQ(whole.hits.size(), matches ? 1u : 0u);
    }
    return true;
}

// Random patterns of `pieces` on random lines of up to 2 KB of `letters`, `rounds` of them from
// `seed`; with `folding`, some pieces are option settings (PCRE2's option letters in any order,
// with `)`, or with `:` and a `)` closing the pattern), some queries set the ignore-case flag and
// some lines are short. Each line whose one engine call answers within 100 ms answers the same,
// by each way (the whole-text loop only with `folding`); the count of such lines.
int answers_as_the_engines_own_call(const std::vector<std::string_view>& pieces,
                                    const std::vector<std::string_view>& letters,
                                    std::uint32_t seed, int rounds, bool folding,
                                    const std::vector<std::string_view>& leading = {}) {
    const auto below = [&](std::uint32_t n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % n;
    };
    const auto option_setting = [&] {
        std::string options = "imsxnU^-";
        std::string out = "(?";
        for (std::uint32_t k = 1 + below(3); k > 0 && !options.empty(); --k) {
            const std::size_t at = below(static_cast<std::uint32_t>(options.size()));
            out += options[at];
            options.erase(at, 1);
        }
        return out + (below(2) == 0 ? ")" : ":");
    };
    int tried = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string query;
        bool opened = false;
        for (std::uint32_t k = 1 + below(folding ? 4 : 8); k > 0; --k) {
            // Most often first, where it covers what follows.
            if (folding && below(query.empty() ? 2 : 6) == 0) {
                query += option_setting();
                opened = opened || query.back() == ':';
            } else {
                query += pieces[below(static_cast<std::uint32_t>(pieces.size()))];
            }
        }
        if (opened) query += ')';
        // Now and then one of the engine's start items (its own limits) in front.
        if (!leading.empty() && below(4) == 0)
            query.insert(0, leading[below(static_cast<std::uint32_t>(leading.size()))]);
        const bool caseless = folding && below(4) == 0;
        // Only the engine's own limits may end a line here.
        auto matcher =
            LineMatcher::compile(pattern(query, caseless), MAX_COMPILED, 500, {.now = frozen});
        auto engine = ide_core::regex::Regex::try_compile(
            query, {.case_insensitive = caseless, .offset_limit = true});
        auto interpreted = ide_core::regex::Regex::try_compile(
            query, {.case_insensitive = caseless, .offset_limit = true, .jit = false});
        if (!matcher || !engine || !interpreted) continue;
        std::string line;
        // With `folding`, short lines of letters drawn one by one too, which often hold a letter
        // in one case only.
        const bool short_line = folding && below(2) == 0;
        const std::uint32_t length = short_line ? below(17) : below(2049);
        const std::uint32_t period = short_line ? 1 : 1 + below(12);
        std::string_view letter;
        for (std::uint32_t i = 0; i < length; ++i) {
            if (i % period == 0)
                letter = letters[below(static_cast<std::uint32_t>(letters.size()))];
            line += letter;
        }
        if (answers_the_same(query, caseless, line, folding, *matcher, *engine, *interpreted))
            ++tried;
    }
    return tried;
}

// Random patterns on random lines of up to 2 KB: a line whose one engine call with the engine's
// own match limit answers within 100 ms never gives up, and holds a hit exactly where that call
// finds a match. Among them, patterns that fold case in part or whole, with classes of both cases
// of a letter (some spelt by escapes), on lines holding both cases.
TEST(SearchMatch, ALineTheEnginesOwnCallAnswersQuicklyAnswersTheSame) {
    const std::vector<std::string_view> pieces = {
        "a",    "b",    "=",     ",",   ";", "\\w", "\\d", "\\s",   "\\S", ".",
        "[ab]", "[^,]", "(?:",   "(",   ")", "|",   "*",   "+",     "?",   "*?",
        "+?",   "{2}",  "{1,3}", "\\b", "^", "$",   "==",  "(?=a)", "x"};
    EXPECT_GT(answers_as_the_engines_own_call(
                  pieces, {"a", "a", "b", "=", ",", ";", "1", " ", "x", "_"}, 20260, 300, false),
              0);
    std::vector<std::string_view> folding = pieces;
    for (std::string_view piece : {"A", "B", "X", "[Aa]", "[Bb]", "[xX]", "[Kk]", "[Ss]", "k", "s",
                                   "ab", "AB", "ba", "Ab", "b[Aa]", "\\x41", "(?i)", "(?-i)",
                                   // Escapes, some spelling a letter (`\c!` is `a`).
                                   "\\c!", "[A\\c!]", "[\\c\"B]", "\\c8", "[X\\c8]", "\\cA",
                                   "[b\\o{102}]", "[\\N{U+61}A]", "[x\\130]", "\\p{Lu}", "\\h"})
        folding.push_back(piece);
    // With the Kelvin sign and the long s, other cases of k and s.
    EXPECT_GT(answers_as_the_engines_own_call(folding,
                                              {"a", "A", "b", "B", "=", " ", "x", "X", "k", "K",
                                               "s", "S", "\xE2\x84\xAA", "\xC5\xBF"},
                                              7, 2000, true),
              0);
    // Every escape, backtracking verbs and the engine's own start items, words before dots, on
    // lines holding line breaks of other kinds (CR, U+0085, U+2028) and NUL: each line one engine
    // call that its start callout ends, or runs of starts where the pattern cannot take one.
    std::vector<std::string_view> all = folding;
    for (std::string_view piece :
         {"\\r", "\\n", "\\R", "\\X", "\\N", "\\v", "\\V", "\\H", "\\W", "\\D", "\\B", "\\A", "\\z",
          "\\Z", "\\G", "\\K", "\\Q", "\\E", "\\x{85}", "\\x{2028}", "\\0", "\\p{L}", "\\P{Ll}",
          "\\1", "(?|", "(?>", "(?!", "(?<=a)", "(?<!b)", "(*PRUNE)", "(*SKIP)", "(*THEN)",
          "(*COMMIT)", "(*F)", "(*ACCEPT)", "(*MARK:m)", "(*UTF)", "(*UCP)", "(*LIMIT_MATCH=5000)",
          "(*NO_START_OPT)", "(*NOTEMPTY)", "(*CR)", "(*ANYCRLF)", "(?x)", "#", "(?s)", "(?m)",
          "local", ".*", ".+?", ".{0,}", "(?C1)", "[\\r\\n]", "\\x00", "++",
          // Leading repeats of every kind, atomic and capturing groups,
          // quoting and blanks.
          "*+", "?+", "{1,}", "{2,}", "{0,}+", "\\w+", "[a-z]+", "[\\w.]+", "\\d+", ".+?",
          "(?>.+?)", "(?>\\w+)", "(?>\\w+?)", "(?U)", "(?U)(?>", "(?<n>", "(?'m'", "(?P<o>",
          "\\Q.\\E", "\\Q|", "(?x) ", " ", "|", "\\r"})
        all.push_back(piece);
    int tried = 0;
    for (std::uint32_t seed : {11u, 12u, 13u, 14u}) {
        tried += answers_as_the_engines_own_call(
            all,
            {"a", "A", "b", "=", " ", "x", "k", "\r", "\xC2\x85", "\xE2\x80\xA8",
             std::string_view("\0", 1), "local", "==", "\xE2\x84\xAA"},
            seed, 13000, true,
            {"(*LIMIT_DEPTH=3)", "(*LIMIT_MATCH=40)", "(*LIMIT_HEAP=1)", "(*LIMIT_MATCH=2)",
             "(*LIMIT_DEPTH=30)"});
    }
    EXPECT_GT(tried, 30'000);
    // Long lines of words apart by blanks, which random lines never are: the JIT's own call
    // fails a repeat at once at a place an earlier start's repeat failed from, so it gets through
    // starts that meet the engine's limit when tried in full.
    const std::string words = "== a " + repeated(std::string(60, 'y') + " ", 3300);
    const std::vector<std::pair<std::string, std::string>> shapes = {
        {"\\w+.*?==;$", words + "==; x"},
        {"\\w+\\s*.*?;$", words + "==; x"},
        {"[a-z]+.+?==$", words + "==; x"},
        {"\\w+.*?==;$", words + "==; x b==;"},
    };
    for (const auto& [query, line] : shapes) {
        for (const bool caseless : {false, true}) {
            auto matcher =
                LineMatcher::compile(pattern(query, caseless), MAX_COMPILED, 500, {.now = frozen});
            auto engine = ide_core::regex::Regex::try_compile(
                query, {.case_insensitive = caseless, .offset_limit = true});
            ASSERT_TRUE(matcher && engine);
            auto interpreted = ide_core::regex::Regex::try_compile(
                query, {.case_insensitive = caseless, .offset_limit = true, .jit = false});
            ASSERT_TRUE(interpreted);
            EXPECT_TRUE(
                answers_the_same(query, caseless, line, true, *matcher, *engine, *interpreted));
        }
    }
}

// Lines a developer types a pattern for ("ends in `;`"): PCRE2 tries such a pattern only at a
// line's start, so the line is one engine call with the engine's own match limit, and answers as
// without a budget, however long the line.
TEST(SearchMatch, APatternTriedOnlyAtALinesStartIsOneCall) {
    const std::string semicolons = repeated("a=1;", 25'000) + "x";
    const std::string minified =
        repeated("local v1=ZS.mirror.get(b,\"k1\");if v1 then kiv.util.call(v1,c.d) end;"
                 "for i=1,#t3 do s=s+t3[i] end;print(\"值7\");",
                 4000) +
        " x";
    for (const std::string& text : {semicolons, minified}) {
        for (const char* query : {"(.*);$", ".*[;)]$", ".*;$", ".*end$", ".*\\bdesc\\b.*\\d{6}",
                                  ".*?end\\(b\\)", "^(.*);$"}) {
            SCOPED_TRACE(query);
            for (const LineBudget& budget : {LineBudget{}}) {
                auto matcher = LineMatcher::compile(pattern(query), MAX_COMPILED, 500, budget);
                ASSERT_TRUE(matcher);
                const FileHits found = matcher->search(text + "\n" + text + ";", 0);
                EXPECT_FALSE(found.gave_up);
                const bool semicolon = std::string_view(query).find(';') != std::string_view::npos;
                EXPECT_EQ(hit_lines(found),
                          semicolon ? std::vector<std::uint64_t>{2} : std::vector<std::uint64_t>{});
            }
        }
    }
}

// A pattern PCRE2 may start at many places of a long line, where the engine gets through all of
// them at once but would redo its work over the rest of the line for the first start of every
// call (`.*` looking back for `==`): the line is one call under the default budget, and answers
// as without one.
TEST(SearchMatch, ALongLineTheEngineGetsThroughAtOnceIsOneCall) {
    const std::string minified =
        repeated("local v1=ZS.mirror.get(b,\"k1\");if v1 then kiv.util.call(v1,c.d) end;"
                 "for i=1,#t3 do s=s+t3[i] end;print(\"值7\");",
                 2500);
    const std::vector<MatchCase> cases = {
        {"no match", repeated("a=1;", 50'000) + "x\n", pattern("\\w+.*=="), {}},
        {"a match at the first start", "if a==b then " + minified + "\n", pattern("\\w+.*=="), {1}},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        auto matcher = LineMatcher::compile(
            c.query, MAX_COMPILED, c.cap,
            {.calling = [&](std::string_view, std::size_t, std::size_t) { ++calls; }});
        ASSERT_TRUE(matcher);
        for (auto method : {LineMatcher::Method::best, LineMatcher::Method::lines}) {
            const FileHits found = matcher->search(c.text, 0, method);
            EXPECT_EQ(hit_lines(found), c.lines);
            EXPECT_FALSE(found.gave_up);
        }
        // At most one call a line, by each way.
        EXPECT_LE(calls, 2);
    }
}

// Minified code on one line with `local`, `Local`, `LOCAL` and `nil` all along, not ending in
// `nil`.
std::string minified_words(std::size_t statements) {
    std::string out;
    for (std::size_t i = 1; i <= statements; ++i) {
        out += i % 3 == 0
                   ? fmt::format("local v{0}=zs.get(b,\"k{0}\");if v{0}~=nil then f(v{0}) end;", i)
               : i % 3 == 1 ? fmt::format("print(\"Local {}\");", i)
                            : fmt::format("LOCAL_CACHE[{}]=nil;", i);
    }
    return out + " end";
}

// Starts no match can come from are not tried in full: those whose previous character the
// pattern's leading repeat takes, after the start before them found nothing (the JIT passes over
// them itself, its callout behind the repeats), those after a start at the first place of the
// words a pattern of words and dots begins with (blanks, escaped punctuation and word boundaries
// after option settings, dots repeated without an upper bound), and those past the last place of
// the text every match needs: the callouts the engine reaches stay within a few a byte of the
// line. Each line answers as the engine's own call does.
TEST(SearchMatch, StartsNoMatchCanComeFromAreLeftUntried) {
    struct Case {
        std::string name;
        std::string line;
        std::string pattern;
        bool hit;
        // Whether no more than a few starts are tried in full.
        bool few;
        bool caseless = false;
    };
    const std::string words = "== a " + repeated(std::string(60, 'y') + " ", 3300);
    const std::string minified = minified_words(60);
    const std::vector<Case> cases = {
        // Behind a callout the JIT counts each place the second repeat gives back: the first start
        // meets the match limit there, and the runs of the plain pattern answer.
        {"one stretch of the leading repeat", repeated("a=1;", 2499) + "x", "\\S+=\\S+;$", false,
         false},
        {"a start after the stretch", repeated("a=1;", 2499) + "x b=2;", "\\S+=\\S+;$", true,
         false},
        {"a lazy repeat", repeated("a=1;", 2499) + "x", "\\S+?=\\S+;$", false, true},
        {"alternatives are tried at every start", std::string(100, 'a') + "bd", "\\w+c|bd", true,
         false},
        {"a word before dots", repeated("local v~=b;", 5000), "local.*==", false, true},
        {"a word before dots with a match",
         repeated("local v~=b;", 5000) + "==", "local.+?==", true, true},
        {"nothing after the last needed text", "== " + repeated("bc~=d;", 20'000),
         "\\w+.*==", false, true},
        // The JIT's own call fails the costly starts at once, having learnt from an earlier one
        // how they end, which it cannot behind a callout: the line answers as that call does.
        {"a costly start the engine passes over", words + "==; x", "\\w+.*?==;$", false, false},
        {"a word and a boundary", minified, "local\\b.*\\w(?=.*nil)$", false, true},
        {"case set at the start", minified, "(?-i)LOCAL.*[a-z](?=.*nil)\\Z", false, true, true},
        // The callout after the second repeat is reached at every place it gives back, after
        // each `=`.
        {"a word and a blank", minified, "local .*=.*nil$", false, false},
        {"the same, ignoring case", minified, "LOCAL .*=.*nil$", false, false, true},
        {"dots as {0,}", minified, "Local.{0,}(?=\\d)[^x]*(?=.*S)", false, true},
        {"escaped punctuation", minified, "(?i)local\\ v\\d.+?nil\\b x", false, true},
        {"words and dots with a match", minified + ";a=nil", "local .*=.*nil$", true, true},
        {"dots as {2,}?", minified, "\\bLOCAL_CACHE\\[.{2,}?\\]=nil end$", false, true},
        // The words must stand at their first place: the first `local` here is within a word.
        {"a boundary first", "xlocal " + minified, "\\blocal\\b.*==", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A clock that counts its readings: one at every callout reached, and two more.
        int readings = 0;
        LineBudget budget;
        budget.now = [&readings] {
            ++readings;
            return std::chrono::steady_clock::time_point{};
        };
        auto matcher =
            LineMatcher::compile(pattern(c.pattern, c.caseless), MAX_COMPILED, 500, budget);
        ASSERT_TRUE(matcher) << matcher.error();
        auto engine =
            ide_core::regex::Regex::try_compile(c.pattern, {.case_insensitive = c.caseless});
        ASSERT_TRUE(engine);
        ide_core::regex::Regex::Scanner scanner(*engine);
        const auto own = scanner.find(c.line, 0);
        ASSERT_TRUE(own);
        EXPECT_EQ(own->has_value(), c.hit);
        const FileHits found =
            matcher->search("x\n" + c.line + "\n", 0, LineMatcher::Method::lines);
        EXPECT_FALSE(found.gave_up);
        EXPECT_EQ(hit_lines(found),
                  c.hit ? std::vector<std::uint64_t>{2} : std::vector<std::uint64_t>{});
        if (c.few) {
            EXPECT_LT(readings, 2 * static_cast<int>(c.line.size()) + 64);
        }
    }
}

// Random patterns of words and dots, with option settings, escapes and word boundaries, on
// random lines holding the words in both cases: each line holds a hit exactly where the
// engine's own call finds a match, and never gives up.
TEST(SearchMatch, WordsBeforeDotsAnswerAsTheEnginesOwnCall) {
    const std::vector<std::string_view> openers = {"",      "",      "(?i)",  "(?-i)", "(?s)",
                                                   "(?^i)", "(?si)", "(?Ui)", "(?x)",  "(?-i:"};
    const std::vector<std::string_view> words = {"ab", "a", "B", " ", "\\b", "\\=", "\\ ", "b="};
    const std::vector<std::string_view> dots = {".*", ".+", ".*?", ".+?", ".{0,}", ".{2,}?"};
    const std::vector<std::string_view> tails = {"a",   "b",     "=",     "\\w",  "\\d", "$",
                                                 "\\b", "(?=a)", "(?!b)", "[^,]", "*",   "?",
                                                 "+",   "(?:",   ")",     "c",    "|"};
    const std::string_view letters = "aAbB=, 1c";
    std::uint32_t seed = 4711;
    const auto below = [&](std::uint32_t n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % n;
    };
    const auto pick = [&](const std::vector<std::string_view>& from) {
        return from[below(static_cast<std::uint32_t>(from.size()))];
    };
    for (int round = 0; round < 400; ++round) {
        std::string query(pick(openers));
        for (std::uint32_t k = 1 + below(3); k > 0; --k)
            query += pick(words);
        query += pick(dots);
        for (std::uint32_t k = below(4); k > 0; --k)
            query += pick(tails);
        const bool caseless = below(3) == 0;
        auto matcher = LineMatcher::compile(pattern(query, caseless), MAX_COMPILED, 500,
                                            {.now = stepping(std::chrono::milliseconds(1))});
        auto engine = ide_core::regex::Regex::try_compile(
            query, {.case_insensitive = caseless, .offset_limit = true});
        auto interpreted = ide_core::regex::Regex::try_compile(
            query, {.case_insensitive = caseless, .offset_limit = true, .jit = false});
        if (!matcher || !engine || !interpreted) continue;
        std::string line;
        const std::uint32_t length = 40 + below(400);
        for (std::uint32_t i = 0; i < length; ++i)
            line += letters[below(static_cast<std::uint32_t>(letters.size()))];
        ide_core::regex::Regex::Scanner scanner(*engine);
        const auto own = scanner.find(line, 0);
        if (!own) continue;
        SCOPED_TRACE(fmt::format("{}{} on {}", query, caseless ? " (ignore case)" : "", line));
        const FileHits found = matcher->search(line + "\n", 0, LineMatcher::Method::lines);
        EXPECT_FALSE(found.gave_up);
        EXPECT_EQ(found.hits.size(), own->has_value() ? 1u : 0u);
    }
}

// A clock of the test's own charges each engine call for the starts it covers and for the
// stretch of line from its first start to the line's end (where the first start runs its repeat
// to the end and back). A line whose one call would fit its allowance never gives up, however
// its time falls between the two; one whose call would not gives up.
TEST(SearchMatch, ALineWhoseOneCallFitsItsAllowanceNeverGivesUp) {
    // The byte every match needs stands at the end, so that every start is tried.
    const std::string line = repeated("x-", 20'000) + "y";
    const std::size_t starts = 20'000;
    struct Case {
        double starts_s;  // what all the line's starts take
        double stretch_s; // what the stretch of the whole line takes
        bool gives_up;
    };
    const std::vector<Case> cases = {
        {0.0, 0.95, false}, {0.3, 0.6, false}, {0.6, 0.3, false}, {0.9, 0.05, false},
        {0.05, 0.5, false}, {3.0, 0.1, true},  {0.1, 3.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("starts {} s, stretch {} s", c.starts_s, c.stretch_s));
        auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
        LineBudget budget;
        budget.now = [clock] { return *clock; };
        budget.calling = [clock, c, starts](std::string_view text, std::size_t from,
                                            std::size_t last) {
            const std::size_t to = std::min(last, text.size() - 1);
            const auto covered = static_cast<double>((to - from) / 2 + 1);
            const double stretch =
                static_cast<double>(text.size() - from) / static_cast<double>(text.size());
            *clock += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(c.starts_s * covered / static_cast<double>(starts) +
                                              c.stretch_s * stretch));
        };
        auto matcher = LineMatcher::compile(pattern("x\\d*y"), MAX_COMPILED, 500, budget);
        ASSERT_TRUE(matcher);
        const FileHits found = matcher->search(line + "\n", 0, LineMatcher::Method::lines);
        EXPECT_TRUE(found.hits.empty());
        EXPECT_EQ(found.gave_up.has_value(), c.gives_up);
    }
}

// Without a clock of the caller's own, the watch thread ends a line's one call: once the line has
// had its allowance of the searching thread's CPU time, and where the search's flag is up. Each of
// the line's starts runs to its end, and there are 200,000 of them.
TEST(SearchMatch, TheWatchEndsALinesCallAtItsAllowanceOrOnTheSearchsFlag) {
    const std::string text = std::string(200'000, 'a') + "\n";
    auto matcher = LineMatcher::compile(pattern("(?=a*\\d)"), MAX_COMPILED, 500,
                                        {.time = std::chrono::milliseconds(50)});
    ASSERT_TRUE(matcher);
    ASSERT_TRUE(matcher->stops_part_way());
    const FileHits found = matcher->search(text, 0, LineMatcher::Method::lines);
    ASSERT_TRUE(found.gave_up);
    EXPECT_EQ(found.gave_up->first.reason, "line work limit exceeded (0.05 s)");
    EXPECT_GE(found.charged, std::chrono::milliseconds(50));

    auto patient = LineMatcher::compile(pattern("(?=a*\\d)"), MAX_COMPILED, 500,
                                        {.time = std::chrono::hours(1)});
    ASSERT_TRUE(patient);
    const std::atomic<bool> halt = true;
    const FileHits halted =
        patient->search(text, 0, LineMatcher::Method::lines, {}, {.halt = &halt});
    EXPECT_FALSE(halted.gave_up);
    EXPECT_EQ(halted.stopped, std::optional<std::uint64_t>(0));
}

// The search's bounds end a line part way, by the engine's own hook: its time limit (except on the
// first line the search takes, which only its allowance ends) and a raised flag. The search then
// stops before that line, with the hits before it, and without giving up.
TEST(SearchMatch, TheSearchsBoundsEndALineWithinItsWork) {
    const std::string text = "a1\n" + std::string(20'000, 'a') + "\n";
    std::atomic<bool> raised = true;
    struct Case {
        std::string name;
        std::uint64_t skip;
        bool halt;
        std::vector<std::uint64_t> lines;
        std::optional<std::uint64_t> stopped;
        bool gives_up;
    };
    const std::vector<Case> cases = {
        {"time limit", 0, false, {1}, 1, false},
        {"raised flag", 0, true, {}, 0, false},
        {"the first line taken is spared the time limit", 1, false, {}, {}, true},
    };
    for (const char* query : {"(?:a|b)*\\d"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}: {}", query, c.name));
            // Each reading of the clock 1 ms on; the time limit 50 ms after the search began.
            const auto clock = stepping(std::chrono::milliseconds(1));
            auto matcher =
                LineMatcher::compile(pattern(query), MAX_COMPILED, 500,
                                     {.time = std::chrono::milliseconds(200), .now = clock});
            ASSERT_TRUE(matcher);
            const SearchBounds bounds{.until = clock() + std::chrono::milliseconds(50),
                                      .halt = c.halt ? &raised : nullptr};
            ASSERT_TRUE(matcher->stops_part_way());
            for (auto method : {LineMatcher::Method::best, LineMatcher::Method::lines}) {
                const FileHits found = matcher->search(text, c.skip, method, {}, bounds);
                EXPECT_EQ(hit_lines(found), c.lines);
                EXPECT_EQ(found.stopped, c.stopped);
                EXPECT_EQ(found.gave_up.has_value(), c.gives_up);
                if (found.gave_up) {
                    EXPECT_EQ(found.gave_up->first.reason, "line work limit exceeded (0.2 s)");
                }
            }
        }
    }
}

// Backtracking verbs are matched by the interpreter, whose answers the JIT does not give for
// some of them.
TEST(SearchMatch, BacktrackingVerbsFindWhatTheInterpreterFinds) {
    const std::string text = "local s = 'aab'\nlocal t = 'ab'\nlocal u = 'aa'\n";
    for (const char* query : {"a+?(*PRUNE)b", "a+?(*PRUNE:N)b", "a+?(*THEN:N)b", "a+?b"}) {
        SCOPED_TRACE(query);
        auto matcher = LineMatcher::compile(pattern(query), MAX_COMPILED, 500);
        ASSERT_TRUE(matcher);
        for (auto method : {LineMatcher::Method::best, LineMatcher::Method::lines}) {
            EXPECT_EQ(hit_lines(matcher->search(text, 0, method)),
                      (std::vector<std::uint64_t>{1, 2}));
        }
    }
}

// The search asks before lines, never before the first it takes, and stops where told, with
// the hits of the lines before; asked the same way, every way asks about the same places.
TEST(SearchMatch, TheSearchAsksBetweenLinesAndStopsWhereTold) {
    const std::string text = "hit 1\nmiss\nhit 3\nhit 4\nmiss\nhit 6\n";
    for (const SearchQuery& query :
         {literal("hit"), pattern("hit \\d"), pattern("(?<!x)hit"), literal("HIT", true)}) {
        SCOPED_TRACE(query.text);
        auto matcher = LineMatcher::compile(query, MAX_COMPILED, 500);
        ASSERT_TRUE(matcher);
        std::vector<std::uint64_t> asked;
        const FileHits stopped =
            matcher->search(text, 0, LineMatcher::Method::best, [&](std::uint64_t line) {
                asked.push_back(line);
                return line >= 3;
            });
        EXPECT_EQ(hit_lines(stopped), (std::vector<std::uint64_t>{1, 3}));
        EXPECT_EQ(stopped.stopped, 3u);
        ASSERT_FALSE(asked.empty());
        EXPECT_GT(asked.front(), 0u);
        EXPECT_EQ(asked.back(), 3u);
        // From a cursor line, that line is not asked about.
        asked.clear();
        const FileHits resumed =
            matcher->search(text, 2, LineMatcher::Method::best, [&](std::uint64_t line) {
                asked.push_back(line);
                return false;
            });
        EXPECT_EQ(hit_lines(resumed), (std::vector<std::uint64_t>{3, 4, 6}));
        EXPECT_FALSE(resumed.stopped);
        EXPECT_TRUE(std::find(asked.begin(), asked.end(), 2u) == asked.end());
    }
}

TEST(SearchMatch, BytesAreScreenedForWhatEveryHitHolds) {
    struct Screen {
        SearchQuery query;
        std::string bytes;
        bool screens;
        bool may_hold;
    };
    const std::vector<Screen> screens = {
        {literal("needle"), "hay needle hay", true, true},
        {literal("needle"), "hay NEEDLE hay", true, false},
        {literal("needle", true), "hay NEEDLE hay", true, true},
        {literal("needle", true), "hay nedle hay", true, false},
        // k and s have non-ASCII other cases: the screen looks for the rest.
        {literal("kelvin", true),
         "\xE2\x84\xAA"
         "ELVIN",
         true, true},
        {literal("sk", true), "anything", false, true},
        {pattern("zq_absent_\\d+_needle"), "zq_absent_12_needle", true, true},
        {pattern("zq_absent_\\d+_needle"), "zq_absent", true, false},
        {pattern("zq_absent_\\d+_needle", true), "ZQ_AB", true, true},
        {pattern("a|b"), "c", false, true},
        // Not ASCII: nothing to look for in bytes of another encoding.
        {literal("\xE4\xBD\xA0\xE5\xA5\xBD"), "x", false, true},
        // GBK trail bytes look like ASCII: a candidate only, confirmed on the decoded text.
        {literal("A@"),
         "\x81"
         "A@",
         true, true},
    };
    for (const Screen& s : screens) {
        SCOPED_TRACE(s.query.text + " in " + s.bytes);
        auto matcher = LineMatcher::compile(s.query, MAX_COMPILED, 500);
        ASSERT_TRUE(matcher);
        EXPECT_EQ(matcher->screens_bytes(), s.screens);
        EXPECT_EQ(matcher->may_hold(s.bytes), s.may_hold);
    }
}

// The caseless screen leaves out k and s only: no other ASCII letter has a non-ASCII case the
// engine folds to it.
TEST(SearchMatch, OnlyKAndSFoldToCharactersBeyondAscii) {
    std::string beyond;
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        ide_core::unicode::append_utf8(beyond, cp);
    }
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        SCOPED_TRACE(std::string(1, letter));
        auto re =
            ide_core::regex::Regex::compile(std::string(1, letter), {.case_insensitive = true});
        ASSERT_TRUE(re);
        std::vector<std::string> found;
        for (const auto& m : re->find_all(beyond))
            found.push_back(beyond.substr(m.start, m.end - m.start));
        const std::vector<std::string> expected =
            letter == 'k'   ? std::vector<std::string>{"\xE2\x84\xAA"}
            : letter == 's' ? std::vector<std::string>{"\xC5\xBF"}
                            : std::vector<std::string>{};
        EXPECT_EQ(found, expected);
    }
}

TEST(SearchMatch, ByteFinderFindsEveryPlace) {
    // Needles at every offset around the sixteen-byte steps, and near misses.
    for (std::size_t at = 0; at < 40; ++at) {
        std::string hay(48, 'x');
        hay.replace(at, 3, "zqA");
        SCOPED_TRACE(at);
        EXPECT_EQ(ByteFinder("zqA", false).find(hay), at);
        EXPECT_EQ(ByteFinder("zqa", true).find(hay), at);
        EXPECT_EQ(ByteFinder("zqa", false).find(hay), std::string::npos);
        EXPECT_EQ(ByteFinder("zqA", false).find(hay, at + 1), std::string::npos);
    }
    EXPECT_EQ(ByteFinder("ab", false).find("a"), std::string::npos);
    EXPECT_EQ(ByteFinder("b", false).find("abab", 2), 3u);
    // Caseless folds ASCII letters only.
    EXPECT_EQ(ByteFinder("a@", true).find("A`"), std::string::npos);
    EXPECT_EQ(ByteFinder("a@", true).find("A@"), 0u);
}

} // namespace
} // namespace ide_mcp
