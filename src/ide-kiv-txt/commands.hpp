#pragma once
// The TXT command table: every directive, check, action, trigger label, variable and
// constant of the engine's script language, with arguments, counts and help page.
//
//   CommandDb::builtin()              the compiled-in table, decoded once per process
//   CommandDb::from_parts(...)        a table and its indexes from its records
//   CommandDb::parse_extra(bytes)     the records of a project's own command file
//   db.command / trigger / constant / const_like   lookups by name, case-blind
//   CommandInfo::signature()          the one-line usage shown in completion and hovers
//   read_command(json)                one command record of the table's JSON

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ide-core/error.hpp"
#include "ide-core/names.hpp"

namespace ide_kiv_txt::commands {

enum class CommandKind : std::uint8_t {
    Check = 0,   // stands in #IF / #OR blocks
    Action = 1,  // stands in #ACT / #ELSEACT blocks
    Trigger = 2, // a label the engine jumps to: "@AddBag"
    Var = 3,     // a value with a parameter: "<$STR(S$图标)>"
    Const = 4,   // a value: "<$AC>"
};

inline constexpr ide_core::names::Name<CommandKind> COMMAND_KIND_NAMES[] = {
    {CommandKind::Check, "check"},     {CommandKind::Action, "action"},
    {CommandKind::Trigger, "trigger"}, {CommandKind::Var, "var"},
    {CommandKind::Const, "const"},
};
std::string_view kind_name(CommandKind kind);
// Exact lower-case names only.
std::optional<CommandKind> kind_from_name(std::string_view name);

// The "source" of records that come from a project's own command file.
inline constexpr std::string_view PROJECT_SOURCE = "project";
// The "source" of records inferred from real scripts; shown with a note.
inline constexpr std::string_view OBSERVED_SOURCE = "observed";

struct ArgInfo {
    // The placeholder: "物品名称", "[条件数]", "@标签".
    std::string name;
    // What it takes: "0-255".
    std::string desc;
    bool optional = false;

    bool operator==(const ArgInfo&) const = default;
};

struct CommandInfo {
    // As written in scripts, in its own case; triggers begin with "@".
    std::string name;
    CommandKind kind = CommandKind::Action;
    // The help page's path inside the help corpus; empty when none is recorded.
    std::string doc_page;
    // Members after the first three have initialisers so that {name, kind, page} stays a
    // complete aggregate initialiser.
    std::vector<ArgInfo> args{};
    std::uint32_t min_args = 0;
    // No upper limit when `variadic`.
    std::uint32_t max_args = 0;
    bool variadic = false;
    std::string description{};
    std::string example{};
    // Where the record came from; only OBSERVED_SOURCE changes how it is shown.
    std::string source{};

    // The name, then each argument (optional ones in brackets); a record without
    // arguments but with a maximum count gets "参数1" ... "参数<max>".
    std::string signature() const;

    bool operator==(const CommandInfo&) const = default;
};

struct DirectiveInfo {
    // With its "#": "#IF", "#AutoRun".
    std::string name;
    std::string description;
    // Example lines joined by line feeds.
    std::string example;

    bool operator==(const DirectiveInfo&) const = default;
};

// The command table, immutable once built. Records are reached through their position in
// `commands()`; the indexes never own them.
class CommandDb {
public:
    CommandDb() = default;

    // The process-wide compiled-in table, built by the first caller; a compiled-in table that
    // does not read ends the process with "bundled txt-commands.json.gz: ...".
    static const CommandDb& builtin();
    // The compiled-in table. InvalidInput "命令表不是有效的 gzip：..." for data that does not
    // inflate, "命令表格式错误：..." for a document that does not read.
    static ide_core::Result<CommandDb> from_gz();
    static ide_core::Result<CommandDb> from_gz(std::span<const std::uint8_t> gz);
    static CommandDb from_parts(std::string source, std::vector<DirectiveInfo> directives,
                                std::vector<CommandInfo> commands);
    // The records of a project's command file ({"commands": [...]}), every "source" set to
    // PROJECT_SOURCE; InvalidInput "<file> 格式错误：..." when the bytes do not read.
    static ide_core::Result<std::vector<CommandInfo>> parse_extra(std::string_view bytes);

    // A check or action by name (no "@" removed); a check wins over an action of its name.
    const CommandInfo* command(std::string_view name) const;
    // A trigger by label, leading "@"s optional; "@OnTimer5" finds the first of the
    // "@OnTimer<digits>" family when no trigger has the whole name.
    const CommandInfo* trigger(std::string_view label) const;
    const CommandInfo* constant(std::string_view name) const;
    // A constant, variable or indexed constant ("ATTR" finds "ATTR[]") for the name of a
    // variable reference; "pet2.level" looks up "PETX.level", "NPC.AC" looks up "AC".
    const CommandInfo* const_like(std::string_view name) const;

    const std::string& source() const { return source_; }
    const std::vector<DirectiveInfo>& directives() const { return directives_; }
    // In table order: the built-in order, a project's additions at the end.
    const std::vector<CommandInfo>& commands() const { return commands_; }

private:
    using Index = std::unordered_map<std::string, std::size_t>;

    const CommandInfo* at(const Index& index, const std::string& key) const;
    const CommandInfo* by_kind(CommandKind kind, std::string_view name) const;
    const CommandInfo* const_like_once(std::string_view name) const;

    std::string source_;
    std::vector<DirectiveInfo> directives_;
    std::vector<CommandInfo> commands_;
    // Per kind: the name without leading "@"s, lower-cased.
    std::array<Index, 5> by_kind_;
    // Checks and actions: the lower-cased name.
    Index by_name_;
    // Triggers: the name without leading "@"s and trailing ASCII digits, lower-cased.
    Index by_stem_;
};

// The file of a project's additions, below the project root.
inline constexpr std::string_view EXTRA_FILE = ".kiv/txt-commands.json";

// One command record, an object or a positional array: `name` and `kind` required, the
// other keys defaulted, unknown keys skipped. InvalidInput naming the fault.
ide_core::Result<CommandInfo> read_command(const nlohmann::json& record);

} // namespace ide_kiv_txt::commands
