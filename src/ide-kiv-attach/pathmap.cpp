#include "ide-kiv-attach/pathmap.hpp"

#include <algorithm>
#include <climits>

#include "ide-core/unicode.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_attach {

namespace {

// Path components the way the editor's side compares them: a leading "/" is the root
// component, a leading "." is kept, empty parts and later "." parts vanish, ".." stays.
std::vector<std::string_view> components(std::string_view path) {
    auto out = ide_vfs::path::component_views(path);
    if (path == "." || path.starts_with("./")) out.insert(out.begin(), ".");
    return out;
}

std::string replace_backslashes(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// `base` with `part` appended, a "/" inserted only where `base` does not already end in one.
void push_part(std::string& base, std::string_view part) {
    if (!base.empty() && base.back() != '/') base.push_back('/');
    base += part;
}

// The longest path the system looks up; a longer candidate cannot name a file, so it is never
// built or asked about.
constexpr std::size_t LONGEST_PATH = PATH_MAX - 1;

// Bytes of `base` with `tail` appended by push_part.
std::size_t joined_size(std::string_view base, std::size_t tail) {
    return base.size() + tail + (!base.empty() && base.back() != '/' && tail > 0 ? 1 : 0);
}

bool has_parent_part(std::string_view rest) {
    return std::ranges::count(ide_vfs::path::component_views(rest), "..") > 0;
}

std::optional<Mapping> mapping_of(const nlohmann::json& v) {
    if (v.is_object()) {
        auto local = v.find("local");
        if (local == v.end() || !local->is_string()) return std::nullopt;
        Mapping m{local->get<std::string>(), {}};
        if (auto remote = v.find("remote"); remote != v.end()) {
            if (!remote->is_string()) return std::nullopt;
            m.remote = remote->get<std::string>();
        }
        return m;
    }
    if (v.is_array() && (v.size() == 1 || v.size() == 2)) {
        for (const auto& item : v) {
            if (!item.is_string()) return std::nullopt;
        }
        Mapping m{v[0].get<std::string>(), {}};
        if (v.size() == 2) m.remote = v[1].get<std::string>();
        return m;
    }
    return std::nullopt;
}

} // namespace

PathMap PathMap::from_json(const nlohmann::json& value) {
    if (!value.is_array()) return {};
    std::vector<Mapping> out;
    for (const auto& item : value) {
        auto m = mapping_of(item);
        if (!m) return {};
        out.push_back(std::move(*m));
    }
    return PathMap(std::move(out));
}

std::optional<std::string> PathMap::to_agent(std::string_view path) const {
    auto parts = components(path);
    std::optional<std::string> best;
    for (const auto& m : mappings_) {
        auto prefix = components(m.local);
        if (!ide_vfs::path::is_within(parts, prefix)) continue;
        std::string rest;
        for (std::size_t i = prefix.size(); i < parts.size(); ++i) {
            if (parts[i] == "/") {
                rest = "/";
                continue;
            }
            push_part(rest, parts[i]);
        }
        rest = replace_backslashes(rest);
        if (!best || rest.size() < best->size()) best = std::move(rest);
    }
    return best;
}

std::optional<std::string> PathMap::to_local(std::string_view path) const {
    std::string t = replace_backslashes(path);
    std::string_view tv = t;
    while (tv.starts_with("./"))
        tv.remove_prefix(2);

    // First pass: the agent's path starts with a mapping's remote prefix (ASCII case ignored).
    for (const auto& m : mappings_) {
        std::string r = replace_backslashes(m.remote);
        while (!r.empty() && r.back() == '/')
            r.pop_back();
        if (r.empty() || tv.size() < r.size()) continue;
        if (!ide_core::unicode::equals_ascii_ci(r, tv.substr(0, r.size()))) continue;
        std::string_view rest = tv.substr(r.size());
        while (rest.starts_with('/'))
            rest.remove_prefix(1);
        if (rest.empty() || joined_size(m.local, rest.size()) > LONGEST_PATH ||
            has_parent_part(rest))
            continue;
        std::string candidate = m.local;
        push_part(candidate, rest);
        if (ide_vfs::path::is_regular(candidate)) return candidate;
    }

    // Second pass: the longest suffix of the agent's path found under a local directory.
    // `starts[k]` is where part k begins in `joined`, the parts joined by single "/".
    std::string joined;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i <= tv.size();) {
        std::size_t j = tv.find('/', i);
        if (j == std::string_view::npos) j = tv.size();
        std::string_view part = tv.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        // A suffix that climbs with ".." could leave the mapped directory; only the parts
        // after the last ".." are tried.
        if (part == "..") {
            joined.clear();
            starts.clear();
            continue;
        }
        if (!joined.empty()) joined.push_back('/');
        starts.push_back(joined.size());
        joined += part;
    }
    if (starts.empty()) return std::nullopt;
    for (const auto& m : mappings_) {
        for (std::size_t start : starts) {
            std::string_view suffix = std::string_view(joined).substr(start);
            // Suffixes only get shorter: skip to the first one a path may hold.
            if (joined_size(m.local, suffix.size()) > LONGEST_PATH) continue;
            std::string candidate = m.local;
            push_part(candidate, suffix);
            if (ide_vfs::path::is_regular(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

} // namespace ide_kiv_attach
