#include "kiv-ls/lsp/protocol.hpp"

#include <array>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "ide-core/json.hpp"

namespace kiv_ls::protocol {

namespace json = ide_core::json;

namespace {

template <typename T> using Dec = std::expected<T, std::string>;

// The members of a record by name, or by position when it came as an array and `positional`
// allows it; nullptr for one that is absent.
template <std::size_t N>
Dec<std::array<const nlohmann::json*, N>> members(const nlohmann::json& v,
                                                  const std::array<std::string_view, N>& names,
                                                  std::string_view what, bool positional) {
    std::array<const nlohmann::json*, N> out{};
    if (v.is_object()) {
        for (std::size_t i = 0; i < N; ++i)
            out[i] = json::member(v, names[i]);
        return out;
    }
    if (v.is_array() && positional) {
        if (v.size() > N)
            return std::unexpected(
                json::invalid_length(v.size(), fmt::format("struct {} with {} elements", what, N)));
        for (std::size_t i = 0; i < v.size(); ++i)
            out[i] = &v[i];
        return out;
    }
    return std::unexpected(json::invalid_type(json::unexpected(v), fmt::format("struct {}", what)));
}

Dec<const nlohmann::json*> required(const nlohmann::json* v, std::string_view name) {
    if (!v) return std::unexpected(json::missing_field(name));
    return v;
}

template <typename Int> Dec<Int> integer(const nlohmann::json& v, std::string_view expected) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            return std::unexpected(json::invalid_value(json::unexpected(v), expected));
        }
        return static_cast<Int>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) {
            return std::unexpected(json::invalid_value(json::unexpected(v), expected));
        }
        return static_cast<Int>(n);
    }
    return std::unexpected(json::invalid_type(json::unexpected(v), expected));
}

Dec<std::uint32_t> u32(const nlohmann::json* v, std::string_view name) {
    auto p = required(v, name);
    if (!p) return std::unexpected(p.error());
    return integer<std::uint32_t>(**p, "u32");
}

Dec<std::int32_t> i32(const nlohmann::json* v, std::string_view name) {
    auto p = required(v, name);
    if (!p) return std::unexpected(p.error());
    return integer<std::int32_t>(**p, "i32");
}

Dec<std::string> text(const nlohmann::json* v, std::string_view name) {
    auto p = required(v, name);
    if (!p) return std::unexpected(p.error());
    if (!(*p)->is_string())
        return std::unexpected(json::invalid_type(json::unexpected(**p), "a string"));
    return (*p)->get<std::string>();
}

Dec<bool> boolean(const nlohmann::json* v, std::string_view name) {
    auto p = required(v, name);
    if (!p) return std::unexpected(p.error());
    if (!(*p)->is_boolean())
        return std::unexpected(json::invalid_type(json::unexpected(**p), "a boolean"));
    return (*p)->get<bool>();
}

// An optional member: absent or null is none.
bool absent(const nlohmann::json* v) {
    return !v || v->is_null();
}

Dec<Position> position(const nlohmann::json* v, std::string_view name) {
    auto p = required(v, name);
    if (!p) return std::unexpected(p.error());
    auto m = members<2>(**p, {"line", "character"}, "Position", true);
    if (!m) return std::unexpected(m.error());
    auto line = u32((*m)[0], "line");
    if (!line) return std::unexpected(line.error());
    auto character = u32((*m)[1], "character");
    if (!character) return std::unexpected(character.error());
    return Position{*line, *character};
}

Dec<Range> range(const nlohmann::json* v, std::string_view name) {
    auto p = required(v, name);
    if (!p) return std::unexpected(p.error());
    auto m = members<2>(**p, {"start", "end"}, "Range", true);
    if (!m) return std::unexpected(m.error());
    auto start = position((*m)[0], "start");
    if (!start) return std::unexpected(start.error());
    auto end = position((*m)[1], "end");
    if (!end) return std::unexpected(end.error());
    return Range{*start, *end};
}

// The "uri" of a text document identifier (any of its kinds: the rest is read by callers).
Dec<std::string> document_uri(const nlohmann::json* v, std::string_view name) {
    auto p = required(v, name);
    if (!p) return std::unexpected(p.error());
    auto m = members<1>(**p, {"uri"}, "TextDocumentIdentifier", true);
    if (!m) return std::unexpected(m.error());
    return text((*m)[0], "uri");
}

} // namespace

namespace {

// A document and a position, as the parameters named `what`.
Dec<TextDocumentPositionParams> document_position(const nlohmann::json& params,
                                                  std::string_view what) {
    auto m = members<2>(params, {"textDocument", "position"}, what, false);
    if (!m) return std::unexpected(m.error());
    auto uri = document_uri((*m)[0], "textDocument");
    if (!uri) return std::unexpected(uri.error());
    auto pos = position((*m)[1], "position");
    if (!pos) return std::unexpected(pos.error());
    return TextDocumentPositionParams{std::move(*uri), *pos};
}

template <typename P> Dec<P> at_position(const nlohmann::json& params, std::string_view what) {
    auto at = document_position(params, what);
    if (!at) return std::unexpected(at.error());
    return P{std::move(*at)};
}

// A document alone, as the parameters named `what`.
template <typename P> Dec<P> document_only(const nlohmann::json& params, std::string_view what) {
    auto m = members<1>(params, {"textDocument"}, what, false);
    if (!m) return std::unexpected(m.error());
    auto uri = document_uri((*m)[0], "textDocument");
    if (!uri) return std::unexpected(uri.error());
    return P{{std::move(*uri)}};
}

} // namespace

template <> Dec<TextDocumentPositionParams> decode(const nlohmann::json& params) {
    return document_position(params, "TextDocumentPositionParams");
}
template <> Dec<HoverParams> decode(const nlohmann::json& params) {
    return at_position<HoverParams>(params, "HoverParams");
}
template <> Dec<CompletionParams> decode(const nlohmann::json& params) {
    return at_position<CompletionParams>(params, "CompletionParams");
}
template <> Dec<SignatureHelpParams> decode(const nlohmann::json& params) {
    return at_position<SignatureHelpParams>(params, "SignatureHelpParams");
}

template <> Dec<ReferenceParams> decode(const nlohmann::json& params) {
    auto at = document_position(params, "ReferenceParams");
    if (!at) return std::unexpected(at.error());
    auto context = required(json::member(params, "context"), "context");
    if (!context) return std::unexpected(context.error());
    auto m = members<1>(**context, {"includeDeclaration"}, "ReferenceContext", true);
    if (!m) return std::unexpected(m.error());
    auto include = boolean((*m)[0], "includeDeclaration");
    if (!include) return std::unexpected(include.error());
    return ReferenceParams{std::move(at->uri), at->position, *include};
}

template <> Dec<RenameParams> decode(const nlohmann::json& params) {
    auto at = document_position(params, "RenameParams");
    if (!at) return std::unexpected(at.error());
    auto name = text(json::member(params, "newName"), "newName");
    if (!name) return std::unexpected(name.error());
    return RenameParams{std::move(at->uri), at->position, std::move(*name)};
}

template <> Dec<DocumentSymbolParams> decode(const nlohmann::json& params) {
    return document_only<DocumentSymbolParams>(params, "DocumentSymbolParams");
}
template <> Dec<CodeLensParams> decode(const nlohmann::json& params) {
    return document_only<CodeLensParams>(params, "CodeLensParams");
}

template <> Dec<InlayHintParams> decode(const nlohmann::json& params) {
    auto m = members<2>(params, {"textDocument", "range"}, "InlayHintParams", false);
    if (!m) return std::unexpected(m.error());
    auto uri = document_uri((*m)[0], "textDocument");
    if (!uri) return std::unexpected(uri.error());
    auto r = range((*m)[1], "range");
    if (!r) return std::unexpected(r.error());
    return InlayHintParams{std::move(*uri), *r};
}

template <> Dec<CodeActionParams> decode(const nlohmann::json& params) {
    auto m = members<3>(params, {"textDocument", "range", "context"}, "CodeActionParams", false);
    if (!m) return std::unexpected(m.error());
    auto uri = document_uri((*m)[0], "textDocument");
    if (!uri) return std::unexpected(uri.error());
    auto r = range((*m)[1], "range");
    if (!r) return std::unexpected(r.error());
    auto context = required((*m)[2], "context");
    if (!context) return std::unexpected(context.error());
    auto c = members<1>(**context, {"diagnostics"}, "CodeActionContext", true);
    if (!c) return std::unexpected(c.error());
    auto list = required((*c)[0], "diagnostics");
    if (!list) return std::unexpected(list.error());
    if (!(*list)->is_array())
        return std::unexpected(json::invalid_type(json::unexpected(**list), "a sequence"));
    return CodeActionParams{std::move(*uri), *r,
                            std::vector<nlohmann::json>((*list)->begin(), (*list)->end())};
}

template <> Dec<CompletionItemParams> decode(const nlohmann::json& params) {
    return CompletionItemParams{params};
}

template <> Dec<WorkspaceSymbolParams> decode(const nlohmann::json& params) {
    return WorkspaceSymbolParams{json::str_of(params, "query").value_or("")};
}

template <> Dec<ExecuteCommandParams> decode(const nlohmann::json& params) {
    ExecuteCommandParams out{json::str_of(params, "command").value_or(""), {}};
    if (const auto* args = json::member(params, "arguments"); args && args->is_array())
        out.arguments.assign(args->begin(), args->end());
    return out;
}

template <> Dec<RenameFilesParams> decode(const nlohmann::json& params) {
    RenameFilesParams out;
    const auto* files = json::member(params, "files");
    if (!files || !files->is_array()) return out;
    for (const auto& entry : *files) {
        if (auto old_uri = json::str_of(entry, "oldUri"))
            out.old_uris.push_back(std::move(*old_uri));
    }
    return out;
}

template <> Dec<DidOpenParams> decode(const nlohmann::json& params) {
    auto m = members<1>(params, {"textDocument"}, "DidOpenTextDocumentParams", true);
    if (!m) return std::unexpected(m.error());
    auto item = required((*m)[0], "textDocument");
    if (!item) return std::unexpected(item.error());
    auto f = members<4>(**item, {"uri", "languageId", "version", "text"}, "TextDocumentItem", true);
    if (!f) return std::unexpected(f.error());
    auto uri = text((*f)[0], "uri");
    if (!uri) return std::unexpected(uri.error());
    auto language = text((*f)[1], "languageId");
    if (!language) return std::unexpected(language.error());
    auto version = i32((*f)[2], "version");
    if (!version) return std::unexpected(version.error());
    auto body = text((*f)[3], "text");
    if (!body) return std::unexpected(body.error());
    return DidOpenParams{std::move(*uri), std::move(*language), *version, std::move(*body)};
}

template <> Dec<DidChangeParams> decode(const nlohmann::json& params) {
    auto m =
        members<2>(params, {"textDocument", "contentChanges"}, "DidChangeTextDocumentParams", true);
    if (!m) return std::unexpected(m.error());
    auto doc = required((*m)[0], "textDocument");
    if (!doc) return std::unexpected(doc.error());
    auto f = members<2>(**doc, {"uri", "version"}, "VersionedTextDocumentIdentifier", true);
    if (!f) return std::unexpected(f.error());
    auto uri = text((*f)[0], "uri");
    if (!uri) return std::unexpected(uri.error());
    auto version = i32((*f)[1], "version");
    if (!version) return std::unexpected(version.error());
    auto changes = required((*m)[1], "contentChanges");
    if (!changes) return std::unexpected(changes.error());
    if (!(*changes)->is_array())
        return std::unexpected(json::invalid_type(json::unexpected(**changes), "a sequence"));
    DidChangeParams out{std::move(*uri), *version, {}};
    for (const nlohmann::json& change : **changes) {
        auto c = members<3>(change, {"range", "rangeLength", "text"},
                            "TextDocumentContentChangeEvent", true);
        if (!c) return std::unexpected(c.error());
        if (!absent((*c)[0])) {
            auto r = range((*c)[0], "range");
            if (!r) return std::unexpected(r.error());
        }
        auto t = text((*c)[2], "text");
        if (!t) return std::unexpected(t.error());
        out.texts.push_back(std::move(*t));
    }
    return out;
}

template <> Dec<DidSaveParams> decode(const nlohmann::json& params) {
    auto m = members<2>(params, {"textDocument", "text"}, "DidSaveTextDocumentParams", true);
    if (!m) return std::unexpected(m.error());
    auto uri = document_uri((*m)[0], "textDocument");
    if (!uri) return std::unexpected(uri.error());
    DidSaveParams out{std::move(*uri), std::nullopt};
    if (!absent((*m)[1])) {
        auto t = text((*m)[1], "text");
        if (!t) return std::unexpected(t.error());
        out.text = std::move(*t);
    }
    return out;
}

template <> Dec<DidCloseParams> decode(const nlohmann::json& params) {
    auto m = members<1>(params, {"textDocument"}, "DidCloseTextDocumentParams", true);
    if (!m) return std::unexpected(m.error());
    auto uri = document_uri((*m)[0], "textDocument");
    if (!uri) return std::unexpected(uri.error());
    return DidCloseParams{std::move(*uri)};
}

template <> Dec<WatchedFilesParams> decode(const nlohmann::json& params) {
    auto m = members<1>(params, {"changes"}, "DidChangeWatchedFilesParams", true);
    if (!m) return std::unexpected(m.error());
    auto changes = required((*m)[0], "changes");
    if (!changes) return std::unexpected(changes.error());
    if (!(*changes)->is_array())
        return std::unexpected(json::invalid_type(json::unexpected(**changes), "a sequence"));
    WatchedFilesParams out;
    for (const nlohmann::json& change : **changes) {
        auto c = members<2>(change, {"uri", "type"}, "FileEvent", true);
        if (!c) return std::unexpected(c.error());
        auto uri = text((*c)[0], "uri");
        if (!uri) return std::unexpected(uri.error());
        // The kind of change is read and plays no part: every event re-reads the file.
        auto type = i32((*c)[1], "type");
        if (!type) return std::unexpected(type.error());
        out.uris.push_back(std::move(*uri));
    }
    return out;
}

} // namespace kiv_ls::protocol
