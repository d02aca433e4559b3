/*
 * Turns the gzip-compressed help JSON into a `Corpus`. `load` inflates the bytes and passes the
 * text to `read`, which parses it into a JSON value and walks that value from `read_corpus` down.
 * Each record reader holds a table of its keys and gives it to `json::read_record`; a list or
 * nested record in the table names the reader for its elements, so the tables together spell out
 * the whole format. The first `Ctx` made in `read` goes through the walk and carries the failure
 * text back. Either a whole `Corpus` comes out or an error, not a half-filled one.
 */
#include "ide-kiv-chm/corpus.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <exception>
#include <span>

#include "ide-core/gzip.hpp"
#include "ide-core/json.hpp"
#include "ide-core/json_record.hpp"

namespace ide_kiv_chm::corpus {

namespace {

using Json = nlohmann::json;
namespace json = ide_core::json;
using namespace model;

// Deep enough for any contents tree a help document has; bounds the reader's recursion.
constexpr std::size_t MAX_DEPTH = 128;

// The last value tells whether a name may also be written as an object with the name as its one
// key and null as its value. A category refuses `{"ip":null}`, while a field type takes
// `{"flags":null}` as `flags`.
constexpr json::NameWords CATEGORY_WORDS{"expected a category name", "unknown category", false};
constexpr json::NameWords FIELD_TYPE_WORDS{"expected a field type name", "unknown field type",
                                           true};

// Wraps the name lookup in the signature that `json::list` wants of an element reader, so
// `read_page` can use it for `sensitive`.
bool read_category(json::Ctx& ctx, const Json& v, Category& out) {
    return json::read_named(ctx, v, out, sensitive::CATEGORY_NAMES, CATEGORY_WORDS);
}

// ---- records ---------------------------------------------------------------

bool read_image(json::Ctx& ctx, const Json& v, ChmImage& out) {
    // The order of the rows is part of the format, since a positional record is matched to them by
    // place: `["i.png",12]` sets `path`, then `bytes`. Moving a row changes what existing arrays
    // mean.
    static const json::Field<ChmImage> FIELDS[] = {
        {"path", json::REQUIRED, json::text(&ChmImage::path)},
        {"bytes", json::REQUIRED, json::u32(&ChmImage::bytes)},
    };
    // The type name given here shows up in failure texts, as in `ChmImage "bytes": expected ...`,
    // so renaming it changes messages that the tests compare.
    return json::read_record(ctx, v, FIELDS, out, "ChmImage");
}

bool read_page(json::Ctx& ctx, const Json& v, ChmPage& out) {
    // The four required rows come before the two defaulted ones, so a positional page has four to
    // six values. A defaulted key may be absent but not null.
    static const json::Field<ChmPage> FIELDS[] = {
        {"id", json::REQUIRED, json::text(&ChmPage::id)},
        {"title", json::REQUIRED, json::text(&ChmPage::title)},
        {"path", json::REQUIRED, json::list(&ChmPage::path, json::read_text)},
        {"markdown", json::REQUIRED, json::text(&ChmPage::markdown)},
        {"images", json::DEFAULTED, json::list(&ChmPage::images, read_image)},
        {"sensitive", json::DEFAULTED, json::list(&ChmPage::sensitive, read_category)},
    };
    return json::read_record(ctx, v, FIELDS, out, "ChmPage");
}

// Names itself as the reader of `children`, so it recurses once per level of the tree. The depth
// limit applied while parsing is what bounds that recursion.
bool read_toc_node(json::Ctx& ctx, const Json& v, TocNode& out) {
    static const json::Field<TocNode> FIELDS[] = {
        {"title", json::REQUIRED, json::text(&TocNode::title)},
        {"id", json::OPTIONAL, json::text(&TocNode::id)},
        {"children", json::DEFAULTED, json::list(&TocNode::children, read_toc_node)},
    };
    return json::read_record(ctx, v, FIELDS, out, "TocNode");
}

bool read_range(json::Ctx& ctx, const Json& v, FieldRange& out) {
    static const json::Field<FieldRange> FIELDS[] = {
        {"min", json::OPTIONAL, json::number(&FieldRange::min)},
        {"max", json::OPTIONAL, json::number(&FieldRange::max)},
    };
    return json::read_record(ctx, v, FIELDS, out, "FieldRange");
}

bool read_enum_value(json::Ctx& ctx, const Json& v, EnumValue& out) {
    static const json::Field<EnumValue> FIELDS[] = {
        {"value", json::REQUIRED, json::text(&EnumValue::value)},
        {"meaning", json::REQUIRED, json::text(&EnumValue::meaning)},
    };
    return json::read_record(ctx, v, FIELDS, out, "EnumValue");
}

// `range` and `enum` stand before required rows, so a positional field without them must hold null
// in their places to reach `description`.
bool read_table_field(json::Ctx& ctx, const Json& v, TableField& out) {
    static const json::Field<TableField> FIELDS[] = {
        {"name", json::REQUIRED, json::text(&TableField::name)},
        {"type", json::REQUIRED,
         json::named(&TableField::type, FIELD_TYPE_NAMES, FIELD_TYPE_WORDS)},
        {"range", json::OPTIONAL, json::record(&TableField::range, read_range)},
        {"enum", json::OPTIONAL, json::list(&TableField::enum_values, read_enum_value)},
        {"description", json::REQUIRED, json::text(&TableField::description)},
        {"sourcePage", json::REQUIRED, json::text(&TableField::source_page)},
        {"aliases", json::DEFAULTED, json::list(&TableField::aliases, json::read_text)},
    };
    return json::read_record(ctx, v, FIELDS, out, "TableField");
}

bool read_table_schema(json::Ctx& ctx, const Json& v, TableSchema& out) {
    static const json::Field<TableSchema> FIELDS[] = {
        {"table", json::REQUIRED, json::text(&TableSchema::table)},
        {"title", json::REQUIRED, json::text(&TableSchema::title)},
        {"description", json::REQUIRED, json::text(&TableSchema::description)},
        {"sourcePages", json::REQUIRED, json::list(&TableSchema::source_pages, json::read_text)},
        {"fields", json::REQUIRED, json::list(&TableSchema::fields, read_table_field)},
    };
    return json::read_record(ctx, v, FIELDS, out, "TableSchema");
}

// `source` may be left out of an object, yet it takes the first place in an array: `["src",[],[]]`
// is source, toc and pages.
bool read_corpus(json::Ctx& ctx, const Json& v, Corpus& out) {
    static const json::Field<Corpus> FIELDS[] = {
        {"source", json::DEFAULTED, json::text(&Corpus::source)},
        {"toc", json::REQUIRED, json::list(&Corpus::toc, read_toc_node)},
        {"pages", json::REQUIRED, json::list(&Corpus::pages, read_page)},
        {"tableDocs", json::DEFAULTED, json::list(&Corpus::table_docs, read_table_schema)},
    };
    return json::read_record(ctx, v, FIELDS, out, "Corpus");
}

} // namespace

ide_core::Result<Corpus> read(std::string_view Jsonext) {
    try {
        auto value = ide_core::json::parse_strict(Jsonext, MAX_DEPTH);
        // Keeps the parser's message but sets the kind to `Internal`, so syntax faults and record
        // faults look alike to the caller.
        if (!value) return ide_core::fail(ide_core::ErrorKind::Internal, value.error().message);
        json::Ctx ctx;
        Corpus corpus;
        if (!read_corpus(ctx, *value, corpus))
            return ide_core::fail(ide_core::ErrorKind::Internal, ctx.error);
        return corpus;
    } catch (const std::exception& e) {
        // Anything thrown while parsing or building records, such as a failed allocation, becomes
        // an ordinary error result here.
        return ide_core::fail(ide_core::ErrorKind::Internal, e.what());
    }
}

// An inflate error is handed on as it is, with its own kind; only faults found by `read` are sure
// to be `Internal`.
ide_core::Result<Corpus> load(std::span<const std::uint8_t> gz) {
    auto text = ide_core::gunzip(gz);
    if (!text) return std::unexpected(text.error());
    return read(*text);
}

} // namespace ide_kiv_chm::corpus
