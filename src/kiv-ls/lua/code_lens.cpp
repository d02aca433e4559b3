// Code lenses: the model's summary above each definition or use it links across files
// (handlers and publishers of a trigger, client calls of a form function, readers and
// writers of a sync key, references of a function), each carrying "kiv.showSites" with
// the symbol it names.

#include "ide-kiv-model/model.hpp"
#include "kiv-ls/lsp/lsp_values.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::state {

transport::Reply State::code_lens(const std::string& path) {
    flush();
    nlohmann::json out = nlohmann::json::array();
    if (!loaded) return out;
    for (const auto& lens : loaded->model.code_lenses(path)) {
        nlohmann::json argument = {{"kind", ide_kiv_model::key_serialised(lens.key.tag)},
                                   {"name", lens.key.name.view()},
                                   {"prefix", lens.prefix},
                                   {"warn", lens.warn}};
        out.push_back({{"command",
                        {{"arguments", nlohmann::json::array({std::move(argument)})},
                         {"command", "kiv.showSites"},
                         {"title", lens.title}}},
                       {"range", lsp::range(lens.range)}});
    }
    return out;
}

} // namespace kiv_ls::state
