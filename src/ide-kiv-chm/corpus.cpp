#include "ide-kiv-chm/corpus.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ide-core/gzip.hpp"
#include "ide-core/json.hpp"

namespace ide_kiv_chm::corpus {

namespace {

using json = nlohmann::json;
using namespace model;

// Deep enough for any contents tree a help document has; bounds the reader's recursion.
constexpr std::size_t MAX_DEPTH = 128;

// The first failure, with the keys that lead to it prefixed on the way out.
struct Ctx {
    std::string error;
    bool fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }
};

enum class Presence : std::uint8_t { Required, Defaulted, Optional };

template <typename T> struct Field {
    std::string_view key;
    Presence presence;
    // Reads a non-null value into the record.
    bool (*read)(Ctx&, const json&, T&);
};

template <typename T, std::size_t N>
bool read_record(Ctx& ctx, const json& node, const std::array<Field<T>, N>& fields, T& out,
                 std::string_view what) {
    auto take = [&](const Field<T>& f, const json& value) {
        if (value.is_null()) {
            if (f.presence == Presence::Optional) return true;
            return ctx.fail(fmt::format("{}: null in \"{}\"", what, f.key));
        }
        if (f.read(ctx, value, out)) return true;
        ctx.error = fmt::format("{} \"{}\": {}", what, f.key, ctx.error);
        return false;
    };
    auto missing = [&](const Field<T>& f) {
        return ctx.fail(fmt::format("{}: missing \"{}\"", what, f.key));
    };
    if (node.is_object()) {
        for (const Field<T>& f : fields) {
            auto it = node.find(f.key);
            if (it == node.end()) {
                if (f.presence == Presence::Required) return missing(f);
                continue;
            }
            if (!take(f, *it)) return false;
        }
        return true;
    }
    if (node.is_array()) {
        if (node.size() > fields.size()) {
            return ctx.fail(fmt::format("{}: {} positional values for {} fields", what, node.size(),
                                        fields.size()));
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i < node.size()) {
                if (!take(fields[i], node[i])) return false;
            } else if (fields[i].presence == Presence::Required) {
                return missing(fields[i]);
            }
        }
        return true;
    }
    return ctx.fail(fmt::format("{}: expected an object or an array", what));
}

bool read_text(Ctx& ctx, const json& v, std::string& out) {
    if (!v.is_string()) return ctx.fail("expected text");
    out = v.get<std::string>();
    return true;
}

template <typename T, typename ReadItem>
bool read_list(Ctx& ctx, const json& v, std::vector<T>& out, ReadItem read_item) {
    if (!v.is_array()) return ctx.fail("expected a list");
    out.clear();
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        T item{};
        if (!read_item(ctx, v[i], item)) {
            ctx.error = fmt::format("[{}] {}", i, ctx.error);
            return false;
        }
        out.push_back(std::move(item));
    }
    return true;
}

bool read_texts(Ctx& ctx, const json& v, std::vector<std::string>& out) {
    return read_list(ctx, v, out, read_text);
}

bool read_u32(Ctx& ctx, const json& v, std::uint32_t& out) {
    // A fraction, a negative number or one past 32 bits is no size.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max()) return ctx.fail("number above 4294967295");
        out = static_cast<std::uint32_t>(n);
        return true;
    }
    if (v.is_number_integer() && v.get<std::int64_t>() == 0) {  // "-0"
        out = 0;
        return true;
    }
    return ctx.fail("expected an unsigned 32-bit integer");
}

bool read_f64(Ctx& ctx, const json& v, std::optional<double>& out) {
    if (!v.is_number()) return ctx.fail("expected a number");
    out = v.get<double>();
    return true;
}

bool read_category(Ctx& ctx, const json& v, Category& out) {
    if (!v.is_string()) return ctx.fail("expected a category name");
    auto c = sensitive::category_from_id(v.get_ref<const std::string&>());
    if (!c) return ctx.fail(fmt::format("unknown category \"{}\"", v.get_ref<const std::string&>()));
    out = *c;
    return true;
}

bool read_field_type(Ctx& ctx, const json& v, FieldType& out) {
    // The name as a string, or an object {"name": null}.
    const std::string* name = nullptr;
    if (v.is_string()) {
        name = &v.get_ref<const std::string&>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        name = &v.begin().key();
    } else {
        return ctx.fail("expected a field type name");
    }
    auto t = field_type_from_name(*name);
    if (!t) return ctx.fail(fmt::format("unknown field type \"{}\"", *name));
    out = *t;
    return true;
}

// ---- records ---------------------------------------------------------------

bool read_image(Ctx& ctx, const json& v, ChmImage& out) {
    static const std::array<Field<ChmImage>, 2> fields = {{
        {"path", Presence::Required, +[](Ctx& c, const json& j, ChmImage& r) { return read_text(c, j, r.path); }},
        {"bytes", Presence::Required, +[](Ctx& c, const json& j, ChmImage& r) { return read_u32(c, j, r.bytes); }},
    }};
    return read_record(ctx, v, fields, out, "ChmImage");
}

bool read_page(Ctx& ctx, const json& v, ChmPage& out) {
    static const std::array<Field<ChmPage>, 6> fields = {{
        {"id", Presence::Required, +[](Ctx& c, const json& j, ChmPage& r) { return read_text(c, j, r.id); }},
        {"title", Presence::Required, +[](Ctx& c, const json& j, ChmPage& r) { return read_text(c, j, r.title); }},
        {"path", Presence::Required, +[](Ctx& c, const json& j, ChmPage& r) { return read_texts(c, j, r.path); }},
        {"markdown", Presence::Required,
         +[](Ctx& c, const json& j, ChmPage& r) { return read_text(c, j, r.markdown); }},
        {"images", Presence::Defaulted,
         +[](Ctx& c, const json& j, ChmPage& r) { return read_list(c, j, r.images, read_image); }},
        {"sensitive", Presence::Defaulted,
         +[](Ctx& c, const json& j, ChmPage& r) { return read_list(c, j, r.sensitive, read_category); }},
    }};
    return read_record(ctx, v, fields, out, "ChmPage");
}

bool read_toc_node(Ctx& ctx, const json& v, TocNode& out);

bool read_toc_node(Ctx& ctx, const json& v, TocNode& out) {
    static const std::array<Field<TocNode>, 3> fields = {{
        {"title", Presence::Required, +[](Ctx& c, const json& j, TocNode& r) { return read_text(c, j, r.title); }},
        {"id", Presence::Optional,
         +[](Ctx& c, const json& j, TocNode& r) {
             std::string id;
             if (!read_text(c, j, id)) return false;
             r.id = std::move(id);
             return true;
         }},
        {"children", Presence::Defaulted,
         +[](Ctx& c, const json& j, TocNode& r) { return read_list(c, j, r.children, read_toc_node); }},
    }};
    return read_record(ctx, v, fields, out, "TocNode");
}

bool read_range(Ctx& ctx, const json& v, FieldRange& out) {
    static const std::array<Field<FieldRange>, 2> fields = {{
        {"min", Presence::Optional, +[](Ctx& c, const json& j, FieldRange& r) { return read_f64(c, j, r.min); }},
        {"max", Presence::Optional, +[](Ctx& c, const json& j, FieldRange& r) { return read_f64(c, j, r.max); }},
    }};
    return read_record(ctx, v, fields, out, "FieldRange");
}

bool read_enum_value(Ctx& ctx, const json& v, EnumValue& out) {
    static const std::array<Field<EnumValue>, 2> fields = {{
        {"value", Presence::Required, +[](Ctx& c, const json& j, EnumValue& r) { return read_text(c, j, r.value); }},
        {"meaning", Presence::Required,
         +[](Ctx& c, const json& j, EnumValue& r) { return read_text(c, j, r.meaning); }},
    }};
    return read_record(ctx, v, fields, out, "EnumValue");
}

bool read_table_field(Ctx& ctx, const json& v, TableField& out) {
    static const std::array<Field<TableField>, 7> fields = {{
        {"name", Presence::Required, +[](Ctx& c, const json& j, TableField& r) { return read_text(c, j, r.name); }},
        {"type", Presence::Required,
         +[](Ctx& c, const json& j, TableField& r) { return read_field_type(c, j, r.type); }},
        {"range", Presence::Optional,
         +[](Ctx& c, const json& j, TableField& r) {
             FieldRange range;
             if (!read_range(c, j, range)) return false;
             r.range = range;
             return true;
         }},
        {"enum", Presence::Optional,
         +[](Ctx& c, const json& j, TableField& r) {
             std::vector<EnumValue> values;
             if (!read_list(c, j, values, read_enum_value)) return false;
             r.enum_values = std::move(values);
             return true;
         }},
        {"description", Presence::Required,
         +[](Ctx& c, const json& j, TableField& r) { return read_text(c, j, r.description); }},
        {"sourcePage", Presence::Required,
         +[](Ctx& c, const json& j, TableField& r) { return read_text(c, j, r.source_page); }},
        {"aliases", Presence::Defaulted,
         +[](Ctx& c, const json& j, TableField& r) { return read_texts(c, j, r.aliases); }},
    }};
    return read_record(ctx, v, fields, out, "TableField");
}

bool read_table_schema(Ctx& ctx, const json& v, TableSchema& out) {
    static const std::array<Field<TableSchema>, 5> fields = {{
        {"table", Presence::Required,
         +[](Ctx& c, const json& j, TableSchema& r) { return read_text(c, j, r.table); }},
        {"title", Presence::Required,
         +[](Ctx& c, const json& j, TableSchema& r) { return read_text(c, j, r.title); }},
        {"description", Presence::Required,
         +[](Ctx& c, const json& j, TableSchema& r) { return read_text(c, j, r.description); }},
        {"sourcePages", Presence::Required,
         +[](Ctx& c, const json& j, TableSchema& r) { return read_texts(c, j, r.source_pages); }},
        {"fields", Presence::Required,
         +[](Ctx& c, const json& j, TableSchema& r) { return read_list(c, j, r.fields, read_table_field); }},
    }};
    return read_record(ctx, v, fields, out, "TableSchema");
}

bool read_corpus(Ctx& ctx, const json& v, Corpus& out) {
    static const std::array<Field<Corpus>, 4> fields = {{
        {"source", Presence::Defaulted, +[](Ctx& c, const json& j, Corpus& r) { return read_text(c, j, r.source); }},
        {"toc", Presence::Required,
         +[](Ctx& c, const json& j, Corpus& r) { return read_list(c, j, r.toc, read_toc_node); }},
        {"pages", Presence::Required,
         +[](Ctx& c, const json& j, Corpus& r) { return read_list(c, j, r.pages, read_page); }},
        {"tableDocs", Presence::Defaulted,
         +[](Ctx& c, const json& j, Corpus& r) { return read_list(c, j, r.table_docs, read_table_schema); }},
    }};
    return read_record(ctx, v, fields, out, "Corpus");
}

} // namespace

ide_core::Result<Corpus> read(std::string_view json_text) {
    try {
        auto value = ide_core::json::parse_strict(json_text, MAX_DEPTH);
        if (!value) return ide_core::fail(ide_core::ErrorKind::Internal, value.error().message);
        Ctx ctx;
        Corpus corpus;
        if (!read_corpus(ctx, *value, corpus)) return ide_core::fail(ide_core::ErrorKind::Internal, ctx.error);
        return corpus;
    } catch (const std::exception& e) {
        return ide_core::fail(ide_core::ErrorKind::Internal, e.what());
    }
}

ide_core::Result<Corpus> load(std::span<const std::uint8_t> gz) {
    auto text = ide_core::gunzip(gz);
    if (!text) return std::unexpected(text.error());
    return read(*text);
}

} // namespace ide_kiv_chm::corpus
