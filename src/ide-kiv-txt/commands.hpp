#pragma once
// The engine's TXT script commands as the command table records them: name,
// kind and the help page that documents the command.
//
//   kind_name / kind_from_name   the JSON spelling of a CommandKind
//   read_command(json)           one command record of the table's JSON

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ide-core/error.hpp"
#include "ide-core/names.hpp"

namespace ide_kiv_txt::commands {

enum class CommandKind : std::uint8_t {
    Check = 0,
    Action = 1,
    Trigger = 2,
    Var = 3,
    Const = 4,
};

inline constexpr ide_core::names::Name<CommandKind> COMMAND_KIND_NAMES[] = {
    {CommandKind::Check, "check"}, {CommandKind::Action, "action"}, {CommandKind::Trigger, "trigger"},
    {CommandKind::Var, "var"},     {CommandKind::Const, "const"},
};
std::string_view kind_name(CommandKind kind);
// Exact lower-case names only.
std::optional<CommandKind> kind_from_name(std::string_view name);

struct CommandInfo {
    // As written in scripts, in its own case.
    std::string name;
    CommandKind kind = CommandKind::Action;
    // The help page's path inside the help corpus, without "chm:"; empty when
    // the command has no recorded page.
    std::string doc_page;

    bool operator==(const CommandInfo&) const = default;
};

// A command record, an object: `name` and `kind` required, `docPage` optional
// (absent or null reads as empty), other keys skipped. `InvalidInput` naming the
// fault for a missing key, a value of the wrong type or an unknown kind.
ide_core::Result<CommandInfo> read_command(const nlohmann::json& record);

}  // namespace ide_kiv_txt::commands
