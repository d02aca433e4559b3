#include "ide-kiv-txt/commands.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace ide_kiv_txt::commands {

namespace {

constexpr std::array<std::pair<CommandKind, std::string_view>, 5> KIND_NAMES = {{
    {CommandKind::Check, "check"},
    {CommandKind::Action, "action"},
    {CommandKind::Trigger, "trigger"},
    {CommandKind::Var, "var"},
    {CommandKind::Const, "const"},
}};

}  // namespace

std::string_view kind_name(CommandKind kind) {
    for (const auto& [k, name] : KIND_NAMES) {
        if (k == kind) return name;
    }
    return "action";
}

std::optional<CommandKind> kind_from_name(std::string_view name) {
    for (const auto& [k, text] : KIND_NAMES) {
        if (text == name) return k;
    }
    return std::nullopt;
}

ide_core::Result<CommandInfo> read_command(const nlohmann::json& record) {
    using ide_core::ErrorKind;
    if (!record.is_object()) return ide_core::fail(ErrorKind::InvalidInput, "command record: not an object");

    auto name = record.find("name");
    if (name == record.end()) return ide_core::fail(ErrorKind::InvalidInput, "command record: missing key \"name\"");
    if (!name->is_string()) {
        return ide_core::fail(ErrorKind::InvalidInput, "command record: \"name\" is not a string");
    }

    auto kind = record.find("kind");
    if (kind == record.end()) {
        return ide_core::fail(ErrorKind::InvalidInput,
                              fmt::format("command {}: missing key \"kind\"", name->get_ref<const std::string&>()));
    }
    if (!kind->is_string()) {
        return ide_core::fail(ErrorKind::InvalidInput,
                              fmt::format("command {}: \"kind\" is not a string", name->get_ref<const std::string&>()));
    }
    auto parsed_kind = kind_from_name(kind->get_ref<const std::string&>());
    if (!parsed_kind) {
        return ide_core::fail(ErrorKind::InvalidInput,
                              fmt::format("command {}: unknown kind \"{}\"", name->get_ref<const std::string&>(),
                                          kind->get_ref<const std::string&>()));
    }

    CommandInfo info{.name = name->get<std::string>(), .kind = *parsed_kind, .doc_page = {}};
    auto doc_page = record.find("docPage");
    if (doc_page != record.end() && !doc_page->is_null()) {
        if (!doc_page->is_string()) {
            return ide_core::fail(ErrorKind::InvalidInput,
                                  fmt::format("command {}: \"docPage\" is not a string", info.name));
        }
        info.doc_page = doc_page->get<std::string>();
    }
    return info;
}

}  // namespace ide_kiv_txt::commands
