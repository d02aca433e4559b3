/*
 * Ranks the entries of one side by how well they match a query. The query is trimmed and lowered
 * once; each entry is then tested against the tiers from strongest to weakest and takes the score
 * of the first that fits, so fuzzy matching runs only when the others failed. Hits are held as
 * score and index until they are sorted and cut, so texts are copied only for the results
 * returned.
 */
#include "ide-kiv-api/search.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "ide-core/fuzzy.hpp"
#include "ide-core/unicode.hpp"

namespace ide_kiv_api {

namespace {

namespace unicode = ide_core::unicode;

constexpr std::size_t max_hits = 8;
constexpr std::size_t max_counted_chars = 200;

// Words for the fuzzy tier: split at spaces, except that "\ " is a space
// inside a word.
std::vector<std::string> fuzzy_words(std::string_view q) {
    std::vector<std::string> words;
    std::string cur;
    for (std::size_t i = 0; i < q.size(); ++i) {
        if (q[i] != ' ') {
            cur += q[i];
        } else if (i > 0 && q[i - 1] == '\\') {
            cur.back() = ' ';
        } else {
            if (!cur.empty()) words.push_back(std::move(cur));
            cur.clear();
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

// Every word must match; the scores add up.
std::optional<int> fuzzy_score(const std::vector<std::string>& words, std::string_view name) {
    if (words.empty()) return std::nullopt;
    long total = 0;
    for (const std::string& w : words) {
        std::optional<int> s = ide_core::fuzzy::score(w, name);
        if (!s) return std::nullopt;
        total += std::max(*s, 0);
    }
    return static_cast<int>(std::min<long>(total, 1'000'000));
}

std::string_view tail_segment(std::string_view name) {
    // A name ending in a separator gives an empty segment, which no non-empty query can prefix.
    std::size_t sep = name.find_last_of(":.");
    return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

} // namespace

std::vector<model::SearchHit> search(const db::ApiDb& db, std::string_view query,
                                     model::Side side) {
    const std::string q = unicode::lower_full(unicode::trim_white_space(query));
    if (q.empty()) return {};
    const std::vector<std::string> words = fuzzy_words(q);
    const std::size_t k = unicode::scalar_count(q);

    std::vector<std::pair<std::int32_t, std::size_t>> hits;
    for (std::size_t i = 0; i < db.entries.size(); ++i) {
        const model::ApiEntry& e = db.entries[i];
        if (e.side != side) continue;
        const std::string& n = db.lower_names[i];
        auto c = [&] {
            // The cap keeps a substring hit at 400 or more (600 - 200), so it never falls below a
            // title hit.
            return static_cast<std::int32_t>(std::min(unicode::scalar_count(n), max_counted_chars));
        };

        std::int32_t score = 0;
        if (n == q) {
            score = 1000;
        } else if (n.starts_with(q)) {
            score = 900 - c();
        } else if (tail_segment(n).starts_with(q)) {
            score = 800 - c();
        } else if (n.find(q) != std::string::npos) {
            score = 600 - c();
        } else if (!e.title.empty() && unicode::lower_full(e.title).find(q) != std::string::npos) {
            score = 400;
        } else if (k >= 2) {
            // A fuzzy score of 0 still makes a hit, with 1; from 250 up the result stays at 126.
            if (std::optional<int> s = fuzzy_score(words, n)) score = 1 + std::min(*s / 2, 125);
        }
        if (score > 0) hits.emplace_back(score, i);
    }

    std::stable_sort(hits.begin(), hits.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        // Ties go by the stored spelling in byte order; entries with equal names keep their
        // database order.
        return db.entries[a.second].name < db.entries[b.second].name;
    });
    if (hits.size() > max_hits) hits.resize(max_hits);

    std::vector<model::SearchHit> out;
    out.reserve(hits.size());
    for (const auto& [score, i] : hits) {
        const model::ApiEntry& e = db.entries[i];
        out.push_back({e.name, e.title, e.signature, score, e.side, e.kind});
    }
    return out;
}

} // namespace ide_kiv_api
