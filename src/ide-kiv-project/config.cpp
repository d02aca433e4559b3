/*
 * Turns TOML text into a ProjectConfig. read_project_config parses the text and hands the root
 * table to read_top, which passes the value of each known key to the reader for its type or
 * section. The readers share one shape: they take a node and an output reference and return a
 * Status, and the first failed Status ends the whole read. read_top fills a local record, so a
 * caller gets either a finished ProjectConfig or an error, not a half-filled one. A key that is
 * absent leaves the struct's default in place.
 */
#include "ide-kiv-project/config.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <limits>

#include <toml++/toml.h>

#include "ide-core/json.hpp"
#include "ide-kiv-project/toml_reader.hpp"

namespace ide_kiv_project::config {

namespace {

using ide_core::ErrorKind;
using ide_core::Status;

// How an offending value is named in a message.
std::string describe(const toml::node& node) {
    // The type tested here decides which as_* call is valid, so the pointers dereferenced in the
    // cases are not null.
    switch (node.type()) {
    case toml::node_type::string:
        return fmt::format("string \"{}\"", node.as_string()->get());
    case toml::node_type::integer:
        return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point: {
        double v = node.as_floating_point()->get();
        std::string text = fmt::format("{}", v);
        // fmt prints 1.0 as "1", which would read like an integer in the message, so ".0" is
        // added. Text with a dot or an exponent stays as it is, and the "n" in the set keeps "nan"
        // and "inf" from becoming "nan.0" and "inf.0".
        if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
        return fmt::format("floating point `{}`", text);
    }
    case toml::node_type::boolean:
        return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::array:
        return "sequence";
    case toml::node_type::table:
        return "map";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
        return "datetime";
    case toml::node_type::none:
        break;
    }
    return "unit value";
}

// Returns a bare std::unexpected, so callers can return it directly as a Status or assign it to
// one. The `expected` phrase ends the message, as in "invalid type: integer `3`, expected a
// string".
std::unexpected<ide_core::IdeError> invalid_type(const toml::node& node,
                                                 std::string_view expected) {
    return ide_core::fail(ErrorKind::InvalidInput,
                          ide_core::json::invalid_type(describe(node), expected));
}

// Writes `out` only after the type check, so a failed read leaves the earlier value alone.
Status read_text(const toml::node& node, std::string& out) {
    const auto* s = node.as_string();
    if (!s) return invalid_type(node, "a string");
    out = s->get();
    return {};
}

// Goes through a local string so that the optional is set only on success. An unset optional
// therefore means the key was absent, while an empty text in the file still sets it.
Status read_opt_text(const toml::node& node, std::optional<std::string>& out) {
    std::string text;
    if (auto ok = read_text(node, text); !ok) return ok;
    out = std::move(text);
    return {};
}

Status read_bool(const toml::node& node, bool& out) {
    const auto* b = node.as_boolean();
    if (!b) return invalid_type(node, "a boolean");
    out = b->get();
    return {};
}

// Collects into a local list and moves it at the end: one bad item fails the whole list and leaves
// `out` unchanged. The result replaces what `out` held and does not append to it.
Status read_texts(const toml::node& node, std::vector<std::string>& out) {
    const auto* arr = node.as_array();
    if (!arr) return invalid_type(node, "a sequence");
    std::vector<std::string> items;
    for (const auto& item : *arr) {
        std::string text;
        if (auto ok = read_text(item, text); !ok) return ok;
        items.push_back(std::move(text));
    }
    out = std::move(items);
    return {};
}

Status read_schema(const toml::node& node, std::uint32_t& out) {
    const auto* i = node.as_integer();
    if (!i) return invalid_type(node, "u32");
    std::int64_t v = i->get();
    // The range check must run on the signed 64-bit value before the cast. Cast first, 4294967296
    // would turn into 0 and -1 into 4294967295, and both would pass unnoticed.
    if (v < 0 || v > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        return ide_core::fail(ErrorKind::InvalidInput,
                              ide_core::json::invalid_value(fmt::format("integer `{}`", v), "u32"));
    }
    out = static_cast<std::uint32_t>(v);
    return {};
}

// On a type mismatch this returns null and stores the error in `status`; on success it leaves
// `status` untouched. Callers test the pointer and return their status only when it is null.
const toml::table* as_section(const toml::node& node, std::string_view name, Status& status) {
    const auto* t = node.as_table();
    if (!t) status = invalid_type(node, fmt::format("struct {}", name));
    return t;
}

Status read_kiv(const toml::node& node, KivSection& out) {
    Status st;
    const auto* t = as_section(node, "KivSection", st);
    if (!t) return st;
    for (const auto& [key, value] : *t) {
        std::string_view k = key.str();
        // A fresh Status means success, so a key that matches no branch passes the check after the
        // chain and is skipped.
        Status ok;
        if (k == "version")
            ok = read_opt_text(value, out.version);
        else if (k == "engine")
            ok = read_opt_text(value, out.engine);
        else if (k == "client_engine")
            ok = read_opt_text(value, out.client_engine);
        if (!ok) return ok;
    }
    return {};
}

// May leave `out` partly filled when a later value fails, which is harmless because read_top then
// drops the whole record. The texts are stored as written, with no check that the folders exist.
Status read_roles(const toml::node& node, Roles& out) {
    Status st;
    const auto* t = as_section(node, "Roles", st);
    if (!t) return st;
    for (const auto& [key, value] : *t) {
        std::string_view k = key.str();
        Status ok;
        if (k == "server_envir")
            ok = read_opt_text(value, out.server_envir);
        else if (k == "server_kiv")
            ok = read_opt_text(value, out.server_kiv);
        else if (k == "server_m2")
            ok = read_opt_text(value, out.server_m2);
        else if (k == "client_dev")
            ok = read_opt_text(value, out.client_dev);
        else if (k == "config_src")
            ok = read_opt_text(value, out.config_src);
        else if (k == "convert_tool")
            ok = read_opt_text(value, out.convert_tool);
        if (!ok) return ok;
    }
    return {};
}

Status read_rule(const toml::node& node, EncodingRule& out) {
    Status st;
    const auto* t = as_section(node, "EncodingRule", st);
    if (!t) return st;
    // Held as optionals so that a missing key can be told from one with empty text; only the
    // missing key is an error.
    std::optional<std::string> path, label;
    for (const auto& [key, value] : *t) {
        std::string_view k = key.str();
        Status ok;
        if (k == "path")
            ok = read_opt_text(value, path);
        else if (k == "encoding")
            ok = read_opt_text(value, label);
        else if (k == "bom")
            ok = read_bool(value, out.bom);
        if (!ok) return ok;
    }
    // Checked after the loop because the keys may come in any order. An entry that lacks both
    // fields reports `path`.
    if (!path)
        return ide_core::fail(ErrorKind::InvalidInput, ide_core::json::missing_field("path"));
    if (!label)
        return ide_core::fail(ErrorKind::InvalidInput, ide_core::json::missing_field("encoding"));
    out.path = std::move(*path);
    out.encoding = std::move(*label);
    return {};
}

// Takes `[[encoding]]` blocks and an inline array of tables alike, since both arrive as an array
// node. Rules keep their order in the file.
Status read_rules(const toml::node& node, std::vector<EncodingRule>& out) {
    const auto* arr = node.as_array();
    if (!arr) return invalid_type(node, "a sequence");
    std::vector<EncodingRule> rules;
    for (const auto& item : *arr) {
        // A new rule for each entry keeps `bom` from carrying over from the entry before.
        EncodingRule rule;
        if (auto ok = read_rule(item, rule); !ok) return ok;
        rules.push_back(std::move(rule));
    }
    out = std::move(rules);
    return {};
}

// Patterns are taken as plain text; a malformed glob is not noticed at this stage.
Status read_index(const toml::node& node, IndexSection& out) {
    Status st;
    const auto* t = as_section(node, "IndexSection", st);
    if (!t) return st;
    for (const auto& [key, value] : *t) {
        std::string_view k = key.str();
        Status ok;
        if (k == "include")
            ok = read_texts(value, out.include);
        else if (k == "exclude")
            ok = read_texts(value, out.exclude);
        if (!ok) return ok;
    }
    return {};
}

Status read_model(const toml::node& node, ModelSection& out) {
    Status st;
    const auto* t = as_section(node, "ModelSection", st);
    if (!t) return st;
    for (const auto& [key, value] : *t) {
        std::string_view k = key.str();
        Status ok;
        if (k == "server_libs")
            ok = read_texts(value, out.server_libs);
        else if (k == "client_libs")
            ok = read_texts(value, out.client_libs);
        if (!ok) return ok;
    }
    return {};
}

// Keys outside the record are skipped; a duplicate key never reaches here because the
// parser already rejects the document.
ide_core::Result<ProjectConfig> read_top(const toml::table& top) {
    ProjectConfig cfg;
    // A toml++ table iterates in key order, not file order. With a bad `schema` and a bad
    // `live_data` in one file, the error reported is the one for `live_data`.
    for (const auto& [key, value] : top) {
        std::string_view k = key.str();
        Status ok;
        if (k == "schema")
            ok = read_schema(value, cfg.schema);
        else if (k == "name")
            ok = read_text(value, cfg.name);
        else if (k == "kiv")
            ok = read_kiv(value, cfg.kiv);
        else if (k == "roles")
            ok = read_roles(value, cfg.roles);
        else if (k == "encoding")
            ok = read_rules(value, cfg.encoding);
        else if (k == "index")
            ok = read_index(value, cfg.index);
        else if (k == "model")
            ok = read_model(value, cfg.model);
        else if (k == "live_data")
            ok = read_bool(value, cfg.live_data);
        // Status and the returned Result carry different value types, so the error is wrapped
        // again instead of returning `ok` itself.
        if (!ok) return std::unexpected(ok.error());
    }
    return cfg;
}

} // namespace

// A parser error is passed on unchanged. The config owns copies of its strings, so it stays valid
// after `toml_text` and the parsed table are gone.
ide_core::Result<ProjectConfig> read_project_config(std::string_view toml_text) {
    auto top = ide_kiv_project::config::parse_toml(toml_text);
    if (!top) return std::unexpected(top.error());
    return read_top(*top);
}

} // namespace ide_kiv_project::config
