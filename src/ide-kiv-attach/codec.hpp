#pragma once
// The agent line codec: the link's text encoding, the writer that turns one JSON value into
// the text of one agent line, and `decode_value`, which repairs the strings of every value
// that arrives from the agent. In GBK mode every line we send is pure ASCII: each GBK byte
// above 0x7F travels as a \u0080..\u00ff escape.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ide_kiv_attach {

enum class Encoding : std::uint8_t { Gbk, Utf8 };

// "gbk", "gb2312" and "gb18030" (ASCII case ignored, nothing trimmed) give Gbk; every
// other name gives Utf8.
Encoding encoding_from_name(std::string_view name);

// One JSON value as the text of one agent line, without the line feed.
std::string encode_line(Encoding enc, const nlohmann::json& value);
void write_value(std::string& buf, Encoding enc, const nlohmann::json& value);
void push_string(std::string& buf, Encoding enc, std::string_view text);
void push_char(std::string& buf, char32_t c);

// Repairs every string of a value read from the agent (keys are left as they arrived).
nlohmann::json decode_value(nlohmann::json value, Encoding enc);

} // namespace ide_kiv_attach
