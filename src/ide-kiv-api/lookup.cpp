/*
 * Looks script names up in the indexes of ApiDb. `exists` runs a fixed ladder in which the first
 * hit decides: ghosts, exact name, swapped separator, SL getter form, template number, letter
 * case. `resolve` passes the name it settled on to `get`, which knows exact and swapped names and
 * returns the entry. The indexes store positions in `entries`, so they must have been rebuilt with
 * `reindex` after that list changed.
 */
#include "ide-kiv-api/lookup.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-api/db.hpp"

namespace ide_kiv_api::db {

namespace {

using model::Side;

// Server comes first and the loops stop at the first hit, so a search over several sides prefers
// it.
constexpr std::array<Side, 3> ALL_SIDES = {Side::Server, Side::Client, Side::Tool};
constexpr std::array<Side, 1> SERVER_ONLY = {Side::Server};
constexpr std::array<Side, 1> CLIENT_ONLY = {Side::Client};
constexpr std::array<Side, 1> TOOL_ONLY = {Side::Tool};

constexpr std::string_view SEPARATORS = ":.";

bool ghost_side_applies(const model::Ghost& g, std::optional<Side> side) {
    return !g.side || !side || *g.side == *side;
}

bool is_wildcard(const model::Ghost& g) {
    return !g.object && g.name.size() >= 2 && g.name[0] == '*' &&
           (g.name[1] == ':' || g.name[1] == '.');
}

// False for an empty text, so that a bare "takeon" is not taken for a numbered use of takeonX.
bool all_ascii_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool is_qualified(std::string_view name) {
    return name.find_first_of(SEPARATORS) != std::string_view::npos;
}

std::string_view root_of(std::string_view name) {
    return name.substr(0, std::min(name.find_first_of(SEPARATORS), name.size()));
}

std::string_view last_segment(std::string_view name) {
    std::size_t at = name.find_last_of(SEPARATORS);
    return at == std::string_view::npos ? name : name.substr(at + 1);
}

std::span<const Side> exists_sides(std::optional<Side> side) {
    if (side == Side::Server) return SERVER_ONLY;
    if (side == Side::Client) return CLIENT_ONLY;
    return ALL_SIDES;
}

std::span<const Side> get_sides(std::optional<Side> side) {
    if (side == Side::Server) return SERVER_ONLY;
    if (side == Side::Client) return CLIENT_ONLY;
    if (side == Side::Tool) return TOOL_ONLY;
    return ALL_SIDES;
}

std::optional<std::string> swap_sep(std::string_view name) {
    std::size_t at = name.find_last_of(SEPARATORS);
    if (at == std::string_view::npos) return std::nullopt;
    std::string out(name);
    out[at] = out[at] == ':' ? '.' : ':';
    return out;
}

Existence ApiDb::exists(std::string_view name, std::optional<model::Side> side) const {
    const std::string_view root = root_of(name);
    const std::string_view last = last_segment(name);
    const bool qualified = is_qualified(name);
    const std::optional<std::string> swapped = swap_sep(name);
    const auto sides = exists_sides(side);

    // Ghosts come before the indexes so that a ghost record also wins over a documented entry of
    // the same name. The first matching record in list order is returned.
    for (const model::Ghost& g : ghosts) {
        if (!ghost_side_applies(g, side)) continue;
        bool hit = false;
        if (g.object) {
            hit = g.name == root;
        } else if (is_wildcard(g)) {
            // Skips the "*" and its separator; the separator itself is not compared, so "*:f" also
            // hits "x.f". `is_wildcard` has ensured the two characters that `substr` needs.
            hit = qualified && last == std::string_view(g.name).substr(2);
        } else {
            hit = g.name == name || (swapped && g.name == *swapped);
        }
        if (hit) return existence::Ghost{g.reason, g.fix, g.level};
    }

    for (Side s : sides) {
        if (exact_index.contains(SideKeyView{s, name})) return existence::Found{};
    }

    if (swapped) {
        for (Side s : sides) {
            if (exact_index.contains(SideKeyView{s, *swapped})) {
                return existence::Corrected{*swapped, CorrectionKind::SwappedSeparator};
            }
        }
    }

    // Engine getters are often written without their "Get_": SL:AC for SL:Get_AC.
    if (root == "SL" && qualified) {
        std::string_view rest = name.substr(root.size() + 1);
        if (!is_qualified(rest)) {
            // The separator loop is the outer one: a colon getter on any side tried is preferred
            // to a dot getter, whichever the script wrote.
            for (std::string_view sep : {":", "."}) {
                std::string candidate = fmt::format("SL{}Get_{}", sep, rest);
                for (Side s : sides) {
                    auto it = exact_index.find(SideKeyView{s, candidate});
                    if (it != exact_index.end()) {
                        return existence::Corrected{entries[it->second].name,
                                                    CorrectionKind::GetterForm};
                    }
                }
            }
        }
    }

    // Reached after the exact step, so a real entry takeon1 wins over the template. For "takeon12"
    // the prefix "takeon" leaves "12", which is all digits.
    for (const TemplateRow& row : templates) {
        if (std::find(sides.begin(), sides.end(), row.side) == sides.end()) continue;
        // Must precede the `substr` below, which throws when the prefix is longer than the name.
        if (!name.starts_with(row.prefix)) continue;
        if (!all_ascii_digits(name.substr(row.prefix.size()))) continue;
        return existence::Corrected{entries[row.entry].name, CorrectionKind::TemplateNumber};
    }

    std::string lower = ide_core::unicode::lower_full(name);
    std::optional<std::string> lower_swapped = swap_sep(lower);
    // "SL:GET_HP" becomes "sl:get_hp", which has no key if the entry is SL.Get_HP; the swapped
    // "sl.get_hp" finds it. A null pointer marks a name without separator.
    for (const std::string* candidate : {&lower, lower_swapped ? &*lower_swapped : nullptr}) {
        if (candidate == nullptr) continue;
        for (Side s : sides) {
            auto it = lower_index.find(SideKeyView{s, *candidate});
            if (it != lower_index.end() && !it->second.empty()) {
                return existence::WrongCase{entries[it->second.front()].name};
            }
        }
    }

    return existence::Missing{};
}

// Both spellings are tried on one side before the next, unlike in `exists`, so a swapped match on
// the server beats an exact one on the client. The pointer refers into `entries` and is void once
// that vector reallocates.
const model::ApiEntry* ApiDb::get(std::string_view name, std::optional<model::Side> side) const {
    const std::optional<std::string> swapped = swap_sep(name);
    for (Side s : get_sides(side)) {
        if (auto it = exact_index.find(SideKeyView{s, name}); it != exact_index.end()) {
            return &entries[it->second];
        }
        if (swapped) {
            if (auto it = exact_index.find(SideKeyView{s, *swapped}); it != exact_index.end()) {
                return &entries[it->second];
            }
        }
    }
    return nullptr;
}

const model::ApiEntry* ApiDb::resolve(std::string_view name,
                                      std::optional<model::Side> side) const {
    // For side tool `exists` searches all sides but `get` just tool, so a name found or corrected
    // on another side still ends in null.
    Existence e = exists(name, side);
    if (std::holds_alternative<existence::Found>(e)) return get(name, side);
    if (const auto* w = std::get_if<existence::WrongCase>(&e)) return get(w->name, side);
    if (const auto* c = std::get_if<existence::Corrected>(&e)) return get(c->name, side);
    return nullptr;
}

bool ApiDb::is_known_root(std::string_view root) const {
    for (const model::ApiEntry& e : entries) {
        std::string_view n = e.name;
        std::size_t at = n.find_first_of(SEPARATORS);
        if (at != std::string_view::npos && n.substr(0, at) == root) return true;
    }
    return false;
}

std::span<const ::ide_kiv_api::choices::Choice> ApiDb::choices(const model::ApiEntry& entry,
                                                               std::size_t param) const {
    // The index leads to the first entry of a side and name. Comparing addresses rejects copies
    // and later duplicates, for which the position would belong to another object.
    auto at = exact_index.find(SideKeyView{entry.side, entry.name});
    if (at == exact_index.end() || &entries[at->second] != &entry) return {};
    auto list = choice_index.find({at->second, param});
    if (list == choice_index.end()) return {};
    return list->second;
}

} // namespace ide_kiv_api::db
