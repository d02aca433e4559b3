/*
 * Checks the regex layer through its public interface, mostly as tables of pattern, subject and
 * expected byte span that one loop per test runs through. Patterns that should compile go through
 * a shared helper, and matches are reduced to start and end offsets before they are compared.
 * Plain finds, walks and replacements come first, then what happens when the engine gives up, then
 * Scanner with its limits and early stops, and last the functions that judge a pattern from its
 * text alone. Several tests run the same search by two routes and require equal answers. The tests
 * share no mutable state, so their order does not matter.
 */
#include "ide-core/regex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using ide_core::regex::Match;
using ide_core::regex::MATCH_LIMIT;
using ide_core::regex::Options;
using ide_core::regex::Regex;
using Span = std::pair<std::size_t, std::size_t>;

// For patterns that are expected to compile; tests of refusals call `compile` or `try_compile`
// themselves. The streamed `re.error()` is evaluated only when the expectation fails, so a
// successful result is never asked for its error.
Regex compiled(std::string_view pattern, Options options = {}) {
    auto re = Regex::compile(pattern, options);
    EXPECT_TRUE(re) << pattern << ": " << re.error().display();
    return std::move(*re);
}

// Drops the groups and keeps the byte offsets, so that a list of matches can be compared with
// literal pairs; Match itself declares no equality.
std::vector<Span> spans(const std::vector<Match>& matches) {
    std::vector<Span> out;
    for (const Match& m : matches)
        out.emplace_back(m.start, m.end);
    return out;
}

// One search from byte 0. `expected` holds byte offsets, not character counts, and nullopt stands
// for no match.
struct FirstMatchCase {
    const char* what;
    std::string pattern;
    Options options;
    std::string subject;
    std::optional<Span> expected;
};

TEST(Regex, FirstMatch) {
    // Spans count UTF-8 bytes. In the first case `abc` fills bytes 0 to 2, the two Arabic-Indic
    // digits take two bytes each and the full-width digit three, so the match is 3 to 3+2+2+3 =
    // 10. The braces after a pattern set Options by position: `{false, true}` is case-sensitive
    // and multiline, so reordering the first fields of Options would silently change these cases.
    const FirstMatchCase cases[] = {
        {"\\d takes Arabic-Indic and full-width digits",
         "\\d+",
         {},
         "abc\u0663\u0664\uFF15x",
         Span{3, 10}},
        {"\\s takes the ideographic space", "a\\s+b", {}, "a\u3000b", Span{0, 5}},
        {"\\w takes Han letters", "\\w+", {}, "\u540D\u5B57_1 x", Span{0, 8}},
        {"\\b sees a non-ASCII letter as part of the word",
         "\\bber",
         {},
         "\u00FCber",
         std::nullopt},
        {"\\b at a real word start", "\\bber", {}, "\u00FC ber", Span{3, 6}},
        {"$ ends only at the very end", "a$", {}, "a\n", std::nullopt},
        {"$ at the end", "a$", {}, "xa", Span{1, 2}},
        {"$ before a newline in multiline mode", "a$", {false, true}, "a\n", Span{0, 1}},
        {"inline (?m)", "(?m)^b$", {}, "a\nb\nc", Span{2, 3}},
        {"^ without multiline is the subject start", "^b", {}, "a\nb", std::nullopt},
        {"case-insensitive option on Greek",
         "\u03B4\u03AD",
         {true, false},
         "x\u0394\u0388",
         Span{1, 5}},
        {"inline (?i) on Latin-1", "(?i)\u00E4rger", {}, "\u00C4RGER", Span{0, 6}},
        {"case matters by default", "abc", {}, "ABC", std::nullopt},
        {"a dot is one character", "^.$", {}, "\u4E2D", Span{0, 3}},
        {"invalid UTF-8 subject is no match",
         "a",
         {},
         "\xFF"
         "a",
         std::nullopt},
        {"lookbehind", "(?<=\u4E2D)x", {}, "ax\u4E2Dx", Span{5, 6}},
    };
    for (const auto& c : cases) {
        const Regex re = compiled(c.pattern, c.options);
        const auto m = re.find_at(c.subject, 0);
        std::optional<Span> got;
        // Start and end are copied into an optional pair, so that a missing match and a wrong span
        // are both caught by one comparison.
        if (m) got = Span{m->start, m->end};
        EXPECT_EQ(got, c.expected) << c.what;
        // `is_match` has to agree with `find_at` from byte 0, including on the invalid subject,
        // where both report nothing.
        EXPECT_EQ(re.is_match(c.subject), c.expected.has_value()) << c.what;
    }
}

// Like FirstMatchCase, but the search begins at byte `start`, while expected offsets still count
// from the beginning of the subject.
struct FindAtCase {
    const char* what;
    std::string pattern;
    Options options;
    std::string subject;
    std::size_t start;
    std::optional<Span> expected;
};

TEST(Regex, FindAtSeesTheTextBeforeTheOffset) {
    // The whole subject is passed along with an offset rather than a cut-off tail, which is what
    // these cases depend on: in `ab` searched from 1, `\b` sees the `a` at byte 0 and refuses to
    // match, where a tail of just `b` would match. In the last case byte 1 lies inside a
    // three-byte character, so the search moves on to byte 3 and finds 3 to 6. An offset past the
    // end gives no match even for the empty pattern.
    const FindAtCase cases[] = {
        {"^ right after a newline", "(?m)^b", {}, "ab\nb", 3, Span{3, 4}},
        {"^ is not in the middle of a line", "(?m)^b", {}, "ab\nb", 1, Span{3, 4}},
        {"^ without multiline never matches past 0", "^b", {}, "ab\nb", 1, std::nullopt},
        {"\\b sees the letter before the offset", "\\bb", {}, "ab", 1, std::nullopt},
        {"lookbehind sees the text before the offset", "(?<=a)b", {}, "ab", 1, Span{1, 2}},
        {"offset at the end", "$", {}, "ab", 2, Span{2, 2}},
        {"offset past the end", "", {}, "ab", 3, std::nullopt},
        {"offset inside a character moves to the next one",
         "\\w",
         {},
         "\u4E2D\u6587",
         1,
         Span{3, 6}},
    };
    for (const auto& c : cases) {
        const auto m = compiled(c.pattern, c.options).find_at(c.subject, c.start);
        std::optional<Span> got;
        if (m) got = Span{m->start, m->end};
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// Has no Options field: a case that needs one sets it inline, as with `(?m)`.
struct FindAllCase {
    const char* what;
    std::string pattern;
    std::string subject;
    std::vector<Span> expected;
};

TEST(Regex, FindAll) {
    // For `a*` on `baaab`, the search matches empty at 0, steps one character to 1 and takes 1 to
    // 4. The empty match at 4 is left out because it touches the match just found, and the walk
    // ends with the empty match at 5, the end of the subject. In `aaaaa`, `aa` leaves the fifth
    // letter over, since matches may not overlap.
    const FindAllCase cases[] = {
        {"non-overlapping", "aa", "aaaaa", {{0, 2}, {2, 4}}},
        {"empty matches step over whole CJK characters",
         "x*",
         "\u65E5\u672C",
         {{0, 0}, {3, 3}, {6, 6}}},
        {"no empty match right after a match", "a*", "baaab", {{0, 0}, {1, 4}, {5, 5}}},
        {"one per Han character", "\\p{Han}", "\u65E5a\u672C\u8A9E", {{0, 3}, {4, 7}, {7, 10}}},
        {"multiline anchors", "(?m)^\\w", "ab\ncd\n\u00E9f", {{0, 1}, {3, 4}, {6, 8}}},
        {"nothing", "z", "abc", {}},
        {"empty subject", "", "", {{0, 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spans(compiled(c.pattern).find_all(c.subject)), c.expected) << c.what;
    }
}

// The caller's function decides where the next search begins, so a restart may fall inside the
// match just reported, which `find_all` does not allow.
TEST(Regex, ForEachFromRestartsWhereTheCallerSays) {
    struct Case {
        const char* what;
        const char* pattern;
        std::string subject;
        // How far after a match's start the next search begins; 0 stops.
        std::size_t step;
        std::vector<Span> expected;
    };
    // With step 1 on `1,2,3`, the first match is 0 to 1 and the search resumes at 1, finding `,2`
    // at 1 to 3. It then resumes at 2, inside that match, and finds `,3` at 3 to 5. For `éé`,
    // resuming at byte 1 lands inside the first letter, so the next match starts at 2.
    const Case cases[] = {
        // Restarting inside the previous match sees its consumed delimiter again.
        {"value end", "(?:^|,)[0-9]", "1,2,3", 1, {{0, 1}, {1, 3}, {3, 5}}},
        {"stop after the first", "[0-9]", "1,2,3", 0, {{0, 1}}},
        {"multi-byte restart moves to the next character", "é", "éé", 1, {{0, 2}, {2, 4}}},
        {"invalid UTF-8 is no match", "a", std::string("a\xff"), 1, {}},
        {"no match", "z", "abc", 1, {}},
    };
    for (const auto& c : cases) {
        const Regex re = compiled(c.pattern);
        std::vector<Span> got;
        re.for_each_from(c.subject, 0, [&](const Match& m) -> std::optional<std::size_t> {
            got.emplace_back(m.start, m.end);
            // Step 0 needs its own return: nullopt is how a caller asks to stop, and this case is
            // meant to test that, not the rule about a position that fails to advance.
            if (c.step == 0) return std::nullopt;
            return m.start + c.step;
        });
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // A position that does not move on ends the walk instead of looping.
    const Regex re = compiled("a");
    int calls = 0;
    re.for_each_from("aaa", 0, [&](const Match& m) -> std::optional<std::size_t> {
        ++calls;
        // The match starts at 0 and the search began at 0, so the returned position is not after
        // the current start.
        return m.start;
    });
    // The subject holds three matches, so a walk that moved on by itself would count 3 here, and
    // one that accepted the position would not end.
    EXPECT_EQ(calls, 1);
}

TEST(Regex, GroupsAndNames) {
    // Capturing groups are numbered by their opening parenthesis, whether spelled `(?P<name>` or
    // `(?<name>`. The `(?:` around the day takes no number, so `day` is group 3 and the count is
    // 3.
    const Regex re = compiled("(?P<year>\\d{4})-(?P<month>\\d\\d)(?:-(?<day>\\d\\d))?");
    EXPECT_EQ(re.group_count(), 3u);
    EXPECT_EQ(re.group_index("year"), 1u);
    EXPECT_EQ(re.group_index("month"), 2u);
    EXPECT_EQ(re.group_index("day"), 3u);
    EXPECT_EQ(re.group_index("hour"), std::nullopt);

    const std::string subject = "on 2024-06 at";
    const auto m = re.find_at(subject, 0);
    ASSERT_TRUE(m);
    // The vector has an entry for group 0 and for each capturing group, even a trailing one that
    // took no part, so an index up to `group_count()` is in range.
    ASSERT_EQ(m->groups.size(), 4u);
    EXPECT_EQ(m->group(subject, 0), "2024-06");
    EXPECT_EQ(m->group(subject, 1), "2024");
    EXPECT_EQ(m->group(subject, 2), "06");
    // Group 3 exists but took no part, while group 4 lies past the last one; `group` answers
    // nullopt for both, so a caller cannot tell the two apart by it.
    EXPECT_EQ(m->group(subject, 3), std::nullopt);
    EXPECT_EQ(m->group(subject, 4), std::nullopt);
}

struct ReplaceCase {
    const char* what;
    std::string pattern;
    std::string subject;
    std::string replacement;
    std::string expected;
};

TEST(Regex, ReplaceAll) {
    // In `[$h_x][$h]` the first name is read as `h_x`, the longest word run, which no group has,
    // so the result is `[][ab]`; braces are the way to end a name early, as in `${1}1`. The empty
    // pattern matches at bytes 0, 3 and 6 of the two Han characters, which puts three dashes
    // around them and none inside a character. A dollar that begins no complete reference is
    // copied as it stands.
    const ReplaceCase cases[] = {
        {"numbered, braced name and $$", "(\\w+)@(?P<host>\\w+)", "me@home you@\u90E8",
         "$1 at ${host}$$", "me at home$ you at \u90E8$"},
        {"$name takes the longest word run", "(?P<h>\\w+)", "ab", "[$h_x][$h]", "[][ab]"},
        {"${1} ends at the brace", "(a)", "a", "${1}1", "a1"},
        {"$1x names group 1x, which does not exist", "(a)", "a", "$1x", ""},
        {"unknown group is empty", "(a)", "a", "<$7${nope}>", "<>"},
        {"group that did not take part is empty", "(a)|(b)", "ab", "[$1|$2]", "[a|][|b]"},
        {"lone and unclosed dollars stay", "a", "a", "$ ${x $-", "$ ${x $-"},
        {"empty matches between CJK characters", "", "\u4E2D\u6587", "-", "-\u4E2D-\u6587-"},
        {"no match keeps the subject", "z", "abc", "$0", "abc"},
        {"$0 is the whole match", "b+", "abbc", "<$0>", "a<bb>c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compiled(c.pattern).replace_all(c.subject, c.replacement), c.expected) << c.what;
    }
}

TEST(Regex, RunawayBacktrackingIsNoMatch) {
    // The final `b` makes `$` fail after the run of letters. `(a+)+` can split thirty letters in
    // 2^29 ways, over 500 million, far more than the limit of 10,000,000 allows to be tried.
    const std::string subject = std::string(30, 'a') + "b";
    // `(?:a|a)*$` could match empty at byte 31, the very end. Giving up at an early start ends the
    // whole search, so that later start is not reached and the answer is still no match.
    for (const char* pattern : {"(a+)+$", "(?:a|a)*$", "(a*)*\\d"}) {
        const Regex re = compiled(pattern);
        EXPECT_FALSE(re.is_match(subject)) << pattern;
        EXPECT_TRUE(re.find_all(subject).empty()) << pattern;
        // With no match to replace, the subject comes back unchanged rather than empty or partly
        // rewritten.
        EXPECT_EQ(re.replace_all(subject, "x"), subject) << pattern;
    }
}

TEST(Regex, AnAttemptTheEngineGaveUpOnIsToldApartFromNoMatch) {
    // `match` and `gave_up` are both empty for a plain miss; no case sets both, because a search
    // that gave up has no match to report.
    struct Case {
        const char* what;
        const char* pattern;
        std::string subject;
        std::optional<Span> match;
        std::optional<std::string> gave_up;
    };
    const std::string runaway = std::string(40, 'a') + "!";
    const Case cases[] = {
        {"a match", "a+!$", runaway, Span{0, 41}, std::nullopt},
        {"no match", "b", runaway, std::nullopt, std::nullopt},
        {"invalid UTF-8 subject is no match", "a",
         "\xFF"
         "a",
         std::nullopt, std::nullopt},
        {"runaway backtracking names the limit", "(a+)+$", runaway, std::nullopt,
         "match limit exceeded (match limit 10000000)"},
    };
    for (const auto& c : cases) {
        const Regex re = compiled(c.pattern);
        // Three outcomes are nested here: an error when the engine gave up, an empty optional when
        // it finished without a match, and otherwise the match. The outer level has to be tested
        // first, since `*found` may be read only when there is no error.
        const auto found = re.try_find_at(c.subject, 0);
        std::optional<std::string> gave_up;
        std::optional<Span> match;
        if (!found)
            gave_up = found.error().reason;
        else if (*found)
            match = Span{(*found)->start, (*found)->end};
        EXPECT_EQ(match, c.match) << c.what;
        EXPECT_EQ(gave_up, c.gave_up) << c.what;

        std::optional<Span> walked;
        // The walk has to report the same outcome as the single find. Its callback stops after the
        // first match, and is not called at all when the engine gives up, so `walked` then stays
        // empty and the reason arrives as the return value.
        const auto stopped =
            re.for_each_from(c.subject, 0, [&](const Match& m) -> std::optional<std::size_t> {
                walked = Span{m.start, m.end};
                return std::nullopt;
            });
        EXPECT_EQ(walked, c.match) << c.what;
        EXPECT_EQ(stopped ? std::optional(stopped->reason) : std::nullopt, c.gave_up) << c.what;
        // The plain forms keep reading it as no match.
        EXPECT_EQ(re.is_match(c.subject), c.match.has_value()) << c.what;
    }
}

TEST(Regex, RefusalsInPcre2sOwnTermsAndTheCompiledSize) {
    struct Case {
        const char* pattern;
        std::string message;
        std::size_t offset;
    };
    // The offset is where the engine stopped reading, not where the faulty item begins: for `a\Cb`
    // it is 3, just after `\C`, and for the lone parenthesis it is 1, the length of the pattern.
    const Case cases[] = {
        {"(", "missing closing parenthesis", 1},
        {"a\\Cb", "using \\C is disabled by the application", 3},
        {"a{2,1}", "numbers out of order in {} quantifier", 5},
    };
    for (const auto& c : cases) {
        auto re = Regex::try_compile(c.pattern);
        ASSERT_FALSE(re) << c.pattern;
        EXPECT_EQ(re.error().message, c.message) << c.pattern;
        EXPECT_EQ(re.error().offset, c.offset) << c.pattern;
    }
    const std::size_t short_size = compiled("abc").compiled_size();
    EXPECT_GT(short_size, 0u);
    // The long pattern has 197 more literal characters than `abc`. The margin of 150 checks that
    // the size grows with the pattern without fixing PCRE2's exact layout.
    EXPECT_GT(compiled(std::string(200, 'q')).compiled_size(), short_size + 150);
}

TEST(Regex, LongSubjectsStayWithinTheLimits) {
    // Deep but linear backtracking state must not be mistaken for a runaway match.
    std::string subject;
    // Builds 200,000 bytes, to which the closing `a` adds one more.
    for (int i = 0; i < 100000; ++i)
        subject += "bc";
    subject += "a";
    // In the first pattern the group repeats 100,000 times and then also takes the final `a`; the
    // `a$` after it fails at the end, and giving back one repeat lets it match. The work grows
    // with the length of the subject, not exponentially, so the match must succeed and reach the
    // last byte.
    for (const char* pattern : {"^(a|bc)*a$", "^(?:\\w|b(c))*$"}) {
        const auto m = compiled(pattern).find_at(subject, 0);
        ASSERT_TRUE(m) << pattern;
        EXPECT_EQ(m->end, subject.size()) << pattern;
    }
}

TEST(Regex, BadPatternIsInvalidInput) {
    // The refusals come from different sources: broken syntax, a group name that begins with a
    // digit, `\C`, which PCRE2 knows but is disabled here, and a pattern that is not valid UTF-8.
    // Each must surface as the same error kind, with an offset in its message.
    for (const char* pattern : {"(", "a[b", "(?P<1x>a)", "a{2,1}", "\\C", "\xFF"}) {
        auto re = Regex::compile(pattern);
        ASSERT_FALSE(re) << pattern;
        EXPECT_EQ(re.error().kind, ide_core::ErrorKind::InvalidInput) << pattern;
        EXPECT_NE(re.error().message.find("at offset"), std::string::npos) << re.error().message;
    }
    auto re = Regex::compile("ab(");
    ASSERT_FALSE(re);
    EXPECT_EQ(re.error().message,
              "invalid regular expression at offset 3: missing closing parenthesis");
}

TEST(Regex, CopiesShareOneCompiledPatternAcrossThreads) {
    const Regex original = compiled("(?P<w>\\w+)");
    const Regex copy = original; // NOLINT(performance-unnecessary-copy-initialization)
    // Compares addresses, not text: the copy must refer to the very same pattern string, which
    // shows that copying a Regex does not compile or duplicate anything.
    EXPECT_EQ(&copy.pattern(), &original.pattern());
    std::string subject;
    for (int i = 0; i < 200; ++i)
        subject += "\u8BCD" + std::to_string(i) + " ";
    std::vector<std::thread> threads;
    // Sized before the threads start, so the elements do not move, and each thread writes an
    // element of its own; that is why no lock is needed.
    std::vector<std::size_t> counts(4);
    for (std::size_t t = 0; t < counts.size(); ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run. Odd
        // threads use the copy and even ones the original, so both handles match at the same time.
        threads.emplace_back(
            [&, t] { counts[t] = (t % 2 ? copy : original).find_all(subject).size(); });
    }
    // The counts may be read only after the joins, which make the threads' writes visible here.
    // Each of the 200 words is a Han character with its digits, which `\w+` takes as one match.
    for (auto& th : threads)
        th.join();
    for (std::size_t count : counts)
        EXPECT_EQ(count, 200u);
}

} // namespace

namespace {

TEST(Regex, ScannerReusesItsMatchDataAndTellsAGiveUp) {
    const Regex re = compiled("b+");
    // One scanner serves three finds, over two subjects and with a start that goes back to 0, so
    // nothing of an earlier match may leak into a later one: the second find has to report none
    // although the first left offsets behind.
    Regex::Scanner scanner(re);
    EXPECT_EQ(scanner.find("abbc", 0).value(), (std::optional<Span>{{1, 3}}));
    EXPECT_EQ(scanner.find("abbc", 3).value(), std::nullopt);
    EXPECT_EQ(scanner.find("xb", 0).value(), (std::optional<Span>{{1, 2}}));
    // The Regex here is a temporary that is gone after this statement. The scanner holds its own
    // shared pointer to the compiled pattern, so it may outlive the Regex it was made from.
    Regex::Scanner runaway(compiled("(a+)+$"));
    auto gave_up = runaway.find(std::string(40, 'a') + "!", 0);
    ASSERT_FALSE(gave_up);
    EXPECT_EQ(gave_up.error().reason, "match limit exceeded (match limit 10000000)");
    EXPECT_EQ(compiled("a*").min_length(), 0u);
    EXPECT_EQ(compiled("ab+c").min_length(), 3u);
    // The closing `(` is a literal that each match must contain, whereas `a|b` has no byte common
    // to both branches and so records none.
    EXPECT_EQ(compiled("(\\w+\\.)+\\w+\\(").required_byte(), '(');
    EXPECT_EQ(compiled("a|b").required_byte(), std::nullopt);
}

// A scanner's own limits: a lower match limit for one find, and with `offset_limit`, the last
// start position it tries; the regex's defaults stay for everyone else.
TEST(Regex, AScannersBoundsHoldForOneFind) {
    const Regex runaway = compiled("(a+)+!", {.offset_limit = true});
    Regex::Scanner scanner(runaway);
    const std::string subject = std::string(12, 'a') + " !";
    // Twelve letters can be split by `(a+)+` in 2^11 = 2048 ways, none followed by `!` because a
    // space comes between. That is well over a limit of 50 and well under the default, so the same
    // search gives up here and finishes without a match below.
    auto small = scanner.find(subject, 0, {.match_limit = 50, .last_start = std::nullopt});
    ASSERT_FALSE(small);
    EXPECT_TRUE(small.error().match_limit);
    // The text still shows 10000000 although this find ran with 50, so a caller that wants to
    // raise the limit and retry has to go by the `match_limit` flag and its own bound, not by the
    // number in the reason.
    EXPECT_EQ(small.error().reason, "match limit exceeded (match limit 10000000)");
    EXPECT_EQ(scanner.find(subject, 0).value(), std::nullopt);
    EXPECT_FALSE(compiled("(a+)+$").is_match(std::string(40, 'a') + "!"));

    const Regex b = compiled("b", {.offset_limit = true});
    Regex::Scanner starts(b);
    // The bound is inclusive and applies to where a match starts: the `b` is at byte 2, so a last
    // start of 1 excludes it and 2 admits it.
    EXPECT_EQ(starts.find("aab", 0, {.match_limit = 100, .last_start = 1}).value(), std::nullopt);
    EXPECT_EQ(starts.find("aab", 0, {.match_limit = 100, .last_start = 2}).value(),
              (std::optional<Span>{{2, 3}}));
    // A later find without bounds tries every start again.
    EXPECT_EQ(starts.find("aab", 0).value(), (std::optional<Span>{{2, 3}}));
}

// A pattern compiled with a callout at its start is wrapped where its text allows, keeping its
// groups; a Stop ends a find at the next start the engine tries once its flag is raised or its
// clock reaches its time, and a find without one answers as ever.
TEST(Regex, AStartCalloutEndsAFindPartWay) {
    // Each pattern comes with whether it can be wrapped. They include leading `(*...)` items,
    // which must stay in front, and endings such as an open `\Q` or a `#` comment, which would
    // swallow text put after the pattern.
    const std::vector<std::pair<std::string, bool>> wraps = {
        {"a|b", true},
        {"(*UTF)(*LIMIT_MATCH=1000)(?<n>a)|b", true},
        {"(*NO_START_OPT)a+?(*PRUNE)b", true},
        // Quoted to its end, or commented out: the callout goes in front.
        {"a\\Qb", true},
        {"(?x)a#c", true},
    };
    for (const auto& [pattern, wrapped] : wraps) {
        SCOPED_TRACE(pattern);
        const Regex re = compiled(pattern, {.start_callout = true});
        EXPECT_EQ(re.stops_part_way(), wrapped);
        // Wrapping must not add a capturing group, or group numbers and back references would
        // shift for callers.
        EXPECT_EQ(re.group_count(), compiled(pattern).group_count());
        Regex::Scanner scanner(re);
        // With neither flag nor clock set there is nothing to end the find, so the callouts run
        // and the answer must equal that of the plain pattern.
        const Regex::Scanner::Stop none{};
        const Regex plain = compiled(pattern);
        Regex::Scanner plain_scanner(plain);
        EXPECT_EQ(scanner
                      .find("xab", 0,
                            {.match_limit = MATCH_LIMIT, .last_start = std::nullopt, .stop = &none})
                      .value(),
                  plain_scanner.find("xab", 0).value());
    }

    const Regex costly = compiled("(a+)+b", {.start_callout = true});
    Regex::Scanner scanner(costly);
    // No run of letters is directly followed by `b`, because a semicolon stands before it. An
    // undisturbed search therefore tries its starts and finds nothing, which leaves room to stop
    // it part way.
    const std::string subject = "aaaa;aaaa;aaaa;aaaa;b";
    // Raised before the find begins, so the first callout the engine reaches already ends it; no
    // second thread or timing is involved.
    std::atomic<bool> raised = true;
    const Regex::Scanner::Stop flag{.flag = &raised};
    auto flagged = scanner.find(
        subject, 0, {.match_limit = MATCH_LIMIT, .last_start = std::nullopt, .stop = &flag});
    ASSERT_FALSE(flagged);
    EXPECT_TRUE(flagged.error().stopped);
    // Being stopped must not look like meeting the match limit, since a caller may answer the
    // latter by retrying with a higher limit.
    EXPECT_FALSE(flagged.error().match_limit);
    // A clock one step on at every reading, read once a start: the third start ends the find.
    int readings = 0;
    // A made-up clock keeps the test independent of real time. Stop stores plain pointers to the
    // flag and to this function, so both have to be named objects that live until the find
    // returns.
    const std::function<std::chrono::steady_clock::time_point()> now = [&readings] {
        return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(++readings);
    };
    const Regex::Scanner::Stop timed{
        .at = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(3), .now = &now};
    auto late = scanner.find(
        subject, 0, {.match_limit = MATCH_LIMIT, .last_start = std::nullopt, .stop = &timed});
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().stopped);
    // The readings are 1, 2 and 3 ms, and the stop time is 3 ms. The find ends on the reading that
    // equals the time, so reaching it is enough and it need not be passed.
    EXPECT_EQ(readings, 3);
    EXPECT_EQ(scanner.find(subject, 0).value(), std::nullopt);
}

// The callouts go where the JIT keeps failing the leading repeats early, and the wrapped pattern
// answers as the engine's own call does: user-set limits meet the same work (no group is added),
// the interpreter's answer where the JIT's early failing of a leading atomic group is wrong, and
// no start gives up that the engine's own call passes quickly.
TEST(Regex, TheCalloutsKeepTheEnginesOwnAnswers) {
    // `exact` is the expected `stops_exactly()`; each pattern here must be wrapped, whichever
    // value that has.
    struct Case {
        std::string pattern;
        std::string subject;
        bool exact;
    };
    // Repeats a 14-byte piece 150 times, 2100 bytes without a line break, so a `.*` runs to the
    // end of the text from wherever it begins. The text ends in `x `, so patterns that require
    // `end;` or `;` at the very end cannot match.
    std::string minified;
    for (int i = 0; i < 150; ++i)
        minified += "abc_def.end;x ";
    // For `(?>.+?)\r` on `ab` followed by a carriage return, the atomic group takes one character
    // and may not extend. Start 0 therefore fails at `b`, and start 1 takes `b` and then the
    // carriage return, giving 1 to 3. The `LIMIT_` cases make small differences in work visible,
    // because a little extra matching would turn an answer into a give-up.
    const std::vector<Case> cases = {
        {"\\w+\\.\\w+.*end;$", minified, false},
        {"(\\w+).*\\d;$", minified, false},
        {"(?<n>[\\w.]+).*\\d;$", minified, false},
        {"\\p{L}+.*\\d;$", minified, false},
        {"(?i)\\w{1,}.*\\d;$", minified, false},
        {".*?.+?.*^", std::string(200, 'x'), false},
        {"foo|\\w+bar", minified, false},
        {"(a+)+b", "aaaaaaaaaaaaaaaaaaaaaaa;b", true},
        {"(?<=a)\\w+x", minified, true},
        {"(*LIMIT_DEPTH=2)ab|x", "ab x ab x", true},
        {"(*LIMIT_MATCH=2)a+b|x", "aab x ab x", true},
        {"(*LIMIT_MATCH=3)\\w+;|x", minified, true},
        {"(?>.+?)\\r", "ab\rc", false},
        {"\\G\\w+=", "abc=", false},
        {"\\K\\w+=", "abc=", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Regex re = compiled(c.pattern, {.start_callout = true});
        ASSERT_TRUE(re.stops_part_way());
        EXPECT_EQ(re.stops_exactly(), c.exact);
        Regex::Scanner scanner(re);
        int visits = 0;
        // Serves as a counter, not a clock: it returns the same early time at each call, and `at`
        // is left at its maximum, so the time is never reached and the find runs to its own end.
        const std::function<std::chrono::steady_clock::time_point()> count = [&visits] {
            ++visits;
            return std::chrono::steady_clock::time_point{};
        };
        const Regex::Scanner::Stop stop{.now = &count};
        const auto wrapped = scanner.find(
            c.subject, 0, {.match_limit = MATCH_LIMIT, .last_start = std::nullopt, .stop = &stop});
        // The reference is compiled without callouts and without the JIT, so a difference can come
        // from the wrapping or from the JIT, and either fails the test.
        const Regex interpreted = compiled(c.pattern, {.jit = false});
        Regex::Scanner reference(interpreted);
        const auto own = reference.find(c.subject, 0);
        // Must be an ASSERT: the lines below read the value or the error of both results, which is
        // valid only when both hold the same kind.
        ASSERT_EQ(wrapped.has_value(), own.has_value());
        if (own) {
            EXPECT_EQ(*wrapped, *own);
        } else {
            EXPECT_EQ(wrapped.error().reason, own.error().reason);
        }
        // Without this, a pattern whose callouts were never reached would pass on equal answers
        // alone, though no Stop could end its search.
        EXPECT_GT(visits, 0);
    }
}

// Matching a subject known to be valid gives the answers of the string_view forms.
TEST(Regex, ValidUtf8SubjectsGiveTheSameAnswers) {
    const Regex re = compiled("\\w+");
    for (std::string_view text : {"ab c\xE4\xB8\xAD", "", "x\xFFy"}) {
        SCOPED_TRACE(text);
        const auto valid = ide_core::regex::ValidUtf8::check(text);
        // Only the text with a stray 0xFF byte comes this way. Its `x` and `y` are word
        // characters, yet the plain forms must find nothing, because an invalid subject counts as
        // no match as a whole.
        if (!valid) {
            EXPECT_EQ(re.find_at(text, 0), std::nullopt);
            EXPECT_TRUE(re.find_all(text).empty());
            continue;
        }
        const auto spans = [](const std::vector<Match>& all) {
            std::vector<Span> out;
            for (const Match& m : all)
                out.push_back({m.start, m.end});
            return out;
        };
        EXPECT_EQ(spans(re.find_all(*valid)), spans(re.find_all(text)));
        // Tries each byte offset up to and including the size. In the first text the Han character
        // takes bytes 4 to 6, so offsets 5 and 6 fall inside it and both forms have to move on in
        // the same way.
        for (std::size_t at = 0; at <= text.size(); ++at) {
            const auto a = re.find_at(*valid, at);
            const auto b = re.find_at(text, at);
            ASSERT_EQ(a.has_value(), b.has_value());
            if (a) {
                EXPECT_EQ(Span(a->start, a->end), Span(b->start, b->end));
            }
            EXPECT_EQ(re.try_find_at(*valid, at).has_value(), re.try_find_at(text, at).has_value());
        }
    }
}

// Patterns with backtracking verbs are matched by the interpreter: its answers, which PCRE2's JIT
// gives differently for some of them (it finds nothing for the first, second and sixth).
TEST(Regex, BacktrackingVerbsGetTheInterpretersAnswers) {
    // With `a+?(*PRUNE)b` on `aab`, start 0 takes one `a`, passes the verb and fails on the second
    // `a`; the verb forbids growing the repeat, so the match comes from start 1, at 1 to 3.
    // `(*SKIP:NAME)` names a mark that was never set and is ignored, so there the repeat may grow
    // and the match is 0 to 3. `(*COMMIT)` ends the whole search after the failure at start 0, so
    // the later `aab` is not found.
    const std::vector<std::tuple<std::string_view, std::string_view, std::optional<Span>>> cases = {
        {"a+?(*PRUNE)b", "aab", Span{1, 3}},
        {"a+?(*PRUNE:NAME)b", "aab", Span{1, 3}},
        {"a+?(*SKIP)b", "aab", Span{1, 3}},
        {"a+?(*SKIP:NAME)b", "aab", Span{0, 3}},
        {"a+?(*THEN)b|ac", "aac", Span{1, 3}},
        {"a+?(*THEN:NAME)b", "aab", Span{1, 3}},
        {"aa(*COMMIT)b", "aac aab", std::nullopt},
        {"(*MARK:M)a+?(*SKIP:M)b", "aab", Span{1, 3}},
        {"a(*:X)b(*SKIP:X)c|b", "abd", Span{1, 2}},
        // What looks like a class, a quote or an escape to a reader that misreads `\c` and
        // callout strings.
        {"a+?(?:\\c[)?(*PRUNE)b]?", "aab", Span{1, 3}},
        {"a+?(?C\"[\")(*PRUNE)b]?", "aab", Span{1, 3}},
        {"a+?(?:\\c\\Q)?(*PRUNE)b", "aab", Span{1, 3}},
        {"a+?[\\c\\]?(*PRUNE)b]?", "aab", Span{1, 3}},
    };
    for (const auto& [pattern, subject, expected] : cases) {
        SCOPED_TRACE(pattern);
        EXPECT_TRUE(ide_core::regex::may_hold_verb(pattern));
        const Regex re = compiled(pattern, {.offset_limit = true});
        const auto found = re.find_at(subject, 0);
        EXPECT_EQ(found ? std::optional<Span>(Span{found->start, found->end}) : std::nullopt,
                  expected);
        Regex::Scanner scanner(re);
        EXPECT_EQ(scanner.find(subject, 0).value(), expected);
        // The expected matches start at byte 0 or 1, so a last start of 1 cuts none of them off.
        // The bounds must leave the answer as it was while taking the other `find` overload.
        EXPECT_EQ(scanner.find(subject, 0, {.match_limit = 1000, .last_start = 1}).value(),
                  expected);
    }
    // "(*" anywhere, escaped, quoted or in a class too, may be a verb.
    const std::vector<std::pair<std::string_view, bool>> judged = {
        {"a+?b", false},          {"\\(*PRUNE)b", true},   {"\\\\(*PRUNE)b", true},
        {"\\(*a", true},          {"[(*]PRUNE", true},     {"[]\\](*]x", true},
        {"[[:alpha:](*]x", true}, {"[[:a](*PRUNE)", true}, {"\\Q(*PRUNE)\\E", true},
        {"[\\Q]\\E(*]", true},    {"[(*", true},           {"(?x)#[\n(*PRUNE)]", true},
        {"(?#[)(*PRUNE)]", true}, {"(*UCP)a", true},
    };
    for (const auto& [pattern, verb] : judged) {
        EXPECT_EQ(ide_core::regex::may_hold_verb(pattern), verb) << pattern;
    }
}

TEST(Regex, WhatHoldsWithinLinesIsJudgedFromTheSyntax) {
    // A pattern fails when matching in the whole text could hide a match that a line has alone.
    // `^\s*hit` may begin on an empty line and cross the break, so the line holding `hit` is not
    // where the match starts. `x$` matches the line `x` alone, but with a carriage return before
    // the line feed the `$` no longer follows the `x`. The last two cases hold a raw tab and a raw
    // carriage return, not escapes.
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"zq_absent_\\d+_needle", true},
        {"^\\s*hit", false},
        {"^foo.*bar", true},
        {"(?i)abc|d[a-z0-9_]+", true},
        {"(?<name>ab)(?:c)(?=d)(?'n'e)(?P<m>f)(?|g)(?i:h)\\.\\bx\\B\\w\\h", true},
        {"[\\d\\w\\h.-]", true},
        {"x$", false},
        {"x\\s", false},
        {"\\r", false},
        {"\\n", false},
        {"[^a]", false},
        {"[[:space:]]", false},
        {"[\\s]", false},
        {"\\W", false},
        {"\\S", false},
        {"\\D", false},
        {"\\H", false},
        {"\\R", false},
        {"\\X", false},
        {"\\N", false},
        {"\\p{Cc}", false},
        {"\\x{d}", false},
        {"(?s)a.b", false},
        {"(?m)a", false},
        {"\\z", false},
        {"\\Z", false},
        {"\\A", false},
        {"\\G", false},
        {"(?<=a)b", false},
        {"(?<!a)b", false},
        {"x(?!y)", false},
        {"(?>a+)b", false},
        {"a++b", false},
        {"a?+b", false},
        {"a{2}+b", false},
        {"(*COMMIT)a", false},
        {"(a)\\1", false},
        {"(?(1)a|b)", false},
        {"\\Qa$\\E", false},
        {"a\tb", true},
        {"a\rb", false},
    };
    for (const auto& [pattern, holds] : cases) {
        EXPECT_EQ(ide_core::regex::holds_within_lines(pattern), holds) << pattern;
    }
}

TEST(Regex, RequiredAsciiIsWhatEveryMatchHolds) {
    // A quantified character ends the run before it and does not join the next: `ab+cdef` gives
    // `cdef`, and `xyz{2}w` gives `xy`. On equal length the first run wins, as with `ab` over `de`
    // in `abc*de`. An escaped dot counts as a literal, so `more.text` with nine characters beats
    // `long` with four. Alternatives inside a group are skipped over, but at the top level they
    // leave nothing that both sides share.
    const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
        {"zq_absent_\\d+_needle", "zq_absent_"},
        {"ab+cdef", "cdef"},
        {"abcd?ef", "abc"},
        {"abc*de", "ab"},
        {"xyz{2}w", "xy"},
        {"(a|b)long[^x]more\\.text", "more.text"},
        {"(?:alt|other)needle(?=x)", "needle"},
        {"\xE4\xB8\xAD"
         "abc\xE6\x96\x87",
         "abc"},
        {"ab|cd", std::nullopt},
        {"(?i)abc", std::nullopt},
        {"\\Qabc\\E", std::nullopt},
        {"(*ACCEPT)abc", std::nullopt},
        {"\\x41bc", std::nullopt},
        {"(a)\\1bc", std::nullopt},
        {"\\d+", std::nullopt},
    };
    for (const auto& [pattern, needed] : cases) {
        EXPECT_EQ(ide_core::regex::required_ascii(pattern), needed) << pattern;
    }
}

TEST(Regex, AnOptionSettingNamingIMayFoldCase) {
    // The `i` has to stand among the setting's letters. In `(?<i>x)` it is a group name, in
    // `(?x:i)` and `(?:i)` it comes after the colon as text to match, and in `(?#i)` it is part of
    // a comment, so these stay false.
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"(?i)abc", true},
        {"(?si)abc", true},
        {"(?mi)ABC", true},
        {"(?xi)a b c", true},
        {"(?Ui)abc", true},
        {"(?ni)ABC", true},
        {"(?^i)abc", true},
        {"(?si:local.*)", true},
        {"(?mi:Local.*)", true},
        {"ab(?i)c", true},
        {"x|(?si)abc", true},
        {"(?s)(?i)abc", true},
        {"(?-i)abc", true},
        {"(?m-si)abc", true},
        {"(?is-m:abc)", true},
        // Read as text: a setting's letters wherever they stand.
        {"[(?i)]", true},
        {"\\Q(?i)\\E", true},
        {"abc", false},
        {"b[Cc]", false},
        {"(?s)abc", false},
        {"(?:i)", false},
        {"(?<i>x)", false},
        {"(?P<i>x)", false},
        {"(?x:i)", false},
        {"(?#i)", false},
    };
    for (const auto& [pattern, folds] : cases) {
        EXPECT_EQ(ide_core::regex::may_set_caseless(pattern), folds) << pattern;
    }
}

TEST(Regex, ALetterMayFoldWhereTheTextMaySpellItsClassOfBothCases) {
    // The control escapes flip bit 0x40 of the character: `!` is 0x21 and becomes 0x61, `a`, and
    // `:` is 0x3A and becomes 0x7A, `z`. So `[A\c!]` is a class of both cases of one letter
    // without showing the lower one. `[a-z]*\bX` stays false for `X`, since a range is not read as
    // spelling the letters between its ends, and in `\\c!A` the first backslash escapes the
    // second, leaving a plain `c`.
    const std::vector<std::tuple<std::string_view, char, bool>> cases = {
        {"b[Cc]", 'C', true},
        {"b[cC]", 'c', true},
        {"[Aa]{2}", 'A', true},
        {"b[\\x43c]", 'C', true},
        {"b[C\\x{63}]", 'C', true},
        {"b[\\103c]", 'C', true},
        {"b[\\N{U+43}c]", 'C', true},
        {"(?si)abc", 'c', true},
        {"b[C\\Qc\\E]", 'C', true},
        {"(?:[\\w.])*ZS", 'S', false},
        {"[a-z]*\\bX", 'X', false},
        {"abc", 'c', false},
        {"ABc", 'c', false},
        // A control escape spells a letter from punctuation or a digit (`\c!` is `a`), and is read
        // as may-fold whatever it follows.
        {"x[A\\c!]", 'A', true},
        {"x[\\c!A]", 'A', true},
        {"x\\c:Z", 'Z', true},
        {"\\cAX", 'X', true},
        {"[\\c\\]Q", 'Q', true},
        // Class and assertion escapes spell no letter; an escaped backslash is no escape.
        {"\\d\\w\\s\\h\\v\\p{L}\\P{N}\\bX\\B", 'X', false},
        {"\\\\c!A", 'A', false},
    };
    for (const auto& [pattern, letter, folds] : cases) {
        EXPECT_EQ(ide_core::regex::may_fold_letter(pattern, letter), folds) << pattern;
    }
}

} // namespace
