/*
 * Supplies a small in-memory API database that stands in for real API data in the tests. Its
 * entries are written out in code, so expected results depend on no external data file.
 */
#include "ide-kiv-model/extract_test_support.hpp"

namespace ide_kiv_model::extract::testing {

// Built on the first call and shared afterwards; the reference stays valid until the program's
// static objects are destroyed. Tests get it as const, so one cannot change what another sees.
const ide_kiv_api::db::ApiDb& test_db() {
    static const ide_kiv_api::db::ApiDb db = [] {
        using namespace ide_kiv_api::model;
        ApiData data;
        auto entry = [](std::string name, Side side, std::vector<Param> params) {
            ApiEntry e;
            e.name = std::move(name);
            e.side = side;
            e.kind = ApiKind::Function;
            e.params = std::move(params);
            return e;
        };
        // The defaults describe a plain parameter with no reference, so an entry spells out just
        // what differs.
        auto param = [](std::string name, std::optional<ApiRefKind> kind = std::nullopt,
                        std::optional<ApiRefBy> by = std::nullopt, bool list = false,
                        std::string desc = {}) {
            Param p;
            p.name = std::move(name);
            p.ref_kind = kind;
            p.ref_by = by;
            p.ref_list = list;
            p.desc = std::move(desc);
            return p;
        };
        data.entries.push_back(
            entry("giveitem", Side::Server,
                  {param("actor"), param("item", ApiRefKind::Item, ApiRefBy::Name)}));
        data.entries.push_back(entry("mongen", Side::Server,
                                     {param("mons", ApiRefKind::Monster, std::nullopt, true)}));
        // The choices sit in the description text, one per line, and include a negative value.
        data.entries.push_back(entry("setmode", Side::Server,
                                     {param("actor"), param("mode", std::nullopt, std::nullopt,
                                                            false, "0: 关闭\n1: 开启\n-1: 默认")}));
        data.entries.push_back(
            entry("kivfn", Side::Client, {param("npc", ApiRefKind::Npc, ApiRefBy::Id)}));
        return ide_kiv_api::db::ApiDb::from_data(std::move(data));
    }();
    return db;
}

} // namespace ide_kiv_model::extract::testing
