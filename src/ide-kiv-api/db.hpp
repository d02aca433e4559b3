#pragma once
// The in-memory API catalogue: the document's lists plus the indexes that
// make name lookups cheap, and the lookups themselves.
//
//   ApiDb::builtin()        the process-wide database of the compiled-in document
//   ApiDb::from_data(data)  a database from a read document
//   exists / get / resolve  a script's name: found, corrected, ghost, wrong case, missing
//   is_known_root, choices, swap_sep

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ide-kiv-api/choices.hpp"
#include "ide-kiv-api/model.hpp"

namespace ide_kiv_api::db {

// Key of the name indexes: a side and a name (exact or lower-cased).
struct SideKey {
    model::Side side = model::Side::Server;
    std::string name;

    bool operator==(const SideKey&) const = default;
};

// Lookup form of SideKey that needs no allocation.
struct SideKeyView {
    model::Side side = model::Side::Server;
    std::string_view name;
};

struct SideKeyHash {
    using is_transparent = void;
    std::size_t operator()(const SideKeyView& k) const noexcept {
        return std::hash<std::string_view>{}(k.name) * 31u + static_cast<std::size_t>(k.side);
    }
    std::size_t operator()(const SideKey& k) const noexcept {
        return (*this)(SideKeyView{k.side, k.name});
    }
};

struct SideKeyEq {
    using is_transparent = void;
    static SideKeyView view(const SideKey& k) { return {k.side, k.name}; }
    static SideKeyView view(const SideKeyView& k) { return k; }
    template <typename A, typename B> bool operator()(const A& a, const B& b) const noexcept {
        auto x = view(a);
        auto y = view(b);
        return x.side == y.side && x.name == y.name;
    }
};

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

struct PositionPairHash {
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const noexcept {
        return std::hash<std::size_t>{}(p.first * 1'000'003u + p.second);
    }
};

// One template entry ("takeonX"): its name without the trailing "X"s.
struct TemplateRow {
    std::string prefix;
    model::Side side = model::Side::Server;
    std::size_t entry = 0;

    bool operator==(const TemplateRow&) const = default;
};

enum class CorrectionKind : std::uint8_t { TemplateNumber, GetterForm, SwappedSeparator };

namespace existence {

struct Found {
    bool operator==(const Found&) const = default;
};
// Matches an entry only without regard to case; `name` as it should be written.
struct WrongCase {
    std::string name;
    bool operator==(const WrongCase&) const = default;
};
// Reaches the entry `name` after a correction of kind `kind`.
struct Corrected {
    std::string name;
    CorrectionKind kind = CorrectionKind::SwappedSeparator;
    bool operator==(const Corrected&) const = default;
};
// A known non-existent name; copies of the ghost record's texts.
struct Ghost {
    std::string reason;
    std::optional<std::string> fix;
    model::GhostLevel level = model::GhostLevel::Error;
    bool operator==(const Ghost&) const = default;
};
struct Missing {
    bool operator==(const Missing&) const = default;
};

} // namespace existence

// The result of ApiDb::exists, variants in this order.
using Existence = std::variant<existence::Found, existence::WrongCase, existence::Corrected,
                               existence::Ghost, existence::Missing>;

// `name` with its last ":" or "." exchanged for the other; none without one.
std::optional<std::string> swap_sep(std::string_view name);

class ApiDb {
public:
    std::vector<model::ApiEntry> entries;
    std::vector<model::Ghost> ghosts;
    std::vector<model::ApiRelease> releases;
    std::vector<model::ApiConst> consts;
    std::vector<model::ApiGlobal> globals;
    std::string doc_snapshot;

    // (side, name) -> first entry of that side and name.
    std::unordered_map<SideKey, std::size_t, SideKeyHash, SideKeyEq> exact_index;
    // (side, full Unicode lower-case name) -> every such entry, ascending.
    std::unordered_map<SideKey, std::vector<std::size_t>, SideKeyHash, SideKeyEq> lower_index;
    // One row per template entry, in entry order.
    std::vector<TemplateRow> templates;
    // Row i: the lower-case name of entry i.
    std::vector<std::string> lower_names;
    // (entry, parameter) -> its choices; only parameters with two or more.
    std::unordered_map<std::pair<std::size_t, std::size_t>,
                       std::vector<::ide_kiv_api::choices::Choice>, PositionPairHash>
        choice_index;
    // Constant name -> position in `consts`; the last of a name wins.
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> const_index;

    ApiDb() = default;

    // The database of the compiled-in document, built on the first call; an
    // empty database when that document cannot be read. Never null.
    static std::shared_ptr<const ApiDb> builtin();
    // A database from gzip-compressed document bytes; empty when they do not
    // inflate or read.
    static ApiDb from_gzip(std::span<const std::uint8_t> gz);
    static ApiDb from_data(model::ApiData data);

    // Rebuilds exact_index, lower_index, templates, lower_names and
    // choice_index from `entries`; const_index stays.
    void reindex();

    // `side` none: any side.
    Existence exists(std::string_view name, std::optional<model::Side> side) const;
    // The entry of that name, or of its swapped-separator form; no corrections.
    const model::ApiEntry* get(std::string_view name, std::optional<model::Side> side) const;
    // The entry `exists` leads to; none for a ghost or a missing name.
    const model::ApiEntry* resolve(std::string_view name, std::optional<model::Side> side) const;
    // Some qualified entry name starts with `root` and a separator.
    bool is_known_root(std::string_view root) const;
    // The numbered choices of parameter `param` of `entry`, which must be the
    // very entry held in this database (not a copy); empty otherwise.
    std::span<const ::ide_kiv_api::choices::Choice> choices(const model::ApiEntry& entry,
                                                            std::size_t param) const;
};

} // namespace ide_kiv_api::db
