/*
 * Answers name lookups from fixed tables: a server accessor name gives its scope, value type,
 * direction and argument positions, and a client reader name gives the key prefix it reads under.
 * ROWS is expanded once into a hash map that var_fn searches, while the short reader and prefix
 * tables are scanned in order. Nothing changes after that first expansion, so the functions may be
 * called in any order. Matching is by exact, case-sensitive text throughout.
 */
#include "ide-kiv-model/vars.hpp"

#include "ide-core/names.hpp"

#include <string>
#include <unordered_map>

namespace ide_kiv_model::vars {

namespace {

// One getter and setter pair. Both share key_arg, scope and type, but push_arg reaches only the
// setter's VarFn.
struct Row {
    std::string_view getter;
    std::string_view setter;
    VarScope scope;
    VarType type;
    std::uint32_t key_arg;
    std::optional<std::uint32_t> push_arg;
};

using S = VarScope;
using T = VarType;
constexpr auto N = std::nullopt;

const Row ROWS[] = {
    {"getint", "setint", S::Player, T::Int, 1, 3},
    {"getstr", "setstr", S::Player, T::Str, 1, 3},
    {"gettable", "settable", S::Player, T::Table, 1, 3},
    {"getdayint", "setdayint", S::Player, T::DayInt, 1, 3},
    {"getdaystr", "setdaystr", S::Player, T::DayStr, 1, 3},
    {"getdaytable", "setdaytable", S::Player, T::DayTable, 1, 3},
    {"getInfiniteTable", "setInfiniteTable", S::Player, T::Big, 1, N},
    {"gettempint", "settempint", S::PlayerTemp, T::Int, 1, N},
    {"gettempstr", "settempstr", S::PlayerTemp, T::Str, 1, N},
    {"gettemptable", "settemptable", S::PlayerTemp, T::Table, 1, 3},
    {"getguildint", "setguildint", S::Guild, T::Int, 1, N},
    {"getguildstr", "setguildstr", S::Guild, T::Str, 1, N},
    {"getguildtable", "setguildtable", S::Guild, T::Table, 1, N},
    {"getguilddayint", "setguilddayint", S::Guild, T::DayInt, 1, N},
    {"getguilddaystr", "setguilddaystr", S::Guild, T::DayStr, 1, N},
    {"getguilddaytable", "setguilddaytable", S::Guild, T::DayTable, 1, N},
    {"getsysint", "setsysint", S::System, T::Int, 0, N},
    {"getsysstr", "setsysstr", S::System, T::Str, 0, N},
    {"getsystable", "setsystable", S::System, T::Table, 0, N},
    {"getsysdayint", "setsysdayint", S::System, T::DayInt, 0, N},
    {"getsysdaystr", "setsysdaystr", S::System, T::DayStr, 0, N},
    {"getsysdaytable", "setsysdaytable", S::System, T::DayTable, 0, N},
    {"getSysInfiniteTable", "setSysInfiniteTable", S::System, T::Big, 0, N},
    {"getSysVInt", "setSysVInt", S::System, T::Int, 0, N},
    {"getSysVStr", "setSysVStr", S::System, T::Str, 0, N},
    {"getSysVTable", "setSysVTable", S::System, T::Table, 0, N},
    {"getsystempint", "setsystempint", S::SystemTemp, T::Int, 0, N},
    {"getsystempstr", "setsystempstr", S::SystemTemp, T::Str, 0, N},
    {"getsystemptable", "setsystemptable", S::SystemTemp, T::Table, 0, N},
    {"getItemInt", "setItemInt", S::Item, T::Int, 2, N},
    {"getItemStr", "setItemStr", S::Item, T::Str, 2, N},
    {"getItemTable", "setItemTable", S::Item, T::Table, 2, N},
    {"getVInt", "setVInt", S::Version, T::Int, 1, 4},
    {"getVStr", "setVStr", S::Version, T::Str, 1, 4},
    {"getVTable", "setVTable", S::Version, T::Table, 1, 4},
    {"crossGetInt", "crossSetInt", S::Cross, T::Int, 1, 3},
    {"crossGetStr", "crossSetStr", S::Cross, T::Str, 1, 3},
    {"crossGetTable", "crossSetTable", S::Cross, T::Table, 1, 3},
    {"crossGetDayInt", "crossSetDayInt", S::Cross, T::DayInt, 1, 3},
    {"crossGetDayStr", "crossSetDayStr", S::Cross, T::DayStr, 1, 3},
};

// Built on the first call; C++ makes that initialisation of a local static thread-safe. The keys
// are views of the string literals in ROWS, which live as long as the program, so the map owns no
// text.
const std::unordered_map<std::string_view, VarFn>& accessors() {
    static const auto table = [] {
        std::unordered_map<std::string_view, VarFn> t;
        for (const auto& r : ROWS) {
            // VarFn lists type before scope, the reverse of Row, so the order of these
            // initialisers matters. The row of "getint" with 1 and 3 gives the getter {none, 1,
            // false} and "setint" {3, 1, true}. emplace keeps the first entry for a name, so a
            // name repeated in a later row would be ignored.
            t.emplace(r.getter, VarFn{N, r.key_arg, false, r.type, r.scope});
            t.emplace(r.setter, VarFn{r.push_arg, r.key_arg, true, r.type, r.scope});
        }
        return t;
    }();
    return table;
}

struct Reader {
    std::string_view name; // behind "kiv:"
    std::string_view prefix;
};

// Several readers may share a prefix, as isPlayerCD and getPlayerCDEndTime do, so the table can be
// searched from name to prefix but not back.
constexpr Reader READERS[] = {
    {"getPlayerInt", "int_"},
    {"getPlayerStr", "str_"},
    {"getPlayerTable", "tab_"},
    {"getPlayerVInt", "tab_vi_"},
    {"getPlayerVStr", "tab_vs_"},
    {"getPlayerVTable", "tab_vt_"},
    {"getPlayerDayInt", "d_int_"},
    {"getPlayerDayStr", "d_str_"},
    {"getPlayerDayTable", "d_tab_"},
    {"isPlayerCD", "int_cd_"},
    {"getPlayerCDEndTime", "int_cd_"},
    {"GetPlayerOverlayCDInfo", "tab_cd_"},
    {"registerListenIntVarCache", "int_"},
    {"registerListenStrVarCache", "str_"},
    {"registerListenTabVarCache", "tab_"},
    {"registerListenCDVarCache", "int_cd_"},
};

// In the order they are tried.
constexpr std::string_view STRIP_ORDER[] = {
    "tab_vi_", "tab_vs_", "tab_vt_", "int_cd_", "tab_cd_", "temp_tab_", "int_",
    "str_",    "tab_",    "d_int_",  "d_str_",  "d_tab_",  "day_",
};

// Shorter than STRIP_ORDER because a yes or no needs no longest match: "int_" already covers
// "int_cd_", and "tab_" covers "tab_vi_" and "tab_cd_". Both lists must go on accepting the same
// keys when a prefix is added.
constexpr std::string_view HAS_PREFIXES[] = {
    "temp_tab_", "int_", "str_", "tab_", "d_int_", "d_str_", "d_tab_", "day_",
};

constexpr ide_core::names::Name<VarScope> SCOPE_LABELS[] = {
    {VarScope::Player, "玩家"},  {VarScope::PlayerTemp, "玩家临时"}, {VarScope::Guild, "行会"},
    {VarScope::System, "系统"},  {VarScope::SystemTemp, "系统临时"}, {VarScope::Item, "道具"},
    {VarScope::Version, "版本"}, {VarScope::Cross, "跨服"},
};

constexpr ide_core::names::Name<VarType> TYPE_LABELS[] = {
    {VarType::Int, "int"},       {VarType::Str, "str"},       {VarType::Table, "table"},
    {VarType::DayInt, "dayint"}, {VarType::DayStr, "daystr"}, {VarType::DayTable, "daytable"},
    {VarType::Big, "big"},
};

} // namespace

std::optional<VarFn> var_fn(std::string_view name) {
    // Both spellings are seven bytes long, so one removal serves either. It happens once:
    // "zaz996:zaz996:getint" is looked up as "zaz996:getint" and not found.
    if (name.starts_with("zaz996:") || name.starts_with("zaz996.")) name.remove_prefix(7);
    auto it = accessors().find(name);
    if (it == accessors().end()) return std::nullopt;
    return it->second;
}

std::optional<std::string_view> client_read_prefix(std::string_view name) {
    // The "kiv:" part is required, so a bare reader name is no match.
    if (!name.starts_with("kiv:")) return std::nullopt;
    name.remove_prefix(4);
    for (const auto& r : READERS) {
        if (r.name == name) return r.prefix;
    }
    return std::nullopt;
}

// Removes at most one prefix, the first in STRIP_ORDER that fits, so longer prefixes must stand
// before the shorter ones they begin with. "tab_vi_hp" gives "hp"; with "tab_" tried first it
// would give "vi_hp". A key that is only a prefix gives an empty view. The result points into the
// caller's key and must not outlive it.
std::string_view strip_cache_prefix(std::string_view key) {
    for (auto p : STRIP_ORDER) {
        if (key.starts_with(p)) return key.substr(p.size());
    }
    return key;
}

bool has_cache_prefix(std::string_view key) {
    for (auto p : HAS_PREFIXES) {
        if (key.starts_with(p)) return true;
    }
    return false;
}

std::string_view scope_label(VarScope scope) {
    return ide_core::names::name(SCOPE_LABELS, scope);
}
std::string_view type_label(VarType type) {
    return ide_core::names::name(TYPE_LABELS, type);
}

} // namespace ide_kiv_model::vars
