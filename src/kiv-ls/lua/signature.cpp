// Signature help: while the user types the arguments of an API call, the editor shows the
// entry's signature and documentation with the parameter under the cursor highlighted.
#include "kiv-ls/lua/signature.hpp"

#include <algorithm>

#include "ide-core/unicode.hpp"
#include "ide-kiv-api/markdown.hpp"
#include "ide-kiv-rules/lua.hpp"
#include "kiv-ls/lua/template.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::signature {

namespace {

// Dots and colons count as part of a name, so "ZS.Bag.add" and "zaz996:give" come back whole.
// Letters of any script count too.
bool is_name_char(char32_t c) {
    return c == '_' || c == '.' || c == ':' || ide_core::unicode::is_alphanumeric(c);
}

// The run of name characters that ends at byte `end`.
std::string name_before(std::string_view text, std::size_t end) {
    std::size_t start = end;
    while (start > 0) {
        std::size_t prev = start - 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character; stepping over them finds its
        // first byte, which decoding needs.
        while (prev > 0 && (static_cast<unsigned char>(text[prev]) & 0xC0) == 0x80)
            --prev;
        if (!is_name_char(ide_core::unicode::decode_at(text, prev).value)) break;
        start = prev;
    }
    return std::string(text.substr(start, end - start));
}

// One bracket that is still open. Commas are counted on the innermost one only, which keeps those
// of a nested call or table away from the outer call.
struct Open {
    std::string name; // empty: no call
    std::uint32_t commas = 0;
};

} // namespace

std::size_t skip_long(std::string_view text, std::size_t end, std::size_t start,
                      std::size_t level) {
    std::string close = "]" + std::string(level, '=') + "]";
    // The opening bracket is level + 2 bytes long: "[==[" has level 2 and takes 4.
    std::size_t from = start + level + 2;
    if (from > end) return end;
    // Cutting the text at `end` means a closing bracket that only partly fits does not count.
    std::size_t at = text.substr(0, end).find(close, from);
    return at == std::string_view::npos ? end : at + close.size();
}

// Reads the text once from the start, pushing a frame for each opening bracket and popping one for
// each closing bracket. Strings and comments are skipped whole, so brackets and commas inside them
// have no effect. The frame on top at the end gives the answer.
std::optional<std::pair<std::string, std::uint32_t>> call_context(std::string_view before) {
    std::vector<Open> stack;
    const std::size_t n = before.size();
    std::size_t i = 0;
    while (i < n) {
        char c = before[i];
        // Not lua::scan: signature help ends a string at any line break, escaped or not, so a
        // string left open on an earlier line cannot hide the call being typed.
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            for (;;) {
                // The cursor is inside a string, which is itself an argument of the innermost
                // call: `f(a, "x, ` gives f with index 1.
                if (j >= n)
                    return stack.empty() || stack.back().name.empty()
                               ? std::nullopt
                               : std::optional(std::pair(stack.back().name, stack.back().commas));
                if (before[j] == '\\') {
                    if (j + 1 < n && before[j + 1] == '\n') {
                        j += 2;
                        break;
                    }
                    // Skips the escaped character, so \" does not end the string. After a trailing
                    // backslash j passes n, which is why the check above uses >=.
                    j += 2;
                } else if (before[j] == '\n' || before[j] == c) {
                    ++j;
                    break;
                } else {
                    ++j;
                }
            }
            i = j;
            continue;
        }
        if (c == '-' && i + 1 < n && before[i + 1] == '-') {
            if (auto open = ide_kiv_rules::lua::long_open(before, i + 2)) {
                // The length minus its two square brackets is the number of equals signs, the
                // level skip_long expects.
                i = skip_long(before, n, i + 2, open->len - 2);
            } else {
                std::size_t nl = before.find('\n', i);
                i = nl == std::string_view::npos ? n : nl;
            }
            continue;
        }
        if (c == '[') {
            if (auto open = ide_kiv_rules::lua::long_open(before, i)) {
                i = skip_long(before, n, i, open->len - 2);
                continue;
            }
            // Table and index brackets get a frame without a name: in `f(a, {1, 2}, ` the inner
            // comma goes to the table's frame and is dropped with it, leaving f at 2.
            stack.push_back({});
        } else if (c == '{') {
            stack.push_back({});
        } else if (c == '(') {
            // The name must touch the parenthesis; `f (` yields an empty one and so no call.
            stack.push_back({name_before(before, i), 0});
        } else if (c == ')' || c == ']' || c == '}') {
            // Kinds are not matched: a closing bracket pops whatever is innermost, and a stray one
            // on an empty stack is ignored.
            if (!stack.empty()) stack.pop_back();
        } else if (c == ',') {
            if (!stack.empty()) ++stack.back().commas;
        }
        ++i;
    }
    // Only the innermost bracket counts. Inside `f(a, {` there is no call, even though f is still
    // open around it.
    if (stack.empty() || stack.back().name.empty()) return std::nullopt;
    return std::pair(stack.back().name, stack.back().commas);
}

std::string type_label(std::string_view type) {
    std::string_view t = ide_core::unicode::trim_start(type);
    std::size_t end = 0;
    while (end < t.size()) {
        auto scalar = ide_core::unicode::decode_at(t, end);
        if (ide_core::unicode::is_white_space(scalar.value)) break;
        end += scalar.size;
    }
    return std::string(t.substr(0, end));
}

// Declared parameters take precedence; without them the names come from the signature text, with
// no types or documentation. If that cannot be parsed either, the label is just "name()".
Built label_of(const ide_kiv_api::model::ApiEntry& entry) {
    Built out;
    out.label = entry.name + "(";
    struct Piece {
        std::string name;
        std::string ty;
        std::string doc;
    };
    std::vector<Piece> pieces;
    if (!entry.params.empty()) {
        for (const auto& p : entry.params)
            pieces.push_back({p.name, p.ty, p.desc});
    } else if (auto names = templates::parse_signature(entry.signature)) {
        for (auto& name : *names)
            pieces.push_back({std::move(name), {}, {}});
    }
    // Measures the label built so far in UTF-16 units. Taken before and after a parameter is
    // appended, it gives the span: in "名字(𠀀: x)" the parameter starts at 3 and, as 𠀀 takes two
    // units, ends at 8.
    auto units = [&] {
        return static_cast<std::uint32_t>(ide_core::unicode::utf16_len(out.label));
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out.label += ", ";
        std::uint32_t start = units();
        out.label += pieces[i].name;
        if (auto ty = type_label(pieces[i].ty); !ty.empty()) out.label += ": " + ty;
        out.params.push_back({start, units(), std::move(pieces[i].doc)});
    }
    out.label += ")";
    if (!entry.returns.empty()) {
        const auto& r = entry.returns.front();
        // Only the first return value is shown, by the first word of its type, or by its name when
        // the type is empty.
        std::string shown = r.ty.empty() ? r.name : type_label(r.ty);
        if (!shown.empty()) out.label += ": " + shown;
    }
    return out;
}

} // namespace kiv_ls::signature

namespace kiv_ls::state {

// Answers with a JSON null whenever a step finds nothing: no project, no text, no call at the
// cursor or no matching entry.
transport::Reply State::signature_help(const std::string& path, protocol::Position at) {
    flush();
    if (!loaded) return nullptr;
    auto text = text_of(path);
    if (!text) return nullptr;
    auto call = signature::call_context(text::before_cursor(*text, at.line, at.character));
    if (!call) return nullptr;
    auto side = config_fields::file_side(*loaded, path) == ide_kiv_project::classify::Side::client
                    ? ide_kiv_api::model::Side::Client
                    : ide_kiv_api::model::Side::Server;
    const auto* entry = loaded->api->resolve(call->first, side);
    if (!entry) return nullptr;
    // While `paired` is set, only library entries are answered here.
    if (paired && entry->kind != ide_kiv_api::model::ApiKind::Lib) return nullptr;
    auto built = signature::label_of(*entry);
    // Surplus arguments stay on the last parameter: index 3 with two parameters becomes 1. The
    // empty case is split off because size() - 1 would wrap around.
    std::uint32_t active =
        built.params.empty()
            ? 0
            : std::min<std::uint32_t>(call->second, std::uint32_t(built.params.size() - 1));
    auto params = nlohmann::json::array();
    for (const auto& p : built.params) {
        // The label is given as a pair of offsets into the signature label, not as text.
        nlohmann::json info = {{"label", {p.start, p.end}}};
        if (!p.doc.empty()) info["documentation"] = {{"kind", "markdown"}, {"value", p.doc}};
        params.push_back(std::move(info));
    }
    nlohmann::json sig = {
        {"label", built.label},
        {"documentation", {{"kind", "markdown"}, {"value", ide_kiv_api::to_markdown_opts(*entry)}}},
        {"parameters", std::move(params)},
        {"activeParameter", active},
    };
    return nlohmann::json{{"signatures", nlohmann::json::array({std::move(sig)})},
                          {"activeSignature", 0},
                          {"activeParameter", active}};
}

} // namespace kiv_ls::state
