// Definitions, references and rename preparation for Lua files: official-table rows named
// by string arguments, and the project model's symbols (triggers, forms, sync keys, modules,
// functions ...) across files. Renaming is never done here; trigger names are refused,
// because the engine calls a trigger by its name and a renamed one silently stops firing.

#include "kiv-ls/lua/nav.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-vfs/path.hpp"
#include "kiv-ls/lsp/lsp_values.hpp"
#include "kiv-ls/lsp/uri.hpp"

namespace kiv_ls::nav {

namespace {

using ide_kiv_model::JumpAction;
using ide_kiv_model::JumpResult;
using ide_kiv_model::KivModel;
using ide_kiv_model::Site;
using nlohmann::json;
namespace unicode = ide_core::unicode;

// Both ends count, so a cursor just behind the closing quote still hits the argument.
bool holds(const ide_kiv_model::Range& r, const ide_kiv_model::Position& p) {
    return r.start <= p && p <= r.end;
}

// The pieces of a list argument, split at "," and "#", untrimmed.
std::vector<std::string_view> split_list(std::string_view text) {
    std::vector<std::string_view> out;
    // Yields at least one piece: an empty text gives one empty piece, and a separator at the end
    // gives an empty last one. The views point into the caller's text and must not outlive it.
    while (true) {
        auto at = text.find_first_of(",#");
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

// Unlike ref_pieces this keeps blank pieces and an empty text, so an argument gives at least one
// piece to compare.
std::vector<std::string_view> pieces(const ide_kiv_model::RefUse& use) {
    if (!use.ref_list) return {use.text};
    std::vector<std::string_view> out;
    for (auto p : split_list(use.text))
        out.push_back(unicode::trim_white_space(p));
    return out;
}

// Finds the piece by counting UTF-16 units from the opening quote, which works when the argument's
// source range matches its text. Otherwise it falls back to the first piece that is not blank.
std::optional<std::string> list_piece(const ide_kiv_model::RefUse& use, std::uint32_t character) {
    const auto& r = use.range;
    auto pieces = split_list(use.text);
    // The range includes the two quotes, so it must be two units longer than the text. An argument
    // over several lines, or one whose source is longer than its text, breaks that sum, and a
    // column could then point at the wrong piece.
    if (r.start.line == r.end.line &&
        r.end.character - r.start.character == unicode::utf16_len(use.text) + 2) {
        // Units between the opening quote and the cursor. A cursor on the quote gives 0 and so
        // selects the first piece.
        std::size_t left =
            character > r.start.character + 1 ? character - r.start.character - 1 : 0;
        // Each piece that ends before the cursor is subtracted together with its one-unit
        // separator. In "鸡, 鹿#羊" starting at column 7, a cursor at 11 gives left = 3; 鸡 takes 1
        // and the comma 1, leaving 1, which lies within " 鹿". Pieces are measured untrimmed, since
        // their blanks take up columns too, and trimmed on return.
        for (auto p : pieces) {
            std::size_t len = unicode::utf16_len(p);
            if (len >= left) return std::string(unicode::trim_white_space(p));
            left = left > len + 1 ? left - len - 1 : 0;
        }
        return std::nullopt;
    }
    for (auto p : pieces) {
        auto t = unicode::trim_white_space(p);
        if (!t.empty()) return std::string(t);
    }
    return std::nullopt;
}

// Sites of the fact's key on the other side: uses from a definition or write, definitions
// and writes from anything else; ordered by rank, path and position.
JumpResult jump_from(const KivModel& model, const ide_kiv_model::FileModel& file,
                     const ide_kiv_model::Fact& fact) {
    auto sites = model.sites_matching(fact.key, fact.flag);
    // Takes out the place the jump starts from, so that it is not offered as its own target.
    std::erase_if(
        sites, [&](const Site& s) { return s.path == *file.path && s.fact.range == fact.range; });
    const bool from_def =
        fact.role == ide_kiv_model::ROLE_DEFINITION || fact.role == ide_kiv_model::ROLE_WRITE;
    // Allow sites are dropped in both directions: by name when starting from a definition or
    // write, and otherwise because they are not definition-like.
    std::erase_if(sites, [&](const Site& s) {
        auto role = s.fact.role;
        bool def_like = role == ide_kiv_model::ROLE_DEFINITION || role == ide_kiv_model::ROLE_WRITE;
        if (from_def) return def_like || role == ide_kiv_model::ROLE_ALLOW;
        return !def_like;
    });
    std::stable_sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) {
        if (a.fact.rank != b.fact.rank) return a.fact.rank < b.fact.rank;
        if (a.path != b.path) return a.path < b.path;
        return a.fact.range.start < b.fact.range.start;
    });
    return model.decide_list(std::move(sites), "");
}

// A field after config["T"]. jumps to its key in the product file.
std::optional<json> config_field_location(state::State& state, const std::string& path,
                                          protocol::Position at) {
    auto hit = state.config_field(path, at.line, at.character);
    if (!hit) return std::nullopt;
    // The hit gives one point and no end, so the location is an empty range at the start of the
    // key.
    ide_kiv_model::Position target{hit->target_line, hit->target_character};
    return json::array({lsp::location(state.uri_of(hit->product), {target, target})});
}

json doc_location(const KivModel& model, const std::optional<ide_kiv_model::catalog::DocRef>& doc) {
    if (!doc || !doc->path) return nullptr;
    // A relative documentation path is taken from the project root. The file must exist as a
    // regular file, otherwise the answer is null and no dead location is sent.
    std::string path =
        doc->path->starts_with('/') ? *doc->path : (model.root / *doc->path).string();
    if (!ide_vfs::path::is_regular(path)) return nullptr;
    return json::array({lsp::location(uri::path_to_uri(path), {})});
}

} // namespace

std::optional<std::pair<std::uint8_t, std::string>>
ref_at(const state::Loaded& loaded, const std::string& path, protocol::Position at) {
    const auto& model = loaded.model;
    auto rel = KivModel::rel(model.root, path);
    if (!rel) return std::nullopt;
    auto file = model.files.find(*rel);
    if (file == model.files.end()) return std::nullopt;
    ide_kiv_model::Position pos = lsp::model_position(at);
    // The first reference holding the position decides. If it is a list with no piece under the
    // cursor, the search ends there.
    for (const auto& use : file->second->extra.refs) {
        if (!holds(use.range, pos)) continue;
        auto table = static_cast<std::uint8_t>(use.ref_kind);
        // A parameter that takes no list keeps its text whole, so "5,6" there is one name and is
        // not split.
        if (!use.ref_list) return std::pair{table, use.text};
        auto piece = list_piece(use, at.character);
        if (!piece) return std::nullopt;
        return std::pair{table, std::move(*piece)};
    }
    return std::nullopt;
}

std::vector<std::string_view> ref_pieces(const ide_kiv_model::RefUse& use) {
    std::vector<std::string_view> out;
    if (!use.ref_list) {
        if (!use.text.empty()) out.push_back(use.text);
        return out;
    }
    for (auto p : split_list(use.text)) {
        auto t = unicode::trim_white_space(p);
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

// Rows are pairs of name and id. Ids are searched through the whole table before names, so for "5"
// a row with id 5 wins even over an earlier row named "5".
std::optional<std::size_t> names_row(const ide_kiv_model::official::NameTable& table,
                                     std::string_view text) {
    const auto& rows = table.rows;
    auto by_id =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.second == text; });
    if (by_id != rows.end()) return static_cast<std::size_t>(by_id - rows.begin());
    auto by_name =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == text; });
    if (by_name != rows.end()) return static_cast<std::size_t>(by_name - rows.begin());
    return std::nullopt;
}

} // namespace kiv_ls::nav

namespace kiv_ls::state {

using nlohmann::json;
using transport::Reply;

Reply State::definition(const std::string& path, protocol::Position at) {
    using namespace nav;
    flush();
    // Asked first, so a config field wins over a table reference or symbol at the same position.
    if (auto field = config_field_location(*this, path, at)) return *field;
    if (!loaded) return nullptr;
    const auto& model = loaded->model;
    // A reference without a known row location does not end the search; the model's symbols are
    // tried next.
    if (auto ref = ref_at(*loaded, path, at)) {
        auto table = static_cast<ide_kiv_model::official::RefTable>(ref->first);
        if (auto loc = model.ref_location(table, ref->second))
            return json::array({lsp::location(uri_of(loc->path), loc->range)});
    }
    auto rel = ide_kiv_model::KivModel::rel(model.root, path);
    if (!rel) return nullptr;
    auto found = model.fact_at(*rel, lsp::model_position(at));
    if (!found) return nullptr;
    const auto& file = *found->first;
    const auto& fact = file.facts.facts[found->second];
    // Triggers follow the model's own jump rule, while other keys go to the opposite side through
    // jump_from.
    auto decision = fact.key.tag == ide_kiv_model::KeyTag::Trigger ? model.trigger_jump(fact, file)
                                                                   : jump_from(model, file, fact);
    switch (decision.action) {
    case ide_kiv_model::JumpAction::None:
        return nullptr;
    case ide_kiv_model::JumpAction::Doc:
        return doc_location(model, decision.doc);
    case ide_kiv_model::JumpAction::Jump:
    case ide_kiv_model::JumpAction::List:
        break;
    }
    json out = json::array();
    // Few targets are sent as plain locations. When the decision is marked as many they become
    // links, which can also carry the range of the symbol the jump started from.
    if (!decision.many) {
        for (const auto& s : decision.sites)
            out.push_back(lsp::location(uri_of(s.path), s.fact.range));
        return out;
    }
    auto symbol = model.symbol_at(path, lsp::model_position(at));
    for (const auto& s : decision.sites) {
        json link = {{"targetRange", lsp::range(s.fact.range)},
                     {"targetSelectionRange", lsp::range(s.fact.range)},
                     {"targetUri", uri_of(s.path)}};
        if (symbol) link["originSelectionRange"] = lsp::range(symbol->range);
        out.push_back(std::move(link));
    }
    return out;
}

Reply State::references(const std::string& path, protocol::Position at, bool include_declaration) {
    using namespace nav;
    flush();
    if (!loaded) return nullptr;
    const auto& model = loaded->model;
    if (auto ref = ref_at(*loaded, path, at)) {
        auto [table_byte, text] = *ref;
        auto table = static_cast<ide_kiv_model::official::RefTable>(table_byte);
        // Table kinds above 5 have no name table to consult here, so for them uses match by equal
        // text alone.
        const auto* names = table_byte <= 5 ? model.official.table(table) : nullptr;
        // Resolving the text to a row lets an id and a name meet: with row 5 named 金币, a search
        // for "5" also finds "金币".
        std::optional<std::size_t> row = names ? names_row(*names, text) : std::nullopt;
        json out = json::array();
        if (include_declaration) {
            if (auto loc = model.ref_location(table, text))
                out.push_back(lsp::location(uri_of(loc->path), loc->range));
        }
        for (const auto& [rel, file] : model.files) {
            for (const auto& use : file->extra.refs) {
                // The same id in another kind of table is a different thing, so kinds must agree
                // before texts are compared.
                if (static_cast<std::uint8_t>(use.ref_kind) != table_byte) continue;
                auto parts = pieces(use);
                bool match = std::any_of(parts.begin(), parts.end(), [&](std::string_view p) {
                    // The test on row is needed because two empty optionals compare equal; without
                    // it, texts that name no row would all match each other.
                    return p == text || (row && names_row(*names, p) == row);
                });
                // The whole argument is reported, once per use, even if several of its pieces
                // match.
                if (match) out.push_back(lsp::location(uri_of(rel), use.range));
            }
        }
        return out;
    }
    auto rel = ide_kiv_model::KivModel::rel(model.root, path);
    if (!rel) return nullptr;
    auto found = model.fact_at(*rel, lsp::model_position(at));
    if (!found) return nullptr;
    const auto& fact = found->first->facts.facts[found->second];
    json out = json::array();
    for (const auto& s : model.sites_matching(fact.key, fact.flag)) {
        // Skips definitions alone; writes are uses in this sense and stay in the list. If nothing
        // remains the reply is null, whereas a table reference above answers with an array even
        // when it is empty.
        if (!include_declaration && s.fact.role == ide_kiv_model::ROLE_DEFINITION) continue;
        out.push_back(lsp::location(uri_of(s.path), s.fact.range));
    }
    if (out.empty()) return nullptr;
    return out;
}

// The reply is either null or an error, and no path returns a range that would let a rename begin.
// The error explains why the name under the cursor must stay.
Reply State::prepare_rename(const std::string& path, protocol::Position at) {
    flush();
    if (!loaded) return nullptr;
    auto symbol = loaded->model.symbol_at(path, lsp::model_position(at));
    if (!symbol || symbol->key.tag != ide_kiv_model::KeyTag::Trigger) return nullptr;
    const auto* info = loaded->model.catalog.lookup(symbol->key.name);
    std::string_view kind;
    // The catalog is asked before the symbol's kind, so a trigger file whose name is in the
    // catalog is described by the catalog. A trigger that is in neither group is the project's own
    // and gives null.
    if (info) {
        kind = info->framework ? "框架触发名" : "引擎触发名";
    } else if (symbol->kind == ide_kiv_model::fact_kind::TRIGGER_FILE) {
        kind = "目录触发文件";
    } else {
        return nullptr;
    }
    return std::unexpected(transport::ResponseError{
        fmt::format("`{}` 是{}，改名会让触发静默失效（引擎按这个名字调用）；不能重命名",
                    symbol->key.name.view(), kind),
        transport::REQUEST_FAILED});
}

} // namespace kiv_ls::state
