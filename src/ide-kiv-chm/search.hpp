#pragma once
// The help search: a ranked full-text search over the help database's search
// texts, entered through `db::ChmDb::search`; this module holds the steps it is
// made of.
//
//   analyze(query)              tokens (CJK characters and bigrams, ASCII words) and raw terms
//   rank(db, query)             every qualifying page with its score, best first
//   snippet(page, query, idf)   the redacted piece of a page's best line

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ide-kiv-chm/db.hpp"
#include "ide-kiv-chm/model.hpp"

namespace ide_kiv_chm::search {

struct Analyzed {
    // Units of matching and weighting, no duplicates, in order of first appearance.
    std::vector<std::string> tokens;
    // The query's white-space separated pieces, trimmed of punctuation at both
    // ends, of two or more characters; repeats kept.
    std::vector<std::string> raw_terms;

    bool operator==(const Analyzed&) const = default;
};

// The analysis of `query`, whose ASCII letters are lowered first.
Analyzed analyze(std::string_view query);

struct Scored {
    double score = 0;
    // Position in the database's pages.
    std::size_t page = 0;

    bool operator==(const Scored&) const = default;
};

struct Ranking {
    // idf of each token, in token order; `total` is their sum.
    std::vector<double> idf;
    double total = 0;
    // Pages that pass the coverage filter, by score (highest first), ties by
    // page id; before the relative cut and the limit of five.
    std::vector<Scored> scored;
};

Ranking rank(const db::ChmDb& db, const Analyzed& query);

// A piece of one line of `page` around the first query term, redacted, at
// most 126 characters plus ellipses; empty for a page without visible lines.
std::string snippet(const model::ChmPage& page, const Analyzed& query, std::span<const double> idf);

// The same as `db.search(query)`.
std::vector<model::SearchHit> run(const db::ChmDb& db, std::string_view query);

} // namespace ide_kiv_chm::search
