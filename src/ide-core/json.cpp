#include "ide-core/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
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

// Strings the parser is shown as "" and that are put into the value once it is built, found by
// their place among all strings and keys of the text (0 the first): a long string then never
// passes through the parser's own buffers.
struct SetAside {
    std::vector<std::size_t> ordinals; // ascending
    std::vector<std::string*> targets; // the value's strings, as they are placed
};

// Builds the value like nlohmann's own DOM builder, moving each string into the value; with
// `strict`, it refuses a repeated key (the default parser keeps the last silently) and
// nesting past the limit.
class StrictBuilder {
public:
    explicit StrictBuilder(std::size_t max_depth, bool strict = true, SetAside* aside = nullptr)
        : max_depth_(max_depth), strict_(strict), aside_(aside) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(typename Json::number_integer_t v) { return put(v); }
    bool number_unsigned(typename Json::number_unsigned_t v) { return put(v); }
    bool number_float(typename Json::number_float_t v, const typename Json::string_t&) {
        return put(v);
    }
    bool string(typename Json::string_t& v) {
        const bool aside = set_aside();
        Json* placed = place(std::move(v));
        if (aside) aside_->targets.push_back(placed->get_ptr<typename Json::string_t*>());
        return true;
    }
    bool binary(typename Json::binary_t& v) { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(typename Json::string_t& k) {
        Json* top = stack_.back();
        // A long key, or a value about to be replaced that may hold a string set aside: the
        // caller parses the whole text instead.
        if (set_aside() || (aside_ && top->contains(k))) return false;
        if (strict_ && top->contains(k)) {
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
    // Whether the string or key the parser gives now stands for one set aside.
    bool set_aside() {
        const bool is = aside_ && next_aside_ < aside_->ordinals.size() &&
                        aside_->ordinals[next_aside_] == seen_strings_;
        if (is) ++next_aside_;
        ++seen_strings_;
        return is;
    }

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
        if (strict_ && stack_.size() >= max_depth_) {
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
    bool strict_;
    SetAside* aside_;
    std::size_t next_aside_ = 0;
    std::size_t seen_strings_ = 0;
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

} // namespace

// `text` with every unpaired surrogate escape inside a string turned into \uFFFD, which
// has the same length, so the parser's byte positions still point into `text`; none when
// there is nothing to turn.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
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

namespace {

// The fault of a NUL byte at `at`, worded and placed as the library words its syntax errors.
ParseFault nul_fault(std::string_view text, std::size_t at) {
    const std::string_view before = text.substr(0, at);
    const std::size_t line_start = before.rfind('\n') + 1; // 0 when there is none
    return {Kind::Syntax, at + 1,
            fmt::format("[json.exception.parse_error.101] parse error at line {}, column {}: "
                        "a NUL byte (U+0000) is not JSON",
                        unicode::occurrences(before, "\n") + 1, at - line_start + 1)};
}

// A string literal at least this long (quotes included) is decoded here rather than by the
// parser, which would hold it three times over: the raw token, the decoded token, the value.
constexpr std::size_t LONG_STRING = std::size_t(64) << 10;

// The bytes the body of a string literal (quotes excluded) decodes to, written to `out`
// when given (which may be the body's own first byte or before: nothing is written past
// what was read); none when the parser would refuse it (a control byte, a bad escape,
// invalid UTF-8, a lone surrogate escape unless `lone` replaces it), so the parser then
// words the fault.
std::optional<std::size_t> decode_body(std::string_view body, LoneSurrogate lone, char* out) {
    std::size_t written = 0;
    auto put = [&](std::string_view bytes) {
        if (out) std::memmove(out + written, bytes.data(), bytes.size());
        written += bytes.size();
    };
    std::size_t i = 0;
    while (i < body.size()) {
        std::size_t run = i;
        while (run < body.size() && body[run] != '\\' &&
               static_cast<unsigned char>(body[run]) >= 0x20) {
            ++run;
        }
        if (run > i) {
            const std::string_view plain = body.substr(i, run - i);
            if (!unicode::is_valid_utf8(plain)) return std::nullopt;
            put(plain);
            i = run;
            continue;
        }
        if (body[i] != '\\' || i + 1 >= body.size()) return std::nullopt;
        char one = 0;
        switch (body[i + 1]) {
        case '"':
            one = '"';
            break;
        case '\\':
            one = '\\';
            break;
        case '/':
            one = '/';
            break;
        case 'b':
            one = '\b';
            break;
        case 'f':
            one = '\f';
            break;
        case 'n':
            one = '\n';
            break;
        case 'r':
            one = '\r';
            break;
        case 't':
            one = '\t';
            break;
        case 'u':
            break;
        default:
            return std::nullopt;
        }
        if (body[i + 1] != 'u') {
            put(std::string_view(&one, 1));
            i += 2;
            continue;
        }
        const auto unit = escaped_unit(body, i + 2);
        if (!unit) return std::nullopt;
        char32_t c = *unit;
        i += 6;
        if (is_high(*unit) && body.substr(i, 2) == "\\u") {
            if (auto next = escaped_unit(body, i + 2); next && is_low(*next)) {
                c = 0x10000 + ((*unit - 0xD800) << 10) + (*next - 0xDC00);
                i += 6;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (lone == LoneSurrogate::Refuse) return std::nullopt;
            c = 0xFFFD;
        }
        std::string utf8;
        unicode::append_utf8(utf8, c);
        put(utf8);
    }
    return written;
}

// Where a string literal opening at `open` (its quote) closes: the closing quote's offset,
// none when it never does.
std::optional<std::size_t> literal_end(std::string_view text, std::size_t open) {
    std::size_t at = open + 1;
    for (;;) {
        at = text.find_first_of("\"\\", at);
        if (at == std::string_view::npos) return std::nullopt;
        if (text[at] == '"') return at;
        at += 2;
    }
}

// A text's long strings and the rest of it: the text with "" in their place.
struct LongStrings {
    struct Long {
        std::string_view body;
        std::size_t decoded;
    };
    std::vector<Long> longs;
    std::vector<std::size_t> ordinals; // each one's place among all strings and keys
    std::string rest;
};

// None when `text` has no long string, or one the parser would refuse or that never closes.
std::optional<LongStrings> long_strings(std::string_view text, LoneSurrogate lone) {
    if (text.size() < LONG_STRING) return std::nullopt;
    LongStrings found;
    std::size_t copied = 0;
    std::size_t ordinal = 0;
    for (std::size_t at = text.find('"'); at != std::string_view::npos;
         at = text.find('"', at + 1), ++ordinal) {
        const auto close = literal_end(text, at);
        if (!close) return std::nullopt;
        if (*close - at + 1 >= LONG_STRING) {
            const std::string_view body = text.substr(at + 1, *close - at - 1);
            const auto size = decode_body(body, lone, nullptr);
            if (!size) return std::nullopt;
            found.longs.push_back({body, *size});
            found.ordinals.push_back(ordinal);
            found.rest.append(text.substr(copied, at + 1 - copied));
            copied = *close;
        }
        at = *close;
    }
    if (found.longs.empty()) return std::nullopt;
    found.rest.append(text.substr(copied));
    return found;
}

// The value of `text` with its long strings decoded here and the rest parsed from a copy that
// has "" in their place; none when there is no long string, or anything about one or the copy
// is not what the parser accepts, or a key repeats (the caller then parses `text` itself and
// words any fault as it always has; `text` is untouched then). With `owned`, the string `text`
// views, the longest string is decoded within it and it becomes that string's value.
std::optional<Json> parse_setting_aside(std::string_view text, LoneSurrogate lone,
                                        std::string* owned) {
    auto found = long_strings(text, lone);
    if (!found) return std::nullopt;
    const auto& longs = found->longs;
    SetAside aside;
    aside.ordinals = std::move(found->ordinals);
    std::string_view skeleton = found->rest;
    std::optional<std::string> replaced;
    if (lone == LoneSurrogate::Replace) replaced = replace_lone_surrogates(skeleton);
    if (replaced) skeleton = *replaced;
    StrictBuilder builder(0, /*strict=*/false, &aside);
    try {
        if (!Json::sax_parse(skeleton.begin(), skeleton.end(), &builder,
                             nlohmann::detail::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (aside.targets.size() != longs.size()) return std::nullopt;
    // The longest last: decoding it within `owned` writes over what the others are read from.
    std::size_t longest = 0;
    for (std::size_t i = 1; i < longs.size(); ++i)
        if (longs[i].body.size() > longs[longest].body.size()) longest = i;
    for (std::size_t i = 0; i < longs.size(); ++i) {
        if (owned && i == longest) continue;
        aside.targets[i]->resize(longs[i].decoded);
        decode_body(longs[i].body, lone, aside.targets[i]->data());
    }
    if (owned) {
        decode_body(longs[longest].body, lone, owned->data());
        owned->resize(longs[longest].decoded);
        *aside.targets[longest] = std::move(*owned);
    }
    return std::move(builder.result());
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

namespace {

Result<Json> parse_bounded_in(std::string_view text, std::size_t max_depth, LoneSurrogate lone,
                              std::string* owned) {
    if (too_deep(text, max_depth))
        return fail(ErrorKind::InvalidInput, std::string(RECURSION_LIMIT));
    // The library takes a NUL byte for the end of the input; such a text takes the parser's
    // own road below, which words that fault.
    if (text.find('\0') == std::string_view::npos) {
        if (auto value = parse_setting_aside(text, lone, owned)) return std::move(*value);
    }
    std::optional<std::string> replaced;
    if (lone == LoneSurrogate::Replace) replaced = replace_lone_surrogates(text);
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

} // namespace

std::optional<std::string> without_long_strings(std::string_view text, LoneSurrogate lone) {
    auto found = long_strings(text, lone);
    if (!found) return std::nullopt;
    return std::move(found->rest);
}

Result<Json> parse_bounded(std::string_view text, std::size_t max_depth, LoneSurrogate lone) {
    return parse_bounded_in(text, max_depth, lone, nullptr);
}

Result<Json> parse_bounded(std::string&& text, std::size_t max_depth, LoneSurrogate lone) {
    return parse_bounded_in(text, max_depth, lone, &text);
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
