#pragma once
// Bytes read from disk as text, by the encoding label of the project's encoding rule.

#include <optional>
#include <string>
#include <string_view>

namespace ide_kiv_model::text {

// The label's decoder (UTF-8 when absent or unknown), no byte-order-mark sniffing,
// malformed sequences as U+FFFD, one leading U+FEFF of the result removed.
std::string decode(std::string_view bytes, std::optional<std::string_view> label);

// The framework's own sources: a byte-order mark chooses UTF-8, UTF-16LE or UTF-16BE
// (and is dropped); anything else is GBK.
std::string decode_bom_or_gbk(std::string_view bytes);

}  // namespace ide_kiv_model::text
