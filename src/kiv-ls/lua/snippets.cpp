// The compiled-in snippet table, read on first use and kept for the process.
#include "kiv-ls/lua/snippets.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "ide-core/gzip.hpp"
#include "ide-core/json.hpp"
#include "ide-core/json_record.hpp"

// The compressed table; defined by the embedded-data library the program links.
namespace kiv_data {
std::span<const std::uint8_t> snippets();
}

namespace kiv_ls::snippets {

namespace json = ide_core::json;

namespace {

bool read_raw(json::Ctx& ctx, const nlohmann::json& v, Raw& out) {
    static const json::Field<Raw> FIELDS[] = {
        {"prefix", json::REQUIRED, json::text(&Raw::prefix)},
        {"side", json::REQUIRED, json::text(&Raw::side)},
        {"detail", json::REQUIRED, json::text(&Raw::detail)},
        {"body", json::REQUIRED, json::text(&Raw::body)},
    };
    if (!v.is_object()) return ctx.fail("expected an object");
    return json::read_record(ctx, v, FIELDS, out, "Raw");
}

} // namespace

// The steps run in order (decompress, parse strictly, check each element, convert) and the first
// failure is returned as the error, so a caller gets the whole table or none of it.
ide_core::Result<std::vector<Snippet>> read(std::span<const std::uint8_t> gz) {
    auto text = ide_core::gunzip(gz);
    if (!text) return std::unexpected(text.error());
    auto value = json::parse_strict(*text);
    if (!value) return std::unexpected(value.error());
    json::Ctx ctx;
    std::vector<Raw> raws;
    if (!json::read_list(ctx, *value, raws, read_raw))
        return ide_core::fail(ide_core::ErrorKind::InvalidInput, ctx.error);
    std::vector<Snippet> out;
    out.reserve(raws.size());
    for (auto& r : raws) {
        // The stored side becomes two flags by exclusion: "server" gives server true and client
        // false, "client" gives the reverse, and other text leaves both true. The initialiser is
        // positional, so it must follow the field order of Snippet.
        out.push_back({std::move(r.prefix), std::move(r.detail), std::move(r.body),
                       r.side != "client", r.side != "server"});
    }
    return out;
}

const std::vector<Snippet>& all() {
    // The initialiser of a function-local static runs once even when threads race for it. If it
    // throws, the static stays uninitialised and the next call reads the table again.
    static const std::vector<Snippet> table = [] {
        auto t = read(kiv_data::snippets());
        if (!t) throw std::runtime_error(fmt::format("snippets.json: {}", t.error().message));
        return *std::move(t);
    }();
    return table;
}

} // namespace kiv_ls::snippets
