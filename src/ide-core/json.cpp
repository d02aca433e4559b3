#include "ide-core/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ide-core/unicode.hpp"

namespace ide_core::json {

namespace {

using Json = nlohmann::json;
using Kind = ParseFault::Kind;

constexpr auto REPLACE = Json::error_handler_t::replace;

// Longest piece of the input a library message may quote: a reply must not echo a huge
// line back.
constexpr std::size_t MAX_QUOTED = 200;
// Room for what follows the quote: "'; expected " and the longest token name.
constexpr std::size_t MAX_AFTER_QUOTE = 64;

// The library's message with the input it quotes ("last read: '...'", "parsing '...'") cut
// to MAX_QUOTED bytes at a character boundary, followed by "…".
std::string shortened(std::string_view what) {
    for (const std::string_view opening : {"; last read: '", "number overflow parsing '"}) {
        const std::size_t at = what.find(opening);
        if (at == std::string_view::npos) continue;
        const std::size_t from = at + opening.size();
        // The quote closes before what the parser expected, when it says, else at the end.
        std::size_t close = what.rfind("'; expected ");
        if (close == std::string_view::npos || close < from ||
            what.size() - close > MAX_AFTER_QUOTE) {
            close = std::max(from, what.size() - (what.ends_with('\'') ? 1 : 0));
        }
        if (close - from <= MAX_QUOTED) break;
        std::size_t cut = from + MAX_QUOTED;
        for (int back = 0; back < 3 && (static_cast<unsigned char>(what[cut]) & 0xC0) == 0x80;
             ++back) {
            --cut;
        }
        return fmt::format("{}…{}", what.substr(0, cut), what.substr(close));
    }
    return std::string(what);
}

// Builds the value like nlohmann's own DOM builder, but refuses a repeated key (the
// default parser keeps the last silently) and nesting past the limit.
class StrictBuilder {
public:
    explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(typename Json::number_integer_t v) { return put(v); }
    bool number_unsigned(typename Json::number_unsigned_t v) { return put(v); }
    bool number_float(typename Json::number_float_t v, const typename Json::string_t&) {
        return put(v);
    }
    bool string(typename Json::string_t& v) { return put(std::move(v)); }
    bool binary(typename Json::binary_t& v) { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(typename Json::string_t& k) {
        Json* top = stack_.back();
        if (top->contains(k)) {
            fault_.kind = Kind::DuplicateKey;
            fault_.detail = k;
            return false;
        }
        slot_ = &(*top)[k];
        return true;
    }

    bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& ex) {
        fault_.kind = Kind::Syntax;
        fault_.byte = byte;
        fault_.detail = shortened(ex.what());
        return false;
    }

    Json& result() { return root_; }
    ParseFault& fault() { return fault_; }

private:
    template <typename V> Json* place(V&& v) {
        if (stack_.empty()) {
            root_ = Json(std::forward<V>(v));
            return &root_;
        }
        Json* top = stack_.back();
        if (top->is_array()) {
            top->emplace_back(std::forward<V>(v));
            return &top->back();
        }
        *slot_ = Json(std::forward<V>(v));
        return slot_;
    }

    template <typename V> bool put(V&& v) {
        place(std::forward<V>(v));
        return true;
    }

    bool open(Json container) {
        if (stack_.size() >= max_depth_) {
            fault_.kind = Kind::TooDeep;
            return false;
        }
        // A container inside an array is only appended to while it is open, so the
        // pointer stays valid until it is closed.
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    std::size_t max_depth_;
    Json root_;
    std::vector<Json*> stack_;
    Json* slot_ = nullptr;
    ParseFault fault_;
};

// Whether brackets outside strings nest deeper than `max_depth` anywhere in `text`.
bool too_deep(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The UTF-16 unit of the four hex digits at `at`; none when there are not four.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    const char* first = text.data() + at;
    unsigned unit = 0;
    const auto [end, ec] = std::from_chars(first, first + 4, unit, 16);
    if (ec != std::errc() || end != first + 4) return std::nullopt;
    return unit;
}

bool is_high(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// `text` with every unpaired surrogate escape inside a string turned into \uFFFD, which
// has the same length, so the parser's byte positions still point into `text`; none when
// there is nothing to turn.
std::optional<std::string> without_lone_surrogates(std::string_view text) {
    std::optional<std::string> out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
            continue;
        }
        if (c != '\\') continue;
        if (i + 1 >= text.size() || text[i + 1] != 'u') {
            ++i; // the escaped character
            continue;
        }
        auto unit = escaped_unit(text, i + 2);
        if (!unit) {
            ++i; // the parser reports the bad escape
            continue;
        }
        if (is_high(*unit) && text.substr(i + 6, 2) == "\\u") {
            if (auto next = escaped_unit(text, i + 8); next && is_low(*next)) {
                i += 11; // a whole pair
                continue;
            }
        }
        if (is_high(*unit) || is_low(*unit)) {
            if (!out) out.emplace(text);
            out->replace(i + 2, 4, "FFFD");
        }
        i += 5;
    }
    return out;
}

// The fault of a NUL byte at `at`, worded and placed as the library words its syntax errors.
ParseFault nul_fault(std::string_view text, std::size_t at) {
    const std::string_view before = text.substr(0, at);
    const std::size_t line_start = before.rfind('\n') + 1; // 0 when there is none
    return {Kind::Syntax, at + 1,
            fmt::format("[json.exception.parse_error.101] parse error at line {}, column {}: "
                        "a NUL byte (U+0000) is not JSON",
                        unicode::occurrences(before, "\n") + 1, at - line_start + 1)};
}

} // namespace

std::expected<Json, ParseFault> parse_strict_fault(std::string_view text, std::size_t max_depth) {
    StrictBuilder builder(max_depth);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder,
                             nlohmann::detail::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception& e) {
        return std::unexpected(ParseFault{Kind::Other, 0, shortened(e.what())});
    }
    // The library takes a NUL byte for the end of the input, so it never reads past the first
    // one; unless it stopped at a fault before it, that byte is the fault.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        const ParseFault& fault = builder.fault();
        if (ok || (fault.kind == Kind::Syntax && fault.byte > nul))
            return std::unexpected(nul_fault(text, nul));
    }
    if (!ok) return std::unexpected(std::move(builder.fault()));
    return std::move(builder.result());
}

Result<Json> parse_strict(std::string_view text, std::size_t max_depth) {
    auto value = parse_strict_fault(text, max_depth);
    if (value) return std::move(*value);
    const ParseFault& fault = value.error();
    std::string why;
    switch (fault.kind) {
    case Kind::Syntax: {
        std::string_view what = fault.detail;
        // Drop the "[json.exception.parse_error.101] " tag; the rest says where and why.
        if (auto end = what.find("] ");
            !what.empty() && what.front() == '[' && end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
        why = what;
        break;
    }
    case Kind::DuplicateKey:
        why = fmt::format("duplicate key \"{}\"", fault.detail);
        break;
    case Kind::TooDeep:
        why = fmt::format("nesting deeper than {} levels", max_depth);
        break;
    case Kind::Other:
        why = fault.detail.empty() ? std::string("malformed input") : fault.detail;
        break;
    }
    return fail(ErrorKind::InvalidInput, fmt::format("invalid JSON: {}", why));
}

Result<Json> parse_bounded(std::string_view text, std::size_t max_depth, LoneSurrogate lone) {
    if (too_deep(text, max_depth))
        return fail(ErrorKind::InvalidInput, std::string(RECURSION_LIMIT));
    std::optional<std::string> replaced;
    if (lone == LoneSurrogate::Replace) replaced = without_lone_surrogates(text);
    if (replaced) text = *replaced;
    // The library takes a NUL byte for the end of the input: what follows one would be lost
    // unread. Unless the parse stops at a fault before it, that byte is the fault.
    const std::size_t nul = text.find('\0');
    auto nul_failure = [&] { return fail(ErrorKind::InvalidInput, nul_fault(text, nul).detail); };
    try {
        Json value = Json::parse(text.begin(), text.end());
        if (nul != std::string_view::npos) return nul_failure();
        return value;
    } catch (const Json::parse_error& e) {
        if (nul != std::string_view::npos && e.byte > nul) return nul_failure();
        return fail(ErrorKind::InvalidInput, shortened(e.what()));
    } catch (const Json::exception& e) {
        return fail(ErrorKind::InvalidInput, shortened(e.what()));
    }
}

std::optional<std::string> replace_lone_surrogates(std::string_view text) {
    return without_lone_surrogates(text);
}

// ---- members

const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

Json member_or_null(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    return m ? *m : Json();
}

std::optional<std::string> str_of(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, REPLACE);
}

std::string compact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- decode-error texts

std::string_view type_word(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer";
    case Json::value_t::number_float:
        return "floating point";
    case Json::value_t::string:
        return "string";
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

std::string unexpected(const Json& value) {
    switch (value.type()) {
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return fmt::format("{} `{}`", type_word(value), compact(value));
    case Json::value_t::string:
        return fmt::format("string {}", compact(value));
    default:
        return std::string(type_word(value));
    }
}

std::string missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant_listed(std::string_view text, std::string_view list) {
    return fmt::format("unknown variant `{}`, expected one of {}", text, list);
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> expected) {
    std::string list;
    for (std::string_view name : expected) {
        if (!list.empty()) list += ", ";
        list += fmt::format("`{}`", name);
    }
    return unknown_variant_listed(text, list);
}

} // namespace ide_core::json
