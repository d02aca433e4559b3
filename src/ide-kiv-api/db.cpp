#include "ide-kiv-api/db.hpp"

#include <exception>
#include <string>
#include <utility>

#include "ide-core/gzip.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-api/reader.hpp"

// The compressed API document; defined by the embedded-data library the
// program links (the real one, or a damaged one in a test).
namespace kiv_data {
std::span<const std::uint8_t> api_document();
}

namespace ide_kiv_api::db {

std::shared_ptr<const ApiDb> ApiDb::builtin() {
    // Built by the first caller; the others wait for it (function-local static).
    static const std::shared_ptr<const ApiDb> db =
        std::make_shared<const ApiDb>(from_gzip(kiv_data::api_document()));
    return db;
}

ApiDb ApiDb::from_gzip(std::span<const std::uint8_t> gz) {
    // An unreadable document gives the empty database, silently: the server
    // runs without the catalogue rather than not at all.
    try {
        auto data = [&]() -> ide_core::Result<model::ApiData> {
            auto json = ide_core::gunzip(gz);
            if (!json) return std::unexpected(json.error());
            return model::read_api_data(*json);
        }();
        if (data) return from_data(*std::move(data));
    } catch (const std::exception&) {
    }
    return from_data(model::ApiData{});
}

ApiDb ApiDb::from_data(model::ApiData data) {
    ApiDb db;
    for (std::size_t i = 0; i < data.consts.size(); ++i) {
        db.const_index.insert_or_assign(data.consts[i].name, i);
    }
    db.entries = std::move(data.entries);
    db.ghosts = std::move(data.ghosts);
    db.releases = std::move(data.releases);
    db.consts = std::move(data.consts);
    db.globals = std::move(data.globals);
    db.doc_snapshot = std::move(data.doc_snapshot);
    db.reindex();
    return db;
}

void ApiDb::reindex() {
    exact_index.clear();
    lower_index.clear();
    templates.clear();
    lower_names.clear();
    choice_index.clear();
    lower_names.reserve(entries.size());
    exact_index.reserve(entries.size());

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const model::ApiEntry& e = entries[i];

        for (std::size_t j = 0; j < e.params.size(); ++j) {
            // Its description lists what the value means per damage type, not choices.
            if (e.name == "rangeharm" && e.params[j].name == "addValue") continue;
            auto list = ide_kiv_api::choices::parse(e.params[j].desc);
            if (!list.empty()) choice_index.emplace(std::pair{i, j}, std::move(list));
        }

        exact_index.try_emplace(SideKey{e.side, e.name}, i);

        std::string lower = ide_core::unicode::lower_full(e.name);
        lower_index[SideKey{e.side, lower}].push_back(i);
        lower_names.push_back(std::move(lower));

        if (e.is_template) {
            std::string_view prefix = e.name;
            while (prefix.ends_with('X'))
                prefix.remove_suffix(1);
            if (!prefix.empty() && prefix.size() != e.name.size()) {
                templates.push_back({std::string(prefix), e.side, i});
            }
        }
    }
}

} // namespace ide_kiv_api::db
