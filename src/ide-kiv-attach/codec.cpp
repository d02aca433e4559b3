/*
 * Turns JSON values into the text of agent lines and repairs the strings of values that come back.
 * Writing runs from encode_line through write_value, which recurses over arrays and objects and
 * passes each string and key to push_string, with push_char escaping the ASCII part. In GBK mode a
 * high byte leaves as one escape, which a JSON parser reads as a character in U+0080..U+00FF.
 * decode_value undoes this by folding such characters back to bytes and decoding those. No state
 * is kept between calls; the writers only append to the caller's buffer.
 */
#include "ide-kiv-attach/codec.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "ide-core/names.hpp"
#include "ide-core/unicode.hpp"
#include "ide-vfs/encoding.hpp"

namespace ide_kiv_attach {

namespace enc = ide_vfs::encoding;

namespace {

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// GBK bytes of `text`; a character GBK cannot hold becomes its decimal reference "&#N;".
std::string gbk_bytes(std::string_view text) {
    std::string out;
    // Each pass tries the whole rest first, and a failure leaves the offset of the first
    // unencodable character in `bad`. For "a😀b" the first pass stops at 1, appends "a" and
    // "&#128512;" and drops 5 bytes; the second encodes "b" whole and ends.
    while (!text.empty()) {
        std::size_t bad = 0;
        if (auto whole = enc::encode(text, enc::GBK(), &bad)) {
            out += *whole;
            break;
        }
        // With no character at that offset there is nothing to write as a reference, so what has
        // been gathered is returned.
        if (bad >= text.size()) break;
        if (bad > 0) {
            // The run before the first bad character is representable by definition.
            if (auto head = enc::encode(text.substr(0, bad), enc::GBK())) out += *head;
        }
        const auto [c, len] = ide_core::unicode::decode_at(text, bad);
        fmt::format_to(std::back_inserter(out), "&#{};", static_cast<std::uint32_t>(c));
        text.remove_prefix(bad + len);
    }
    return out;
}

// A string made only of U+0000..U+00FF read back as the bytes those characters stand for.
std::optional<std::string> as_byte_string(std::string_view s) {
    std::string bytes;
    // Each character takes at least one UTF-8 byte in `s`, so its size is an upper bound.
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto [c, len] = ide_core::unicode::decode_at(s, i);
        // One character above U+00FF shows that the string is real text and not bytes, so the
        // caller must keep all of it.
        if (c > 0xFF) return std::nullopt;
        bytes.push_back(static_cast<char>(c));
        i += len;
    }
    return bytes;
}

// A leading byte-order mark chooses UTF-8 or UTF-16 even on a GBK link and is dropped from the
// result; without one the bytes are read as GBK.
std::string decode_bytes(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return enc::decode_without_bom(bytes.substr(3), enc::UTF_8());
    if (bytes.starts_with("\xFF\xFE"))
        return enc::decode_without_bom(bytes.substr(2), enc::UTF_16LE());
    if (bytes.starts_with("\xFE\xFF"))
        return enc::decode_without_bom(bytes.substr(2), enc::UTF_16BE());
    return enc::decode_without_bom(bytes, enc::GBK());
}

} // namespace

Encoding encoding_from_name(std::string_view name) {
    // The GBK family by any of its names; the table is in lower case.
    static constexpr ide_core::names::Name<Encoding> GBK_NAMES[] = {
        {Encoding::Gbk, "gbk"}, {Encoding::Gbk, "gb2312"}, {Encoding::Gbk, "gb18030"}};
    const std::string lower = ide_core::unicode::lower_ascii(name);
    return ide_core::names::from_name(GBK_NAMES, lower).value_or(Encoding::Utf8);
}

void push_char(std::string& buf, char32_t c) {
    switch (c) {
    case U'\t':
        buf += "\\t";
        return;
    case U'\n':
        buf += "\\n";
        return;
    case U'\r':
        buf += "\\r";
        return;
    case U'"':
        buf += "\\\"";
        return;
    case U'\\':
        buf += "\\\\";
        return;
    default:
        break;
    }
    if (c < 0x20) {
        fmt::format_to(std::back_inserter(buf), "\\u{:04x}", static_cast<std::uint32_t>(c));
    } else {
        ide_core::unicode::append_utf8(buf, c);
    }
}

void push_string(std::string& buf, Encoding encoding, std::string_view text) {
    buf.push_back('"');
    if (encoding == Encoding::Utf8) {
        // Non-ASCII bytes are copied as they are, which is what pushing their characters does.
        for (char ch : text) {
            auto b = static_cast<unsigned char>(ch);
            if (b < 0x80) {
                push_char(buf, b);
            } else {
                buf.push_back(ch);
            }
        }
    } else {
        // Declared outside the branch because `text` may view it until the loop below ends.
        std::string converted;
        if (!is_ascii(text)) {
            converted = gbk_bytes(text);
            text = converted;
        }
        for (char ch : text) {
            auto b = static_cast<unsigned char>(ch);
            if (b < 0x80) {
                push_char(buf, b);
            } else {
                fmt::format_to(std::back_inserter(buf), "\\u00{:02x}", static_cast<unsigned>(b));
            }
        }
    }
    buf.push_back('"');
}

void write_value(std::string& buf, Encoding encoding, const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::string:
        push_string(buf, encoding, value.get_ref<const std::string&>());
        return;
    case nlohmann::json::value_t::array: {
        buf.push_back('[');
        bool first = true;
        for (const auto& item : value) {
            if (!first) buf.push_back(',');
            first = false;
            write_value(buf, encoding, item);
        }
        buf.push_back(']');
        return;
    }
    case nlohmann::json::value_t::object: {
        // The object map iterates in ascending byte order of the keys.
        buf.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) buf.push_back(',');
            first = false;
            // Keys are converted like any string, although decode_value does not turn them back.
            push_string(buf, encoding, it.key());
            buf.push_back(':');
            write_value(buf, encoding, it.value());
        }
        buf.push_back('}');
        return;
    }
    default:
        // Numbers, booleans and null carry no text, so the library's own form serves both
        // encodings.
        buf += value.dump();
        return;
    }
}

std::string encode_line(Encoding encoding, const nlohmann::json& value) {
    std::string buf;
    write_value(buf, encoding, value);
    return buf;
}

nlohmann::json decode_value(nlohmann::json value, Encoding encoding) {
    if (encoding == Encoding::Utf8) return value;
    // Strings are rewritten in place, and the items of a container are moved out, decoded and
    // moved back, one recursion per nesting level.
    switch (value.type()) {
    case nlohmann::json::value_t::string: {
        auto& s = value.get_ref<std::string&>();
        // ASCII bytes mean the same in GBK, so such a string needs no decoding.
        if (is_ascii(s)) return value;
        if (auto bytes = as_byte_string(s)) s = decode_bytes(*bytes);
        return value;
    }
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
        // Iterating an object visits the member values only; keys stay as they arrived.
        for (auto& item : value)
            item = decode_value(std::move(item), encoding);
        return value;
    default:
        return value;
    }
}

} // namespace ide_kiv_attach
