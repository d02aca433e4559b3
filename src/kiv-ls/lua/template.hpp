#pragma once
// The Lua callback a trigger name gets when completion inserts it into a
// `RegisterTrigger = { … }` table, and the parameter names of a signature text.
//
//   trigger_callback(meta, api, "login")   {onLogin, [actor], "local function onLogin(actor)\n
//   \nend\n"} parse_signature("f(a, ...)")           [a]

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide-kiv-api/db.hpp"
#include "ide-kiv-meta/query.hpp"

namespace kiv_ls::templates {

struct CallbackTemplate {
    std::string name;
    std::vector<std::string> params;
    std::string text; // ends with a line break
    bool operator==(const CallbackTemplate&) const = default;
};

// `meta` is the loaded framework metadata's index, when there is one.
CallbackTemplate trigger_callback(const ide_kiv_meta::query::MetaIndex* meta,
                                  const ide_kiv_api::db::ApiDb& api, std::string_view trigger);

// The names between the first "(" and the last ")", without empty pieces and "...".
std::optional<std::vector<std::string>> parse_signature(std::string_view signature);

} // namespace kiv_ls::templates
