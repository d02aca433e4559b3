#pragma once
// A project file's text as the tools hold it, with what is needed to write it back.

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "ide-vfs/encoding.hpp"

namespace ide_vfs {

struct LoadedText {
    std::string text;
    std::string encoding; // encoding_label of the encoding used
    double mtime_ms = 0;
    bool bom = false;
    bool binary = false;
    // Bookkeeping of the MCP tool set; false when loaded.
    bool dirty = false;
    bool truncated = false;
};

// Modification time in milliseconds since the epoch, sub-millisecond part as a fraction;
// 0 when before the epoch or not representable.
double mtime_ms(const struct stat& st);

// `decode`, then, when `rule_label` names an encoding of the standard and the bytes had
// no BOM, were not binary and were not found to be UTF-8/UTF-16, decoded again with it.
LoadedText load_text(std::string_view bytes, const struct stat& st,
                     std::optional<std::string_view> rule_label);

// True when every ASCII character of `load_text`'s text for `bytes` under `rule_label` comes
// from the same byte, and no ASCII character from anything else, so that an ASCII text the
// decoded text holds is also in the bytes. The Encoding Standard's decoders keep ASCII that way
// except UTF-16 and ISO-2022-JP, whose escapes vanish: a UTF-16 mark or rule, a NUL in the part
// the binary test looks at, an ISO-2022-JP rule or an escape byte anywhere answers false.
bool keeps_ascii(std::string_view bytes, std::optional<std::string_view> rule_label);

} // namespace ide_vfs
