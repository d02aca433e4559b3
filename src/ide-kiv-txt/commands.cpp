#include "ide-kiv-txt/commands.hpp"

#include <nlohmann/json.hpp>

#include "ide-core/json_record.hpp"

namespace ide_kiv_txt::commands {

namespace json = ide_core::json;

std::string_view kind_name(CommandKind kind) {
    return ide_core::names::name(COMMAND_KIND_NAMES, kind, "action");
}

std::optional<CommandKind> kind_from_name(std::string_view name) {
    return ide_core::names::from_name(COMMAND_KIND_NAMES, name);
}

ide_core::Result<CommandInfo> read_command(const nlohmann::json& record) {
    static const json::Field<CommandInfo> FIELDS[] = {
        {"name", json::REQUIRED, json::text(&CommandInfo::name)},
        {"kind", json::REQUIRED, json::named(&CommandInfo::kind, COMMAND_KIND_NAMES)},
        {"docPage", json::OPTIONAL, json::text(&CommandInfo::doc_page)},
    };
    // The command table writes each command as an object and each kind as a string.
    json::Ctx ctx;
    ctx.rules.positional = false;
    ctx.rules.not_record = "expected an object";
    ctx.rules.names = {"expected a kind name", "unknown kind", false};
    CommandInfo info;
    if (!json::read_record(ctx, record, FIELDS, info, "CommandInfo")) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput, ctx.error);
    }
    return info;
}

}  // namespace ide_kiv_txt::commands
