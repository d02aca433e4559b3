#pragma once
// The quick fixes' own building blocks: where a function goes into a form's client
// allowlist, an insertion as a protocol edit, an action that edits another file, and the
// form file a finding's message names.
//
//   allowlist_insertion("setclientallowfun({'a'})", "b")   (22, ", 'b'")
//   insert_at("x\n中y", 5, "z")                           inserts at line 1, character 1

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "kiv-ls/state.hpp"

namespace kiv_ls::actions {

struct FormTarget {
    std::string form;
    std::string function;
    std::string rel;  // project-relative path of the form's file
    std::string text; // its text as the editor sees it
};

// The form (group 1) and function (group 2) that `pattern` reads out of `message`, and
// the first form file of that name in path order.
std::optional<FormTarget> form_of(const state::State& state, std::string_view message,
                                  std::string_view pattern);

// Where `function` goes into the first uncommented `setclientallowfun({ ... })` table of
// `text`, and the text to insert: none without such a table, for an empty one, or when the
// function is listed already.
std::optional<std::pair<std::size_t, std::string>> allowlist_insertion(std::string_view text,
                                                                       std::string_view function);

// A protocol TextEdit inserting `new_text` at byte `offset` of `text`.
nlohmann::json insert_at(std::string_view text, std::size_t offset, std::string_view new_text);

// A quick fix whose edits go to the project file `rel`.
nlohmann::json fix_elsewhere(const state::State& state, std::string_view title,
                             const nlohmann::json& diagnostic, std::string_view rel,
                             nlohmann::json edits, bool preferred);

// The edit distance of the two names lower-cased.
std::size_t name_like(std::string_view a, std::string_view b);

} // namespace kiv_ls::actions
