#pragma once
// Completion for Lua files: the shared ground of every detector (the replaced range, the
// item constructor, the open-string scanner), the string-argument stage and the candidate
// lists it hands over to. `State::completion` runs the chain (completion.cpp).
//
//   prefix_of("名字 = x", 4)         the line up to the cursor (an astral character split by
//                                    the column is taken whole)
//   open_string("f(\"ab")            "ab": the cursor stands in an unterminated string
//   item("x", FUNCTION, "d", edit)   {"label", "kind", "detail", "textEdit"}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ide-kiv-api/model.hpp"
#include "ide-kiv-model/vars.hpp"

namespace kiv_ls::state {
struct Loaded;
}

namespace kiv_ls::complete {

// Protocol CompletionItemKind values in use.
enum Kind : int {
    FUNCTION = 3,
    FIELD = 5,
    VARIABLE = 6,
    MODULE = 9,
    SNIPPET = 15,
    FOLDER = 19,
    ENUM_MEMBER = 20,
    CONSTANT = 21,
    STRUCT = 22,
    EVENT = 23,
};

// Lists that can grow long stop here; an answer this long is incomplete.
inline constexpr std::size_t CAP = 300;

using Items = std::vector<nlohmann::json>;

// The edit that replaces `typed`, which ends at the cursor, with `new_text`.
nlohmann::json edit(std::string_view typed, std::uint32_t line, std::uint32_t character,
                    std::string_view new_text);
nlohmann::json item(std::string_view label, Kind kind, std::optional<std::string> detail,
                    nlohmann::json text_edit);
// The command that opens completion again after an item is inserted.
nlohmann::json retrigger();
std::string prefix_of(std::string_view line_text, std::uint32_t character);
std::optional<std::string> open_string(std::string_view prefix);

// The first stage of the chain: names written as string arguments. None passes on.
std::optional<Items> string_arg(const state::Loaded& loaded, const std::string& path,
                                std::uint32_t line, std::uint32_t character,
                                std::string_view prefix, std::string_view before);
Items ui_package_items(const state::Loaded& loaded, std::string_view typed, std::uint32_t line,
                       std::uint32_t character);

// Candidate lists of keys, callbacks, trigger names and official-table rows.
Items var_key_items(const state::Loaded& loaded, const ide_kiv_model::vars::VarFn& accessor,
                    std::string_view typed, std::uint32_t line, std::uint32_t character);
std::optional<Items> client_key_items(const state::Loaded& loaded, std::string_view name,
                                      std::uint32_t index, std::string_view typed,
                                      std::uint32_t line, std::uint32_t character);
std::vector<std::uint32_t> callback_arg(std::string_view name);
Items callback_items(const state::Loaded& loaded, std::string_view typed, std::uint32_t line,
                     std::uint32_t character);
Items sync_key_items(const state::Loaded& loaded, std::string_view prefix, std::string_view typed,
                     std::uint32_t line, std::uint32_t character);
Items trigger_items(const state::Loaded& loaded, std::string_view typed, std::uint32_t line,
                    std::uint32_t character, bool table_key);
std::optional<Items> ref_items(const state::Loaded& loaded, const std::string& path,
                               std::string_view before, std::string_view prefix, std::uint32_t line,
                               std::uint32_t character);

// "物品", "怪物", … by reference kind.
std::string_view ref_kind_label(ide_kiv_api::model::ApiRefKind kind);
// The API entry a call names for the file's side, retried once without "zaz996:".
const ide_kiv_api::model::ApiEntry* api_entry(const state::Loaded& loaded, const std::string& path,
                                              std::string_view name);

} // namespace kiv_ls::complete
