// The receipt record and its one-line JSON form.

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "ide-core/json.hpp"
#include "ide-kiv-project/kernel.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_project::kernel {

namespace {

using ide_core::ErrorKind;
using Json = nlohmann::json;
namespace json = ide_core::json;

// The order is part of the format. `members` requires the first six, and `receipt_from_json` picks
// values by these positions, which are also the positions of the array form. `receipt_line` spells
// out the same keys in the same order, so a change here must be made in all three.
constexpr std::array<std::string_view, 12> KEYS = {
    "id",     "timeMs", "writer", "path",     "zone",  "status",
    "before", "after",  "backup", "encoding", "round", "error",
};

// Text with JSON escaping; non-ASCII stays UTF-8, an invalid sequence becomes U+FFFD.
void append_string(std::string& out, std::string_view raw) {
    static constexpr char HEX[] = "0123456789abcdef";
    // Cleaned up first, so the loop can copy bytes of 0x80 and above unchanged.
    std::string text = ide_vfs::path::display(raw);
    out += '"';
    for (char ch : text) {
        // Where `char` is signed, a byte such as 0xE4 is negative and would pass the `< 0x20` test
        // as a control character.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void append_optional(std::string& out, const std::optional<std::string>& value) {
    // An absent value is written as null and an empty text as `""`, so the two stay distinct when
    // read back.
    if (value) {
        append_string(out, *value);
    } else {
        out += "null";
    }
}

// The shortest digits that read back to the same double, laid out in decimal notation for
// magnitudes from 1e-5 up to 1e16 (a whole number keeps one ".0"), exponent notation
// beyond; not finite gives null.
void append_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // `signbit` also sees the sign of -0.0, which `v < 0` would miss. From here on only the
    // magnitude matters.
    if (std::signbit(v)) out += '-';
    if (v == 0) {
        out += "0.0";
        return;
    }
    char buf[64];
    // Without a precision argument `to_chars` gives the shortest digits that read back exactly.
    // The scientific form is used only to get digits and exponent apart; the layout is made below.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf)); // d[.ddd]e(+|-)XX
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    std::string_view exp_text = sci.substr(e + 1);
    // `from_chars` does not accept a leading plus sign and would leave `exp` at 0.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    int exp = 0;
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

    const int length = static_cast<int>(digits.size());
    const int kk = exp + 1; // 10^(kk-1) <= v < 10^kk
    const int k = kk - length;
    // Whole numbers: 1702468800000 has the digits 17024688 and exponent 12, so `kk` is 13 and five
    // zeros are added before `.0`.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: for 1702468800000.5 there are 14 digits and `kk` is
        // 13, so one digit follows it.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Below 1: 0.001234 has exponent -3, so `kk` is -2 and two zeros come before 1234. The
        // smallest case, `kk` of -4, is 1e-5.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // One digit goes before the point, and a single digit gets no point at all: 1e16 stays
        // `1e16`, without a plus sign.
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += fmt::format("e{}", kk - 1);
    }
}

std::unexpected<ide_core::IdeError> invalid(std::string message) {
    return ide_core::fail(ErrorKind::InvalidInput, std::move(message));
}

ide_core::Result<std::string> read_json_text(const Json& v) {
    if (!v.is_string()) return invalid(json::invalid_type(json::unexpected(v), "a string"));
    return v.get<std::string>();
}

ide_core::Result<std::optional<std::string>> read_optional(const Json* v) {
    // A null pointer stands for a missing key and is treated like an explicit null. Any other
    // value must be a string; a number here is an error, not an absent value.
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    auto text = read_json_text(*v);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

ide_core::Result<double> read_number(const Json& v) {
    // Integers are accepted as well and converted to double; null is refused.
    if (!v.is_number()) return invalid(json::invalid_type(json::unexpected(v), "f64"));
    return v.get<double>();
}

ide_core::Result<Writer> read_writer(const Json& v) {
    auto text = read_json_text(v);
    if (!text) return std::unexpected(text.error());
    if (auto w = writer_from_name(*text)) return *w;
    return invalid(json::unknown_variant(*text, WRITER_NAMES));
}

ide_core::Result<classify::Zone> read_zone(const Json& v) {
    auto text = read_json_text(v);
    if (!text) return std::unexpected(text.error());
    if (auto z = classify::zone_from_name(*text)) return *z;
    return invalid(json::unknown_variant(*text, classify::ZONE_NAMES));
}

ide_core::Result<ReceiptStatus> read_status(const Json& v) {
    auto text = read_json_text(v);
    if (!text) return std::unexpected(text.error());
    if (auto s = status_from_name(*text)) return *s;
    return invalid(json::unknown_variant(*text, RECEIPT_STATUS_NAMES));
}

// The twelve values in key order; null where a key is missing from an object.
ide_core::Result<std::array<const Json*, 12>> members(const Json& v) {
    // The pointers refer into `v`, so `v` must outlive the returned array.
    std::array<const Json*, 12> out{};
    if (v.is_object()) {
        for (std::size_t i = 0; i < KEYS.size(); ++i) {
            auto it = v.find(KEYS[i]);
            if (it != v.end()) out[i] = &*it;
        }
        // Only absence is checked here. A required key holding null passes and is then refused by
        // its reader as the wrong type.
        for (std::size_t i = 0; i < 6; ++i) {
            if (out[i] == nullptr) return invalid(json::missing_field(KEYS[i]));
        }
        return out;
    }
    // In the array form the position replaces the key, so all twelve elements must be there, with
    // null for the optional ones.
    if (v.is_array()) {
        if (v.size() != KEYS.size()) {
            return invalid(json::invalid_length(v.size(), "struct Receipt with 12 elements"));
        }
        for (std::size_t i = 0; i < KEYS.size(); ++i)
            out[i] = &v[i];
        return out;
    }
    return invalid(json::invalid_type(json::unexpected(v), "struct Receipt"));
}

ide_core::Result<Receipt> receipt_from_json(const Json& v) {
    auto m = members(v);
    if (!m) return std::unexpected(m.error());
    const auto& f = *m;
    Receipt r;
    std::optional<ide_core::IdeError> error;
    // Fields in key order; the first failure is the answer.
    auto take = [&](auto result, auto& into) {
        // The readers run as arguments before this check, so later fields are still read after a
        // failure, but their results are dropped and the first error stays.
        if (error) return;
        if (!result) {
            error = std::move(result).error();
            return;
        }
        into = std::move(*result);
    };
    // The first six pointers may be dereferenced because `members` has made sure they are set; the
    // rest may be null and are passed on as pointers.
    take(read_json_text(*f[0]), r.id);
    take(read_number(*f[1]), r.time_ms);
    take(read_writer(*f[2]), r.writer);
    take(read_json_text(*f[3]), r.path);
    take(read_zone(*f[4]), r.zone);
    take(read_status(*f[5]), r.status);
    take(read_optional(f[6]), r.before);
    take(read_optional(f[7]), r.after);
    take(read_optional(f[8]), r.backup);
    take(read_optional(f[9]), r.encoding);
    take(read_optional(f[10]), r.round);
    take(read_optional(f[11]), r.error);
    if (error) return std::unexpected(std::move(*error));
    return r;
}

} // namespace

std::string_view status_name(ReceiptStatus status) {
    return ide_core::names::name(RECEIPT_STATUS_NAMES, status, "unknown");
}

std::optional<ReceiptStatus> status_from_name(std::string_view name) {
    return ide_core::names::from_name(RECEIPT_STATUS_NAMES, name);
}

// Builds the text by hand so that key order and number form are fixed. `append_string` escapes
// line breaks inside values, so the result is always a single line.
std::string receipt_line(const Receipt& r) {
    std::string out;
    out.reserve(400);
    out += "{\"id\":";
    append_string(out, r.id);
    out += ",\"timeMs\":";
    append_number(out, r.time_ms);
    out += ",\"writer\":";
    append_string(out, writer_name(r.writer));
    out += ",\"path\":";
    append_string(out, r.path);
    out += ",\"zone\":";
    append_string(out, classify::zone_name(r.zone));
    out += ",\"status\":";
    append_string(out, status_name(r.status));
    out += ",\"before\":";
    append_optional(out, r.before);
    out += ",\"after\":";
    append_optional(out, r.after);
    out += ",\"backup\":";
    append_optional(out, r.backup);
    out += ",\"encoding\":";
    append_optional(out, r.encoding);
    out += ",\"round\":";
    append_optional(out, r.round);
    out += ",\"error\":";
    append_optional(out, r.error);
    out += '}';
    return out;
}

ide_core::Result<Receipt> parse_receipt(std::string_view text) {
    auto value = ide_core::json::parse_strict(text);
    if (!value) return std::unexpected(value.error());
    // An exception from the JSON library becomes an `InvalidInput` error, so a caller handles
    // failures through the result alone.
    try {
        return receipt_from_json(*value);
    } catch (const std::exception& e) {
        return invalid(fmt::format("invalid receipt: {}", e.what()));
    }
}

} // namespace ide_kiv_project::kernel
