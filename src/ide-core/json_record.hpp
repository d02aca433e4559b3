#pragma once
// The record reader: a record is a table of fields, one row per key, read from an object
// (unknown keys skipped) or a positional array (values in field order).
//
//   bool read_command(json::Ctx& ctx, const nlohmann::json& v, CommandInfo& out) {
//       static const json::Field<CommandInfo> FIELDS[] = {
//           {"name", json::REQUIRED, json::text(&CommandInfo::name)},
//           {"kind", json::REQUIRED, json::named(&CommandInfo::kind, COMMAND_KIND_NAMES)},
//           {"args", json::DEFAULTED, json::list(&CommandInfo::args, read_arg)},
//       };
//       return json::read_record(ctx, v, FIELDS, out, "CommandInfo");
//   }
//
// REQUIRED must be present and not null; DEFAULTED may be absent (the member keeps its
// default) but not null; OPTIONAL may be absent or null. The first failure stops the read;
// its text is in ctx.error, with the keys that lead to it ("Corpus \"pages\": [3] ChmPage
// \"title\": expected text") unless the rules say otherwise.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ide-core/names.hpp"

namespace ide_core::json {

enum Presence : std::uint8_t { REQUIRED, DEFAULTED, OPTIONAL };

// How `named` words its failures.
struct NameWords {
    std::string_view not_name = "expected an enumeration value";
    std::string_view unknown = "unknown enumeration value"; // followed by the quoted text
    // {"name": null} spells the name too.
    bool unit_object = true;
};

// The texts and choices of one kind of document. A document keeps the ones its reader has
// always given; a new reader takes the defaults.
struct Rules {
    // Failures name the record and key, and the list index, on the way out.
    bool key_paths = true;
    // A record may be written as a positional array.
    bool positional = true;
    // Every present field is read before a missing one is reported.
    bool missing_last = false;
    // "-0" is the count 0.
    bool minus_zero_count = true;
    std::string_view not_record = "expected an object or an array";
    std::string_view not_text = "expected text";
    std::string_view not_bool = "expected a boolean";
    std::string_view not_list = "expected a list";
    std::string_view not_number = "expected a number";
    std::string_view not_u32 = "expected an unsigned 32-bit integer";
    // Empty: too large a count is `not_u32`.
    std::string_view u32_too_large = "number above 4294967295";
    NameWords names;
};

// The state of one read: its rules and the first failure.
struct Ctx {
    Rules rules;
    std::string error;

    bool fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }
};

// Reads a non-null value into a member of the record.
template <typename T> using Read = std::function<bool(Ctx&, const nlohmann::json&, T&)>;

template <typename T> struct Field {
    std::string_view key;
    Presence presence;
    Read<T> read;
};

// ---- values --------------------------------------------------------------------------------

bool read_text(Ctx& ctx, const nlohmann::json& v, std::string& out);
bool read_bool(Ctx& ctx, const nlohmann::json& v, bool& out);
bool read_u32(Ctx& ctx, const nlohmann::json& v, std::uint32_t& out);
bool read_f64(Ctx& ctx, const nlohmann::json& v, double& out);

// The spelled name: a string, or (NameWords::unit_object) an object whose one key is the
// name and whose value is null.
const std::string* name_text(const nlohmann::json& v, const NameWords& words);

template <typename E>
bool read_named(Ctx& ctx, const nlohmann::json& v, E& out, std::span<const names::Name<E>> table,
                const NameWords& words) {
    const std::string* text = name_text(v, words);
    if (!text) return ctx.fail(std::string(words.not_name));
    auto value = names::from_name(table, *text);
    if (!value) return ctx.fail(fmt::format("{} \"{}\"", words.unknown, *text));
    out = *value;
    return true;
}

template <typename E, std::size_t N>
bool read_named(Ctx& ctx, const nlohmann::json& v, E& out, const names::Name<E> (&table)[N],
                const NameWords& words) {
    return read_named(ctx, v, out, std::span<const names::Name<E>>(table), words);
}

template <typename T, typename ReadItem>
bool read_list(Ctx& ctx, const nlohmann::json& v, std::vector<T>& out, ReadItem read_item) {
    if (!v.is_array()) return ctx.fail(std::string(ctx.rules.not_list));
    out.clear();
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        T item{};
        if (!read_item(ctx, v[i], item)) {
            if (ctx.rules.key_paths) ctx.error = fmt::format("[{}] {}", i, ctx.error);
            return false;
        }
        out.push_back(std::move(item));
    }
    return true;
}

// ---- records -------------------------------------------------------------------------------

template <typename T>
bool read_record(Ctx& ctx, const nlohmann::json& v, std::span<const Field<T>> fields, T& out,
                 std::string_view what) {
    auto take = [&](const Field<T>& f, const nlohmann::json& value) {
        if (value.is_null()) {
            if (f.presence == OPTIONAL) return true;
            return ctx.fail(fmt::format("{}: null in \"{}\"", what, f.key));
        }
        if (f.read(ctx, value, out)) return true;
        if (ctx.rules.key_paths) ctx.error = fmt::format("{} \"{}\": {}", what, f.key, ctx.error);
        return false;
    };
    auto missing = [&](const Field<T>& f) {
        return ctx.fail(fmt::format("{}: missing \"{}\"", what, f.key));
    };
    if (v.is_object()) {
        for (const Field<T>& f : fields) {
            auto it = v.find(f.key);
            if (it != v.end()) {
                if (!take(f, *it)) return false;
            } else if (f.presence == REQUIRED && !ctx.rules.missing_last) {
                return missing(f);
            }
        }
        for (const Field<T>& f : fields) {
            if (f.presence == REQUIRED && !v.contains(f.key)) return missing(f);
        }
        return true;
    }
    if (v.is_array() && ctx.rules.positional) {
        if (v.size() > fields.size()) {
            return ctx.fail(fmt::format("{}: {} positional values for {} fields", what, v.size(),
                                        fields.size()));
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i < v.size()) {
                if (!take(fields[i], v[i])) return false;
            } else if (fields[i].presence == REQUIRED) {
                return missing(fields[i]);
            }
        }
        return true;
    }
    return ctx.fail(fmt::format("{}: {}", what, ctx.rules.not_record));
}

template <typename T, std::size_t N>
bool read_record(Ctx& ctx, const nlohmann::json& v, const Field<T> (&fields)[N], T& out,
                 std::string_view what) {
    return read_record(ctx, v, std::span<const Field<T>>(fields), out, what);
}

// ---- field readers -------------------------------------------------------------------------

template <typename T> Read<T> text(std::string T::*m) {
    return [m](Ctx& c, const nlohmann::json& v, T& r) { return read_text(c, v, r.*m); };
}

template <typename T> Read<T> text(std::optional<std::string> T::*m) {
    return [m](Ctx& c, const nlohmann::json& v, T& r) {
        std::string s;
        if (!read_text(c, v, s)) return false;
        r.*m = std::move(s);
        return true;
    };
}

template <typename T> Read<T> flag(bool T::*m) {
    return [m](Ctx& c, const nlohmann::json& v, T& r) { return read_bool(c, v, r.*m); };
}

template <typename T> Read<T> u32(std::uint32_t T::*m) {
    return [m](Ctx& c, const nlohmann::json& v, T& r) { return read_u32(c, v, r.*m); };
}

template <typename T> Read<T> u32(std::optional<std::uint32_t> T::*m) {
    return [m](Ctx& c, const nlohmann::json& v, T& r) {
        std::uint32_t n = 0;
        if (!read_u32(c, v, n)) return false;
        r.*m = n;
        return true;
    };
}

template <typename T> Read<T> number(std::optional<double> T::*m) {
    return [m](Ctx& c, const nlohmann::json& v, T& r) {
        double d = 0;
        if (!read_f64(c, v, d)) return false;
        r.*m = d;
        return true;
    };
}

// An enumeration by its name in `table`; `words` when the rules' wording is not the one.
template <typename T, typename E, std::size_t N>
Read<T> named(E T::*m, const names::Name<E> (&table)[N],
              std::optional<NameWords> words = std::nullopt) {
    std::span<const names::Name<E>> t = table;
    return [m, t, words](Ctx& c, const nlohmann::json& v, T& r) {
        return read_named(c, v, r.*m, t, words ? *words : c.rules.names);
    };
}

template <typename T, typename E, std::size_t N>
Read<T> named(std::optional<E> T::*m, const names::Name<E> (&table)[N],
              std::optional<NameWords> words = std::nullopt) {
    std::span<const names::Name<E>> t = table;
    return [m, t, words](Ctx& c, const nlohmann::json& v, T& r) {
        E e{};
        if (!read_named(c, v, e, t, words ? *words : c.rules.names)) return false;
        r.*m = e;
        return true;
    };
}

// A list of values each read by `read_item(ctx, value, item)`.
template <typename T, typename U, typename ReadItem>
Read<T> list(std::vector<U> T::*m, ReadItem read_item) {
    return [m, read_item](Ctx& c, const nlohmann::json& v, T& r) {
        return read_list(c, v, r.*m, read_item);
    };
}

template <typename T, typename U, typename ReadItem>
Read<T> list(std::optional<std::vector<U>> T::*m, ReadItem read_item) {
    return [m, read_item](Ctx& c, const nlohmann::json& v, T& r) {
        std::vector<U> items;
        if (!read_list(c, v, items, read_item)) return false;
        r.*m = std::move(items);
        return true;
    };
}

// A nested record read by `read_one(ctx, value, record)`.
template <typename T, typename U, typename ReadOne>
Read<T> record(std::optional<U> T::*m, ReadOne read_one) {
    return [m, read_one](Ctx& c, const nlohmann::json& v, T& r) {
        U one{};
        if (!read_one(c, v, one)) return false;
        r.*m = std::move(one);
        return true;
    };
}

} // namespace ide_core::json
