#pragma once
// What an editor asks of one TXT script, answered from the parsed document, the command
// table and the cross-file index: what lies under a position, the Markdown of a command,
// which labels a jump may mean, the outline and completion. Pure functions over borrowed
// inputs; the language server turns the records into protocol values.
//
//   at(doc, line, col)                  Header / Ref / Command / CallPath / Directive
//   describe_command(info, source)      the Markdown of a command-table record
//   label_names(ref) / callback_target  the labels a jump may mean, the one the engine calls
//   symbols(doc, db)                    one outline entry per named section
//   complete(doc, db, index, line, col) candidates at the cursor

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-kiv-txt/commands.hpp"
#include "ide-kiv-txt/index.hpp"
#include "ide-kiv-txt/model.hpp"

namespace ide_kiv_txt::ide {

using model::Block;
using model::Pos;
using model::Span;
using model::TxtDoc;

// Start <= (line, col) <= end, compared as (line, column) pairs: the end counts.
bool within(const Span& span, std::uint32_t line, std::uint32_t col);

// ---- what lies under a position ------------------------------------------------------------

enum class SpotKind : std::uint8_t { Header, Ref, Command, CallPath, Directive };

// Borrowed from the document it was found in.
struct Spot {
    SpotKind kind = SpotKind::Header;
    const model::Section* section = nullptr;     // Header
    const model::Ref* ref = nullptr;             // Ref
    const model::Command* command = nullptr;     // Command
    const model::Directive* directive = nullptr; // CallPath, Directive
    std::string call_file{};                     // CallPath: the target as written
};

std::optional<Spot> at(const TxtDoc& doc, std::uint32_t line, std::uint32_t col);

// ---- descriptions and labels ---------------------------------------------------------------

// `source` is the table's source text, named after a recorded help page.
std::string describe_command(const commands::CommandInfo& info, std::string_view source);

// The lower-cased names a label reference may mean: "@@buy_12" may mean buy_12 or buy.
std::vector<std::string> label_names(const model::Ref& ref);
// Whether a definition named `name` answers the key of `label_names`; a dynamic reference
// takes every name the key begins.
bool label_matches(std::string_view name, std::string_view key, bool dynamic);
// The label the engine calls for a jump and the script it belongs to: the stem of
// "@@buy_12" when only "buy" exists.
std::pair<std::string, std::optional<std::string>>
callback_target(const model::Ref& ref, const TxtDoc& doc, const index::TxtIndex& index);

// The first lines of a section (at most nine), trailing white space dropped: the beginning
// a hover shows.
std::vector<std::string> first_lines(const TxtDoc& doc, const Span& span);

// The Markdown of a function of the Lua function list, in completion and hovers.
std::string lua_function_doc(std::string_view name);

// "，本工程用了 {uses} 次（{files} 个文件）".
std::string usage_note(std::uint32_t uses, std::uint32_t files);

// ---- outline -------------------------------------------------------------------------------

struct DocSymbol {
    std::string name{}; // "@" and the label
    std::string detail{};
    Span range{};     // the section
    Span selection{}; // its label
    bool trigger = false;

    bool operator==(const DocSymbol&) const = default;
};

std::vector<DocSymbol> symbols(const TxtDoc& doc, const commands::CommandDb& db);

// A place found by definition or references: another script, or the document itself.
struct Location {
    std::optional<std::string> file; // Envir-relative
    Span span;

    bool operator==(const Location&) const = default;
};

// ---- completion ----------------------------------------------------------------------------

enum class CompletionKind : std::uint8_t {
    Check = 0,
    Action = 1,
    Label = 2,
    Constant = 3,
    Variable = 4,
    Directive = 5,
    Trigger = 6,
    File = 7,
    LuaFunction = 8,
};

struct Completion {
    std::string label{};
    std::string detail{};
    std::string doc{}; // Markdown
    std::string insert{};
    std::string sort{};
    Span range{}; // on the cursor's line
    CompletionKind kind = CompletionKind::Label;

    bool operator==(const Completion&) const = default;
};

// The block in force at the start of `line`, from the sections alone.
Block ctx_at(const std::vector<model::Section>& sections, std::uint32_t line);

// Candidates at (line, col); a column inside a surrogate pair stands before that character.
std::vector<Completion> complete(const TxtDoc& doc, const commands::CommandDb& db,
                                 const index::TxtIndex& index, std::uint32_t line,
                                 std::uint32_t col);

// Characters that end a label: TXT white space, the double quote and # ' ( ) , / ; < > [ ] |.
bool is_label_stop(char32_t c);

} // namespace ide_kiv_txt::ide
