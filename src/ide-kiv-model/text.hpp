#pragma once
// Bytes read from disk as text, by the encoding label of the project's encoding rule.

#include <optional>
#include <string>
#include <string_view>

namespace ide_kiv_model::text {

// The label's decoder (UTF-8 when absent or unknown), no byte-order-mark sniffing,
// malformed sequences as U+FFFD, one leading U+FEFF of the result removed.
std::string decode(std::string_view bytes, std::optional<std::string_view> label);

} // namespace ide_kiv_model::text
