#include "kiv-ls/proxy/proxy_paths.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ide-vfs/path.hpp"
#include "kiv-ls/lsp/uri.hpp"

namespace kiv_ls::proxy {

namespace {

namespace vpath = ide_vfs::path;

constexpr std::string_view FILE_SCHEME = "file://";

// Members whose text is shown to the user or inserted into a document.
constexpr std::string_view SPARED_KEYS[] = {"text",    "value",   "label",     "detail",
                                            "newText", "message", "insertText"};

bool spared_key(std::string_view key) {
    return std::find(std::begin(SPARED_KEYS), std::end(SPARED_KEYS), key) != std::end(SPARED_KEYS);
}

struct Roots {
    std::vector<std::string_view> from;
    std::string_view to;
};

// `to` joined with the components of `path` below `from`; none when it is not there.
std::optional<std::string> moved(std::string_view path, const Roots& roots) {
    auto parts = vpath::component_views(path);
    if (!vpath::is_within(parts, roots.from)) return std::nullopt;
    std::string out(roots.to);
    for (std::size_t i = roots.from.size(); i < parts.size(); ++i) {
        if (!out.ends_with('/')) out += '/';
        out += parts[i];
    }
    return out;
}

// The rewritten text, or none when `text` is left as it is.
std::optional<std::string> translate(std::string_view text, const Roots& roots) {
    const bool candidate = text.starts_with(FILE_SCHEME) || text.starts_with('/') ||
                           (text.size() >= 2 && text[1] == ':');
    if (!candidate) return std::nullopt;
    if (auto path = uri::uri_to_path(text)) {
        auto to = moved(*path, roots);
        if (!to) return std::nullopt;
        return uri::path_to_uri(*to);
    }
    if (!text.starts_with('/')) return std::nullopt;
    auto to = moved(text, roots);
    if (!to) return std::nullopt;
    return vpath::display(*to);
}

std::optional<std::string> translate_key(std::string_view key, const Roots& roots) {
    if (!key.starts_with(FILE_SCHEME)) return std::nullopt;
    return translate(key, roots);
}

// Rebuilds an object whose keys move; colliding edit arrays are joined in member order,
// any other collision keeps the later member, as a repeated key does when parsed.
void move_keys(nlohmann::json& object, const Roots& roots) {
    nlohmann::json out = nlohmann::json::object();
    for (auto& [key, member] : object.items()) {
        const std::string name = translate_key(key, roots).value_or(key);
        auto it = out.find(name);
        if (it != out.end() && it->is_array() && member.is_array()) {
            for (auto& edit : member)
                it->push_back(std::move(edit));
        } else {
            out[name] = std::move(member);
        }
    }
    object = std::move(out);
}

void walk(nlohmann::json& value, const Roots& roots, bool spared) {
    if (value.is_string()) {
        if (spared) return;
        if (auto text = translate(value.get_ref<const std::string&>(), roots)) value = *text;
    } else if (value.is_array()) {
        for (auto& element : value)
            walk(element, roots, spared);
    } else if (value.is_object()) {
        bool keys_move = false;
        for (auto& [key, member] : value.items()) {
            walk(member, roots, spared_key(key));
            keys_move = keys_move || translate_key(key, roots).has_value();
        }
        if (keys_move) move_keys(value, roots);
    }
}

} // namespace

void map_paths(nlohmann::json& value, std::string_view from, std::string_view to, bool spared) {
    walk(value, Roots{vpath::component_views(from), to}, spared);
}

} // namespace kiv_ls::proxy
