#pragma once
// Configuration-field lookup from plain text: which table and path a member access before
// the cursor addresses (through config["T"] or a local alias of it), which product file
// answers for the edited file's side, and which keys the addressed table holds there.
//
//   context(prefix, line_prefix)   config["cfg_item"][id].na  ->  {cfg_item, [Any], "na"}
//   product_for(loaded, path, t)   the server or client product file of table t
//   fields(text, path)             the keys of the table at `path`, with value previews
//
// Completion calls these on the text before the cursor; hover and definition go through
// `State::config_field` for the one word under the cursor.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ide-kiv-project/classify.hpp"

namespace kiv_ls::state {
struct Loaded;
}

namespace kiv_ls::config_fields {

// One step inside a configuration table: a named key, or any one element (a non-string
// bracket key, or the value variable of a pairs/ipairs loop).
struct Seg {
    enum Kind : std::uint8_t { Key, Any };
    Kind kind = Any;
    std::string name;

    static Seg key(std::string name) { return {Key, std::move(name)}; }
    static Seg any() { return {Any, {}}; }
    bool operator==(const Seg&) const = default;
};

struct Context {
    std::string table;
    std::vector<Seg> path;
    // The word typed after the last dot.
    std::string partial;
    bool operator==(const Context&) const = default;
};

// One element of a table constructor; offsets are bytes into the product text.
struct Entry {
    std::string key; // empty for a positional element
    std::size_t key_offset = 0;
    std::size_t value_offset = 0;
    bool numeric = false;
    bool operator==(const Entry&) const = default;
};

struct Field {
    std::string name;
    std::string preview;
    std::size_t offset = 0;
    bool operator==(const Field&) const = default;
};

struct FieldHit {
    std::string table;
    std::vector<Seg> path;
    Field field;
    // Project-relative path of the product file that answered.
    std::string product;
    std::uint32_t target_line = 0;
    std::uint32_t target_character = 0;
    std::uint32_t origin_line = 0;
    std::uint32_t origin_start = 0;
    std::uint32_t origin_end = 0;
};

struct Alias {
    std::string table;
    std::vector<Seg> path;
    bool operator==(const Alias&) const = default;
};
using AliasMap = std::unordered_map<std::string, Alias>;

std::optional<Context> context(std::string_view prefix, std::string_view line_prefix);
// The edited file's side by the project's classifier (none without one).
ide_kiv_project::classify::Side file_side(const state::Loaded& loaded, const std::string& path);
std::optional<std::string> product_for(const state::Loaded& loaded, const std::string& path,
                                       std::string_view table);
std::vector<Field> fields(std::string_view text, const std::vector<Seg>& path);
std::vector<Entry> keys_at(std::string_view text, std::size_t brace, bool stop_at_table_element);
// The byte span of the word under UTF-16 column `character` when a dot precedes it.
std::optional<std::pair<std::size_t, std::size_t>> name_after_dot(std::string_view line,
                                                                  std::uint32_t character);
bool is_member(std::string_view text, std::size_t offset);
AliasMap locals(std::string_view text);
std::vector<Seg> segments(std::string_view path);
// A short rendering of the value that starts at `value_offset`.
std::string preview(std::string_view text, std::size_t value_offset);

} // namespace kiv_ls::config_fields
