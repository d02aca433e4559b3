/*
 * Rewrites file URIs and absolute paths inside a JSON value from one directory tree to another.
 * map_paths builds a PathMove, and walk descends through the value with a flag that says whether
 * strings at the current level stay. Strings go through PathMove::text and object keys through
 * PathMove::key; a candidate's path ends up in moved, which compares whole components, not bytes.
 * An object is rebuilt by move_keys after its members were walked, and only if one of its keys
 * moves.
 */
#include "kiv-ls/proxy/proxy_paths.hpp"

#include <algorithm>

#include "ide-vfs/path.hpp"
#include "kiv-ls/lsp/uri.hpp"

namespace kiv_ls::proxy {

namespace {

namespace vpath = ide_vfs::path;

constexpr std::string_view FILE_SCHEME = "file://";

constexpr std::string_view SPARED_KEYS[] = {"text",    "value",   "label",     "detail",
                                            "newText", "message", "insertText"};

// The components of a path one at a time, as component_views splits them, so that a long
// text is compared without a list of its parts.
class Parts {
public:
    explicit Parts(std::string_view path) : path_(path), root_(path.starts_with('/')) {}

    std::optional<std::string_view> next() {
        if (root_) {
            root_ = false;
            return std::string_view("/");
        }
        // With `<=` the piece after a final slash is still visited, found empty and skipped.
        // "/p//real" gives "/", "p", "real": the empty pieces at offsets 0 and 3 are dropped, and
        // at_ ends at 9, past the size of 8.
        while (at_ <= path_.size()) {
            std::size_t end = path_.find('/', at_);
            if (end == std::string_view::npos) end = path_.size();
            const std::string_view part = path_.substr(at_, end - at_);
            at_ = end + 1;
            if (!part.empty() && part != ".") return part;
        }
        return std::nullopt;
    }

private:
    std::string_view path_;
    bool root_;
    std::size_t at_ = 0;
};

void walk(nlohmann::json& value, const PathMove& move, bool spared);

// Rebuilds an object whose keys move; colliding edit arrays are joined in member order,
// any other collision keeps the later member, as a repeated key does when parsed.
void move_keys(nlohmann::json& object, const PathMove& move) {
    nlohmann::json out = nlohmann::json::object();
    // nlohmann::json sorts members by key, so colliding arrays join in key order, not in the order
    // the message had.
    for (auto& [key, member] : object.items()) {
        const std::string name = move.key(key).value_or(key);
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

void walk(nlohmann::json& value, const PathMove& move, bool spared) {
    if (value.is_string()) {
        if (spared) return;
        if (auto text = move.text(value.get_ref<const std::string&>())) value = *text;
    } else if (value.is_array()) {
        for (auto& element : value)
            walk(element, move, spared);
    } else if (value.is_object()) {
        bool keys_move = false;
        for (auto& [key, member] : value.items()) {
            // The flag comes from each member's own key and is not inherited through an object;
            // arrays do pass it on to their elements.
            walk(member, move, spared_key(key));
            keys_move = keys_move || move.key(key).has_value();
        }
        // Keys are replaced only after the loop, since rebuilding the object inside it would
        // invalidate the iteration.
        if (keys_move) move_keys(value, move);
    }
}

} // namespace

PathMove::PathMove(std::string_view from, std::string_view to)
    : from_parts_(vpath::components(from)), to_(to) {}

// `to` joined with the components of `path` below `from`; none when it is not there.
std::optional<std::string> PathMove::moved(std::string_view path) const {
    Parts parts(path);
    // With `from` as "/p/real", the path "/p/realx/a.lua" fails here at "realx", though its bytes
    // begin with the root.
    for (const std::string& root_part : from_parts_) {
        auto part = parts.next();
        if (!part || *part != root_part) return std::nullopt;
    }
    std::string out(to_);
    while (auto part = parts.next()) {
        // The check keeps a `to` of "/" from giving "//a". A trailing slash on the input is lost:
        // "/p/real/" becomes "/p/mirror".
        if (!out.ends_with('/')) out += '/';
        out += *part;
    }
    return out;
}

bool PathMove::candidate(std::string_view lead) {
    return lead.starts_with(FILE_SCHEME) || lead.starts_with('/') ||
           (lead.size() >= 2 && lead[1] == ':');
}

std::optional<std::string> PathMove::text(std::string_view text) const {
    if (!candidate(text)) return std::nullopt;
    if (auto path = uri::uri_to_path(text)) {
        auto to = moved(*path);
        if (!to) return std::nullopt;
        return uri::path_to_uri(*to);
    }
    if (!text.starts_with('/')) return std::nullopt;
    auto to = moved(text);
    if (!to) return std::nullopt;
    return vpath::display(*to);
}

std::optional<std::string> PathMove::key(std::string_view key) const {
    if (!key.starts_with(FILE_SCHEME)) return std::nullopt;
    return text(key);
}

bool spared_key(std::string_view key) {
    return std::find(std::begin(SPARED_KEYS), std::end(SPARED_KEYS), key) != std::end(SPARED_KEYS);
}

void map_paths(nlohmann::json& value, std::string_view from, std::string_view to, bool spared) {
    walk(value, PathMove(from, to), spared);
}

} // namespace kiv_ls::proxy
