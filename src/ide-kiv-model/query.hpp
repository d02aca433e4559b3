/*
 * Plain value types that carry query results from the model to its callers, together with the one
 * function that ranks fact kinds. Counts start at zero and flags at false, so a query only has to
 * fill in what it finds. Optional fields keep "nothing known" apart from an empty or false value,
 * and callers should test them before reading. The types with a defaulted comparison can be
 * compared whole, as the tests do with callback files and configs.
 */
#pragma once
// The answers of the model's queries: navigation (`SymbolAt`, `JumpResult`), symbol search
// and code lenses, official-table lookups and the whole-project summaries. Every answer is
// a fresh copy that stays valid after the model changes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ide-kiv-model/catalog.hpp"
#include "ide-kiv-model/official.hpp"
#include "ide-kiv-model/types.hpp"

namespace ide_kiv_model {

struct TriggerFacts {
    std::optional<catalog::TriggerInfo> info;
    std::optional<catalog::DocRef> doc;
    bool is_public = false;
    std::optional<bool> framework;
};

// The fact under the cursor with counts over the sites of its key.
struct SymbolAt {
    Key key;
    std::optional<HandlerRef> handler;
    std::optional<std::string> detail;
    Range range;
    std::uint8_t flag = 0;
    std::uint8_t rank = 0;
    std::uint8_t role = 0;
    std::uint8_t kind = 0;
    std::optional<TriggerFacts> trigger;
    std::uint32_t defs = 0;
    std::uint32_t listens = 0;
    std::uint32_t publishes = 0;
    std::uint32_t allows = 0;
    std::uint32_t uses = 0;
    std::uint32_t writes = 0;
    std::uint32_t reads = 0;
    std::uint32_t cancels = 0;
    std::uint32_t listen_files = 0;
};

enum class JumpAction : std::uint8_t { None = 0, Jump, List, Doc };

// `action` tells the caller which part to follow: the sites for Jump and List, `doc` for Doc, and
// nothing but the message for None.
struct JumpResult {
    std::vector<Site> sites;
    std::string message;
    std::optional<catalog::DocRef> doc;
    // Set once the number of sites reaches `list_threshold`: with a threshold of 3, two sites
    // leave it false and three set it.
    bool many = false;
    JumpAction action = JumpAction::None;
};

// One entry stands for a whole key, so `detail` holds its label and site count, as in "表单 · 2 处",
// while path and range belong to one representative site.
struct WorkspaceSymbol {
    std::string name;
    std::string detail;
    std::string path;
    Range range;
    std::uint8_t tag = 0;
    bool operator==(const WorkspaceSymbol&) const = default;
};

struct CodeLens {
    std::string title;
    Key key;
    Range range;
    std::uint32_t count = 0;
    bool prefix = false;
    bool warn = false;
    bool operator==(const CodeLens&) const = default;
};

struct RefInfo {
    std::optional<std::string> name;
    std::optional<std::string> id;
    std::string label;
    bool loaded = false;
    bool known = false;
    official::RefTable table = official::RefTable::Item;
    bool operator==(const RefInfo&) const = default;
};

struct RefCandidate {
    std::string name;
    std::string id;
    bool operator==(const RefCandidate&) const = default;
};

struct OfficialRow {
    std::string name;
    std::string id;
    std::optional<std::string> file;
    Range range;
    official::RefTable table = official::RefTable::Item;
    bool operator==(const OfficialRow&) const = default;
};

struct FormFnSummary {
    std::string name;
    Range range;
    std::uint32_t callers = 0;
    // Also true when the form has no allow list at all.
    bool allowed = false;
};

struct FormSummary {
    std::string name;
    std::string path;
    std::vector<FormFnSummary> functions;
    std::vector<std::string> stale_allow;
    std::vector<Site> bad_calls;
    std::uint32_t callers = 0;
    // False means that no list restricts the form. A list that is present but empty allows
    // nothing.
    bool has_allow = false;
};

struct UiPackageSummary {
    std::string name;
    std::vector<std::string> missing_nodes;
    std::optional<std::string> main;
    std::optional<std::string> layout;
    std::optional<std::string> class_name;
    std::optional<std::string> node;
    std::uint32_t opens = 0;
    bool complete = false;
};

struct SyncKeySummary {
    std::string key;
    std::vector<Site> writes;
    std::vector<Site> reads;
    // 1 when the key was recorded as a prefix, 0 when it is concrete. One name can yield a summary
    // of each sort.
    std::uint8_t flag = 0;
    std::uint8_t status = 0; // 0 written and read, 1 never read, 2 never written
};

struct TriggerSummary {
    std::string name;
    std::optional<std::string> cn_name;
    std::uint32_t handlers = 0;
    std::uint32_t handler_files = 0;
    std::uint32_t publishers = 0;
    bool interceptor = false;
    bool is_public = false;
    // Left empty when the catalog has no entry for the name, which differs from false.
    std::optional<bool> framework;
    bool operator==(const TriggerSummary&) const = default;
};

struct CallbackFile {
    std::string dir;
    // The path below `dir` without ".lua", so it can itself contain slashes.
    std::string file;
    std::string path;
    std::vector<std::string> functions;
    bool operator==(const CallbackFile&) const = default;
};

struct ConfigSummary {
    std::string name;
    std::optional<std::string> server;
    std::optional<std::string> client;
    std::optional<std::string> workbook;
    std::optional<std::string> definition;
    std::uint32_t uses = 0;
    bool listed = false;
    bool operator==(const ConfigSummary&) const = default;
};

// Jump and symbol order of fact kinds: forms, NPCs, packages, configs and library
// definitions first, converted tables last.
std::uint8_t kind_priority(std::uint8_t kind);

} // namespace ide_kiv_model
