#pragma once
// One parsed TXT script: the items before the first label, the `[@label]` sections with
// their items, and the diagnostics the parse raised. Plain data, rebuilt whole on every edit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ide-core/names.hpp"
#include "ide-kiv-txt/lex.hpp"
#include "ide-kiv-txt/text.hpp"

namespace ide_kiv_txt::model {

using lex::RefKind;
using text::Pos;
using text::Span;

// Severities as the diagnostics carry them; the protocol's value is one more.
inline constexpr std::uint8_t ERROR = 0;
inline constexpr std::uint8_t WARNING = 1;
inline constexpr std::uint8_t HINT = 3;

struct TxtDiagnostic {
    std::string code; // "txt.bad-call"
    std::string message;
    Span span;
    std::uint8_t severity = ERROR;

    // An error; other severities are set on the value.
    static TxtDiagnostic make(std::string code, std::string message, Span span,
                              std::uint8_t severity = ERROR) {
        return {std::move(code), std::move(message), span, severity};
    }
    bool operator==(const TxtDiagnostic&) const = default;
};

enum class DirectiveKind : std::uint8_t {
    If = 0,
    Or = 1,
    Act = 2,
    ElseAct = 3,
    Say = 4,
    ElseSay = 5,
    Call = 6,
    Include = 7,
    Define = 8,
    AutoRun = 9,
    Other = 10,
};

inline constexpr ide_core::names::Name<DirectiveKind> DIRECTIVE_NAMES[] = {
    {DirectiveKind::If, "IF"},         {DirectiveKind::Or, "OR"},
    {DirectiveKind::Act, "ACT"},       {DirectiveKind::ElseAct, "ELSEACT"},
    {DirectiveKind::Say, "SAY"},       {DirectiveKind::ElseSay, "ELSESAY"},
    {DirectiveKind::Call, "CALL"},     {DirectiveKind::Include, "INCLUDE"},
    {DirectiveKind::Define, "DEFINE"}, {DirectiveKind::AutoRun, "AUTORUN"},
};
// From an upper-cased name, compared exactly; `Other` for any name not listed.
DirectiveKind directive_from_name(std::string_view upper);

// The kind of block a line is in.
enum class Block : std::uint8_t {
    Head = 0,
    Body = 1,
    Check = 2,
    Action = 3,
    ElseAction = 4,
    Say = 5,
    ElseSay = 6,
    Define = 7
};

struct Ref {
    std::string name;
    std::optional<std::string> file; // the script the label belongs to, when the line says so
    Span span;
    bool dynamic = false;
    bool double_at = false;
    RefKind kind = RefKind::Label;

    bool operator==(const Ref&) const = default;
};

struct Arg {
    std::string text;
    Span span;

    bool operator==(const Arg&) const = default;
};

struct CallTarget {
    std::optional<std::string> file; // between `[` and `]`, trimmed; may be empty
    Span file_span;
    std::optional<std::string> label;
    Span label_span;
    bool label_dynamic = false;

    bool operator==(const CallTarget&) const = default;
};

struct Directive {
    DirectiveKind kind = DirectiveKind::Other;
    std::string name; // ASCII upper case
    Span name_span;   // `#` and the name
    std::vector<Arg> args;
    std::optional<CallTarget> call; // `#CALL` only

    bool operator==(const Directive&) const = default;
};

struct Command {
    bool negated = false;
    std::string name;
    Span name_span;
    std::optional<std::string>
        prefix; // `<$HUMAN(X)>` of `<$HUMAN(X)>.GIVE`, `996` of `996.CheckLevel`
    Span prefix_span;
    std::vector<Arg> args;

    bool operator==(const Command&) const = default;
};

struct Text {
    bool operator==(const Text&) const = default;
};
struct OpenBrace {
    bool operator==(const OpenBrace&) const = default;
};
struct CloseBrace {
    bool operator==(const CloseBrace&) const = default;
};
struct Paren {
    bool operator==(const Paren&) const = default;
};

enum class ItemKind : std::uint8_t { Directive, Command, Text, OpenBrace, CloseBrace, Paren };

struct Item {
    // In the order of ItemKind.
    std::variant<Directive, Command, Text, OpenBrace, CloseBrace, Paren> data;
    std::vector<Ref> refs;
    Span span;
    Block block = Block::Head;

    ItemKind kind() const { return static_cast<ItemKind>(data.index()); }
    const Directive* directive() const { return std::get_if<Directive>(&data); }
    const Command* command() const { return std::get_if<Command>(&data); }
    bool operator==(const Item&) const = default;
};

struct Section {
    std::string label; // empty when the header is malformed
    std::vector<Item> items;
    Span label_span; // from the `@` up to the `]`; the whole header without a `]`
    Span span;       // from the `[` to the end of the last item

    bool operator==(const Section&) const = default;
};

struct TxtDoc {
    std::string text;
    std::vector<std::uint32_t> line_starts;
    std::vector<Item> items; // before the first section header
    std::vector<Section> sections;
    std::vector<TxtDiagnostic> diagnostics;

    // The top-level items, then each section's, in order.
    std::vector<const Item*> all_items() const;
    // The line without its line breaks; empty past the last line.
    std::string_view line_text(std::size_t line) const;
    // The first section labelled so, ASCII case ignored, else by full lower case.
    const Section* section(std::string_view label) const;
    // At least one section, or a top-level `#CALL`, `#INCLUDE`, `#DEFINE` or `#AutoRun`:
    // what makes a file under a script directory a script rather than a data list.
    bool has_content() const;

    bool operator==(const TxtDoc&) const = default;
};

} // namespace ide_kiv_txt::model
