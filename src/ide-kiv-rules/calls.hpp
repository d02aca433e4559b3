#pragma once
// The call index of a Lua file: every call through a plain, dotted or method name, and the
// names the file binds, defines globally at its top level and defines on tables; and the
// first syntax error of the same parse, so one tree-sitter parse per file serves both.
// Kept for the whole session, so flat: every name once, in one buffer the index owns.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide-kiv-model/lua.hpp"

namespace ide_kiv_rules::calls {

// Names are pieces of the buffer of the index they came from. Byte offsets are 32 bits, as
// tree-sitter's own: the index is kept for every Lua file between runs. A call holds its name's
// offset and size, not a view (`CallIndex::name`): 20 bytes, and a big project has millions.
struct Call {
    std::uint32_t name_at = 0, name_size = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool bare = false;
    bool operator==(const Call&) const = default;
};
static_assert(sizeof(Call) == 20);

// A set of names, sorted, each a view into its index's buffer.
class Names {
public:
    bool contains(std::string_view name) const;
    auto begin() const { return sorted_.begin(); }
    auto end() const { return sorted_.end(); }
    std::size_t size() const { return sorted_.size(); }
    bool empty() const { return sorted_.empty(); }
    bool operator==(const Names&) const = default;

private:
    friend class Builder;
    std::vector<std::string_view> sorted_;
};

struct CallIndex {
    std::vector<Call> calls;
    Names bound_names;
    Names top_level_globals;
    Names member_names;
    // Every name above, once; copies of the index share it.
    std::shared_ptr<const std::string> buffer;

    std::string_view name(const Call& call) const {
        return std::string_view(*buffer).substr(call.name_at, call.name_size);
    }
};

CallIndex index(std::string_view text);
// The index of an already parsed tree of `text`.
CallIndex index_tree(const ide_kiv_model::lua::Tree& tree, std::string_view text);

// The first ERROR or MISSING node in tree order: its bytes, and the detail text
// ("缺少 `end`" for a missing token, "无法解析的内容" for an error node).
struct SyntaxError {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string detail;
    bool operator==(const SyntaxError&) const = default;
};
std::optional<SyntaxError> first_error(const ide_kiv_model::lua::Tree& tree);

struct Parsed {
    CallIndex calls;
    std::optional<SyntaxError> error;
};
// One parse of `text`; empty when the grammar is refused or no tree comes back. Throws
// std::length_error for a text of 4 GiB or more, as do `index`, `index_tree` and `of_tree`.
Parsed parse(std::string_view text);
// What `parse` gives, of a tree of `text` parsed elsewhere.
Parsed of_tree(const ide_kiv_model::lua::Tree& tree, std::string_view text);

std::optional<std::string> dotted(ide_kiv_model::lua::Node node, std::string_view text);

} // namespace ide_kiv_rules::calls
