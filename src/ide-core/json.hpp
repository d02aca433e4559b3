#pragma once
// JSON the way the system reads it:
//   parse_strict     our own records: one value, nothing after it but white space, no key
//                    twice in one object, nesting bounded (parse_strict_fault says why not)
//   parse_bounded    protocol messages: nesting bounded, a repeated key keeps its last value,
//                    an unpaired surrogate escape refused or read as U+FFFD (LoneSurrogate)
//   member, member_or_null, str_of, compact   reading and writing members of peers' messages
//   missing_field, invalid_type, ...          the decode-error texts of argument and record readers
// The record reader (field tables) is in json_record.hpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ide-core/error.hpp"
#include "ide-core/names.hpp"

namespace ide_core::json {

constexpr std::size_t DEFAULT_MAX_DEPTH = 64;

// Why a strict parse stopped, for readers that word the failure themselves.
struct ParseFault {
    enum class Kind : std::uint8_t {
        Syntax,       // `byte` where the parser stopped, `detail` its own message (tag included)
        DuplicateKey, // `detail` is the key
        TooDeep,      // more than the allowed levels of arrays and objects
        Other,        // `detail` is the exception's text; empty when nothing said why
    };
    Kind kind = Kind::Other;
    std::size_t byte = 0;
    std::string detail;
};

std::expected<nlohmann::json, ParseFault>
parse_strict_fault(std::string_view text, std::size_t max_depth = DEFAULT_MAX_DEPTH);

// The value of `text`; InvalidInput "invalid JSON: ..." naming the fault otherwise (syntax,
// a duplicate key, nesting deeper than `max_depth`, invalid UTF-8, bytes after the value).
Result<nlohmann::json> parse_strict(std::string_view text,
                                    std::size_t max_depth = DEFAULT_MAX_DEPTH);

// The message text "recursion limit exceeded" of parse_bounded.
inline constexpr std::string_view RECURSION_LIMIT = "recursion limit exceeded";

// What parse_bounded makes of a \uD800-\uDFFF escape that is not half of a high-low pair.
enum class LoneSurrogate : std::uint8_t {
    Refuse,  // the library's parse error
    Replace, // one U+FFFD per escape: one UTF-16 unit in, one out, so columns stay aligned
};

// The value of `text` as the library parses it (a repeated key keeps its last value, a
// leading byte-order mark is skipped). InvalidInput with RECURSION_LIMIT when brackets
// outside strings nest deeper than `max_depth` anywhere in the text (checked before
// parsing, so no walk over the value can recurse too far), else with the library's
// own message.
Result<nlohmann::json> parse_bounded(std::string_view text, std::size_t max_depth,
                                     LoneSurrogate lone = LoneSurrogate::Refuse);
// The same, given the text to use up: its longest string may become the value's in place, so
// a long string is held about once (`text` is left unspecified).
Result<nlohmann::json> parse_bounded(std::string&& text, std::size_t max_depth,
                                     LoneSurrogate lone = LoneSurrogate::Refuse);

// `text` with every string of 64 KiB or more written as "", for a reader that needs none of
// their values (a long string is then not held again by the parser); none when there is none,
// or one that parse_bounded refuses (read `text` itself then).
std::optional<std::string> without_long_strings(std::string_view text,
                                                LoneSurrogate lone = LoneSurrogate::Refuse);

// `text` with every unpaired surrogate escape inside a string written \uFFFD, as
// `LoneSurrogate::Replace` reads it, for readers that parse the text themselves; nullopt when
// there is none (the text then reads as it is).
std::optional<std::string> replace_lone_surrogates(std::string_view text);

// ---- members ------------------------------------------------------------------------------

// Member `key` of `value`; none when `value` is no object or has no such member.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);

// A copy of member `key`, null when there is none.
nlohmann::json member_or_null(const nlohmann::json& value, std::string_view key);

// The text of member `key` when it is a string.
std::optional<std::string> str_of(const nlohmann::json& value, std::string_view key);

// Compact text, members in the value's own order; invalid UTF-8 in strings written as U+FFFD.
std::string compact(const nlohmann::json& value);
std::string compact(const nlohmann::ordered_json& value);

// ---- decode-error texts ---------------------------------------------------------------------
// The wording argument and record readers give a client, e.g.
//   "missing field `path`", "invalid type: string \"a\", expected a boolean",
//   "unknown variant `robot`, expected one of `human`, `ai`".

// "null", "boolean", "integer", "floating point", "string", "sequence", "map".
std::string_view type_word(const nlohmann::json& value);

// What was found, with its value: "boolean `true`", "integer `-3`", "floating point `2.5`"
// (the compact form), "string \"a\"" (the compact form), or the type word alone.
std::string unexpected(const nlohmann::json& value);

std::string missing_field(std::string_view key);
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `text`, expected one of <list>".
std::string unknown_variant_listed(std::string_view text, std::string_view list);
std::string unknown_variant(std::string_view text, std::span<const std::string_view> expected);

// The expected spellings are a names table's, in its order.
template <typename E>
std::string unknown_variant(std::string_view text, std::span<const names::Name<E>> table) {
    std::string list;
    for (const names::Name<E>& n : table) {
        if (!list.empty()) list += ", ";
        list += '`';
        list += n.text;
        list += '`';
    }
    return unknown_variant_listed(text, list);
}

template <typename E, std::size_t N>
std::string unknown_variant(std::string_view text, const names::Name<E> (&table)[N]) {
    return unknown_variant(text, std::span<const names::Name<E>>(table));
}

} // namespace ide_core::json
