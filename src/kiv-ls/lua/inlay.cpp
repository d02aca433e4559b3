// Inlay hints: a short name behind bare numbers of game scripts: the row name of an id
// passed to an engine function (an item id shows the item), and the documented label of a
// numeric parameter value; each with a tooltip holding the full text.

#include "kiv-ls/lua/inlay.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-model/fill.hpp"
#include "ide-kiv-model/model.hpp"
#include "kiv-ls/lsp/lsp_values.hpp"
#include "kiv-ls/lua/nav.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::inlay {

namespace {

// Indexed by the reference's table kind, 0 to 7.
constexpr std::string_view KIND_LABELS[] = {"物品", "怪物", "地图", "技能",
                                            "BUFF", "NPC",  "称号", "货币"};

// A hint before it is turned into JSON. Position is the end of the element it explains. Kind is
// the protocol's number: 1 (type) for row names and 2 (parameter) for documented values.
struct Hint {
    ide_kiv_model::Position at;
    std::string label;
    std::string tooltip;
    int kind = 1;
};

// Both ends are included, so an empty range at 0:20 still finds a hint placed at 0:20.
bool within(const ide_kiv_model::Position& p, const protocol::Range& r) {
    return ide_kiv_model::Position{r.start.line, r.start.character} <= p &&
           p <= ide_kiv_model::Position{r.end.line, r.end.character};
}

} // namespace

std::string short_label(std::string_view text) {
    namespace unicode = ide_core::unicode;
    // Works on code points, so the limit counts characters and a cut cannot split a multi-byte
    // one.
    auto chars = unicode::to_u32(text);
    // A bracket opening the text is no remark: the text stays whole.
    auto at = chars.find_first_of(U"(（");
    if (at != std::u32string::npos && at > 0) {
        chars.resize(at);
        // Drops the blanks left before the bracket: "屠龙刀 （绑定）" is first cut to "屠龙刀 " and then to
        // "屠龙刀".
        while (!chars.empty() && unicode::is_white_space(chars.back()))
            chars.pop_back();
    }
    if (chars.size() <= 12) return unicode::from_u32(chars);
    // Eleven characters and the ellipsis make twelve again. A name of 13 loses its last two, while
    // one of exactly 12 has already been returned whole.
    return unicode::from_u32(std::u32string_view(chars).substr(0, 11)) + "…";
}

} // namespace kiv_ls::inlay

namespace kiv_ls::state {

transport::Reply State::inlay_hints(const std::string& path, protocol::Range range) {
    using namespace inlay;
    flush();
    // Each early exit below returns this empty array and not null, so a missing project or an
    // unknown file reads as no hints.
    nlohmann::json out = nlohmann::json::array();
    if (!loaded) return out;
    const auto& model = loaded->model;
    auto rel = ide_kiv_model::KivModel::rel(model.root, path);
    if (!rel) return out;
    auto file = model.files.find(*rel);
    if (file == model.files.end()) return out;
    const auto& extra = file->second->extra;

    std::vector<Hint> hints;
    for (const auto& use : extra.refs) {
        if (!within(use.range.end, range)) continue;
        auto table = static_cast<ide_kiv_model::official::RefTable>(use.ref_kind);
        auto parts = nav::ref_pieces(use);
        std::vector<std::string> names;
        for (auto piece : parts) {
            auto info = model.ref_info(table, piece);
            // A piece adds a name when its row is known and the name differs from what is written;
            // "鸡,鹿" already shows its names and gets no hint.
            if (info && info->known && info->name && *info->name != piece)
                names.push_back(*info->name);
        }
        if (names.empty()) continue;
        std::string table_label;
        // The first piece supplies the table's label for the tooltip, even if that piece itself
        // added no name.
        if (!parts.empty()) {
            if (auto info = model.ref_info(table, parts.front())) table_label = info->label;
        }
        auto kind = static_cast<std::size_t>(use.ref_kind);
        // A kind beyond the label array gives an empty label in place of a read past its end.
        std::string_view kind_label = kind < std::size(KIND_LABELS) ? KIND_LABELS[kind] : "";
        std::vector<std::string> shown;
        // Up to three names are shown, each shortened, but the count covers all: "11#12, 13
        // ,x#14,15" names five rows and gives "鸡、鹿、狼 等 5 个", with x left out. The tooltip lists
        // all five unshortened.
        for (std::size_t i = 0; i < names.size() && i < 3; ++i)
            shown.push_back(short_label(names[i]));
        std::string label = ide_kiv_model::join(shown, "、");
        if (names.size() > 3) label += fmt::format(" 等 {} 个", names.size());
        hints.push_back({use.range.end, std::move(label),
                         fmt::format("{} · {}（{}）", kind_label, ide_kiv_model::join(names, "、"),
                                     table_label),
                         1});
    }
    for (const auto& choice : extra.choices) {
        if (!within(choice.range.end, range)) continue;
        hints.push_back({choice.range.end, short_label(choice.label),
                         fmt::format("{} 的参数 {}：{} = {}（官方文档）", choice.api.view(),
                                     choice.param.view(), choice.value, choice.label.view()),
                         2});
    }
    // References and choices were gathered one after the other, so sorting puts them in document
    // order. Being stable, it keeps a reference ahead of a choice at the same position.
    std::stable_sort(hints.begin(), hints.end(),
                     [](const Hint& a, const Hint& b) { return a.at < b.at; });
    for (auto& h : hints) {
        out.push_back({{"kind", h.kind},
                       {"label", std::move(h.label)},
                       {"paddingLeft", true},
                       {"position", lsp::position(h.at)},
                       {"tooltip", std::move(h.tooltip)}});
    }
    return out;
}

} // namespace kiv_ls::state
