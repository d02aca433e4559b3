/*
 * Decides whether a tool may run, must be confirmed or is off, from settings written in TOML.
 * parse_mcp_config checks the text and passes the parsed table to read_top, which fills a
 * McpConfig through the small readers above it. PolicySource::load supplies that configuration,
 * either from a value it holds or from a file. McpConfig::access then combines the main switch,
 * the tool's own entry, its level's entry and the built-in defaults, in that order.
 */
#include "ide-mcp/policy.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/toml_reader.hpp"

#include "ide-core/unicode.hpp"
#include "ide-vfs/descriptors.hpp"
#include "ide-vfs/path.hpp"

namespace ide_mcp {

namespace {

using ide_core::ErrorKind;
using ide_core::Status;

// Accepts a TOML boolean or one of five exact, lower-case strings. Other types, such as the number
// 1, are errors and are not converted.
ide_core::Result<Switch> read_switch(const toml::node& node) {
    if (const auto* b = node.as_boolean()) return b->get() ? Switch::On : Switch::Off;
    if (const auto* s = node.as_string()) {
        const std::string& text = s->get();
        if (text == "on" || text == "true") return Switch::On;
        if (text == "off" || text == "false") return Switch::Off;
        if (text == "confirm") return Switch::Confirm;
        return ide_core::fail(ErrorKind::InvalidInput,
                              fmt::format("expected true, false or \"confirm\", got \"{}\"", text));
    }
    return ide_core::fail(ErrorKind::InvalidInput, "expected true, false or \"confirm\"");
}

Status read_switches(const toml::node& node, SwitchMap& out) {
    const auto* table = node.as_table();
    if (!table) return ide_core::fail(ErrorKind::InvalidInput, "expected a table of switches");
    // The first bad value ends the reading and leaves earlier entries in out, so a caller must
    // drop out on failure. The keys are not compared with known tools or levels.
    for (const auto& [key, value] : *table) {
        auto sw = read_switch(value);
        if (!sw) return std::unexpected(sw.error());
        out.insert_or_assign(std::string(key.str()), *sw);
    }
    return {};
}

Status read_bool(const toml::node& node, bool& out) {
    const auto* b = node.as_boolean();
    if (!b) return ide_core::fail(ErrorKind::InvalidInput, "expected a boolean");
    out = b->get();
    return {};
}

Status read_agent(const toml::node& node, AgentPolicy& out) {
    const auto* table = node.as_table();
    if (!table) return ide_core::fail(ErrorKind::InvalidInput, "expected a table for `agent`");
    for (const auto& [key, value] : *table) {
        std::string_view k = key.str();
        // Starts as success, so a key that matches no branch is ignored and does not fail the
        // file.
        Status ok;
        if (k == "enabled")
            ok = read_bool(value, out.enabled);
        else if (k == "levels")
            ok = read_switches(value, out.levels);
        else if (k == "tools")
            ok = read_switches(value, out.tools);
        if (!ok) return ok;
    }
    return {};
}

ide_core::Result<McpConfig> read_top(const toml::table& top) {
    McpConfig config;
    for (const auto& [key, value] : top) {
        std::string_view k = key.str();
        Status ok;
        if (k == "enabled") {
            ok = read_bool(value, config.enabled);
        } else if (k == "levels") {
            ok = read_switches(value, config.levels);
        } else if (k == "tools") {
            ok = read_switches(value, config.tools);
        } else if (k == "agent") {
            // Filled apart and moved into the config only when the whole table could be read.
            AgentPolicy agent;
            ok = read_agent(value, agent);
            if (ok) config.agent = std::move(agent);
        }
        // One bad value rejects the whole configuration; no half-read settings are returned.
        if (!ok) return std::unexpected(ok.error());
    }
    return config;
}

} // namespace

Switch McpConfig::access(const ToolSpec& spec) const {
    if (!enabled) return Switch::Off;
    std::string_view level = level_name(spec.level);
    std::optional<Switch> taken;
    // A tool's own entry beats its level's, whichever is stricter: with levels.read off and
    // tools.X on, the read tool X is on.
    if (auto it = tools.find(spec.name); it != tools.end()) {
        taken = it->second;
    } else if (auto lt = levels.find(level); lt != levels.end()) {
        taken = lt->second;
    }
    if (taken) {
        // Nothing lets an exec or danger tool run without a human saying yes.
        if (*taken == Switch::On &&
            (spec.level == ToolLevel::exec || spec.level == ToolLevel::danger)) {
            return Switch::Confirm;
        }
        return *taken;
    }
    // Reached when neither the tool nor its level is mentioned. Reading is then allowed, exec asks
    // first, and write and danger stay off until a setting names them.
    switch (spec.level) {
    case ToolLevel::read:
        return Switch::On;
    case ToolLevel::write:
        return Switch::Off;
    case ToolLevel::exec:
        return Switch::Confirm;
    case ToolLevel::danger:
        return Switch::Off;
    }
    // Reached only by a level value outside the four enumerators, which is treated as off.
    return Switch::Off;
}

ide_core::Result<McpConfig> parse_mcp_config(std::string_view text) {
    // Checked before parsing, so badly encoded text gets this message and not one from the TOML
    // parser.
    if (!ide_core::unicode::is_valid_utf8(text)) {
        return ide_core::fail(ErrorKind::InvalidInput, "stream did not contain valid UTF-8");
    }
    auto top = ide_kiv_project::config::parse_toml(text);
    if (!top) return std::unexpected(top.error());
    return read_top(*top);
}

PolicySource PolicySource::fixed(McpConfig config) {
    return PolicySource(std::move(config));
}

// Only the path is kept here; the file is not read until load is called, so a missing file causes
// no error at this point.
PolicySource PolicySource::file(std::filesystem::path path) {
    return PolicySource(std::move(path));
}

ide_core::Result<McpConfig>
PolicySource::load(std::optional<ide_kiv_project::LeftOut>* left_out) const {
    // A fixed configuration is returned as a copy, without touching the file system or left_out.
    if (const auto* config = std::get_if<McpConfig>(&source_)) return *config;
    const auto& path = std::get<std::filesystem::path>(source_);
    auto text =
        ide_kiv_project::read_within(path, ide_kiv_project::MAX_RECORD_FILE_BYTES, left_out);
    // Running out of file descriptors says nothing about the file, so it goes back to the caller
    // as an error. This test has to precede the next line, which answers other read failures with
    // a default McpConfig.
    if (!text && ide_vfs::path::out_of_descriptors(text.error()))
        return std::unexpected(text.error());
    if (!text) return McpConfig{};
    auto config = parse_mcp_config(*text);
    if (!config) return McpConfig{};
    return std::move(*config);
}

} // namespace ide_mcp
