#pragma once
// Ranked search of one side of an API database: the quick fix offers its
// best names for a name that does not exist. At most eight hits, best first.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ide-kiv-api/db.hpp"
#include "ide-kiv-api/model.hpp"

namespace ide_kiv_api {

namespace model {

// A hit of the API search; copies of the entry's texts.
struct SearchHit {
    std::string name;
    std::string title;
    std::string signature;
    std::int32_t score = 0; // 1 to 1000
    Side side = Side::Server;
    ApiKind kind = ApiKind::Interface;

    bool operator==(const SearchHit&) const = default;
};

} // namespace model

// Tiers, first that applies: exact name 1000, name prefix 900 - len,
// last-segment prefix 800 - len, substring 600 - len, title 400, fuzzy 1..126
// (len: characters of the name, at most 200). Names and query compared in
// full Unicode lower case; only entries of exactly `side`.
std::vector<model::SearchHit> search(const db::ApiDb& db, std::string_view query, model::Side side);

} // namespace ide_kiv_api
