#pragma once
// The records of the API document: the engine's and the framework's Lua API,
// names known not to exist ("ghosts"), releases, constants and globals.
// Plain values; a database owns them and never changes them after the read.
//
// JSON keys are camelCase ("pageId", "refKind", "resultEvents"); the members
// here are the same names in snake case, and the entry's "template" flag is
// `is_template` (a keyword otherwise).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide-core/names.hpp"

namespace ide_kiv_api::model {

// Which Lua state a name belongs to.
enum class Side : std::uint8_t { Server, Client, Tool };

// What an API name is.
enum class ApiKind : std::uint8_t { Interface, Trigger, Function, MetaVar, Event, Kiv, Lib };

// Where an entry came from; `Project` is never in the compiled-in document.
enum class Source : std::uint8_t { Official, OfficialIndex, Bundled, Extra, Project };

// The game-data table an argument names a row of.
enum class ApiRefKind : std::uint8_t { Item, Monster, Map, Skill, Buff, Npc, Title, Currency };

// Whether that row is named by its name, its id, or either.
enum class ApiRefBy : std::uint8_t { Name, Id, Either };

enum class ApiSinceSource : std::uint8_t { Changelog, Page };

enum class ApiChangeKind : std::uint8_t { Added, Changed, Fixed, Removed };

enum class GhostLevel : std::uint8_t { Error, Warn };

enum class ApiGlobalKind : std::uint8_t { Table, Function, Value };

// An argument or a return value.
struct Param {
    std::string name;
    std::string ty;
    std::string desc;
    bool optional = false;
    std::optional<ApiRefKind> ref_kind;
    std::optional<ApiRefBy> ref_by;
    bool ref_list = false;

    bool operator==(const Param&) const = default;
};

// A related documentation page.
struct AlsoPage {
    std::string title;
    std::optional<std::string> url;

    bool operator==(const AlsoPage&) const = default;
};

// When a name first appeared.
struct ApiSince {
    std::string date;
    std::string version;
    ApiSinceSource source = ApiSinceSource::Changelog;

    bool operator==(const ApiSince&) const = default;
};

// One change of a name.
struct ApiChange {
    std::string date;
    std::string version;
    ApiChangeKind kind = ApiChangeKind::Added;
    std::string text;

    bool operator==(const ApiChange&) const = default;
};

// One API name.
struct ApiEntry {
    std::string name;
    Side side = Side::Server;
    ApiKind kind = ApiKind::Interface;
    Source source = Source::Official;
    std::string category;
    std::string title;
    std::string signature;
    std::vector<Param> params;
    std::vector<Param> returns;
    std::string description;
    std::vector<std::string> examples;
    std::optional<std::string> url;
    std::optional<std::uint32_t> page_id;
    std::optional<std::string> file;
    std::optional<std::uint32_t> line;
    bool is_template = false;
    std::vector<AlsoPage> also;
    std::vector<std::string> result_events;
    std::optional<ApiSince> since;
    std::vector<ApiChange> changes;

    bool operator==(const ApiEntry&) const = default;
};

// A name a script may write but must not call.
struct Ghost {
    // Plain, qualified, a root object (`object`), or a wildcard "*:m" / "*.m".
    std::string name;
    // None: every side.
    std::optional<Side> side;
    bool object = false;
    GhostLevel level = GhostLevel::Error;
    std::string reason;
    std::optional<std::string> fix;

    bool operator==(const Ghost&) const = default;
};

struct ApiRelease {
    std::string date;
    std::string client;
    std::string server;

    bool operator==(const ApiRelease&) const = default;
};

struct ApiConst {
    std::string name;
    std::string group;
    Side side = Side::Client;
    // Lua source text: a number, or a string literal with its quotes.
    std::string value;
    std::string desc;
    std::optional<std::string> url;

    bool operator==(const ApiConst&) const = default;
};

struct ApiGlobal {
    std::string name;
    Side side = Side::Client;
    ApiGlobalKind kind = ApiGlobalKind::Table;
    std::string value;
    std::string file;
    std::uint32_t line = 0;

    bool operator==(const ApiGlobal&) const = default;
};

// The top-level record of the document.
struct ApiData {
    std::uint32_t schema = 0;
    std::string doc_snapshot;
    std::vector<ApiEntry> entries;
    std::vector<Ghost> ghosts;
    std::vector<ApiRelease> releases;
    std::vector<ApiConst> consts;
    std::vector<ApiGlobal> globals;

    bool operator==(const ApiData&) const = default;
};

// The document's spelling of each enumeration value ("server", "metaVar", ...).
inline constexpr ide_core::names::Name<Side> SIDE_NAMES[] = {
    {Side::Server, "server"},
    {Side::Client, "client"},
    {Side::Tool, "tool"},
};
inline constexpr ide_core::names::Name<ApiKind> API_KIND_NAMES[] = {
    {ApiKind::Interface, "interface"},
    {ApiKind::Trigger, "trigger"},
    {ApiKind::Function, "function"},
    {ApiKind::MetaVar, "metaVar"},
    {ApiKind::Event, "event"},
    {ApiKind::Kiv, "kiv"},
    {ApiKind::Lib, "lib"},
};
inline constexpr ide_core::names::Name<Source> SOURCE_NAMES[] = {
    {Source::Official, "official"}, {Source::OfficialIndex, "officialIndex"},
    {Source::Bundled, "bundled"},   {Source::Extra, "extra"},
    {Source::Project, "project"},
};
inline constexpr ide_core::names::Name<ApiRefKind> API_REF_KIND_NAMES[] = {
    {ApiRefKind::Item, "item"},   {ApiRefKind::Monster, "monster"},   {ApiRefKind::Map, "map"},
    {ApiRefKind::Skill, "skill"}, {ApiRefKind::Buff, "buff"},         {ApiRefKind::Npc, "npc"},
    {ApiRefKind::Title, "title"}, {ApiRefKind::Currency, "currency"},
};
inline constexpr ide_core::names::Name<ApiRefBy> API_REF_BY_NAMES[] = {
    {ApiRefBy::Name, "name"},
    {ApiRefBy::Id, "id"},
    {ApiRefBy::Either, "either"},
};
inline constexpr ide_core::names::Name<ApiSinceSource> API_SINCE_SOURCE_NAMES[] = {
    {ApiSinceSource::Changelog, "changelog"},
    {ApiSinceSource::Page, "page"},
};
inline constexpr ide_core::names::Name<ApiChangeKind> API_CHANGE_KIND_NAMES[] = {
    {ApiChangeKind::Added, "added"},
    {ApiChangeKind::Changed, "changed"},
    {ApiChangeKind::Fixed, "fixed"},
    {ApiChangeKind::Removed, "removed"},
};
inline constexpr ide_core::names::Name<GhostLevel> GHOST_LEVEL_NAMES[] = {
    {GhostLevel::Error, "error"},
    {GhostLevel::Warn, "warn"},
};
inline constexpr ide_core::names::Name<ApiGlobalKind> API_GLOBAL_KIND_NAMES[] = {
    {ApiGlobalKind::Table, "table"},
    {ApiGlobalKind::Function, "function"},
    {ApiGlobalKind::Value, "value"},
};

std::string_view to_string(Side v);
std::string_view to_string(ApiKind v);
std::string_view to_string(Source v);
std::string_view to_string(ApiRefKind v);
std::string_view to_string(ApiRefBy v);
std::string_view to_string(ApiSinceSource v);
std::string_view to_string(ApiChangeKind v);
std::string_view to_string(GhostLevel v);
std::string_view to_string(ApiGlobalKind v);

// The value spelled exactly `text` (case-sensitive), if any.
template <typename E> std::optional<E> from_string(std::string_view text);

template <> std::optional<Side> from_string<Side>(std::string_view text);
template <> std::optional<ApiKind> from_string<ApiKind>(std::string_view text);
template <> std::optional<Source> from_string<Source>(std::string_view text);
template <> std::optional<ApiRefKind> from_string<ApiRefKind>(std::string_view text);
template <> std::optional<ApiRefBy> from_string<ApiRefBy>(std::string_view text);
template <> std::optional<ApiSinceSource> from_string<ApiSinceSource>(std::string_view text);
template <> std::optional<ApiChangeKind> from_string<ApiChangeKind>(std::string_view text);
template <> std::optional<GhostLevel> from_string<GhostLevel>(std::string_view text);
template <> std::optional<ApiGlobalKind> from_string<ApiGlobalKind>(std::string_view text);

} // namespace ide_kiv_api::model
