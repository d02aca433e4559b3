/*
 * Builds the JSON summary of an opened project and wraps it as a read-level tool without
 * arguments. The tool binds the project to project_info, which calls project_info_value and either
 * passes its error on or renders the object. The server framework's version is looked up on disk
 * during the call and is the one step that can fail it; the other fields come from the config and
 * the detection results held in the project. Names, versions and role paths go through lossy_utf8,
 * because nlohmann::json throws when it dumps a string that is not UTF-8.
 */
#include "ide-mcp/project_info.hpp"

#include <optional>
#include <string>
#include <utility>

#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/detect.hpp"
#include "ide-mcp/kiv_tools_impl.hpp"
#include "ide-vfs/descriptors.hpp"
#include "ide-vfs/path.hpp"

namespace ide_mcp {

namespace {

using nlohmann::json;

constexpr std::string_view INFO_DESCRIPTION =
    "kiv 工程概况：名称、kiv "
    "版本、引擎代际，以及服务端/客户端/配置表/转表工具各自的目录；liveData=true "
    "表示工程已有运营数据（.kiv/project.toml 的 live_data），此时改表时删行、改 ID "
    "列每次都要用户确认（全链"
    "重命名无论如何都要确认，此时确认框会标注有运营数据）。";

json text_or_null(const std::optional<std::string>& text) {
    return text ? json(lossy_utf8(*text)) : json(nullptr);
}

// The live file first, so that a framework updated while we run is reported as it is now. A
// file we had no descriptor to open is not taken for a missing one.
Checked<std::optional<std::string>> server_kiv_version(const ide_kiv_project::KivProject& project) {
    // Three sources in falling order: version.lua under the role folder, the version detected
    // earlier, the one written in the config. An unset role, an unreadable file or a file without
    // a version moves on to the next.
    if (const auto& role = project.config.roles.server_kiv) {
        auto bytes = ide_kiv_project::read_within(project.root / *role / "main" / "version.lua",
                                                  ide_kiv_project::MAX_CONFIG_FILE_BYTES, nullptr);
        if (!bytes && ide_vfs::path::out_of_descriptors(bytes.error()))
            return std::unexpected(ToolError::from(bytes.error()));
        if (bytes) {
            if (auto live = ide_kiv_project::detect::version_in(*bytes)) return live;
        }
    }
    if (project.detected.kiv_version) return project.detected.kiv_version;
    return project.config.kiv.version;
}

json roles_value(const ide_kiv_project::config::Roles& roles) {
    json out = json::object();
    // An unset role is left out of the object, whereas an unknown version or engine is reported as
    // null.
    auto put = [&](const char* key, const std::optional<std::string>& value) {
        if (value) out[key] = lossy_utf8(*value);
    };
    put("server_envir", roles.server_envir);
    put("server_kiv", roles.server_kiv);
    put("server_m2", roles.server_m2);
    put("client_dev", roles.client_dev);
    put("config_src", roles.config_src);
    put("convert_tool", roles.convert_tool);
    return out;
}

} // namespace

Checked<json> project_info_value(const ide_kiv_project::KivProject& project) {
    const auto& config = project.config;
    const auto& detected = project.detected;
    // An engine set in the config wins over the detected one.
    auto engine = config.kiv.engine ? config.kiv.engine : detected.engine;
    json info = json::object();
    info["root"] = ide_vfs::path::display(project.root.native());
    info["name"] = lossy_utf8(config.name);
    info["configured"] = project.configured;
    auto version = server_kiv_version(project);
    if (!version) return std::unexpected(std::move(version.error()));
    info["kivVersion"] = text_or_null(*version);
    info["clientKivVersion"] = text_or_null(detected.client_kiv_version);
    info["engine"] = text_or_null(engine);
    // Looks at these two roles alone: a project with server_envir set but neither of them still
    // counts as engine only.
    info["engineOnly"] = !config.roles.server_kiv && !config.roles.client_dev;
    info["engineBackend"] = nullptr;
    info["clientEngine"] = text_or_null(config.kiv.client_engine);
    info["roles"] = roles_value(config.roles);
    info["hasKivtoolConfig"] = detected.kivtool_config.has_value();
    info["liveData"] = config.live_data;
    return info;
}

ToolResult project_info(const ToolContext&, const json&,
                        const std::shared_ptr<const ide_kiv_project::KivProject>& project) {
    auto info = project_info_value(*project);
    if (!info) return std::unexpected(std::move(info.error()));
    return ToolOutput::json(*info);
}

std::shared_ptr<Tool>
project_info_tool(std::shared_ptr<const ide_kiv_project::KivProject> project) {
    ToolSpec spec("kiv.project.info", ToolLevel::read, "工程信息", std::string(INFO_DESCRIPTION),
                  object_schema(json::object()));
    // The version lookup reads from disk, hence the blocking wrapper.
    return blocking_tool(std::move(spec), std::move(project), &project_info);
}

} // namespace ide_mcp
