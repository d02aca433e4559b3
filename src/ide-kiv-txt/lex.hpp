#pragma once
// The TXT lexer: a line's tokens (a `<$...>` keeps its inner spaces, a quoted text its own,
// `;` and `//` start a comment where a token would start) and the references a text makes:
// `<$NAME>` variables, `@label` jumps and `$(NAME)` texts of `#DEFINE`.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ide_kiv_txt::lex {

// Byte offsets into the tokenized text, end exclusive.
struct Token {
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const Token&) const = default;
};

std::vector<Token> tokenize(std::string_view text);
// The same into `out`, replacing what it held: a caller going over many lines keeps one buffer.
void tokenize(std::string_view text, std::vector<Token>& out);

enum class RefKind : std::uint8_t { Label = 0, Var = 1, Define = 2 };

struct RawRef {
    std::string name;
    std::size_t start = 0; // the `<` of `<$`, the first `@`, the `$` of `$(`
    std::size_t end = 0;
    bool dynamic = false;   // the name runs into `<$` or `$(`: its rest comes at run time
    bool double_at = false; // a label written with two or more `@`
    RefKind kind = RefKind::Label;

    bool operator==(const RawRef&) const = default;
};

// In the order their starts appear; references nested in a variable are found too.
std::vector<RawRef> scan_refs(std::string_view text);
void scan_refs(std::string_view text, std::vector<RawRef>& out);

// An ASCII identifier: a letter or `_`, then letters, digits and `_`.
bool is_ident(std::string_view text);

} // namespace ide_kiv_txt::lex
