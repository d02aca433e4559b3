#include "kiv-ls/lsp/lsp_values.hpp"

namespace kiv_ls::lsp {

nlohmann::json position(const ide_kiv_model::Position& p) {
    return {{"character", p.character}, {"line", p.line}};
}

nlohmann::json range(const ide_kiv_model::Range& r) {
    return {{"end", position(r.end)}, {"start", position(r.start)}};
}

nlohmann::json location(const std::string& uri, const ide_kiv_model::Range& r) {
    return {{"range", range(r)}, {"uri", uri}};
}

} // namespace kiv_ls::lsp
