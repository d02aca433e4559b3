#pragma once
// The records of the help corpus (pages, table of contents, images and the
// documentation of the engine's configuration tables) and the help search's hit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide-core/names.hpp"
#include "ide-kiv-chm/redact.hpp"

namespace ide_kiv_chm::model {

// The kinds of sensitive value a page may hold; the redactor's enumeration.
using Category = ::ide_kiv_chm::sensitive::Category;

struct ChmImage {
    // Relative to the root of the help document.
    std::string path;
    std::uint32_t bytes = 0;

    bool operator==(const ChmImage&) const = default;
};

struct ChmPage {
    // "chm:" and the page's path inside the help document.
    std::string id;
    std::string title;
    // Titles of the contents nodes from a root down to this page.
    std::vector<std::string> path;
    std::string markdown;
    std::vector<ChmImage> images;
    std::vector<Category> sensitive;

    bool operator==(const ChmPage&) const = default;
};

struct TocNode {
    std::string title;
    // The page the node opens; none for a folder.
    std::optional<std::string> id;
    std::vector<TocNode> children;

    bool operator==(const TocNode&) const = default;
};

enum class FieldType : std::uint8_t {
    Int = 0,
    String = 1,
    Bool = 2,
    Flags = 3,
    Compound = 4,
    Unknown = 5,
};

inline constexpr ide_core::names::Name<FieldType> FIELD_TYPE_NAMES[] = {
    {FieldType::Int, "int"},     {FieldType::String, "string"},     {FieldType::Bool, "bool"},
    {FieldType::Flags, "flags"}, {FieldType::Compound, "compound"}, {FieldType::Unknown, "unknown"},
};
std::string_view field_type_name(FieldType type);
std::optional<FieldType> field_type_from_name(std::string_view name);

struct FieldRange {
    std::optional<double> min;
    std::optional<double> max;

    bool operator==(const FieldRange&) const = default;
};

struct EnumValue {
    // As the table holds it.
    std::string value;
    std::string meaning;

    bool operator==(const EnumValue&) const = default;
};

struct TableField {
    std::string name;
    FieldType type = FieldType::Unknown;
    std::optional<FieldRange> range;
    // The corpus key is "enum".
    std::optional<std::vector<EnumValue>> enum_values;
    std::string description;
    std::string source_page;
    std::vector<std::string> aliases;

    bool operator==(const TableField&) const = default;
};

struct TableSchema {
    // As the engine's configuration files spell it.
    std::string table;
    std::string title;
    std::string description;
    std::vector<std::string> source_pages;
    std::vector<TableField> fields;

    bool operator==(const TableSchema&) const = default;
};

// The whole corpus document.
struct Corpus {
    std::string source;
    std::vector<TocNode> toc;
    std::vector<ChmPage> pages;
    std::vector<TableSchema> table_docs;

    bool operator==(const Corpus&) const = default;
};

// One result of the help search; title, path and snippet are redacted.
struct SearchHit {
    std::string id;
    std::string title;
    std::vector<std::string> path;
    std::string snippet;

    bool operator==(const SearchHit&) const = default;
};

} // namespace ide_kiv_chm::model
