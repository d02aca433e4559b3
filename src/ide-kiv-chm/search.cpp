/*
 * Finds help pages for a query by weighting how rare its tokens are, with bonuses for matches in a
 * page's first line and for lines that show a command's syntax. ChmDb::search drives it: the query
 * is analysed once, pages are ranked on their search texts, and a snippet is then cut from the
 * markdown of the pages that survive the cut. The weights found while ranking are passed on to the
 * snippet step, which pairs them with tokens by position, so both must come from the same
 * analysis. Matching is plain substring search with lowered terms, so the text searched must be
 * lowered too. No state is kept between calls.
 */
#include "ide-kiv-chm/search.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "ide-core/unicode.hpp"
#include "ide-kiv-chm/redact.hpp"

namespace ide_kiv_chm {

namespace {

namespace unicode = ide_core::unicode;

constexpr std::size_t MAX_HITS = 5;
// Share of the best score below which a page is dropped; a page exactly at the limit stays.
constexpr double RELATIVE_CUT = 0.15;
// Both snippet distances count characters, not bytes, from the start of the focus.
constexpr std::size_t SNIPPET_BEFORE = 36;
constexpr std::size_t SNIPPET_AFTER = 90;
constexpr std::string_view ELLIPSIS = "…";
// Tried in this order after heading, list and quote markers.
constexpr std::string_view SYNTAX_WORDS[] = {"格式", "命令格式", "用法", "语法"};

// ASCII only: a letter such as é is neither a word character nor CJK, so it separates runs and is
// trimmed from the ends of a term.
bool is_word_char(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_cjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

// `text` without its leading characters for which `strip` holds.
template <typename Pred> std::string_view strip_leading(std::string_view text, Pred strip) {
    // Decodes whole characters, so a multi-byte one such as the full-width colon is dropped
    // entirely or not at all. The result is a view into `text`.
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto sc = unicode::decode_at(text, pos);
        if (!strip(sc.value)) break;
        pos += sc.size;
    }
    return text.substr(pos);
}

// Lines split at line feeds, a carriage return before the feed removed.
template <typename Visit> void for_each_line(std::string_view text, Visit visit) {
    // The visitor returns false to stop early. Empty text still yields one empty line, and so does
    // the end of a text whose last character is a line feed.
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A last line without a line feed keeps its carriage return, so visitors must cope with
        // one.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!visit(line)) return;
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::uint32_t count_occurrences(std::string_view text, std::string_view token) {
    // Clamped before the cast, so a huge count saturates rather than wraps.
    const std::size_t n = unicode::occurrences(text, token);
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// The line, stripped of its leading markers, starts with a syntax word and then the term as a whole
// word.
bool is_syntax_line(std::string_view line, std::string_view term) {
    // Example: "## 格式: **sendmsg** 1" loses "## ", matches 格式, then loses ": **", and "sendmsg**
    // 1" starts with the term followed by '*', so it qualifies.
    std::string_view rest = strip_leading(line, [](char32_t c) {
        return unicode::is_white_space(c) || c == '#' || c == '*' || c == '-' || c == '>';
    });
    for (std::string_view word : SYNTAX_WORDS) {
        // No syntax word is a prefix of another, so at most one can match and its outcome is
        // final.
        if (!rest.starts_with(word)) continue;
        std::string_view after = strip_leading(rest.substr(word.size()), [](char32_t c) {
            return unicode::is_white_space(c) || c == '*' || c == ':' || c == U'：';
        });
        if (!after.starts_with(term)) return false;
        // Must come before the next line, which decodes the character after the term and needs one
        // to exist.
        if (after.size() == term.size()) return true;
        // Rejects "sendmsgex" for "sendmsg". CJK text or punctuation may follow directly, since
        // neither is a word character.
        return !is_word_char(unicode::decode_at(after, term.size()).value);
    }
    return false;
}

// Byte offset of character `index` in `text` (the size when past the end).
std::size_t byte_at_char(std::string_view text, std::size_t index) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < index && pos < text.size(); ++i)
        pos += unicode::decode_at(text, pos).size;
    return pos;
}

} // namespace

namespace search {

std::string snippet(const model::ChmPage& page, const Analyzed& query,
                    std::span<const double> idf) {
    std::optional<std::string_view> fallback;
    std::optional<std::string_view> best;
    double best_score = 0;
    for_each_line(page.markdown, [&](std::string_view line) {
        // Lines are judged on their cleaned text, but `best` and `fallback` hold the raw line:
        // `clean` dies with this call, while the raw line points into the page.
        std::string clean = db::searchable(line);
        std::string_view trimmed = unicode::trim_white_space(clean);
        if (trimmed.empty()) return true;
        if (!fallback) fallback = line;
        std::string lowered = unicode::lower_ascii(trimmed);
        double score = 0;
        // A token adds its weight once per line, however often it occurs there. Tokens beyond the
        // end of `idf` are ignored.
        for (std::size_t t = 0; t < query.tokens.size() && t < idf.size(); ++t) {
            if (contains(lowered, query.tokens[t])) score += idf[t];
        }
        for (const std::string& term : query.raw_terms) {
            // Dwarfs usual token weights, so a line with the whole term beats one with scattered
            // tokens. With weights of 1, "line with foo" scores 101 for "foo bar" and "line with
            // foo bar" scores 202.
            if (contains(lowered, term)) score += 100;
        }
        // Strictly better only: of equal lines the first stays.
        if (score > 0 && score > best_score) {
            best = line;
            best_score = score;
        }
        return true;
    });
    std::optional<std::string_view> chosen = best ? best : fallback;
    if (!chosen) return {};

    std::string clean = db::searchable(*chosen);
    // The whole line is redacted before the window is cut; cutting first could split a value so
    // that it is no longer recognised.
    std::string text = sensitive::redact(unicode::trim_white_space(clean));
    // Lowering ASCII letters keeps byte lengths, so offsets found here are valid in `text`.
    std::string lowered = unicode::lower_ascii(text);

    // Stays 0 when neither a term nor a token is found, which shows the start of the line.
    std::size_t focus = 0;
    bool found = false;
    // Query order decides, not position on the line: the first term that occurs anywhere sets the
    // focus.
    for (const std::string& term : query.raw_terms) {
        if (auto pos = lowered.find(term); pos != std::string::npos) {
            focus = pos;
            found = true;
            break;
        }
    }
    if (!found) {
        for (const std::string& token : query.tokens) {
            if (auto pos = lowered.find(token); pos != std::string::npos) {
                focus = pos;
                break;
            }
        }
    }
    // From bytes to characters. With the focus at 200 of 300 characters the window is 164 to 290,
    // with an ellipsis at both ends.
    std::size_t p = unicode::scalar_count(std::string_view(text).substr(0, focus));
    std::size_t n = unicode::scalar_count(text);
    // The comparison keeps the unsigned subtraction from wrapping near the start of the line.
    std::size_t from = p > SNIPPET_BEFORE ? p - SNIPPET_BEFORE : 0;
    std::size_t to = std::min(n, p + SNIPPET_AFTER);
    std::size_t from_byte = byte_at_char(text, from);
    std::size_t to_byte =
        from_byte + byte_at_char(std::string_view(text).substr(from_byte), to - from);

    std::string out;
    if (p > SNIPPET_BEFORE) out += ELLIPSIS;
    out += std::string_view(text).substr(from_byte, to_byte - from_byte);
    if (p + SNIPPET_AFTER < n) out += ELLIPSIS;
    return out;
}

Analyzed analyze(std::string_view query) {
    Analyzed out;
    // The lambdas below work on views into this string; tokens and terms are copied out, so the
    // result doesn't depend on it.
    const std::string lowered = unicode::lower_ascii(query);
    const std::string_view text = lowered;

    auto add_token = [&](std::string_view token) {
        if (std::find(out.tokens.begin(), out.tokens.end(), token) == out.tokens.end())
            out.tokens.emplace_back(token);
    };

    // Character starts (byte offsets) and values of one piece.
    std::vector<std::size_t> starts;
    std::vector<char32_t> chars;
    auto piece = [&](std::size_t begin, std::size_t end) {
        starts.clear();
        chars.clear();
        for (std::size_t pos = begin; pos < end;) {
            auto sc = unicode::decode_at(text, pos);
            starts.push_back(pos);
            chars.push_back(sc.value);
            pos += sc.size;
        }
        // An extra entry for the end of the piece, so that starts[i + 1] also exists for the last
        // character.
        starts.push_back(end);
        auto kept = [&](std::size_t i) { return is_word_char(chars[i]) || is_cjk(chars[i]); };
        // Narrows [lo, hi) to the kept characters: "(check)" becomes "check", and a piece of pure
        // punctuation becomes empty and adds nothing.
        std::size_t lo = 0, hi = chars.size();
        while (lo < hi && !kept(lo))
            ++lo;
        while (hi > lo && !kept(hi - 1))
            --hi;
        // Characters, not bytes: "发" alone gives a token but no raw term.
        if (hi - lo >= 2)
            out.raw_terms.emplace_back(text.substr(starts[lo], starts[hi] - starts[lo]));

        // Runs of CJK characters or of word characters; anything else separates them.
        std::size_t i = lo;
        while (i < hi) {
            bool cjk = is_cjk(chars[i]);
            if (!cjk && !is_word_char(chars[i])) {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < hi && (cjk ? is_cjk(chars[j]) : is_word_char(chars[j])))
                ++j;
            std::size_t len = j - i;
            if (cjk) {
                if (len == 1) {
                    add_token(text.substr(starts[i], starts[j] - starts[i]));
                } else {
                    // Overlapping pairs: 发送信息 gives 发送, 送信 and 信息. starts[k + 2] reaches at most
                    // starts[j], which the extra end entry covers.
                    for (std::size_t k = i; k + 1 < j; ++k)
                        add_token(text.substr(starts[k], starts[k + 2] - starts[k]));
                }
            } else if (len >= 2) {
                // A single ASCII character gives no token, so "a b c" ends up with none.
                add_token(text.substr(starts[i], starts[j] - starts[i]));
            }
            i = j;
        }
    };

    std::size_t pos = 0;
    // npos means that no piece is open; a piece still open at the end is closed after the loop.
    std::size_t begin = std::string_view::npos;
    while (pos < text.size()) {
        auto sc = unicode::decode_at(text, pos);
        if (unicode::is_white_space(sc.value)) {
            if (begin != std::string_view::npos) piece(begin, pos);
            begin = std::string_view::npos;
        } else if (begin == std::string_view::npos) {
            begin = pos;
        }
        pos += sc.size;
    }
    if (begin != std::string_view::npos) piece(begin, text.size());
    return out;
}

std::vector<model::SearchHit> run(const db::ChmDb& db, std::string_view query) {
    return db.search(query);
}

} // namespace search

search::Ranking search::rank(const db::ChmDb& db, const Analyzed& q) {
    Ranking out;
    // Pages and search texts are paired by index, so only positions present in both are used.
    const std::size_t n_pages = std::min(db.pages.size(), db.search_texts.size());
    if (q.tokens.empty() || n_pages == 0) return out;

    // tf[t * n_pages + p]
    std::vector<std::uint32_t> tf(q.tokens.size() * n_pages, 0);
    out.idf.assign(q.tokens.size(), 0.0);
    std::size_t weighted = 0;
    for (std::size_t t = 0; t < q.tokens.size(); ++t) {
        std::size_t df = 0;
        for (std::size_t p = 0; p < n_pages; ++p) {
            std::uint32_t c = count_occurrences(db.search_texts[p], q.tokens[t]);
            tf[t * n_pages + p] = c;
            if (c > 0) ++df;
        }
        // A token found nowhere keeps weight 0, which also avoids dividing by zero. One found on
        // every page still weighs log 2.
        if (df > 0)
            out.idf[t] = std::log(1.0 + static_cast<double>(n_pages) / static_cast<double>(df));
        out.total += out.idf[t];
        if (out.idf[t] > 0) ++weighted;
    }
    const double total = out.total;
    // No token was found on any page; the coverage division below needs a nonzero total.
    if (total == 0) return out;
    // With one or two weighted tokens a page must hold them all.
    const double threshold = weighted < 3 ? 0.999999999 : 0.3;

    for (std::size_t p = 0; p < n_pages; ++p) {
        double covered = 0;
        double score = 0;
        for (std::size_t t = 0; t < q.tokens.size(); ++t) {
            std::uint32_t c = tf[t * n_pages + p];
            // Also keeps zero out of the logarithm. A count of 1 scores the plain weight, a count
            // of 2 about 1.69 times it.
            if (c == 0) continue;
            covered += out.idf[t];
            score += out.idf[t] * (1.0 + std::log(static_cast<double>(c)));
        }
        if (covered / total < threshold) continue;

        std::string_view text = db.search_texts[p];
        // Without a line feed, find gives npos and the whole text is the first line.
        std::string_view first_line = text.substr(0, text.find('\n'));
        for (const std::string& term : q.raw_terms) {
            // The first line earns the higher bonus instead of the lower one, not on top of it.
            // Repeated raw terms count again each time.
            if (contains(first_line, term)) {
                score += 2 * total;
            } else if (contains(text, term)) {
                score += total;
            }
        }
        for (std::size_t t = 0; t < q.tokens.size(); ++t) {
            if (out.idf[t] > 0 && contains(first_line, q.tokens[t])) score += 1.5 * out.idf[t];
        }
        bool syntax = false;
        for (const std::string& term : q.raw_terms) {
            for_each_line(text, [&](std::string_view line) {
                syntax = is_syntax_line(line, term);
                // Stops at the first match, so a later line can't reset `syntax`. The bonus is
                // added once, however many terms or lines qualify.
                return !syntax;
            });
            if (syntax) break;
        }
        if (syntax) score += 4 * total;
        out.scored.push_back({score, p});
    }

    std::stable_sort(out.scored.begin(), out.scored.end(), [&](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        return db.pages[a.page].id < db.pages[b.page].id;
    });
    return out;
}

std::vector<model::SearchHit> db::ChmDb::search(std::string_view query) const {
    const search::Analyzed q = search::analyze(query);
    const search::Ranking ranking = search::rank(*this, q);
    if (ranking.scored.empty()) return {};
    // The list is sorted and not empty here, so the front holds the best score.
    const double cut = RELATIVE_CUT * ranking.scored.front().score;

    std::vector<model::SearchHit> hits;
    for (const search::Scored& r : ranking.scored) {
        if (hits.size() == MAX_HITS) break;
        if (r.score < cut) continue;
        const model::ChmPage& page = pages[r.page];
        model::SearchHit hit;
        // Left unredacted, because it is the key by which a caller fetches the page.
        hit.id = page.id;
        hit.title = sensitive::redact(page.title);
        hit.path.reserve(page.path.size());
        for (const std::string& element : page.path)
            hit.path.push_back(sensitive::redact(element));
        hit.snippet = search::snippet(page, q, ranking.idf);
        hits.push_back(std::move(hit));
    }
    return hits;
}

} // namespace ide_kiv_chm
