#pragma once
// Protocol values the Lua features answer with, made from the model's records.
//
//   position(p)         {"character", "line"}
//   range(r)            {"end", "start"}
//   location(uri, r)    {"range", "uri"}

#include <string>

#include <nlohmann/json.hpp>

#include "ide-kiv-model/types.hpp"
#include "kiv-ls/lsp/protocol.hpp"

namespace kiv_ls::lsp {

nlohmann::json position(const ide_kiv_model::Position& p);
nlohmann::json range(const ide_kiv_model::Range& r);
nlohmann::json location(const std::string& uri, const ide_kiv_model::Range& r);

inline ide_kiv_model::Position model_position(protocol::Position p) {
    return {p.line, p.character};
}

} // namespace kiv_ls::lsp
