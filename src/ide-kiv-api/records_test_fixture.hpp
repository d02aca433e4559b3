#pragma once
// Shared pieces of the API library's tests: model records with the fields a test names and
// every other field left at its default.

#include <string>
#include <utility>

#include "ide-kiv-api/model.hpp"

namespace ide_kiv_api_test {

inline ide_kiv_api::model::ApiEntry entry(std::string name, ide_kiv_api::model::Side side,
                                          bool is_template = false) {
    ide_kiv_api::model::ApiEntry e;
    e.name = std::move(name);
    e.side = side;
    e.is_template = is_template;
    return e;
}

inline ide_kiv_api::model::Param param(std::string name, std::string ty = {}, std::string desc = {},
                                       bool optional = false) {
    ide_kiv_api::model::Param p;
    p.name = std::move(name);
    p.ty = std::move(ty);
    p.desc = std::move(desc);
    p.optional = optional;
    return p;
}

} // namespace ide_kiv_api_test
